// ChatFileUpload: attachments: file picker, drop, paste, downloads and the shared documents and photos of the room window. Its full behaviour arrives with its
// own feature; until then the global exists and every member does nothing.
(function () {
  'use strict';
  function nothing() { return Promise.resolve(); }
  window.ChatFileUpload = window.ChatFileUpload || {
    init: function () {}, afterRoomLoad: function () {}, redrawShared: function () {}, getUserList: nothing,
    registerNotice: nothing, initNotice: function () {}
  };
})();
