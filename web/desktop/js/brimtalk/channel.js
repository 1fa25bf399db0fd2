// The room list of the main window: drawn first from the local channel cache, then from
// the server's list (setChList), kept current by live messages, with unread badges from
// the cache, a message sound for rooms that are not muted, the name filter and the room
// opener. Every server text goes in as text, never as markup.
(function () {
  'use strict';

  var LOADING_MS = 15000;
  var PROJECT_MARKS = ['project_id', 'projectId', 'pm_project_id', 'pmProjectId', 'project_ref', 'projectRef',
    'project_identifier', 'projectIdentifier'];
  var PROJECT_TYPES = ['ch_type', 'channel_type', 'channelType', 'room_type', 'roomType', 'source_type', 'sourceType', 'source', 'kind'];

  window.ch_list = Array.isArray(window.ch_list) ? window.ch_list : [];
  var _unreadCounts = {};
  var activity = {};  // room index -> the dot as live messages and opening left it
  var badgeTimers = {};
  var flags = { serverAnswered: false, localRendered: false };
  var view = { state: null, timer: null };
  var sound = null;

  var str = window.BtPage.str, errText = window.BtPage.errText, $id = window.BtPage.$id, el = window.BtPage.el;
  var inShell = window.BtPage.inShell, loginUser = window.BtPage.loginUser;
  function myIdx() { var n = Number(loginUser().user_idx); return loginUser().user_idx !== undefined && isFinite(n) ? n : NaN; }
  function resolve(u) { return typeof window.resolveFileUrl === 'function' ? window.resolveFileUrl(u) : u; }
  function httpUrl(u) { var r = str(resolve(str(u).trim())); return /^https?:\/\/[^\s]/i.test(r) ? r : ''; }

  function members(room) {
    var m = room.ch_users;
    if (typeof m === 'string') {
      try { m = JSON.parse(m); } catch (e) { m = []; }
      room.ch_users = Array.isArray(m) ? m : [];
    }
    if (!Array.isArray(m)) return [];
    m.forEach(function (u) { if (u && typeof u.logo === 'string') u.logo = resolve(u.logo); });
    return m;
  }
  function isOneToOne(room) { return room.ch_type === 'DM' || String(room.sts_cd) === '9'; }

  function isProjectChatChannel(room) {
    if (!room || typeof room !== 'object') return false;
    if (PROJECT_MARKS.some(function (k) { return room[k] !== undefined && room[k] !== null && str(room[k]).trim() !== ''; })) return true;
    if (PROJECT_TYPES.some(function (k) { return str(room[k]).toLowerCase().indexOf('project') >= 0; })) return true;
    var name = str(room.name || room.ch_nm || room.ch_title || room.ch_name).trim();
    return name.indexOf('[프로젝트]') === 0;
  }

  // ---- view states -----------------------------------------------------------------------------
  function statusBox() {
    var box = $id('ch-list-status');
    if (!box) {
      box = el('div');
      box.id = 'ch-list-status';
      var list = $id('brim_chat_list');
      if (list && list.parentNode) list.parentNode.insertBefore(box, list);
      else document.body.appendChild(box);
    }
    return box;
  }
  function setView(state) {
    clearTimeout(view.timer); view.timer = null;
    view.state = state;
    var box = statusBox(), list = $id('brim_chat_list');
    box.innerHTML = '';
    if (state === 'loading') {
      box.appendChild(el('div', 'spin'));
      box.appendChild(el('div', 'txt', '채팅방 목록을 불러오는 중...'));
      view.timer = setTimeout(function () {
        if (view.state !== 'loading') return;
        box.querySelector('.txt').textContent = '목록을 불러오지 못했습니다';
        var again = el('a', 'retry', '다시 시도');
        again.href = '#';
        again.addEventListener('click', function (e) {
          e.preventDefault();
          setView('loading');
          if (inShell()) window.HostAPI.invoke('brimtalk_fetch_channels').catch(function () {});
        });
        box.appendChild(again);
      }, LOADING_MS);
    } else if (state === 'empty') {
      box.appendChild(el('div', 'empty-1', '개설된 채팅방이 없습니다'));
      box.appendChild(el('div', 'empty-2', '채팅을 시작해보세요'));
    }
    box.style.display = state === 'list' ? 'none' : '';
    if (list) list.style.display = state === 'list' ? '' : 'none';
    if (state === 'list') drawNearSoon();  // rows drawn while the list was hidden
  }

  // ---- drawing --------------------------------------------------------------------------------------
  function dateKey(room) {
    var t = str(room.last_msg_date).trim();
    var d = t ? new Date(t.replace(' ', 'T')).getTime() : NaN;
    return isFinite(d) ? d : -Infinity;
  }
  function tile(u) {
    var t = el('span', 'ch-tile');
    var logo = httpUrl(u.logo);
    if (logo) {
      t.style.backgroundImage = 'url("' + logo.replace(/["\\\n]/g, '') + '")';
      t.style.backgroundSize = 'cover';
    } else {
      t.classList.add('letter');
      t.style.background = window.BtPage.paletteColor(u.user_idx);
      t.textContent = window.BtPage.initialOf(u.user_nm);
    }
    return t;
  }
  function roomTitle(room) { return str(room.name || room.ch_title || room.ch_name || '채널'); }
  // A room's row: its element (id, place, click, the room's name for assistive technology)
  // at once, its content now or when it comes near the view (fillRow), which then names
  // it. A 1:1 room's name is settled here: the name filter reads it.
  function roomRow(room, me) {
    if (isOneToOne(room)) {
      var other = members(room).filter(function (u) { return u && Number(u.user_idx) !== me; })[0];
      if (other) room.name = other.user_nm;
    }
    if (!rowModel) {
      rowModel = el('li', 'ch-item');
      rowModel.tabIndex = 0;
      rowModel.setAttribute('role', 'button');
    }
    var li = rowModel.cloneNode(false);
    li.id = 'ch_list_' + str(room.ch_idx);
    li.setAttribute('aria-label', roomTitle(room));
    li._btCh = room.ch_idx;
    li._btRoom = room;
    return li;
  }
  var rowModel = null;
  // One click and one key listener on the list open the room of the row they reach.
  function rowOf(e) {
    var t = e.target;
    while (t && t.nodeType === 1 && !(t.classList.contains('ch-item') && '_btCh' in t)) t = t.parentNode;
    return t && t.nodeType === 1 ? t : null;
  }
  function listenRows(ul) {
    if (ul._btRows) return;
    ul._btRows = true;
    ul.addEventListener('click', function (e) {
      var li = rowOf(e);
      if (li) routeChattingRoom(li._btCh);
    });
    ul.addEventListener('keydown', function (e) {
      var li = rowOf(e);
      if (li && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); routeChattingRoom(li._btCh); }
    });
  }
  // Draws a row's content once; answers the row.
  function fillRow(li) {
    var room = li && li._btRoom;
    if (!room) return li;
    li._btRoom = null;
    li.removeAttribute('aria-label');
    var me = myIdx();
    var list = members(room);
    var project = isProjectChatChannel(room);

    var avatar = el('div', 'ch-avatar ' + (project ? 'channel-project-profile' : (list.length > 5 ? 'userCnt_5' : 'userCnt_' + list.length)));
    if (room.online === true || room.online === 'true') avatar.classList.add('online');
    if (project) {
      var img = el('img');
      img.src = './img/renewal/folder-5-line.svg';
      img.title = '프로젝트 채팅방';
      avatar.appendChild(img);
    } else {
      var others = list.filter(function (u) { return u && Number(u.user_idx) !== me; });
      var self = list.filter(function (u) { return u && Number(u.user_idx) === me; })[0];
      if (list.length > 2 && self) others.push(self);
      others.slice(0, 4).forEach(function (u) { avatar.appendChild(tile(u)); });
    }
    li.appendChild(avatar);

    var mid = el('div', 'ch-text');
    mid.appendChild(el('div', 'ch-name', roomTitle(room)));
    mid.appendChild(el('div', 'ch-last', str(room.last_msg) || ' '));
    li.appendChild(mid);

    var right = el('div', 'ch-right');
    var badge = el('span', 'btm-unread');
    badge.style.display = 'none';
    right.appendChild(badge);
    var icon = el('img', 'ch-icon');
    icon.src = project ? './img/renewal/folder-5-line.svg' : (list.length > 2 ? './img/renewal/group.svg' : './img/renewal/user.svg');
    right.appendChild(icon);
    right.appendChild(el('span', 'ch-count', String(list.length)));
    var mute = el('i', 'ch-mute fa-solid fa-bell-slash');
    mute.title = '알림 꺼짐';
    mute.setAttribute('aria-label', '알림 꺼짐');
    right.appendChild(mute);
    right.appendChild(el('span', 'ch-time', listTime(room.last_msg_date)));
    li.appendChild(right);
    drawMute(li, room.ch_idx);
    var count = _unreadCounts[Number(room.ch_idx)];
    if (count !== undefined) showBadge(badge, count);
    return li;
  }
  // The row of room `ch` with its content drawn, or null.
  function filledRow(ch) { return fillRow($id('ch_list_' + ch)); }

  // Rows are drawn when they are within a screen or so of the list's view, on each draw,
  // scroll, resize and filter change (a user may be in thousands of rooms); without a laid
  // out list, the first rows.
  var FIRST_ROWS = 40, NEAR_PX = 800;
  var nearPending = false;
  function drawNear() {
    var ul = $id('brim_chat_list');
    if (!ul) return;
    var rows = [];
    for (var li = ul.firstElementChild; li; li = li.nextElementSibling) {
      if (!li.classList.contains('ch-filtered')) rows.push(li);
    }
    if (!ul.offsetHeight) { rows.slice(0, FIRST_ROWS).forEach(fillRow); return; }
    var main = document.querySelector('.ch-main');
    var box = main ? main.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    var top = box.top - NEAR_PX, bottom = box.bottom + NEAR_PX;
    // The rows stand in order: the first and the last near the view are found by halving,
    // all before any row is drawn (each drawing would lay the list out again).
    var from = firstRow(rows, function (b) { return b.bottom >= top; });
    var to = firstRow(rows, function (b) { return b.top > bottom; });
    rows.slice(from, to).forEach(fillRow);
  }
  // The index of the first row whose box passes `test` (rows.length when none does).
  function firstRow(rows, test) {
    var lo = 0, hi = rows.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (test(rows[mid].getBoundingClientRect())) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }
  function drawNearSoon() {
    if (nearPending) return;
    nearPending = true;
    requestAnimationFrame(function () { nearPending = false; drawNear(); });
  }
  function followScrolling() {
    var main = document.querySelector('.ch-main');
    if (main) main.addEventListener('scroll', drawNearSoon, { passive: true });
    window.addEventListener('resize', drawNearSoon);
  }

  // The time of a row: today's as the clock ("오후 3:05"), yesterday's as "어제", this year's
  // as month and day, older ones with the year.
  function listTime(text, now) {
    var t = text instanceof Date ? '' : str(text).trim();
    var d = text instanceof Date ? text : (t ? new Date(t.replace(' ', 'T')) : null);
    if (!d || !isFinite(d.getTime())) return '';
    now = now || new Date();
    var day = function (x) { return new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime(); };
    var diff = Math.round((day(now) - day(d)) / 86400000);
    if (diff === 0) {
      var h = d.getHours(), m = d.getMinutes();
      return (h < 12 ? '오전 ' : '오후 ') + (h % 12 === 0 ? 12 : h % 12) + ':' + (m < 10 ? '0' : '') + m;
    }
    if (diff === 1) return '어제';
    if (d.getFullYear() === now.getFullYear()) return (d.getMonth() + 1) + '월 ' + d.getDate() + '일';
    return d.getFullYear() + '. ' + (d.getMonth() + 1) + '. ' + d.getDate() + '.';
  }

  // ---- mute marks ----------------------------------------------------------------------------------------
  function drawMute(li, ch) {
    var muted = !!(window.BTMute && window.BTMute.isMuted(ch));
    li.classList.toggle('is-muted', muted);
    var mark = li.querySelector('.ch-mute');
    if (mark) mark.hidden = !muted;
  }
  // Rows still to be drawn take their mark when they are.
  function refreshMuteMarks() {
    window.ch_list.forEach(function (room) {
      var li = room && $id('ch_list_' + room.ch_idx);
      if (li && !li._btRoom) drawMute(li, room.ch_idx);
    });
  }
  function viewChList() {
    var ul = $id('brim_chat_list');
    if (!ul) return;
    listenRows(ul);
    ul.innerHTML = '';
    if (!Array.isArray(window.ch_list) || !window.ch_list.length) {
      var none = el('li', 'ch-empty');
      none.appendChild(el('div', '', '개설된 채팅방이 없습니다'));
      none.appendChild(el('div', '', '채팅을 시작해보세요'));
      ul.appendChild(none);
      return;
    }
    var keyed = window.ch_list.map(function (r, i) { return { r: r, i: i, k: dateKey(r) }; });
    keyed.sort(function (a, b) { return b.k === a.k ? a.i - b.i : (b.k > a.k ? 1 : -1); });
    window.ch_list.length = 0;
    keyed.forEach(function (x) { window.ch_list.push(x.r); });
    var frag = document.createDocumentFragment();
    var me = myIdx();
    window.ch_list.forEach(function (room) { if (room && typeof room === 'object') frag.appendChild(roomRow(room, me)); });
    ul.appendChild(frag);
    drawNear();
    refreshUnreadBadges();
    // The mute store refreshes its copy from the server after the page loads.
    setTimeout(refreshMuteMarks, 1500);
  }

  // ---- badges -------------------------------------------------------------------------------------------
  // A row not drawn yet shows its count when it is.
  function applyBadge(ch, count) {
    _unreadCounts[ch] = count;
    var li = $id('ch_list_' + ch);
    var b = li && li.querySelector('.btm-unread');
    if (b) showBadge(b, count);
  }
  function showBadge(b, count) {
    var n = Number(count);
    if (!isFinite(n) || n <= 0) { b.style.display = 'none'; b.textContent = ''; return; }
    b.textContent = n > 99 ? '99+' : String(Math.trunc(n));
    b.style.display = '';
  }
  function fetchCounts(list) {
    var me = myIdx();
    if (!inShell() || !isFinite(me) || !list.length) return Promise.resolve();
    return window.HostAPI.invoke('sync_unread_counts', { chIdxList: list, userIdx: me }).then(function (counts) {
      list.forEach(function (ch) { applyBadge(ch, counts && counts[String(ch)] !== undefined ? counts[String(ch)] : 0); });
    }).catch(function () {});
  }
  function refreshUnreadBadges() {
    var list = window.ch_list.map(function (r) { return Number(r && r.ch_idx); }).filter(function (n) { return isFinite(n); });
    return fetchCounts(list);
  }
  function scheduleBadgeUpdate(ch, delay) {
    var n = Number(ch);
    if (!isFinite(n)) return;
    clearTimeout(badgeTimers[n]);
    badgeTimers[n] = setTimeout(function () { delete badgeTimers[n]; fetchCounts([n]); }, delay);
  }

  // ---- sound -----------------------------------------------------------------------------------------------
  function playNotificationSound(name) {
    try {
      if (sound) { sound.pause(); sound.currentTime = 0; }
      sound = new window.Audio('./assets/sounds/' + encodeURIComponent(str(name || 'sound1')) + '.ogg');
      sound.volume = 0.5;
      var p = sound.play();
      if (p && typeof p.catch === 'function') p.catch(function (e) { console.warn('알림 사운드 재생 실패:', errText(e)); });
    } catch (e) { console.warn('알림 사운드 재생 실패:', errText(e)); }
  }
  function soundName() {
    try { var s = JSON.parse(window.localStorage.getItem('notificationSettings')); return (s && s.sound) || 'sound1'; } catch (e) { return 'sound1'; }
  }

  // ---- live messages and opening -------------------------------------------------------------------------------
  function eventbus_callback(error, wrapper) {
    if (error || !wrapper) return;
    var p = wrapper.body;
    if (!p || typeof p !== 'object') return;
    var m = p.data && typeof p.data === 'object' ? p.data : p;
    var text = m.msg || m.messageContent;
    var attach = p.type === 'img' || p.type === 'file' || p.gubun === 'attach';
    if (!text && !attach) return;
    var ch = p.channel !== undefined && p.channel !== null ? p.channel : (m.channel !== undefined && m.channel !== null ? m.channel : m.ch_idx);
    var preview = text ? str(text) : '첨부파일이 도착했습니다.';
    var sender = m.sender !== undefined && m.sender !== null ? m.sender : (m.user_idx !== undefined && m.user_idx !== null ? m.user_idx : p.sender);
    var me = myIdx();
    if (sender !== undefined && sender !== null && sender !== '' && Number(sender) !== me &&
        !(window.BTMute && window.BTMute.isMuted(ch))) {
      playNotificationSound(soundName());
    }
    var room = window.ch_list.filter(function (r) { return r && Number(r.ch_idx) === Number(ch); })[0];
    if (!room) { console.warn('[channel] 목록에 없는 방의 메시지:', str(ch)); return; }
    if (!(typeof p.sender === 'number' && p.sender === me)) {
      room.online = true;
      activity[Number(room.ch_idx)] = true;
      var li0 = filledRow(room.ch_idx);
      var av = li0 && li0.querySelector('.ch-avatar');
      if (av) av.classList.add('online');
    }
    var li = filledRow(room.ch_idx);
    if (li) {
      li.querySelector('.ch-last').textContent = preview;
      var when = li.querySelector('.ch-time');
      if (when) when.textContent = listTime(m.reg_date) || listTime(new Date());
      if (li.parentNode) li.parentNode.insertBefore(li, li.parentNode.firstChild);
    }
    room.last_msg = preview;
    window.ch_list.splice(window.ch_list.indexOf(room), 1);
    window.ch_list.unshift(room);
    scheduleBadgeUpdate(room.ch_idx, 300);
  }

  function routeChattingRoom(ch) {
    var li = $id('ch_list_' + ch);
    var av = li && li.querySelector('.ch-avatar');
    if (av) av.classList.remove('online');
    var room = window.ch_list.filter(function (r) { return r && Number(r.ch_idx) === Number(ch); })[0];
    if (room) room.online = false;
    activity[Number(ch)] = false;
    var me = myIdx();
    if (inShell() && isFinite(me)) {
      window.HostAPI.invoke('sync_set_last_read', { chIdx: Number(ch), userIdx: me, date: new Date().toISOString() }).catch(function () {});
    }
    applyBadge(Number(ch), 0);
    if (window.HostAPI && typeof window.HostAPI.openChatWindow === 'function') window.HostAPI.openChatWindow(Number(ch));
  }

  // ---- name filter -------------------------------------------------------------------------------------------------
  function fnSearchOn() {
    fnSearchClose();
    var f = $id('ch-search-form');
    if (f) f.classList.add('open');
    var i = $id('ch-search-input');
    if (i) i.focus();
  }
  function fnSearchClose() {
    var i = $id('ch-search-input');
    if (i) i.value = '';
    var f = $id('ch-search-form');
    if (f) f.classList.remove('open');
    searchListText({ value: '' });
  }
  // Each keystroke changes the class of the rows whose match changed, and nothing else.
  function searchListText(input) {
    var q = str(input && input.value);
    window.ch_list.forEach(function (room) {
      var li = room && $id('ch_list_' + room.ch_idx);
      if (!li) return;
      var out = !!q && !(room.name && str(room.name).indexOf(q) >= 0);
      if (li.classList.contains('ch-filtered') !== out) li.classList.toggle('ch-filtered', out);
    });
    drawNear();
  }
  function routeMySetting() { window.location.href = './i_setting.html'; }

  // ---- sources ------------------------------------------------------------------------------------------------------
  // A fresh list keeps what this page learnt of its rooms: the activity dot set by live
  // messages or cleared by opening (the badges stay in _unreadCounts).
  function keepActivity(list) {
    return list.map(function (r) {
      if (!r || typeof r !== 'object' || !Object.prototype.hasOwnProperty.call(activity, Number(r.ch_idx))) return r;
      var copy = Object.assign({}, r);
      copy.online = activity[Number(r.ch_idx)];
      return copy;
    });
  }

  function onSetChList(p) {
    p = p || {};
    if (!p.cached) flags.serverAnswered = true;
    var data = Array.isArray(p.data) ? p.data : [];
    if (p.cached && !data.length && flags.localRendered) return;
    window.ch_list = keepActivity(data.slice());
    if (!data.length) { setView(p.cached ? 'loading' : 'empty'); return; }
    setView('list');
    viewChList();
  }

  function renderFromCache() {
    if (!inShell() || !window.SyncCore) return Promise.resolve();
    var guard = window.BrimtalkSyncOwner && typeof window.BrimtalkSyncOwner.ensure === 'function'
      ? window.BrimtalkSyncOwner.ensure() : Promise.resolve('keep');
    return Promise.resolve(guard).then(function (action) {
      if (action === 'defer') return null;
      return window.HostAPI.invoke('sync_get_channels').then(function (rows) {
        if (!rows || !rows.length || flags.serverAnswered) return;
        var list = window.SyncCore.channelsToRenderList(rows);
        if (!list.length) return;
        flags.localRendered = true;
        window.ch_list = list;
        setView('list');
        viewChList();
      });
    }).catch(function (e) { console.warn('[channel] 로컬 채널 렌더 실패(서버 응답 대기):', errText(e)); });
  }

  // ---- after a reconnect ----------------------------------------------------------------------------------------------
  // The sync engine wrote messages of a room (the catch-up after a reconnect): the row takes the
  // newest of them when it is newer than what the row shows, and its count is read again.
  // Rows move in one redraw for a burst of rooms.
  var redrawTimer = null;
  function onLocalMessages(ch) {
    var n = Number(ch);
    if (!isFinite(n) || !inShell()) return;
    scheduleBadgeUpdate(n, 50);
    window.HostAPI.invoke('sync_get_recent', { chIdx: n, limit: 1 }).then(function (rows) {
      var last = window.SyncCore && Array.isArray(rows) && rows.length ? window.SyncCore.localMessageToRender(rows[rows.length - 1]) : null;
      if (!last || (last.type !== 'text' && last.type !== 'attach')) return;
      var room = window.ch_list.filter(function (r) { return r && Number(r.ch_idx) === n; })[0];
      if (!room || dateKey({ last_msg_date: last.reg_date }) <= dateKey(room)) return;
      room.last_msg = last.type === 'text' ? str(last.msg) : '첨부파일이 도착했습니다.';
      room.last_msg_date = last.reg_date;
      clearTimeout(redrawTimer);
      redrawTimer = setTimeout(viewChList, 100);
    }).catch(function (e) { console.warn('[channel] 로컬 최신 메시지 읽기 실패:', errText(e)); });
  }
  // A socket that comes back after it went down: the room list is asked for again (a first
  // connect is the chat session's, which asks for it itself).
  var socketWentDown = false;
  function onSocketStatus(p) {
    var s = p && p.status;
    if (s === 'disconnected') { socketWentDown = true; return; }
    if (s !== 'connected' || !socketWentDown) return;
    socketWentDown = false;
    window.HostAPI.invoke('brimtalk_fetch_channels').catch(function (e) { console.warn('[channel] 재연결 후 목록 요청 실패:', errText(e)); });
  }

  function start() {
    var u = loginUser();
    var pic = $id('my-profile-img');
    if (pic) pic.src = httpUrl(u.user_img) || './img/renewal/user05.jpg';
    var nm = $id('my-profile-name');
    if (nm) nm.textContent = str(u.user_nm);
    var area = $id('brim_chat_list');
    if (area) {
      var head = document.querySelector('header'), foot = document.querySelector('footer');
      area.style.maxHeight = Math.max(0, window.innerHeight - (head ? head.offsetHeight : 0) - (foot ? foot.offsetHeight : 0)) + 'px';
    }
    followScrolling();
    setView('loading');
    if (inShell()) window.HostAPI.emit('ipc-getMainData', 'ch_list').catch(function () {});
    renderFromCache();
  }

  if (inShell()) {
    window.HostAPI.listen('setChList', function (e) { onSetChList(e && e.payload); }).catch(function () {});
    window.HostAPI.listen('receive_msg', function (e) { eventbus_callback(null, { body: e && e.payload }); }).catch(function () {});
    window.HostAPI.listen('local-msg-updated', function (e) { onLocalMessages(e && e.payload && e.payload.ch_idx); }).catch(function () {});
    window.HostAPI.listen('socket-status-changed', function (e) { onSocketStatus(e && e.payload); }).catch(function () {});
    window.HostAPI.listen('local-read-updated', function (e) {
      var p = e && e.payload;
      if (p && p.ch_idx !== undefined && p.ch_idx !== null) scheduleBadgeUpdate(p.ch_idx, 50);
    }).catch(function () {});
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
  // Another window changed a room's mute state; coming back may follow one.
  window.addEventListener('storage', function (e) { if (!e || e.key === 'bt_muted_rooms' || e.key === null) refreshMuteMarks(); });
  window.addEventListener('focus', refreshMuteMarks);

  window.viewChList = viewChList;
  window.routeChattingRoom = routeChattingRoom;
  window.eventbus_callback = eventbus_callback;
  window.refreshUnreadBadges = refreshUnreadBadges;
  window.scheduleBadgeUpdate = scheduleBadgeUpdate;
  window.playNotificationSound = playNotificationSound;
  window.isProjectChatChannel = isProjectChatChannel;
  window.fnSearchOn = fnSearchOn;
  window.fnSearchClose = fnSearchClose;
  window.searchListText = searchListText;
  window.routeMySetting = routeMySetting;
  window._unreadCounts = _unreadCounts;
})();
