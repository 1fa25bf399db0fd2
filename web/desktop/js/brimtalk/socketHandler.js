// The pages' side of the chat session. Starts the host's chat socket for the signed-in user
// (or reuses it when it already runs for that user and tenant), keeps this window's copy of
// the room list (`mainData`), turns incoming chat events into toasts, an unread count in the
// title and the tray badge, relays page events to the chat commands and drops its copy of
// the session at a logout (the end of the session itself is HostAPI.endSession's). Every
// window that loads it runs its own copy; toasts
// and the unread count come only from the copy in the window `main`.
(function () {
  'use strict';

  var TAG = '[socketHandler]';
  var TOAST_GAP_MS = 1500;
  var REFRESH_AHEAD_MS = 60000;

  if (!window.mainData || typeof window.mainData !== 'object') window.mainData = { ch_list: [] };
  // Whether this window holds a room list it was given (a fresh window holds none yet).
  var haveRooms = false;
  var unread = 0;
  var lastToast = 0;
  var baseTitle = document.title || 'BRIMTALK';

  var P = window.BtPage, lsGet = P.lsGet, lsSet = P.lsSet, lsRemove = P.lsRemove, ssGet = P.ssGet, ssSet = P.ssSet,
    ssRemove = P.ssRemove, errText = P.errText, paletteColor = P.paletteColor,
    invoke = P.invoke, pad2 = P.pad2, loginUser = P.loginUser;
  function num(v) { var n = Number(v); return isFinite(n) ? n : 0; }
  function present(v) { return v !== undefined && v !== null && v !== ''; }

  function resetRooms() {
    window.mainData = { ch_list: [] };
    haveRooms = false;
  }

  // The user stored at sign-in, or null when there is none.
  function storedUser() {
    var u = loginUser();
    return Object.keys(u).length ? u : null;
  }

  function windowLabel() {
    try { return window.HostAPI.getCurrentWindowLabel() || 'main'; } catch (e) { return 'main'; }
  }

  // ---- start -----------------------------------------------------------------------------

  // The identity of the running socket as this window knows it. Session storage is the
  // window's own record; local storage holds the same record for every window, so a window
  // that opens later still knows which tenant the socket belongs to.
  function recordedIdentity() {
    var user = ssGet('brimtalk_active_user_idx');
    var tenant = ssGet('brimtalk_active_tenant');
    if (!present(user)) user = lsGet('brimtalk_active_user_idx');
    if (!present(tenant)) tenant = lsGet('brimtalk_active_tenant');
    return { user: num(user), tenant: present(tenant) ? String(tenant) : '' };
  }

  function recordIdentity(user, tenant) {
    if (user) {
      ssSet('brimtalk_active_user_idx', String(user));
      lsSet('brimtalk_active_user_idx', String(user));
    }
    ssSet('brimtalk_active_tenant', tenant);
    lsSet('brimtalk_active_tenant', tenant);
  }

  // The user as given, an object or its JSON text ({} for none); null when the text does not parse.
  function userRecord(userArg) {
    var user = userArg;
    if (typeof user === 'string') {
      try { user = JSON.parse(user); } catch (e) { console.error(TAG, '사용자 정보 파싱 실패:', errText(e)); return null; }
    }
    return user && typeof user === 'object' ? user : {};
  }

  // Records the identity the socket is started for; the room list of another user or tenant
  // than the one recorded is dropped. Answers the identity recorded before.
  function switchIdentity(nextUser, nextTenant) {
    var prev = recordedIdentity();
    if ((prev.user !== 0 || prev.tenant !== '') && (prev.user !== nextUser || prev.tenant !== nextTenant)) resetRooms();
    recordIdentity(nextUser, nextTenant);
    return prev;
  }

  // With a refresh token, an access token that expires within REFRESH_AHEAD_MS (or whose
  // expiry is unknown) is refreshed first; a failed refresh is logged and the start goes on.
  async function refreshIfExpiring() {
    if (!lsGet('rtoken')) return;
    var exp = Number(lsGet('atoken_exp') || 0);
    if (exp && isFinite(exp) && exp - Date.now() >= REFRESH_AHEAD_MS) return;
    try { await window.HostAPI.refreshAccessOnce(); } catch (e) { console.warn(TAG, '토큰 갱신 실패:', errText(e)); }
  }

  // Whether the host's socket is connected for `nextUser`. A socket of another user, or one
  // whose tenant changed, is disconnected (and the room list dropped), so it counts as not.
  async function connectedFor(nextUser, tenantChanged) {
    var connected = false;
    try { connected = (await invoke('brimtalk_is_connected')) === true; } catch (e) { connected = false; }
    if (!connected) return false;
    try {
      var running = num(await invoke('brimtalk_current_user_idx'));
      if (running === nextUser && !tenantChanged) return true;
      try { await invoke('brimtalk_disconnect'); } catch (e) { console.warn(TAG, 'disconnect 실패:', errText(e)); }
    } catch (e) {
      invoke('brimtalk_disconnect').catch(function () {});
    }
    resetRooms();
    return false;
  }

  // What a connect the host refused says about trying again: "refused" (the server refused
  // the access token: its handshake answered 401), "unusable" (the address cannot be dialled
  // at all: it does not parse, or has no host or another scheme) or "failed" (the server or
  // the network is away: worth another try).
  function refusal(text) {
    var t = String(text);
    if (/\(HTTP 401\)$/.test(t)) return 'refused';
    if (/^ws connect: (URL scheme not supported|empty host|invalid URL\b)/.test(t)) return 'unusable';
    if (t.indexOf('ws connect: ') !== 0 && t.indexOf('poisoned lock') !== 0) return 'unusable';
    return 'failed';
  }

  // Socket addresses this page found unusable: each is logged once and never dialled again.
  var unusable = {};

  function markUnusable(url, why) {
    if (unusable[url]) return;
    unusable[url] = true;
    console.error(TAG, '연결할 수 없는 주소라 다시 연결하지 않습니다:', url, '(' + why + ')');
  }

  // Connects the host's socket for `user` with the stored access token (never one captured
  // earlier). Answers "up", "gone" (no token stored: the session has ended) or a refusal.
  async function connect(user) {
    var url = window.webSocketURL;
    if (typeof url !== 'string' || !url) { markUnusable(String(url), '주소 없음'); return 'unusable'; }
    if (unusable[url]) return 'unusable';
    var token = lsGet('atoken');
    if (!token) return 'gone';
    var tenantNow = typeof window.getTenantCode === 'function' ? window.getTenantCode() : '';
    try {
      await invoke('brimtalk_connect', {
        args: {
          url: url,
          server_url: window.webServerURL,
          token: token,
          user_idx: user.user_idx || 0,
          channels: [],
          tenant_code: tenantNow || ''
        }
      });
      return 'up';
    } catch (e) {
      var text = errText(e);
      var kind = refusal(text);
      if (kind === 'unusable') markUnusable(url, text);
      else console.error(TAG, 'brimtalk_connect 실패:', text);
      return kind;
    }
  }

  // A refresh the tenant refused (HostAPI marks it `refused`); any other failure was on the way.
  function refreshRefused(e) { return !!e && typeof e === 'object' && e.refused === true; }

  // A connect, and after a refused token one refresh and one more connect; a refresh the
  // tenant refused ends the member's session, one that failed on the way keeps it and the
  // start tries again later. Answers as connect does ("gone" once the session ended).
  async function connectOrRenew(user, gen) {
    var outcome = await connect(user);
    if (outcome !== 'refused') return outcome;
    try {
      await window.HostAPI.refreshAccessOnce();
    } catch (e) {
      console.warn(TAG, '토큰 갱신 실패:', errText(e));
      if (!refreshRefused(e)) return 'failed';
      if (gen === retry.gen) {
        stopRetry();
        window.HostAPI.endSession('expired');
      }
      return 'gone';
    }
    if (gen !== retry.gen) return 'gone';
    outcome = await connect(user);
    return outcome === 'refused' ? 'failed' : outcome;
  }

  // The room list from the server; a 401 refreshes the access token and asks once more. A
  // command fails with a plain text, and this one names the tenant's status in a fixed place
  // ("ch/list HTTP <status> <reason>"): that status is what is read, never a "401" elsewhere in
  // a reason.
  function fetchUnauthorized(text) { return /^ch\/list HTTP 401\b/.test(String(text)); }

  async function fetchChannels() {
    try {
      await invoke('brimtalk_fetch_channels');
    } catch (e) {
      if (!fetchUnauthorized(errText(e))) { console.error(TAG, 'brimtalk_fetch_channels 실패:', errText(e)); return; }
      try {
        await window.HostAPI.refreshAccessOnce();
        await invoke('brimtalk_fetch_channels');
      } catch (e2) {
        console.error(TAG, 'brimtalk_fetch_channels 재시도 실패:', errText(e2));
      }
    }
  }

  // ---- coming online ---------------------------------------------------------------------
  // A start whose connect the host refused (no network yet, the server away) tries again in
  // the window `main` only, with the host supervisor's back-off, and at once when the web view
  // goes online, the window gains the focus or another window's socket comes up. Other windows
  // only follow: they take the socket up once `socket-status-changed` says it is. Before each
  // try the waiting ends when the stored session is gone or belongs to another member; a later
  // start or a logout ends it too.
  var BACKOFF_FLOOR_MS = 1000, BACKOFF_CAP_MS = 30000;
  var retry = { gen: 0, user: null, backoff: 0, timer: null, busy: false };

  function nextBackoff(ms) { return Math.min(Math.max(ms, BACKOFF_FLOOR_MS) * 2, BACKOFF_CAP_MS); }

  function stopRetry() {
    retry.gen += 1;
    clearTimeout(retry.timer);
    retry.timer = null;
    retry.user = null;
    retry.backoff = 0;
  }

  // Whether the stored session is still `user`'s: an access token, and a stored user of the
  // same index.
  function stillSignedIn(user) {
    var stored = storedUser();
    return !!lsGet('atoken') && !!stored && num(stored.user_idx) === num(user.user_idx);
  }

  // After a connect that did not bring the socket up: `main` waits its back-off for the next
  // try, the other windows wait for `main`'s socket; nothing waits once the address is
  // unusable or the session is gone.
  function retryLater(user, gen, outcome) {
    if (gen !== retry.gen) return;
    if (outcome === 'unusable' || outcome === 'gone') { stopRetry(); return; }
    retry.user = user;
    if (windowLabel() !== 'main') return;
    retry.backoff = nextBackoff(retry.backoff);
    clearTimeout(retry.timer);
    retry.timer = setTimeout(function () { retryNow(); }, retry.backoff);
  }

  async function retryNow() {
    var gen = retry.gen, user = retry.user;
    if (!user || retry.busy) return;
    clearTimeout(retry.timer);
    retry.timer = null;
    if (!stillSignedIn(user)) { stopRetry(); return; }
    retry.busy = true;
    try {
      var dial = windowLabel() === 'main';
      if (dial) await refreshIfExpiring();
      var outcome = (await connectedFor(num(user.user_idx), false)) ? 'up' : null;
      if (!outcome && dial && gen === retry.gen) outcome = await connectOrRenew(user, gen);
      if (gen !== retry.gen) return;
      if (outcome !== 'up') { retryLater(user, gen, outcome); return; }
      retry.user = null;
      retry.backoff = 0;
      await signedIn(user);
    } finally {
      retry.busy = false;
    }
  }

  // The end of a start: the room list from the server, then every window is told.
  async function signedIn(user) {
    await fetchChannels();
    try { await window.HostAPI.emit('login-success-page', user); } catch (e) { console.warn(TAG, 'login-success-page emit 실패:', errText(e)); }
  }

  async function startWebSocket(userArg) {
    var user = userRecord(userArg);
    if (!user) return;
    stopRetry();
    var gen = retry.gen;
    var nextUser = num(user.user_idx);
    var nextTenant = String(user.tenant_code || user.company_id || '');
    var prev = switchIdentity(nextUser, nextTenant);

    var own = user.tenant_code || user.company_id;
    if (own && typeof window.updateTenantUrls === 'function') window.updateTenantUrls(own);

    await refreshIfExpiring();
    var tenantChanged = prev.tenant !== '' && prev.tenant !== nextTenant;
    if (!(await connectedFor(nextUser, tenantChanged))) {
      var outcome = await connectOrRenew(user, gen);
      if (outcome !== 'up') { retryLater(user, gen, outcome); return; }
    }
    if (gen !== retry.gen) return;
    await signedIn(user);
  }

  // ---- unread count and toasts -------------------------------------------------------------

  // The tray takes the count at most once a frame (FRAME_MS: a hidden window draws no frames):
  // each setting draws the badge picture and sets the icon on the host's main thread, so a
  // burst of messages sets it once, with its last count.
  var FRAME_MS = 16;
  var trayTimer = null;
  function publishCount() {
    document.title = unread > 0 ? '(' + unread + ') ' + baseTitle : baseTitle;
    if (trayTimer !== null) return;
    trayTimer = setTimeout(function () {
      trayTimer = null;
      invoke('set_tray_unread_count', { count: Math.max(0, unread) }).catch(function () {});
    }, FRAME_MS);
  }

  // The count is the main window's: a room window coming forward leaves the tray as it is, so
  // the tray and the main window's title always agree.
  function clearCount() {
    if (windowLabel() !== 'main') return;
    unread = 0;
    publishCount();
  }

  function hhmm(dateText) {
    var d;
    if (!present(dateText)) d = new Date();
    else d = new Date(String(dateText).replace(' ', 'T'));
    if (isNaN(d.getTime())) return '';
    return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }

  function findRoom(idx) {
    var list = Array.isArray(window.mainData.ch_list) ? window.mainData.ch_list : [];
    for (var i = 0; i < list.length; i++) if (list[i] && Number(list[i].ch_idx) === Number(idx)) return list[i];
    return null;
  }

  function isMuted(idx) {
    try { return !!(window.BTMute && typeof window.BTMute.isMuted === 'function' && window.BTMute.isMuted(idx)); } catch (e) { return false; }
  }

  async function windowHasFocus() {
    try {
      var w = window.HostAPI.currentWindow();
      if (w && typeof w.isFocused === 'function') return !!(await w.isFocused());
    } catch (e) { /* the document's own focus below */ }
    return document.hasFocus();
  }

  // A room whose own window has the focus is being read: its messages are neither toasted nor counted.
  function roomBeingRead(idx) {
    return Promise.resolve().then(function () { return window.HostAPI.windowFocused('chat_' + idx); })
      .then(function (focused) { return focused === true; }, function () { return false; });
  }

  async function notify(p) {
    if (windowLabel() !== 'main') return;
    var target = p.target || 'chat';
    if (target !== 'mail' && await windowHasFocus()) return;
    var roomIdx = present(p.ch_idx) ? Number(p.ch_idx) : (present(p.channel) ? Number(p.channel) : NaN);
    var hasRoom = isFinite(roomIdx);
    if (target !== 'mail' && hasRoom && (isMuted(roomIdx) || await roomBeingRead(roomIdx))) return;

    unread += 1;
    publishCount();
    var now = Date.now();
    if (now - lastToast < TOAST_GAP_MS) return;
    lastToast = now;

    var title = p.name || 'BRIMTALK';
    var room = hasRoom ? findRoom(roomIdx) : null;
    var sender = present(p.sender) ? p.sender : (present(p.user_idx) ? p.user_idx : null);
    var initial = String(title).trim();
    initial = initial ? Array.from(initial)[0].toUpperCase() : '?';
    try {
      await invoke('show_chat_toast', {
        input: {
          title: String(title),
          body: String(p.msg || '새 메시지가 도착했습니다.'),
          channel: room ? (room.ch_nm || room.name || room.ch_title || null) : null,
          avatar_url: p.logo || p.avatar || null,
          avatar_color: paletteColor(sender !== null ? sender : Date.now()),
          initial: initial,
          is_bot: !!p.is_bot,
          ch_idx: hasRoom ? roomIdx : null,
          timestamp: hhmm(p.reg_date),
          target: target
        }
      });
    } catch (e) {
      console.warn(TAG, 'show_chat_toast 실패:', errText(e));
    }
  }

  // ---- room list ---------------------------------------------------------------------------

  function membersOf(room) {
    var users = room.ch_users;
    if (typeof users === 'string') {
      try { users = JSON.parse(users); } catch (e) { users = null; }
    }
    return Array.isArray(users) ? users : [];
  }

  function isBotRoom(room) {
    if (!room || !room.ch_users) return false;
    if (!(room.ch_type === 'DM' || Number(room.sts_cd) === 9)) return false;
    var me = storedUser();
    var own = me ? Number(me.user_idx) : NaN;
    return membersOf(room).some(function (u) { return u && Number(u.user_idx) !== own && Number(u.is_bot) === 1; });
  }

  function reorder(p, roomIdx) {
    var list = Array.isArray(window.mainData.ch_list) ? window.mainData.ch_list : (window.mainData.ch_list = []);
    var at = -1;
    for (var i = 0; i < list.length; i++) if (list[i] && Number(list[i].ch_idx) === Number(roomIdx)) { at = i; break; }
    if (at < 0) return;
    var room = list[at];
    room.last_msg = present(p.msg) ? p.msg : '';
    room.last_msg_date = present(p.reg_date) ? p.reg_date : new Date().toISOString();
    if (at === 0) return;
    list.splice(at, 1);
    if (isBotRoom(room)) {
      list.unshift(room);
    } else {
      var bots = list.filter(isBotRoom).length;
      list.splice(bots, 0, room);
    }
  }

  function onNewRoom(payload) {
    var p = payload || {};
    var room = p.value;
    if (room === undefined && p.body) room = p.body.value;
    if (room === undefined && p.body && p.body.data) room = p.body.data.value;
    if (typeof room === 'string') {
      try { room = JSON.parse(room); } catch (e) { return; }
    }
    if (!room || typeof room !== 'object' || !present(room.ch_idx)) return;
    if (!findRoom(room.ch_idx)) window.mainData.ch_list.unshift(room);
    invoke('brimtalk_join_room', { chIdx: Number(room.ch_idx) }).catch(function () {});
    var me = storedUser();
    if (me && Number(room.creator) !== Number(me.user_idx)) {
      notify({ name: room.name || '새 채팅방', msg: '대화에 초대되었습니다.', ch_idx: room.ch_idx });
    }
  }

  function onMessage(p) {
    if (!p || typeof p !== 'object' || p.type === 'READ_EVENT') return;
    var roomIdx = present(p.channel) ? p.channel : p.ch_idx;
    if (!present(roomIdx)) return;
    reorder(p, roomIdx);
    var me = storedUser();
    if (!me) return;
    var sender = present(p.sender) ? p.sender : p.user_idx;
    if (Number(sender) === Number(me.user_idx)) return;
    notify(p);
  }

  // ---- logout ------------------------------------------------------------------------------
  // The logout event ends the session from `main` (HostAPI.endSession: the server, the host's
  // socket, the stored session, the member's windows); every window drops its own copy of the
  // session here.
  function logout() {
    stopRetry();
    resetRooms();
    ssRemove('brimtalk_active_user_idx');
    lsRemove('brimtalk_active_user_idx');
  }

  // ---- events ------------------------------------------------------------------------------

  function on(event, handler) {
    Promise.resolve().then(function () {
      return window.HostAPI.listen(event, function (e) { handler(e ? e.payload : undefined); });
    }).catch(function (e) { console.warn(TAG, 'listen 실패(' + event + '):', errText(e)); });
  }

  if (window.HostAPI && window.HostAPI.inShell()) {
    on('setChList', function (p) {
      // A reply without a room array is no room list: the copy stays as it is.
      if (!p || !Array.isArray(p.data)) return;
      window.mainData.ch_list = p.data;
      haveRooms = true;
    });
    on('chList-update', onNewRoom);
    on('receive_msg', onMessage);
    on('receive_title_update', function (p) {
      if (!p || !present(p.ch_idx) || !present(p.title)) return;
      var room = findRoom(p.ch_idx);
      if (room) { room.name = p.title; room.ch_nm = p.title; }
    });
    on('toast-open-chat', function (p) {
      if (windowLabel() !== 'main') return;
      var idx = Number(p);
      if (!idx || !isFinite(idx)) return;
      if (typeof window.routeChattingRoom === 'function') window.routeChattingRoom(idx);
      else window.location.href = 'i_chat.html?ch_idx=' + idx;
    });
    on('ipc-login', function (p) { startWebSocket(p); });
    on('ipc-send-msg', function (p) {
      var ch = null, payload = null;
      if (Array.isArray(p)) { ch = p[0]; payload = p[1]; } else if (p && typeof p === 'object') { ch = p.ch_idx; payload = p.messageData; }
      if (!present(ch) || !present(payload)) return;
      invoke('brimtalk_send_msg', { chIdx: Number(ch), payload: payload })
        .catch(function (e) { console.warn(TAG, 'brimtalk_send_msg 실패:', errText(e)); });
    });
    on('ipc-send-delete-msg', function (p) {
      var ch, msg;
      if (Array.isArray(p)) { ch = p[0]; msg = p[1] && typeof p[1] === 'object' ? p[1].msg_idx : p[1]; }
      else if (p && typeof p === 'object') { ch = p.ch_idx; msg = p.msg_idx; }
      ch = Number(ch); msg = Number(msg);
      if (!ch || !msg || !isFinite(ch) || !isFinite(msg)) return;
      invoke('brimtalk_delete_msg', { chIdx: ch, msgIdx: msg })
        .catch(function (e) { console.warn(TAG, 'brimtalk_delete_msg 실패:', errText(e)); });
    });
    on('ipc-getMainData', function (p) {
      var key = p;
      if (Array.isArray(p)) key = p[0];
      else if (p && typeof p === 'object') key = p.key;
      var value = window.mainData[key];
      // A window that has not been given the room list yet keeps quiet: its empty copy must
      // not replace the list of the window that asked.
      if (key === 'ch_list' && (!haveRooms || !Array.isArray(value))) return;
      Promise.resolve().then(function () {
        return window.HostAPI.emit('setChList', { success: true, data: value, cached: true });
      }).catch(function (e) { console.warn(TAG, 'setChList emit 실패:', errText(e)); });
    });
    on('ipc-logout', function () { logout(); });
    on('ipc-req-leave-room', function (p) {
      var ch = Array.isArray(p) ? p[0] : (p && typeof p === 'object' ? p.ch_idx : p);
      ch = Number(ch);
      if (!ch || !isFinite(ch)) return;
      invoke('brimtalk_leave_room', { chIdx: ch }).catch(function (e) { console.warn(TAG, 'brimtalk_leave_room 실패:', errText(e)); });
    });

    on('socket-status-changed', function (p) { if (p && p.status === 'connected') retryNow(); });
    window.addEventListener('online', function () { retryNow(); });
    window.addEventListener('focus', function () { retryNow(); });
    window.addEventListener('focus', clearCount);
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible' && document.hasFocus()) clearCount();
    });

    var autoStart = function () {
      var user = storedUser();
      var atoken = lsGet('atoken');
      if (!user || !atoken) return;
      user.atoken = atoken;
      var tenant = P.tenantCode();
      user.tenant_code = tenant || user.tenant_code || user.company_id || '';
      startWebSocket(user);
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', autoStart);
    else autoStart();
  }

  window.startWebSocket = startWebSocket;
  window.socketHandler = {
    start: startWebSocket,
    getMainData: function (key) { return window.mainData[key]; }
  };
})();
