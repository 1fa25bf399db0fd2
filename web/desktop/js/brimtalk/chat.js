// The room window's entry script (loaded after the room modules): host events, start-up
// order, focus, read marks, the connection pill, the header and title, renaming, the
// notification bell, the side panel, the text filter, display settings, link clicks and the
// common modals. The room and the user are BtRoom's (state.js).
(function () {
  'use strict';

  var U = window.ChatUtils, M = window.ChatMessage;

  var P = window.BtPage, str = P.str, errText = P.errText, $id = P.$id, inShell = P.inShell, ok = P.ok;
  var PALETTE = P.PALETTE;
  var tenantServer = window.BtPage.tenantServer;

  // The room's state (state.js, loaded before the room modules).
  var BtRoom = window.BtRoom;

  function isOneToOne(info) { return !!info && (info.ch_type === 'DM' || String(info.sts_cd) === '9'); }

  // ---- read marks ------------------------------------------------------------------------------
  // The marks asked for in one task go as one, after it: a burst of focused messages writes the
  // read mark and tells the room list once, with its last message (a mark without a message,
  // read to the end, covers the others).
  var readMark = null;
  function markRoomRead(msgIdx) {
    if (!inShell()) return Promise.resolve();
    var ch = Number(BtRoom.idx), user = Number(BtRoom.user.user_idx);
    if (!str(BtRoom.idx) || !isFinite(ch) || !isFinite(user) || BtRoom.user.user_idx === undefined) return Promise.resolve();
    var idx = msgIdx !== undefined && msgIdx !== null && msgIdx !== '' && isFinite(Number(msgIdx)) ? Number(msgIdx) : null;
    if (readMark && readMark.ch === ch && readMark.user === user) {
      if (idx === null || readMark.idx === null) readMark.idx = null;
      else readMark.idx = Math.max(readMark.idx, idx);
      return readMark.done;
    }
    var mark = readMark = { ch: ch, user: user, idx: idx };
    mark.done = new Promise(function (resolve) { setTimeout(resolve, 0); }).then(function () {
      if (readMark === mark) readMark = null;
      var args = { chIdx: mark.ch, userIdx: mark.user, date: new Date().toISOString() };
      if (mark.idx !== null) args.msgIdx = mark.idx;
      return window.HostAPI.invoke('sync_set_last_read', args).then(function () {
        return window.HostAPI.emit('local-read-updated', { ch_idx: mark.ch });
      });
    }).catch(function () { /* a read mark never bothers the user */ });
    return mark.done;
  }
  window.markRoomRead = markRoomRead;

  // ---- connection pill ---------------------------------------------------------------------------
  var pillTimer = null;
  // The pill's colours come from its state class (chat.css).
  var PILL = { connected: '연결 복구됨', disconnected: '서버에 연결할 수 없습니다', reconnecting: '다시 연결 중...' };
  // The pill is a live region from the start (an empty one stays in the page, unseen): each
  // state comes as a new text element in it, which the engine hands a reader as an addition
  // (a text changed in place reaches the bus as nothing).
  function showPill(kind) {
    var el = $id('socket-status-bar');
    if (!el) return;
    clearTimeout(pillTimer); pillTimer = null;
    var old = el.querySelector('.txt');
    if (old) old.remove();
    if (!el.querySelector('.dot')) {
      var dot = document.createElement('span');
      dot.className = 'dot';
      dot.setAttribute('aria-hidden', 'true');
      el.appendChild(dot);
    }
    var txt = document.createElement('div');
    txt.className = 'txt';
    txt.textContent = PILL[kind];
    el.appendChild(txt);
    el.className = 'socket-status ' + kind;
    if (kind === 'connected') pillTimer = setTimeout(function () { el.className = 'socket-status idle'; txt.textContent = ''; }, 2500);
  }
  M.showConnectionNotice = showPill;
  window.addEventListener('offline', function () { showPill('disconnected'); });
  window.addEventListener('online', function () { showPill('reconnecting'); });

  // ---- header and title -----------------------------------------------------------------------------
  function setTitles(text) {
    var t = $id('chatting_title');
    if (t) t.textContent = text;
    var side = $id('slide_room_name');
    if (side) side.textContent = text;
    document.title = text;
    window.__roomTitle = text;
  }
  function applyRoomHeader() {
    var info = BtRoom.info || {};
    var mine = str(BtRoom.user.user_idx);
    var others = (BtRoom.members || []).filter(function (u) { return u && str(u.user_idx) !== mine; });
    var rename = $id('room-rename-btn');
    if (isOneToOne(info)) {
      setTitles(others.length ? str(others[0].user_nm) : str(info.ch_nm));
      if (rename) rename.style.display = 'none';
    } else {
      setTitles(str(info.ch_nm));
      if (rename) rename.style.display = '';
    }
    var count = $id('chatuser');
    if (count) count.textContent = String((BtRoom.members || []).length);
  }
  window.applyRoomHeader = applyRoomHeader;

  // What the room list knows of this room (the socket adapter's copy, else the channel cache):
  // the header's title and member count while the room's own load has failed.
  function knownRoom() {
    var same = function (r) { return !!r && str(r.ch_idx) === str(BtRoom.idx); };
    var copy = window.mainData && Array.isArray(window.mainData.ch_list) ? window.mainData.ch_list.filter(same)[0] : null;
    if (copy) return Promise.resolve(copy);
    if (!inShell() || !window.SyncCore) return Promise.resolve(null);
    return window.HostAPI.invoke('sync_get_channels').then(function (rows) {
      return window.SyncCore.channelsToRenderList(rows).filter(same)[0] || null;
    }).catch(function () { return null; });
  }
  function applyKnownRoom() {
    if (!str(BtRoom.idx)) return Promise.resolve();
    return knownRoom().then(function (room) {
      if (!room || M._load.ok) return;
      var members = room.ch_users;
      if (typeof members === 'string') { try { members = JSON.parse(members); } catch (e) { members = null; } }
      members = Array.isArray(members) ? members : [];
      setTitles(window.SyncCore ? window.SyncCore.channelDisplayName(room, BtRoom.user.user_idx) : str(room.ch_nm || room.name));
      var n = members.length || Number(room.user_cnt) || 0;
      var count = $id('chatuser');
      if (count && n > 0) count.textContent = String(n);
    });
  }
  window.applyKnownRoom = applyKnownRoom;

  function openMemberModal() {
    var modal = $id('memberListModal');
    if (!modal) return;
    var list = (BtRoom.members || []).slice().sort(function (a, b) { return str(a.user_nm).localeCompare(str(b.user_nm), 'ko'); });
    var ul = modal.querySelector('.member-list');
    ul.innerHTML = '';
    list.forEach(function (u, i) {
      var li = document.createElement('li');
      li.className = 'member-item';
      var name = str(u.user_nm).trim() ? str(u.user_nm) : '(이름없음)';
      var pic = U.safeHttpUrl(u.user_img);
      var av;
      if (pic) {
        av = document.createElement('img');
        av.className = 'member-avatar';
        av.src = pic;
        av.addEventListener('error', function () { av.src = './img/renewal/user0' + ((i % 6) + 1) + '.jpg'; }, { once: true });
      } else {
        av = document.createElement('span');
        av.className = 'member-avatar letter';
        av.style.background = PALETTE[i % PALETTE.length];
        av.textContent = P.initialOf(u.user_nm);
      }
      var nm = document.createElement('span');
      nm.className = 'member-name';
      nm.textContent = name;
      li.appendChild(av); li.appendChild(nm);
      ul.appendChild(li);
    });
    modal.querySelector('.member-count').textContent = String(list.length);
    modal.style.display = 'block';
    document.body.style.overflow = 'hidden';
    setTimeout(function () { var s = modal.querySelector('.member-search'); if (s) { s.value = ''; filterMembers(''); s.focus(); } }, 200);
  }
  function filterMembers(q) {
    var modal = $id('memberListModal');
    var query = str(q).toLowerCase();
    var shown = 0;
    modal.querySelectorAll('.member-item').forEach(function (li) {
      var hit = li.querySelector('.member-name').textContent.toLowerCase().indexOf(query) >= 0;
      li.style.display = hit ? '' : 'none';
      if (hit) shown++;
    });
    modal.querySelector('.member-empty').style.display = shown ? 'none' : '';
  }
  function closeMemberModal() {
    var modal = $id('memberListModal');
    if (!modal) return;
    var was = modalOpen('memberListModal');
    modal.style.display = 'none';
    restoreScroll();
    if (was) giveFocusBack(modal, $id('chat-people-btn'));
  }
  // A layer that closes gives the focus back to the control that opened it, when the focus was
  // in the layer (or fell to the page with it).
  function giveFocusBack(layer, opener) {
    var a = document.activeElement;
    if (opener && (!a || a === document.body || layer.contains(a))) opener.focus();
  }
  // The members button's name holds its count ("대화참여자 5명").
  function nameMembersButton() {
    var b = $id('chat-people-btn'), n = $id('chatuser');
    if (b && n) b.setAttribute('aria-label', '대화참여자 ' + str(n.textContent).trim() + '명');
  }
  function modalOpen(id) { var m = $id(id); return !!m && m.style.display !== 'none' && m.style.display !== ''; }
  function restoreScroll() { if (!modalOpen('expandTextModal') && !modalOpen('memberListModal')) document.body.style.overflow = ''; }
  function closeExpand() {
    var m = $id('expandTextModal');
    if (!m) return;
    m.style.display = 'none';
    m.querySelector('.expand-body').innerHTML = '';
    if (!modalOpen('memberListModal')) document.body.style.overflow = '';
  }

  // ---- renaming ------------------------------------------------------------------------------------
  function renameRoom() {
    if (!window.Swal) return Promise.resolve();
    var current = str(BtRoom.info && BtRoom.info.ch_nm);
    return window.Swal.fire({
      titleText: '채팅방 이름 수정', input: 'text', inputValue: current, inputPlaceholder: '채팅방 이름을 입력하세요',
      showCancelButton: true, confirmButtonText: '수정', cancelButtonText: '취소',
      inputValidator: function (v) { return str(v).trim() ? null : '채팅방 이름을 입력해주세요'; }
    }).then(function (r) {
      if (!r || !r.isConfirmed) return null;
      var name = str(r.value).trim();
      return window.HostAPI.httpPost(tenantServer() + '/brim/chat/ch/update/name', { ch_idx: str(BtRoom.idx), ch_nm: name }).then(function (res) {
        if (!P.accepted(res)) {
          throw new Error('rename refused (' + (res && res.status) + ')');
        }
        BtRoom.info = BtRoom.info || {};
        BtRoom.info.ch_nm = name;
        setTitles(name);
        return window.HostAPI.invoke('brimtalk_send_msg', {
          chIdx: Number(BtRoom.idx),
          payload: { type: 'channel_title_update', ch_idx: Number(BtRoom.idx), title: name, sender: BtRoom.user.user_idx }
        }).catch(function (e) { console.warn('[chat] 이름 변경 알림 실패:', errText(e)); });
      }).catch(function () {
        return window.Swal.fire({ titleText: '수정 실패', text: '채팅방 이름 수정 중 오류가 발생했습니다.', icon: 'error' });
      });
    });
  }

  // ---- notification bell ------------------------------------------------------------------------------
  function drawBell(muted) {
    var el = $id('bt-notify-toggle');
    if (!el) return;
    el.classList.toggle('bt-muted', !!muted);
    el.title = muted ? '알림 꺼짐 (무음)' : '알림 켜짐';
    var on = el.querySelector('.bt-bell-on'), off = el.querySelector('.bt-bell-off');
    if (on) on.style.display = muted ? 'none' : '';
    if (off) off.style.display = muted ? '' : 'none';
  }
  function initBell() {
    if (!BtRoom.idx || !window.BTMute) return;
    drawBell(window.BTMute.isMuted(BtRoom.idx));
    if (!inShell()) return;
    window.HostAPI.httpGet(tenantServer() + '/brim/chat/ch/notify/state?ch_idx=' + encodeURIComponent(BtRoom.idx)).then(function (res) {
      if (!ok(res)) return;
      var d = res.data && typeof res.data === 'object' ? (res.data.data !== undefined ? res.data.data : res.data) : null;
      if (d && d.mute !== undefined && d.mute !== null) {
        window.BTMute.setLocal(BtRoom.idx, Number(d.mute) === 1);
        drawBell(window.BTMute.isMuted(BtRoom.idx));
      }
    }).catch(function () {});
  }
  function fnToggleRoomNotify() {
    if (!BtRoom.idx || !window.BTMute) return Promise.resolve();
    var old = window.BTMute.isMuted(BtRoom.idx);
    drawBell(!old);
    return window.BTMute.toggle(BtRoom.idx).catch(function (e) {
      console.warn('[notify] 방 알림 설정 저장 실패:', errText(e));
      drawBell(old);
    });
  }

  // ---- side panel ------------------------------------------------------------------------------------
  function fnSlideMenu() {
    document.body.classList.add('menu-active');
    var n = $id('notice-bar'); if (n) n.style.zIndex = '-1';
    // The panel takes the focus on its first control.
    var first = document.querySelector('#slide-menu [tabindex="0"], #slide-menu button');
    if (first) first.focus();
  }
  function fnSlideClose() {
    var panel = $id('slide-menu');
    if (document.body.classList.contains('menu-active') && panel) giveFocusBack(panel, document.querySelector('.chat-menu-btn'));
    document.body.classList.remove('menu-active');
    var n = $id('notice-bar'); if (n) n.style.zIndex = '10';
    if (typeof window.fnDivPopClose === 'function') { try { window.fnDivPopClose(); } catch (e) { /* the module's own */ } }
  }
  function slideSiblingsToggle(el) {
    var sec = el && el.closest ? el.closest('.slide-section') : null;
    if (!sec) return;
    var content = sec.querySelector('.slide-content');
    sec.classList.toggle('open');
    if (content) setTimeout(function () { content.style.display = sec.classList.contains('open') ? '' : 'none'; }, 10);
  }

  // Whatever in the window takes an Escape before the window does: the side panel, a modal
  // layer or dialog, the long-press menu, the mention list, the text filter.
  var ESCAPE_TAKERS = ['expandTextModal', 'memberListModal', 'imageGalleryModal', 'export-modal', 'image-preview-modal', 'noticeViewer',
    'noticeListModal', 'brim_user_popup', 'long-press-menu', 'mention-dropdown', 'chat-search-form'];
  function somethingOpen() {
    if (document.body.classList.contains('menu-active')) return true;
    if (window.Swal && typeof window.Swal.isVisible === 'function' && window.Swal.isVisible()) return true;
    return ESCAPE_TAKERS.some(function (id) { return U.shown(id); });
  }

  // ---- text filter -------------------------------------------------------------------------------------
  function showAllBubbles() {
    document.querySelectorAll('.chatappend > li, .chatappend > .line').forEach(function (el) { el.style.display = ''; });
  }
  function searchFormHandle(open) {
    var form = $id('chat-search-form'), field = $id('chat-search-input');
    if (!form || !field) return;
    // Closed, the filter shows every bubble and keeps what was typed in it for the next time.
    if (open === false) {
      form.classList.remove('open');
      var c = $id('chat-search-count'); if (c) c.style.display = 'none';
      showAllBubbles();
      return;
    }
    form.classList.add('open');
    searchChannelText(field);
    field.focus();
  }
  function searchChannelText(field) {
    var q = str(field && field.value !== undefined ? field.value : field).trim();
    if (!q) { showAllBubbles(); return; }
    var re = new RegExp(q.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'i');
    // A bubble that continues a group carries no avatar or name: a match there also shows the
    // bubble that opens its group, so that the sender is seen.
    var head = null;
    document.querySelectorAll('.chatappend > li').forEach(function (li) {
      if (li.classList.contains('line')) { li.style.display = 'none'; return; }
      var grouped = li.classList.contains('grouped');
      if (!grouped) head = li;
      var hit = re.test(li.textContent);
      li.style.display = hit ? '' : 'none';
      if (hit && grouped && head) head.style.display = '';
    });
  }

  // ---- display settings -----------------------------------------------------------------------------------
  function applyDisplaySettings() {
    var s = null;
    try { s = JSON.parse(window.localStorage.getItem('chatDisplaySettings')); } catch (e) { s = null; }
    if (!s || typeof s !== 'object') return;
    var css = '';
    var m = /^#([0-9a-fA-F]{6})$/.exec(str(s.bgColor));
    if (m) {
      var r = parseInt(m[1].slice(0, 2), 16), g = parseInt(m[1].slice(2, 4), 16), b = parseInt(m[1].slice(4, 6), 16);
      var L = 0.299 * r + 0.587 * g + 0.114 * b;
      var dark = L < 128;
      var p1 = dark ? '#ffffff' : '#000000', p2 = dark ? '#cccccc' : '#666666';
      css += '.contact-chat,.chat-header{background:#' + m[1] + ' !important}' +
        '.contact-name .sender-name,.chat-header,.chat-header svg,.system-text{color:' + p1 + ' !important;fill:' + p1 + '}' +
        '.chatappend > .line span{color:' + p1 + ';background:rgba(128,128,128,0.3)}' +
        '.contact-rank,.msg-time,.bot-time{color:' + p2 + ' !important}.msg-box{color:#000000}' +
        '.system-box{background:' + (dark ? 'rgba(255,255,255,0.1)' : 'rgba(0,0,0,0.04)') + ' !important}';
      if (L > 200) css += '.msg-box .msg-setting-main{border:1px solid #ddd}#notice-bar{background:#f0f0f0}';
      if (dark) css += '#notice-bar{background:#333;border-bottom:1px solid #555;color:#eee}#notice-bar *{color:#eee;fill:#eee}';
    }
    if (s.font && s.font !== 'default') css += '.msg-box{font-family:' + str(s.font).replace(/[;{}<>]/g, '') + '}';
    if (s.fontSize) css += '.msg-box{font-size:' + str(s.fontSize).replace(/[;{}<>]/g, '') + '}';
    var old = $id('chat-display-style');
    if (old) old.remove();
    var st = document.createElement('style');
    st.id = 'chat-display-style';
    st.textContent = css;
    document.head.appendChild(st);
  }

  // ---- links -------------------------------------------------------------------------------------------------
  // Message links never navigate the room: http(s) goes to the system browser, anything else nowhere.
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || !a.closest('.chatappend, .expand-body')) return;
    e.preventDefault();
    e.stopPropagation();
    var url = U.safeHttpUrl(a.getAttribute('href'));
    if (!url) return;
    if (!inShell()) { window.open(url, '_blank', 'noopener'); return; }
    window.HostAPI.invoke('plugin:shell|open', { path: url }).catch(function () { window.open(url, '_blank', 'noopener'); });
  });

  // Page-wide click handling for bubble parts drawn as markup (no inline handlers).
  document.addEventListener('click', function (e) {
    var t = e.target && e.target.closest ? e.target : null;
    if (!t) return;
    var more = t.closest('.btn-more');
    if (more) {
      var src = more.parentNode.querySelector('.collapsible-text, .bot-msg-content');
      var m = $id('expandTextModal');
      if (src && m) {
        var body = m.querySelector('.expand-body');
        body.innerHTML = src.innerHTML;
        body.className = 'expand-body ' + (src.classList.contains('bot-msg-content') ? 'bot' : 'text');
        m.style.display = 'block';
        document.body.style.overflow = 'hidden';
      }
      return;
    }
    var tile = t.closest('[data-gallery]');
    if (tile && typeof window.openGallery === 'function') window.openGallery(Number(tile.getAttribute('data-gallery')));
  });

  // ---- host events -----------------------------------------------------------------------------------------------
  function listen(name, fn) {
    if (!inShell()) return;
    window.HostAPI.listen(name, function (e) { try { fn(e && e.payload); } catch (err) { console.error('[chat]', name, errText(err)); } })
      .catch(function (err) { console.warn('[chat] listen 실패:', name, errText(err)); });
  }
  var roomParams = function () { return { user_idx: BtRoom.user.user_idx, ch_idx: BtRoom.idx, agen_cd: '' }; };
  listen('socket-status-changed', function (p) {
    var s = p && p.status;
    if (s === 'connected') { showPill('connected'); M.getMsgDataSync(roomParams()); M.recheckUnsure(); } else if (s === 'disconnected') showPill('disconnected');
  });
  listen('receive_msg', M.onReceiveMsg);
  listen('receive_delete_msg', M.onDeleteMsg);
  listen('receive_bot_typing', M.onBotTyping);
  listen('receive_bot_stream', M.onBotStream);
  listen('receive_notice', function (p) { window.ChatNotice.handleNoticeReceived(p); });
  // Re-announcements, deletions of notices and member changes arrive as room messages.
  listen('receive_msg', function (p) {
    window.ChatNotice.onRoomMessage(p);
    window.ChatChannelUsers.onChannelUpdate(p);
  });
  listen('receive_title_update', function (p) {
    if (!p || str(p.ch_idx) !== str(BtRoom.idx)) return;
    BtRoom.info = BtRoom.info || {};
    BtRoom.info.ch_nm = str(p.title);
    setTitles(str(p.title));
  });
  listen('local-msg-updated', function (p) { if (p && str(p.ch_idx) === str(BtRoom.idx)) { M.scheduleRefresh(); M.recheckUnsure(); } });

  applyDisplaySettings();

  window.addEventListener('load', function () {
    setTimeout(function () {
      var w = window.HostAPI.currentWindow();
      if (!w) return;
      Promise.resolve().then(function () { return w.show(); }).then(function () { return w.setFocus(); }).catch(function () {});
      // The caret waits in the message field.
      var field = $id('setemoj');
      if (field && (!document.activeElement || document.activeElement === document.body)) field.focus();
    }, 250);
  });

  function onFocus() {
    markRoomRead();
    fnSlideClose();
    closeMemberModal();
    if (!modalOpen('expandTextModal')) document.body.style.overflow = '';
    // The socket adapter puts its own title back on focus; the room keeps the room's.
    if (window.__roomTitle) setTimeout(function () { document.title = window.__roomTitle; }, 0);
  }

  function start() {
    markRoomRead();
    window.ChatNotice.initNotice(BtRoom.idx);
    window.ChatNotice.setupNoticeEventHandlers();
    ['ChatFileUpload', 'ChatGallery', 'ChatChannelUsers', 'ChatPush', 'ChatExport'].forEach(function (g) {
      if (window[g] && typeof window[g].init === 'function') { try { window[g].init(); } catch (e) { console.warn('[chat]', g, errText(e)); } }
    });
    var region = document.querySelector('.contact-chat'), strip = $id('top-observer');
    if (region && strip && typeof window.IntersectionObserver === 'function') {
      new window.IntersectionObserver(function (entries) {
        entries.forEach(function (en) {
          if (en.isIntersecting && !BtRoom.loadingPrev && M.hasOlder() && BtRoom.messages.length) M.loadPreviousMessages();
        });
      }, { root: region, threshold: 0.1 }).observe(strip);
    }
    fnSlideClose();
    M.renderLocalFirst(BtRoom.idx).then(function () { return M.getMsgDataSync(roomParams()); });
    M.initMentionSystem();
    window.addEventListener('focus', onFocus);
    M.initInputBar();
    M.initLongPress();
    var exp = $id('expandTextModal');
    if (exp) exp.addEventListener('click', function (e) { if (e.target === exp || e.target.closest('.expand-close')) closeExpand(); });
    var mem = $id('memberListModal');
    if (mem) {
      mem.addEventListener('click', function (e) { if (e.target === mem || e.target.closest('.member-close')) closeMemberModal(); });
      var s = mem.querySelector('.member-search');
      if (s) s.addEventListener('input', function () { filterMembers(s.value); });
    }
    var people = $id('chat-people-btn');
    if (people) people.addEventListener('click', openMemberModal);
    var rename = $id('room-rename-btn');
    if (rename) rename.addEventListener('click', renameRoom);
    // The bell is a button of the keyboard too.
    var bell = $id('bt-notify-toggle');
    if (bell) {
      bell.addEventListener('keydown', function (e) {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        bell.click();
      });
    }
    var count = $id('chatuser');
    if (count && typeof window.MutationObserver === 'function') {
      new window.MutationObserver(nameMembersButton).observe(count, { childList: true, characterData: true, subtree: true });
    }
    nameMembersButton();
    // The text in the message field is kept for the room's next window: the keys close at once.
    window.BtPage.closeOnEscape(somethingOpen, { keep: M.keepDraft });
    document.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape') return;
      if (document.body.classList.contains('menu-active')) fnSlideClose();
      var form = $id('chat-search-form');
      if (form && form.classList.contains('open') && !modalOpen('memberListModal')) {
        searchFormHandle(false);
        var opener = document.querySelector('.chat-search-btn');
        if (opener) opener.focus();
      }
      closeExpand();
      closeMemberModal();
      if (U.shown('long-press-menu')) M.closeLongPressMenu();
      if (typeof window.fnDivPopClose === 'function') { try { window.fnDivPopClose(); } catch (err) { /* ignored */ } }
      if (window.ChatGallery && typeof window.ChatGallery.close === 'function') window.ChatGallery.close();
    });
    initBell();
    applyDisplaySettings();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();

  // Functions the markup calls by name.
  window.fnSlideMenu = fnSlideMenu;
  window.fnSlideClose = fnSlideClose;
  window.slideSiblingsToggle = slideSiblingsToggle;
  window.fnToggleRoomNotify = fnToggleRoomNotify;
  window.searchFormHandle = searchFormHandle;
  window.searchChannelText = searchChannelText;
  window.applyDisplaySettings = applyDisplaySettings;
  window.openMemberModal = openMemberModal;
  window.renameRoom = renameRoom;
  // ... and those of the room modules, each the module's own member.
  var F = window.ChatFileUpload, G = window.ChatGallery, X = window.ChatExport, N = window.ChatNotice, C = window.ChatChannelUsers;
  var published = {
    onChangeFile: F.onChangeFile, handleDroppedFiles: F.handleDroppedFiles, showImagePreviewPopup: F.showImagePreviewPopup,
    openGallery: G.openGallery, closeGallery: G.closeGallery, viewFileList: G.viewFileList, viewImgList: G.viewImgList,
    openExportModal: X.openExportModal, closeExportModal: X.closeExportModal, exportChat: X.exportChat,
    noticeOpen: N.noticeOpen, closeNoticeModal: N.closeNoticeModal, loadNoticesFromServer: N.loadNoticesFromServer,
    registerNotice: N.registerNotice, handleReAnnounce: N.handleReAnnounce, handleDeleteNotice: N.handleDeleteNotice,
    updateTopNoticeBanner: N.updateTopNoticeBanner,
    fnUserAdd: C.fnUserAdd, fnDivPopClose: C.fnDivPopClose, saveChatUserList: C.saveChatUserList, leaveChatRoom: C.leaveChatRoom,
    viewUserList: C.viewUserList, viewFavourite: C.viewFavourite, setfavourite: C.setfavourite, unfavourite: C.unfavourite,
    getUserList: C.getUserList, getChannelUserUpdate: C.getChannelUserUpdate, excludeCommonUsers: C.excludeCommonUsers,
    viewUserAllList: C.viewUserAllList, chatUserAdd: C.chatUserAdd, setupUserSearchHandler: C.setupUserSearchHandler
  };
  Object.keys(published).forEach(function (n) { window[n] = published[n]; });
})();
