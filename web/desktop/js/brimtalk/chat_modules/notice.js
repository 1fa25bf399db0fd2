// ChatNotice: the notices of the room window: the list kept in local storage for an instant
// start and loaded from the server, the banner of the pinned notice (folded, closed, cards
// for share texts), the full-text viewer, the list dialog, registering, editing,
// re-announcing and deleting, and the relays to and from the room's other members.
//
// A change is relayed only once the server accepted it (2xx and `result` "success"); a
// refused re-announcement or deletion puts the list, the banner and the choices back.
// Every text of a notice goes into the page as text.
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var U = window.ChatUtils;
  var VIEWER_CHARS = 120, VIEWER_LINES = 4;
  var OVERLAYS = ['expandTextModal', 'brim_user_popup', 'imageGalleryModal', 'memberListModal'];
  // `gen` counts local changes: a server list asked for before one of them is stale.
  var st = { room: '', list: [], active: null, gen: 0 };

  var P = window.BtPage, str = P.str, errText = P.errText, $id = P.$id;
  var me = P.me;
  function key(kind) { return 'notice' + kind + '_' + st.room; }
  var lsGet = P.lsGet, lsSet = P.lsSet, lsRemove = P.lsRemove, ssGet = P.ssGet, ssSet = P.ssSet, ssRemove = P.ssRemove;
  function sameIdx(a, b) { return str(a) !== '' && Number(a) === Number(b); }
  function idOf(n) { return n ? (n.msgId !== undefined && n.msgId !== null && n.msgId !== '' ? n.msgId : n.notice_idx) : null; }

  function store() { st.gen += 1; lsSet(key('Data'), JSON.stringify(st.list)); }
  function stored() {
    var v = null;
    try { v = JSON.parse(lsGet(key('Data'))); } catch (e) { v = null; }
    return Array.isArray(v) ? v : [];
  }
  function activeEntry() {
    return st.list.filter(function (n) { return st.active !== null && str(idOf(n)) === str(st.active); })[0] || null;
  }
  function showPinned() {
    var p = st.list.filter(function (n) { return Number(n.pinned) === 1; })[0];
    st.active = p ? idOf(p) : null;
    updateTopNoticeBanner(p || null);
  }
  function snapshot() {
    return { list: JSON.parse(JSON.stringify(st.list)), active: st.active, closed: lsGet(key('Closed')), folded: ssGet(key('Folded')) };
  }
  function restore(s) {
    st.list = s.list;
    st.active = s.active;
    store();
    if (s.closed === null) lsRemove(key('Closed')); else lsSet(key('Closed'), s.closed);
    if (s.folded === null) ssRemove(key('Folded')); else ssSet(key('Folded'), s.folded);
    updateTopNoticeBanner(activeEntry());
    redrawList();
  }

  function isAdmin() {
    var roles = me().roles;
    return Array.isArray(roles) && roles.some(function (r) { return r === 'admin' || (r && r.role_code === 'admin'); });
  }
  function mayEdit(n) { return !!n && (sameIdx(n.user_idx, me().user_idx) || isAdmin()); }
  function isLong(n) {
    var t = str(n && n.message);
    return t.length > VIEWER_CHARS || t.split('\n').length > VIEWER_LINES;
  }

  function post(path, body) {
    return window.HostAPI.httpPost(window.BtPage.tenantServer() + path, body);
  }
  function relay(payload, failText) {
    return window.HostAPI.invoke('brimtalk_send_notice', { chIdx: Number(st.room), payload: payload })
      .catch(function (e) { console.error(failText, errText(e)); });
  }
  function pushHook(text) {
    if (typeof window.sendRoomPushNotification === 'function') {
      try { window.sendRoomPushNotification(st.room, text); } catch (e) { /* the hook's own */ }
    }
  }

  // ---- banner ----------------------------------------------------------------------------------
  function bar() {
    var b = $id('notice-bar');
    if (!b) return null;
    if (!b.querySelector('.notice-text')) {
      b.classList.add('notice-bar');
      b.innerHTML = '<div class="notice-main"><span class="notice-icon" aria-hidden="true">📢</span><div class="notice-text"></div>' +
        '<button type="button" id="spanbtn" class="notice-toggle" title="펼치기">⌄</button></div>' +
        '<div id="noticeBottom" class="notice-bottom" style="display:none">' +
        '<button type="button" id="edit-notice-btn" class="ds-btn ds-btn--ghost ds-btn--sm">공지수정</button>' +
        '<button type="button" id="fold-notice-btn" class="ds-btn ds-btn--ghost ds-btn--sm">접어두기</button>' +
        '<button type="button" id="close-notice-btn" class="ds-btn ds-btn--ghost ds-btn--sm">다시보지않기</button></div>';
      b.style.display = 'none';
    }
    if (!$id('noticeCircleBtn')) {
      // The folded notice waits in the header, beside the room's other buttons: floating over
      // the timeline it covered the bubbles under it.
      var c = P.el('button', 'notice-circle-btn', '📢');
      c.type = 'button';
      c.id = 'noticeCircleBtn';
      c.title = '공지';
      c.setAttribute('aria-label', '공지 펼치기');
      c.style.display = 'none';
      var menu = document.querySelector('.chat-header .chat-menu-btn');
      if (menu) menu.parentNode.insertBefore(c, menu);
      else b.parentNode.insertBefore(c, b.nextSibling);
    }
    return b;
  }
  function shareCard(text) {
    var lines = str(text).split('\n').map(function (l) { return l.trim(); });
    var l0 = lines[0] || '';
    var card, url;
    if (l0.indexOf('📋') === 0 && (l0.indexOf('폼 참여 요청') >= 0 || l0.indexOf('설문 참여 요청') >= 0)) {
      card = P.el('div', 'notice-card notice-card--form');
      card.appendChild(P.el('span', 'notice-card__kind', '📋 ' + (l0.indexOf('설문') >= 0 ? '설문' : '폼')));
      card.appendChild(P.el('span', 'notice-card__title', lines[1] || '폼'));
      var m = /https?:\/\/\S+/i.exec(str(text));
      url = m ? m[0] : '';
      if (url) {
        var go = P.el('button', 'notice-card__go ds-btn ds-btn--primary ds-btn--sm', '참여하기');
        go.type = 'button';
        go.addEventListener('click', function (e) {
          e.stopPropagation();
          if (typeof window.btOpenSurvey === 'function') window.btOpenSurvey(url);
        });
        card.appendChild(go);
      }
      return card;
    }
    if (l0.indexOf('📇') === 0 && l0.indexOf('명함 공유') >= 0) {
      card = P.el('div', 'notice-card notice-card--namecard');
      card.appendChild(P.el('span', 'notice-card__kind', '📇 명함'));
      card.appendChild(P.el('span', 'notice-card__title', lines[1] || '명함'));
      if (lines[2]) card.appendChild(P.el('span', 'notice-card__sub', lines[2]));
      var phone = '', mail = '';
      lines.slice(3).forEach(function (l) {
        if (!phone && /^(☎|📞)/.test(l)) phone = l.replace(/^(☎|📞)\s*/, '');
        if (!mail && /^✉/.test(l)) mail = l.replace(/^✉\uFE0F?\s*/, '');
      });
      var contact = [phone, mail].filter(Boolean).join(' · ');
      if (contact) card.appendChild(P.el('span', 'notice-card__contact', contact));
      return card;
    }
    return null;
  }
  function setBannerText(n) {
    var b = bar();
    if (!b) return;
    var t = b.querySelector('.notice-text');
    t.innerHTML = '';
    var card = shareCard(n.message);
    if (card) t.appendChild(card); else t.textContent = str(n.message);
  }
  function updateTopNoticeBanner(n) {
    var b = bar();
    if (!b) return;
    var circle = $id('noticeCircleBtn'), edit = $id('edit-notice-btn');
    if (!n || !str(n.message)) {
      b.style.display = 'none';
      circle.style.display = 'none';
      if (edit) edit.style.display = 'none';
      return;
    }
    setBannerText(n);
    if (lsGet(key('Closed')) === 'true') { b.style.display = 'none'; circle.style.display = 'none'; } else if (ssGet(key('Folded')) === 'true') { b.style.display = 'none'; circle.style.display = ''; } else { circle.style.display = 'none'; b.style.display = 'flex'; }
    if (edit) edit.style.display = mayEdit(n) ? '' : 'none';
  }
  function collapse() {
    var b = bar();
    var t = b.querySelector('.notice-text');
    t.classList.remove('expanded');
    $id('spanbtn').classList.remove('rotate-180');
    $id('noticeBottom').style.display = 'none';
    t.scrollTop = 0;
  }
  function toggleBanner() {
    var b = bar();
    var t = b.querySelector('.notice-text');
    if (t.classList.contains('expanded')) return collapse();
    var n = activeEntry();
    if (n && isLong(n)) return openNoticeViewer(n);
    t.classList.add('expanded');
    $id('spanbtn').classList.add('rotate-180');
    $id('noticeBottom').style.display = 'flex';
    return null;
  }
  function fold() {
    bar().style.display = 'none';
    $id('noticeCircleBtn').style.display = '';
    ssSet(key('Folded'), 'true');
  }
  function unfold() {
    $id('noticeCircleBtn').style.display = 'none';
    bar().style.display = 'flex';
    ssRemove(key('Folded'));
  }
  function closeForGood() {
    bar().style.display = 'none';
    $id('noticeCircleBtn').style.display = 'none';
    $id('noticeBottom').style.display = 'none';
    lsSet(key('Closed'), 'true');
  }

  // ---- viewer -------------------------------------------------------------------------------------
  function viewer() {
    return U.modalLayer('noticeViewer', 'ds-modal notice-viewer', '.nv-body', '<div class="ds-modal-box"><div class="ds-modal-head"><span>📢 공지사항</span>' +
      '<button type="button" class="nv-close ds-icon-btn" aria-label="닫기" title="닫기">✕</button></div>' +
      '<div class="ds-modal-body"><div class="nv-meta"></div><div class="nv-body"></div></div><div class="ds-modal-foot nv-actions">' +
      '<button type="button" class="nv-edit ds-btn ds-btn--soft ds-btn--sm">수정</button>' +
      '<button type="button" class="nv-list ds-btn ds-btn--ghost ds-btn--sm">공지 목록</button>' +
      '<button type="button" class="nv-fold ds-btn ds-btn--ghost ds-btn--sm">접어두기</button>' +
      '<button type="button" class="nv-close-forever ds-btn ds-btn--ghost ds-btn--sm">다시보지않기</button></div></div>', function (v) {
      v.addEventListener('click', function (e) {
        var t = e.target;
        if (t.closest('.nv-close')) return closeNoticeViewer();
        if (t.closest('.nv-edit')) { closeNoticeViewer(); return handleEditNotice(); }
        if (t.closest('.nv-list')) { closeNoticeViewer(); return noticeOpen(); }
        if (t.closest('.nv-fold')) { closeNoticeViewer(); return fold(); }
        if (t.closest('.nv-close-forever')) { closeNoticeViewer(); return closeForGood(); }
        return null;
      });
    });
  }
  function openNoticeViewer(entry) {
    var n = entry || activeEntry();
    if (!n) return;
    var v = viewer();
    v.querySelector('.nv-meta').textContent = [str(n.userName), str(n.timestamp)].filter(Boolean).join(' · ');
    var body = v.querySelector('.nv-body');
    body.textContent = str(n.message);
    v.querySelector('.nv-edit').style.display = mayEdit(n) ? '' : 'none';
    v.style.display = 'flex';
    body.scrollTop = 0;
    document.body.style.overflow = 'hidden';
  }
  function closeNoticeViewer() {
    var v = $id('noticeViewer');
    if (!v || v.style.display === 'none' || v.style.display === '') return;
    v.style.display = 'none';
    U.releaseScroll(OVERLAYS.concat(['noticeListModal']));
  }

  // ---- list dialog ------------------------------------------------------------------------------------
  function listModal() {
    return U.modalLayer('noticeListModal', 'ds-modal notice-list-modal', '#noticeModalList',
      '<div class="ds-modal-box" role="dialog" aria-modal="true" aria-labelledby="noticeListTitle"><div class="ds-modal-head"><span id="noticeListTitle">공지사항</span>' +
      '<button type="button" id="noticeModalAddBtn" class="ds-btn ds-btn--primary ds-btn--sm">+ 새 공지</button>' +
      '<button type="button" class="notice-list-close ds-icon-btn" aria-label="닫기" title="닫기">✕</button></div>' +
      '<div class="ds-modal-body"><ul id="noticeModalList" class="notice-modal-list"></ul></div></div>',
      function (m) { if (!m.dataset.wired) { m.dataset.wired = '1'; m.addEventListener('click', onListClick); } });
  }
  function listOpen() { var m = $id('noticeListModal'); return !!m && m.style.display === 'flex'; }
  function redrawList() { if (listOpen()) drawList(); }
  function drawList() {
    listModal();
    var ul = $id('noticeModalList');
    ul.innerHTML = '';
    if (!st.list.length) {
      var empty = P.el('li', 'notice-empty');
      empty.appendChild(P.el('div', 'notice-empty__title', '등록된 공지사항이 없습니다.'));
      empty.appendChild(P.el('div', 'notice-empty__hint', '상단의 [+ 새 공지]로 등록하면 채팅방 상단 배너에 표시됩니다.'));
      ul.appendChild(empty);
      return;
    }
    st.list.slice().reverse().forEach(function (n) {
      var li = P.el('li', 'notice-item');
      li.setAttribute('data-notice', str(n.notice_idx));
      var head = P.el('div', 'notice-item__head');
      head.appendChild(P.el('span', 'notice-item__author', n.userName));
      var isActive = st.active !== null && str(idOf(n)) === str(st.active);
      if (isActive) head.appendChild(P.el('span', 'notice-item__badge ds-tag', '📌 채팅방 공지중'));
      head.appendChild(P.el('span', 'notice-item__date', n.timestamp));
      li.appendChild(head);
      li.appendChild(P.el('div', 'notice-item__text', n.message));
      var actions = P.el('div', 'notice-item__actions');
      var add = function (cls, label) { var b = P.el('button', cls + ' ds-btn ds-btn--ghost ds-btn--sm', label); b.type = 'button'; actions.appendChild(b); };
      if (mayEdit(n)) add('notice-edit', '수정');
      if (!isActive) add('notice-repin', '상단에 공지');
      add('notice-delete', '삭제');
      li.appendChild(actions);
      ul.appendChild(li);
    });
  }
  function entryOfItem(li) {
    var idx = li && li.getAttribute('data-notice');
    return st.list.filter(function (n) { return str(n.notice_idx) === idx; })[0] || null;
  }
  function onListClick(e) {
    var t = e.target;
    var m = $id('noticeListModal');
    if (t === m || t.closest('.notice-list-close')) return closeNoticeModal();
    if (t.closest('#noticeModalAddBtn')) return askNewNotice();
    var n = entryOfItem(t.closest('.notice-item'));
    if (!n) return null;
    if (t.closest('.notice-edit')) return handleEditNotice(n);
    if (t.closest('.notice-repin')) {
      return handleReAnnounce(n).then(function (ok) {
        return ok ? P.dialog({ titleText: '상단에 공지되었습니다', text: '채팅방 상단 배너에 이 공지가 표시됩니다.', icon: 'success', confirmButtonText: '확인' })
          : U.notify('공지 실패', '상단 공지 중 오류가 발생했습니다.', 'error');
      });
    }
    if (t.closest('.notice-delete')) {
      return P.dialog({ text: '삭제하시겠습니까?', icon: 'warning', showCancelButton: true, confirmButtonText: '삭제', cancelButtonText: '취소',
        confirmButtonColor: '#4389f9', cancelButtonColor: '#a0a0a0' }).then(function (r) {
        if (!r || !r.isConfirmed) return null;
        return handleDeleteNotice(n).then(function (ok) {
          return ok ? P.dialog({ titleText: '삭제 완료!', text: '공지가 삭제되었습니다.', icon: 'success' })
            : U.notify('삭제 실패', '공지 삭제 중 오류가 발생했습니다.', 'error');
        });
      });
    }
    return null;
  }
  // The list is a dialog: it takes the focus when it opens, and closing it (its button, its
  // backdrop, Escape) gives the focus back to what opened it.
  var listOpener = null;
  function noticeOpen() {
    var m = document.body ? listModal() : null;
    if (!m) { console.warn('[notice] #noticeListModal 마크업이 없습니다.'); return; }
    var was = listOpen();
    m.style.display = 'flex';
    document.body.style.overflow = 'hidden';
    drawList();
    if (!was) {
      var a = document.activeElement;
      listOpener = a && a !== document.body && !m.contains(a) ? a : null;
      var first = $id('noticeModalAddBtn');
      if (first) first.focus();
    }
  }
  function closeNoticeModal() {
    var m = $id('noticeListModal');
    var was = listOpen();
    if (m) m.style.display = 'none';
    U.releaseScroll(OVERLAYS);
    if (!was) return;
    var a = document.activeElement, back = listOpener;
    listOpener = null;
    if (back && back.isConnected && (!a || a === document.body || m.contains(a))) back.focus();
  }
  function askText(title, value, yes, hint) {
    return P.dialog({
      titleText: title, input: 'textarea', inputValue: str(value), inputPlaceholder: '공지 내용을 입력하세요',
      text: hint || undefined, showCancelButton: true, confirmButtonText: yes, cancelButtonText: '취소',
      inputValidator: function (v) { return str(v).trim() ? null : '공지 내용을 입력해주세요'; }
    }).then(function (r) { return r && r.isConfirmed && str(r.value).trim() ? str(r.value).trim() : null; });
  }
  function askNewNotice() {
    return askText('새 공지 등록', '', '등록', '등록하면 채팅방 상단 배너에 바로 공지됩니다.').then(function (text) {
      return text ? registerNotice(null, text) : null;
    });
  }

  // ---- server ---------------------------------------------------------------------------------------
  function memberName(idx) {
    var m = (BtRoom.members || []).filter(function (u) { return u && sameIdx(u.user_idx, idx); })[0];
    return m && m.user_nm ? str(m.user_nm) : '사용자' + str(idx);
  }
  function loadNoticesFromServer() {
    if (!st.room || !window.HostAPI) return Promise.resolve();
    var asked = st.gen;
    return window.HostAPI.httpGet(window.BtPage.tenantServer() + '/brim/notice/list?channel=' + encodeURIComponent(st.room)).then(function (res) {
      if (asked !== st.gen) return;  // changed here meanwhile: the next load brings it
      if (!P.accepted(res)) throw new Error('notice list refused (' + (res && res.status) + ')');
      var rows = res.data && res.data.data;
      if (!Array.isArray(rows)) return;
      st.list = rows.map(function (r) {
        return { userName: memberName(r.user_idx), message: str(r.msg), timestamp: str(r.reg_date).slice(0, 10),
          msgId: r.notice_idx, notice_idx: r.notice_idx, pinned: r.pinned, user_idx: r.user_idx };
      });
      lsSet(key('Data'), JSON.stringify(st.list));
      if (st.list.length) showPinned();
      redrawList();
    }).catch(function (e) {
      console.error('공지 목록 서버 조회 오류:', errText(e));
      try {
        st.list = stored();
        if (st.list.length) showPinned();
      } catch (err) { /* the page is going away */ }
    });
  }

  function registerNotice(msgIdx, text, author, date) {
    var m = msgIdx === undefined || msgIdx === null || msgIdx === '' ? null : msgIdx;
    if (m !== null && st.list.some(function (n) { return str(n.msgId) === str(m); })) {
      return U.notify('등록 실패', '이미 등록된 공지사항입니다.', 'warning');
    }
    var u = me();
    var t = str(text);
    return post('/brim/notice/insert', { ch_idx: Number(st.room), userIdx: Number(u.user_idx), msgId: t }).then(function (res) {
      var d = res && res.data && res.data.data;
      if (!P.accepted(res) || !d || d.notice_idx === undefined || d.notice_idx === null) {
        console.error('notice-error', res && res.status);
        return null;
      }
      var n = { userName: str(u.user_nm), message: t, timestamp: U.localDate(), msgId: m !== null ? m : d.notice_idx,
        notice_idx: d.notice_idx, pinned: 1, user_idx: u.user_idx, originalAuthor: str(author), originalDate: str(date) };
      st.list.forEach(function (x) { x.pinned = 0; });
      st.list.push(n);
      store();
      st.active = idOf(n);
      lsRemove(key('Closed'));
      ssRemove(key('Folded'));
      updateTopNoticeBanner(n);
      redrawList();
      relay({ type: 'notice', msg: t, sender: u.user_idx, userName: str(u.user_nm), notice_idx: d.notice_idx }, 'send_notice 실패:');
      pushHook('새 공지: ' + t);
      return n;
    }).catch(function (e) { console.error('notice-error', errText(e)); return null; });
  }

  function handleEditNotice(entry) {
    var n = entry || activeEntry();
    if (!n) return U.notify('수정 불가', '수정할 공지사항이 없습니다.', 'warning');
    if (!mayEdit(n)) return U.notify('수정 불가', '본인이 등록한 공지 또는 관리자만 수정할 수 있습니다.', 'warning');
    var u = me();
    return askText('공지사항 수정', n.message, '수정').then(function (text) {
      if (!text) return null;
      return post('/brim/notice/update', { channel: Number(st.room), userIdx: Number(u.user_idx), idx: Number(n.notice_idx), msg: text })
        .then(function (res) {
          if (!P.accepted(res)) throw new Error('update refused (' + (res && res.status) + ')');
          n.message = text;
          store();
          if (st.active !== null && str(idOf(n)) === str(st.active)) setBannerText(n);
          redrawList();
          relay({ type: 'notice_update', channel: str(st.room), msg: text, sender: u.user_idx, userName: str(u.user_nm), notice_idx: n.notice_idx },
            'send_notice(update) 실패:');
          return n;
        }).catch(function (e) {
          console.error('notice update error', errText(e));
          return U.notify('수정 실패', '공지 수정 중 오류가 발생했습니다.', 'error');
        });
    });
  }

  // Re-announces `n`: shown at once; put back when the server refuses. Resolves true/false.
  function handleReAnnounce(n) {
    if (!n) return Promise.resolve(false);
    var before = snapshot();
    lsRemove(key('Closed'));
    ssRemove(key('Folded'));
    st.active = idOf(n);
    st.list.forEach(function (x) { x.pinned = sameIdx(x.notice_idx, n.notice_idx) ? 1 : 0; });
    store();
    updateTopNoticeBanner(n);
    redrawList();
    var u = me();
    return post('/brim/notice/repin', { ch_idx: str(st.room), idx: n.notice_idx }).then(function (res) {
      if (!P.accepted(res)) throw new Error('repin refused (' + (res && res.status) + ')');
      relay({ type: 'notice_repin', channel: str(st.room), msg: str(n.message), sender: u.user_idx, userName: str(u.user_nm), notice_idx: n.notice_idx },
        'send_notice(repin) 실패:');
      pushHook('재공지: ' + str(n.message));
      return true;
    }).catch(function (e) {
      console.error('repin error', errText(e));
      restore(before);
      return false;
    });
  }

  // Deletes `n`: gone at once; put back when the server refuses. Resolves true/false.
  function handleDeleteNotice(n) {
    if (!n) return Promise.resolve(false);
    var before = snapshot();
    var u = me();
    var wasActive = st.list.some(function (x) { return sameIdx(x.notice_idx, n.notice_idx) && str(idOf(x)) === str(st.active); });
    var call = post('/brim/notice/delete', { ch_idx: str(st.room), idx: n.notice_idx, userIdx: u.user_idx });
    st.list = st.list.filter(function (x) { return !sameIdx(x.notice_idx, n.notice_idx); });
    store();
    if (wasActive) { st.active = null; updateTopNoticeBanner(null); }
    redrawList();
    return call.then(function (res) {
      if (!P.accepted(res)) throw new Error('delete refused (' + (res && res.status) + ')');
      relay({ type: 'notice_delete', channel: str(st.room), sender: u.user_idx, notice_idx: n.notice_idx }, 'send_notice(delete) 실패:');
      return true;
    }).catch(function (e) {
      console.error('notice delete error', errText(e));
      restore(before);
      return false;
    });
  }

  // ---- relays from other members ------------------------------------------------------------------
  function foreign(p) {
    if (!p || typeof p !== 'object') return false;
    if (sameIdx(p.sender, me().user_idx)) return false;
    var ch = p.channel !== undefined && p.channel !== null ? p.channel : p.ch_idx;
    return str(ch) === str(st.room);
  }
  function handleNoticeReceived(p) {
    if (!foreign(p)) return;
    if (st.list.some(function (n) { return sameIdx(n.notice_idx, p.notice_idx); })) return;
    var n = { userName: str(p.userName), message: str(p.msg), timestamp: U.localDate(), msgId: p.notice_idx,
      notice_idx: p.notice_idx, pinned: 1, user_idx: p.sender };
    st.list.forEach(function (x) { x.pinned = 0; });
    st.list.push(n);
    store();
    st.active = idOf(n);
    updateTopNoticeBanner(n);
    redrawList();
  }
  function handleNoticeUpdated(p) {
    if (!foreign(p)) return;
    var n = st.list.filter(function (x) { return sameIdx(x.notice_idx, p.notice_idx) || sameIdx(x.msgId, p.notice_idx); })[0];
    if (!n) { console.warn('[notice] 수정된 공지를 찾지 못했습니다:', p.notice_idx); return; }
    n.message = str(p.msg);
    store();
    if (st.active !== null && str(idOf(n)) === str(st.active)) {
      setBannerText(n);
      var b = bar();
      if (b.style.display === 'none' && lsGet(key('Closed')) !== 'true') { b.style.display = 'flex'; $id('noticeCircleBtn').style.display = 'none'; }
    } else {
      console.warn('[notice] 배너에 없는 공지가 수정되었습니다:', p.notice_idx);
    }
    redrawList();
  }
  function handleNoticeRepinReceived(p) {
    if (!foreign(p)) return;
    var n = null;
    st.list.forEach(function (x) {
      var hit = sameIdx(x.notice_idx, p.notice_idx);
      x.pinned = hit ? 1 : 0;
      if (hit) n = x;
    });
    store();
    if (n) { st.active = idOf(n); updateTopNoticeBanner(n); }
    redrawList();
  }
  function handleNoticeDeleteReceived(p) {
    if (!foreign(p)) return;
    var gone = st.list.filter(function (x) { return sameIdx(x.notice_idx, p.notice_idx); })[0];
    if (!gone) return;
    var wasActive = str(idOf(gone)) === str(st.active);
    st.list = st.list.filter(function (x) { return x !== gone; });
    store();
    if (wasActive) {
      var next = st.list.filter(function (x) { return Number(x.pinned) === 1; })[0] || st.list[0] || null;
      st.active = next ? idOf(next) : null;
      updateTopNoticeBanner(next);
    }
    redrawList();
  }

  // ---- start ------------------------------------------------------------------------------------------
  function initNotice(room) {
    st.room = str(room);
    st.list = stored();
    if (st.list.length) showPinned();
    else { st.active = null; updateTopNoticeBanner(null); }
    setTimeout(function () { loadNoticesFromServer().catch(function () {}); }, 100);
  }
  var handlersSet = false;
  function setupNoticeEventHandlers() {
    if (handlersSet) return;
    handlersSet = true;
    var b = bar();
    if (b) {
      b.addEventListener('click', function (e) {
        var t = e.target;
        if (t.closest('#edit-notice-btn')) { $id('noticeBottom').style.display = 'none'; return handleEditNotice(); }
        if (t.closest('#fold-notice-btn')) return fold();
        if (t.closest('#close-notice-btn')) return closeForGood();
        if (t.closest('#spanbtn') || t.closest('.notice-text')) return toggleBanner();
        return null;
      });
      $id('noticeCircleBtn').addEventListener('click', unfold);
    }
    // Escape closes the viewer, else the list; the one layer only (the panel under the list
    // stays open). A question of the page's dialog library over them takes the key itself.
    document.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape' || (window.Swal && window.Swal.isVisible && window.Swal.isVisible())) return;
      if (U.shown('noticeViewer')) { closeNoticeViewer(); e.stopImmediatePropagation(); } else if (listOpen()) { closeNoticeModal(); e.stopImmediatePropagation(); }
    });
    document.addEventListener('visibilitychange', function () { if (document.visibilityState === 'visible') loadNoticesFromServer().catch(function () {}); });
    if (window.HostAPI && window.HostAPI.inShell()) {
      Promise.resolve().then(function () {
        return window.HostAPI.listen('receive_notice_update', function (e) { handleNoticeUpdated(e && e.payload); });
      }).catch(function (e) { console.warn('[notice] listen 실패:', errText(e)); });
    }
  }
  // Relays that reach the room as `receive_msg`.
  function onRoomMessage(p) {
    if (!p || typeof p !== 'object') return;
    if (p.type === 'notice_repin') handleNoticeRepinReceived(p);
    else if (p.type === 'notice_delete') handleNoticeDeleteReceived(p);
  }

  window.ChatNotice = {
    initNotice: initNotice, setupNoticeEventHandlers: setupNoticeEventHandlers, loadNoticesFromServer: loadNoticesFromServer,
    registerNotice: registerNotice, noticeOpen: noticeOpen, closeNoticeModal: closeNoticeModal,
    handleReAnnounce: handleReAnnounce, handleDeleteNotice: handleDeleteNotice, handleEditNotice: handleEditNotice,
    updateTopNoticeBanner: updateTopNoticeBanner, handleNoticeReceived: handleNoticeReceived,
    handleNoticeUpdated: handleNoticeUpdated, handleNoticeRepinReceived: handleNoticeRepinReceived,
    handleNoticeDeleteReceived: handleNoticeDeleteReceived, onRoomMessage: onRoomMessage,
    openNoticeViewer: openNoticeViewer, closeNoticeViewer: closeNoticeViewer,
    getNoticeList: function () { return st.list; }, getCurrentActiveNoticeId: function () { return st.active; },
    afterRoomLoad: loadNoticesFromServer
  };
})();
