// BtRoom: the room window's one shared state (the room, the user, the members, the held
// messages and their media, and the older-page cursor). It loads before the other room
// scripts, which read and write it as `BtRoom.<member>`. The page-wide names the markup, the
// host and the tests use are aliases of its members, so reading or assigning either is the
// same. A value the host or an earlier script put on a name before this script ran is kept.
(function () {
  'use strict';

  var str = window.BtPage.str;

  var BtRoom = window.BtRoom = {
    idx: '', user: {}, info: {}, members: [], messages: [], images: [], videos: [], audios: [], files: [],
    minMsgIdx: 999999999, hasMore: true, loadingPrev: false
  };
  var ALIASES = {
    ch_idx: 'idx', login_user: 'user', ch_info: 'info', ch_user_list: 'members', msg_list: 'messages',
    img_list: 'images', video_list: 'videos', audio_list: 'audios', file_list: 'files',
    min_msg_idx: 'minMsgIdx', has_more_msg: 'hasMore', is_loading_prev: 'loadingPrev'
  };
  Object.keys(ALIASES).forEach(function (name) {
    var key = ALIASES[name];
    if (window[name] !== undefined) BtRoom[key] = window[name];
    Object.defineProperty(window, name, {
      configurable: true, enumerable: true,
      get: function () { return BtRoom[key]; },
      set: function (v) { BtRoom[key] = v; }
    });
  });

  // The room: the query's `ch_idx`, else the window label "chat_<index>". The user: as stored
  // at sign-in.
  window.params = new URLSearchParams(window.location.search);
  (function () {
    var ch = window.params.get('ch_idx');
    if (!ch) {
      var label = '';
      try { label = window.HostAPI.getCurrentWindowLabel(); } catch (e) { label = ''; }
      var at = str(label).indexOf('chat_');
      if (at === 0) ch = str(label).slice('chat_'.length);
    }
    BtRoom.idx = ch || '';
    if (ch) window.params.set('ch_idx', ch);
  })();
  BtRoom.user = window.BtPage.loginUser();
})();
