// The room list of the main window: drawn first from the local channel cache, then from
// the server's list (setChList), kept current by live messages, with unread badges from
// the cache, a message sound for rooms that are not muted, the name filter and the room
// opener. Every server text goes in as text, never as markup. A user may be in thousands
// of rooms: the list is a window (BtRowWindow) whose few row elements show the rooms in and
// near the view, and every row draws its room from the records (ch_list, the counts, the
// dots), so a room out of view shows what it missed when it scrolls in.
(function () {
  'use strict';

  var LOADING_MS = 15000;
  // One notification sound at most per this long while messages keep coming, as the toasts.
  var SOUND_GAP_MS = 1500;
  // Rows bound above and below the view: none at once, ten after the frame.
  var ROW_MARGIN = 0, ROW_AHEAD = 10;
  var PROJECT_MARKS = ['project_id', 'projectId', 'pm_project_id', 'pmProjectId', 'project_ref', 'projectRef',
    'project_identifier', 'projectIdentifier'];
  var PROJECT_TYPES = ['ch_type', 'channel_type', 'channelType', 'room_type', 'roomType', 'source_type', 'sourceType', 'source', 'kind'];

  window.ch_list = Array.isArray(window.ch_list) ? window.ch_list : [];
  var _unreadCounts = {};
  var activity = {};  // room index -> the dot as live messages and opening left it
  var badgeTimers = {};
  var flags = { serverAnswered: false, localRendered: false };
  var view = { state: null, timer: null };
  var liveTime = {};  // room index -> the time a live message showed, until a new list comes
  var query = '';     // the name filter's text
  var rows = null;    // the list's row window
  var sounds = {};    // sound address -> its one Audio element
  var sound = { playing: null, last: -Infinity };

  var str = window.BtPage.str, errText = window.BtPage.errText, $id = window.BtPage.$id, el = window.BtPage.el;
  var inShell = window.BtPage.inShell, loginUser = window.BtPage.loginUser, myIdx = window.BtPage.myIdx;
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
      var list = $id('ch-list-spacer') || $id('brim_chat_list');
      if (list && list.parentNode) list.parentNode.insertBefore(box, list);
      else document.body.appendChild(box);
    }
    return box;
  }
  function setView(state) {
    clearTimeout(view.timer); view.timer = null;
    view.state = state;
    var box = statusBox(), list = $id('ch-list-spacer') || $id('brim_chat_list');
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
    if (state === 'list' && rows) rows.update();  // the view the hidden list did not have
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
  // A 1:1 room is named after its other member; settled for every room when the list is
  // drawn, since the name filter reads it.
  function settleName(room, me) {
    if (!isOneToOne(room)) return;
    var other = members(room).filter(function (u) { return u && Number(u.user_idx) !== me; })[0];
    if (other) room.name = other.user_nm;
  }
  // A row's elements are made once; binding it to a room only changes what differs.
  function makeRow() {
    var li = el('li', 'ch-item');
    li.tabIndex = 0;
    li.setAttribute('role', 'option');
    li.setAttribute('aria-selected', 'false');
    var parts = { avatar: el('div', 'ch-avatar'), name: el('div', 'ch-name'), last: el('div', 'ch-last'), badge: el('span', 'btm-unread'),
      icon: el('img', 'ch-icon'), count: el('span', 'ch-count'), mute: el('i', 'ch-mute fa-solid fa-bell-slash'), time: el('span', 'ch-time') };
    var mid = el('div', 'ch-text'), right = el('div', 'ch-right');
    mid.appendChild(parts.name);
    mid.appendChild(parts.last);
    parts.badge.style.display = 'none';
    parts.mute.title = '알림 꺼짐';
    parts.mute.setAttribute('role', 'img');
    parts.mute.setAttribute('aria-label', '알림 꺼짐');
    parts.icon.alt = '';
    [parts.badge, parts.icon, parts.count, parts.mute, parts.time].forEach(function (e) { right.appendChild(e); });
    li.appendChild(parts.avatar);
    li.appendChild(mid);
    li.appendChild(right);
    li._btParts = parts;
    return li;
  }
  function setText(e, text) { if (e.textContent !== text) e.textContent = text; }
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
      // Up and Down walk the rows, as in any list.
      if (li && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
        var next = e.key === 'ArrowDown' ? li.nextElementSibling : li.previousElementSibling;
        while (next && !('_btCh' in next)) next = e.key === 'ArrowDown' ? next.nextElementSibling : next.previousElementSibling;
        if (next) { e.preventDefault(); next.focus(); }
      }
    });
  }
  // Draws room `room` into row `li`, all of it from what the page knows of the room.
  function bindRow(li, room) {
    var parts = li._btParts;
    li.id = 'ch_list_' + str(room.ch_idx);
    li._btCh = room.ch_idx;
    var me = myIdx();
    var list = members(room);
    var project = isProjectChatChannel(room);

    var avatar = parts.avatar;
    var look = 'ch-avatar ' + (project ? 'channel-project-profile' : (list.length > 5 ? 'userCnt_5' : 'userCnt_' + list.length)) +
      (room.online === true || room.online === 'true' ? ' online' : '');
    if (avatar.className !== look) avatar.className = look;
    var shown = [];
    if (!project) {
      var others = list.filter(function (u) { return u && Number(u.user_idx) !== me; });
      var self = list.filter(function (u) { return u && Number(u.user_idx) === me; })[0];
      if (list.length > 2 && self) others.push(self);
      shown = others.slice(0, 4);
    }
    // The tiles are made again only when they show other members.
    var faces = project ? 'project' : shown.map(function (u) { return str(u.user_idx) + '\u0000' + str(u.user_nm) + '\u0000' + str(u.logo); }).join('\u0001');
    if (avatar._btFaces !== faces) {
      avatar._btFaces = faces;
      avatar.textContent = '';
      if (project) {
        var img = el('img');
        img.src = './img/renewal/folder-5-line.svg';
        img.alt = '';
        img.title = '프로젝트 채팅방';
        avatar.appendChild(img);
      } else {
        shown.forEach(function (u) { avatar.appendChild(tile(u)); });
      }
    }
    setText(parts.name, roomTitle(room));
    setText(parts.last, str(room.last_msg) || ' ');
    var icon = project ? './img/renewal/folder-5-line.svg' : (list.length > 2 ? './img/renewal/group.svg' : './img/renewal/user.svg');
    if (parts.icon.getAttribute('src') !== icon) parts.icon.setAttribute('src', icon);
    setText(parts.count, String(list.length));
    var ch = Number(room.ch_idx);
    setText(parts.time, liveTime[ch] || listTime(room.last_msg_date));
    drawMute(li, room.ch_idx);
    showBadge(parts.badge, _unreadCounts[ch]);
    nameRow(li);
  }
  // A row is named with what it shows, in the order a sighted member reads it: the room, its
  // unread count, the last message, the time, the members and a muted room's mark.
  function nameRow(li) {
    var parts = li._btParts;
    if (!parts) return;
    var unread = parts.badge.style.display === 'none' ? '' : str(parts.badge.textContent).trim();
    var said = [parts.name.textContent, unread ? '안읽은 메시지 ' + unread + '개' : '', str(parts.last.textContent).trim(),
      parts.time.textContent, '참여자 ' + parts.count.textContent + '명', li.classList.contains('is-muted') ? '알림 꺼짐' : ''];
    var name = said.filter(function (t) { return str(t).trim(); }).join(', ');
    if (li.getAttribute('aria-label') !== name) li.setAttribute('aria-label', name);
  }
  // The row that shows room `ch` now, or null when the room is out of view.
  function rowFor(ch) { return rows ? rows.row(Number(ch)) : null; }
  function rowHeight(ul) {
    var v = parseFloat(window.getComputedStyle(ul).getPropertyValue('--ch-row-h'));
    return v > 0 ? v : 68;
  }
  function listRows() {
    if (rows) return rows;
    var ul = $id('brim_chat_list'), main = document.querySelector('.ch-main');
    if (!ul || !main) return null;
    rows = window.BtRowWindow.create({ list: ul, spacer: $id('ch-list-spacer') || ul, scroller: main, rowHeight: rowHeight(ul),
      margin: ROW_MARGIN, ahead: ROW_AHEAD, key: function (room) { return Number(room.ch_idx); }, make: makeRow, bind: bindRow });
    return rows;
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
    nameRow(li);
  }
  // Rooms out of view take their mark when they come in.
  function refreshMuteMarks() {
    if (rows) rows.each(function (li, room) { drawMute(li, room.ch_idx); });
  }

  // The rooms the name filter lets through, in list order: a case-sensitive part of the
  // room's name; a room without a name never matches; an empty text lets every room through.
  // The matches of each text typed since the list last changed are kept: a text that holds
  // an earlier one is looked for among that one's matches, and deleting back to an earlier
  // text finds its matches kept.
  var matches = { of: null, by: new Map() };
  function matchesName(room) { return !!room.name && str(room.name).indexOf(query) >= 0; }
  function matching() {
    if (!query) return window.ch_list;
    if (matches.of !== window.ch_list) matches = { of: window.ch_list, by: new Map() };
    var hit = matches.by.get(query);
    if (hit) return hit;
    var from = window.ch_list;
    matches.by.forEach(function (list, text) { if (list.length < from.length && query.indexOf(text) >= 0) from = list; });
    hit = from.filter(matchesName);
    if (matches.by.size >= 64) matches.by.clear();
    matches.by.set(query, hit);
    return hit;
  }
  // The list changed its order or content: the kept matches are stale.
  function listChanged() { matches = { of: null, by: new Map() }; }
  function viewChList() {
    var ul = $id('brim_chat_list');
    if (!ul) return;
    listenRows(ul);
    var w = listRows();
    if (!w) return;
    if (!Array.isArray(window.ch_list) || !window.ch_list.length) {
      w.show([]);
      var none = el('li', 'ch-empty');
      none.setAttribute('role', 'option');
      none.setAttribute('aria-disabled', 'true');
      none.appendChild(el('div', '', '개설된 채팅방이 없습니다'));
      none.appendChild(el('div', '', '채팅을 시작해보세요'));
      ul.appendChild(none);
      return;
    }
    var keyed = window.ch_list.filter(function (r) { return r && typeof r === 'object'; })
      .map(function (r, i) { return { r: r, i: i, k: dateKey(r) }; });
    keyed.sort(function (a, b) { return b.k === a.k ? a.i - b.i : (b.k > a.k ? 1 : -1); });
    window.ch_list.length = 0;
    keyed.forEach(function (x) { window.ch_list.push(x.r); });
    var me = myIdx();
    window.ch_list.forEach(function (room) { settleName(room, me); });
    listChanged();
    w.show(matching(), { redraw: true });
    refreshUnreadBadges();
    // The mute store refreshes its copy from the server after the page loads.
    setTimeout(refreshMuteMarks, 1500);
  }

  // ---- badges -------------------------------------------------------------------------------------------
  // A room out of view shows its count when it comes in.
  function applyBadge(ch, count) {
    _unreadCounts[ch] = count;
    var li = rowFor(ch);
    var b = li && li.querySelector('.btm-unread');
    if (b) { showBadge(b, count); nameRow(li); }
  }
  function showBadge(b, count) {
    var n = Number(count);
    var on = isFinite(n) && n > 0;
    setText(b, on ? (n > 99 ? '99+' : String(Math.trunc(n))) : '');
    if (b.style.display !== (on ? '' : 'none')) b.style.display = on ? '' : 'none';
  }
  function fetchCounts(list) {
    var me = myIdx();
    if (!inShell() || me === null || !list.length) return Promise.resolve();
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
  // Each sound has one element, made on its first use and rewound for every later one:
  // making an element costs the web process's main thread far more than playing it.
  function playNotificationSound(name) {
    try {
      var src = './assets/sounds/' + encodeURIComponent(str(name || 'sound1')) + '.ogg';
      if (sound.playing) { sound.playing.pause(); sound.playing.currentTime = 0; }
      var a = sounds[src];
      if (!a) {
        a = sounds[src] = new window.Audio(src);
        a.volume = 0.5;
      }
      sound.playing = a;
      var p = a.play();
      if (p && typeof p.catch === 'function') p.catch(function (e) { console.warn('알림 사운드 재생 실패:', errText(e)); });
    } catch (e) { console.warn('알림 사운드 재생 실패:', errText(e)); }
  }
  // A burst of messages sounds once: the first, then again only once SOUND_GAP_MS has passed.
  function soundDue() {
    var now = Date.now();
    if (now - sound.last < SOUND_GAP_MS) return false;
    sound.last = now;
    return true;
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
        !(window.BTMute && window.BTMute.isMuted(ch)) && soundDue()) {
      playNotificationSound(soundName());
    }
    var room = window.ch_list.filter(function (r) { return r && Number(r.ch_idx) === Number(ch); })[0];
    if (!room) { console.warn('[channel] 목록에 없는 방의 메시지:', str(ch)); return; }
    var n = Number(room.ch_idx);
    if (!(typeof p.sender === 'number' && p.sender === me)) {
      room.online = true;
      activity[n] = true;
    }
    room.last_msg = preview;
    liveTime[n] = listTime(m.reg_date) || listTime(new Date());
    // The room moves to the front of the list and, when the filter shows it, of its matches.
    var shown = query ? matching() : null;
    window.ch_list.splice(window.ch_list.indexOf(room), 1);
    window.ch_list.unshift(room);
    listChanged();
    if (shown) {
      var at = shown.indexOf(room);
      if (at >= 0) { shown.splice(at, 1); shown.unshift(room); }
      matches = { of: window.ch_list, by: new Map([[query, shown]]) };
    }
    if (rows) {
      rows.show(matching());
      rows.redraw(n);
    }
    scheduleBadgeUpdate(room.ch_idx, 300);
  }

  function routeChattingRoom(ch) {
    var li = rowFor(ch);
    var av = li && li.querySelector('.ch-avatar');
    if (av) av.classList.remove('online');
    var room = window.ch_list.filter(function (r) { return r && Number(r.ch_idx) === Number(ch); })[0];
    if (room) room.online = false;
    activity[Number(ch)] = false;
    var me = myIdx();
    if (inShell() && me !== null) {
      window.HostAPI.invoke('sync_set_last_read', { chIdx: Number(ch), userIdx: me, date: new Date().toISOString() }).catch(function () {});
    }
    applyBadge(Number(ch), 0);
    if (window.HostAPI && typeof window.HostAPI.openChatWindow === 'function') window.HostAPI.openChatWindow(Number(ch));
  }

  // ---- name filter -------------------------------------------------------------------------------------------------
  // The filter keeps what was typed in it while it is closed: opened again, it filters by it.
  function fnSearchOn() {
    var f = $id('ch-search-form');
    if (f) f.classList.add('open');
    var i = $id('ch-search-input');
    if (i) { searchListText(i); i.focus(); }
  }
  // Escape in the open name filter closes it and gives the focus back to its button.
  function onSearchKey(e) {
    if (e.key !== 'Escape' || e.isComposing) return;
    var f = $id('ch-search-form');
    if (!f || !f.classList.contains('open')) return;
    e.preventDefault();
    fnSearchClose();
    var b = document.querySelector('.ds-icon-btn.search');
    if (b) b.focus();
  }
  function fnSearchClose() {
    var f = $id('ch-search-form');
    if (f) f.classList.remove('open');
    searchListText({ value: '' });
  }
  // A keystroke matches the names in script and binds the few rows in view; a new text
  // starts from the top of its matches. Every later draw of the list applies it again.
  function searchListText(input) {
    var q = str(input && input.value);
    var changed = q !== query;
    query = q;
    var w = listRows();
    if (w && window.ch_list.length) w.show(matching(), { top: changed });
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
    liveTime = {};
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
    var form = $id('ch-search-form');
    if (form) form.addEventListener('keydown', onSearchKey);
    var area = $id('brim_chat_list');
    if (area) {
      var head = document.querySelector('header'), foot = document.querySelector('footer');
      area.style.maxHeight = Math.max(0, window.innerHeight - (head ? head.offsetHeight : 0) - (foot ? foot.offsetHeight : 0)) + 'px';
    }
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
