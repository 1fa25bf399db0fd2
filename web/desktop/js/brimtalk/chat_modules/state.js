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

  // Whether a message is the signed-in user's: its sender and the user's index (`userIdx`,
  // else the window's user) are both there and the same as text.
  BtRoom.isMine = function (msg, userIdx) {
    var who = str(arguments.length > 1 ? userIdx : window.BtPage.me().user_idx);
    var from = str(msg && msg.sender);
    return from !== '' && who !== '' && from === who;
  };
  // Whether a room index names this window's room.
  BtRoom.isHere = function (room) { return str(room) !== '' && str(room) === str(BtRoom.idx); };
  // The timeline's list element, or null before the page has it.
  BtRoom.timeline = function () { return document.querySelector('.chatappend'); };
  // The media lists: file addresses made whole, and a page's or a message's media added.
  function fixFileSrc(list) {
    (list || []).forEach(function (f) {
      if (!f || typeof f !== 'object') return;
      ['src', 'path', 'thumb'].forEach(function (k) { if (typeof f[k] === 'string' && window.resolveFileUrl) f[k] = window.resolveFileUrl(f[k]); });
    });
    return list || [];
  }
  var KINDS = [['images', 'images'], ['video', 'videos'], ['audio', 'audios'], ['files', 'files']];
  function mergeMedia(rows) {
    var parts = window.SyncCore.partitionLocalFiles(rows || []);
    KINDS.forEach(function (k) {
      var held = BtRoom[k[1]];
      fixFileSrc(parts[k[0]]).forEach(function (f) {
        var dup = held.some(function (h) {
          return (h.idx !== undefined && h.idx !== null && String(h.idx) === String(f.idx)) ||
            (String(h.msg_idx) === String(f.msg_idx) && h.src === f.src);
        });
        if (!dup) held.push(f);
      });
    });
  }
  function appendMedia(n) {
    KINDS.forEach(function (k) {
      var list = Array.isArray(n[k[0]]) ? n[k[0]] : [];
      fixFileSrc(list).forEach(function (f) { BtRoom[k[1]].push(f); });
    });
  }
  BtRoom.fixFileSrc = fixFileSrc;
  BtRoom.mergeMedia = mergeMedia;
  BtRoom.appendMedia = appendMedia;
  // The media of one message in one of the room's lists ('images', 'videos', 'audios', 'files').
  BtRoom.mediaOf = function (list, msgIdx) {
    return (BtRoom[list] || []).filter(function (f) { return f && String(f.msg_idx) === String(msgIdx); });
  };
})();
