// ChatExport: the conversation export of the room window. Its full behaviour arrives with its
// own feature; until then the global exists and every member does nothing.
(function () {
  'use strict';
  function nothing() { return Promise.resolve(); }
  window.ChatExport = window.ChatExport || {
    init: function () {}, afterRoomLoad: function () {}, redrawShared: function () {}, getUserList: nothing,
    registerNotice: nothing, initNotice: function () {}
  };
})();
