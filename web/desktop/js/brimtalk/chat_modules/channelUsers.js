// ChatChannelUsers: who is in the room, in the room window's side panel: the favourite star,
// the participant list, the invitation dialog and its candidates, inviting into a group
// room (relays, system message, member update), a 1:1 room turned into a new group room,
// and leaving the room.
// Room creation itself is `BtRoomCreate` (room_create.js), which the people page shares.
// Names go into the page and into dialogs as text.
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var OVERLAYS = ['expandTextModal', 'memberListModal', 'imageGalleryModal', 'noticeListModal'];
  var st = { users: [], selected: [] };

  var P = window.BtPage, str = P.str, errText = P.errText, $id = P.$id, el = P.el, dialog = P.dialog, accepted = P.accepted, ok = P.ok;
  var PALETTE = P.PALETTE;
  function U() { return window.ChatUtils; }
  var tenantServer = window.BtPage.tenantServer;
  var me = P.me;
  function sameIdx(a, b) { return str(a) !== '' && str(b) !== '' && Number(a) === Number(b); }
  function now() { return window.BtRoomCreate.localDateTime(); }
  function roomIdx() { return str(BtRoom.idx) || (window.params && window.params.get ? str(window.params.get('ch_idx')) : ''); }
  function members() { return Array.isArray(BtRoom.members) ? BtRoom.members : []; }
  function isCurrentRoomDm() {
    var i = BtRoom.info;
    return !!i && typeof i === 'object' && (i.ch_type === 'DM' || str(i.sts_cd) === '9');
  }

  // ---- room creation (js/brimtalk/room_create.js) -------------------------------------------------
  function uniqueMembers(lists) { return window.BtRoomCreate.uniqueMembers(lists); }
  function defaultRoomName(list) { return window.BtRoomCreate.defaultRoomName(list); }
  function createRoom(o) { return window.BtRoomCreate.createRoom(o); }
  function sendToUser(userIdx, payload, failText) {
    return window.HostAPI.invoke('brimtalk_send_to_user', { userIdx: Number(userIdx), payload: payload })
      .catch(function (e) { console.error(failText, errText(e)); });
  }
  // ---- favourite -----------------------------------------------------------------------------------
  function viewFavourite(room) {
    var b = $id('brim_bookmark_btn');
    if (!b || !room) return;
    var on = Number(room.favourite_cnt) === 1;
    drawStar(b, on, room.ch_idx !== undefined ? room.ch_idx : roomIdx());
  }
  function drawStar(b, on, ch) {
    b.className = b.className.replace(/\bbookmark_btn\S*/g, '').replace(/\bfavorite_[12]\b/g, '').trim();
    b.classList.add('bookmark_btn' + str(ch));
    b.classList.add(on ? 'favorite_2' : 'favorite_1');
    b.innerHTML = '';
    b.appendChild(el('span', 'favorite-star', on ? '★' : '☆'));
    b.appendChild(el('span', 'favorite-label', '즐겨찾기'));
    b.setAttribute('data-favourite', on ? '1' : '0');
    b.onclick = function () { return on ? unfavourite(ch) : setfavourite(ch); };
  }
  function favourite(ch, set) {
    var path = set ? '/brim/chat/ch/set/favourite' : '/brim/chat/ch/unset/favourite';
    return window.HostAPI.httpPost(tenantServer() + path, { user_idx: me().user_idx, ch_idx: ch }).then(function (res) {
      if (!ok(res)) throw new Error('favourite refused (' + (res && res.status) + ')');
      if (BtRoom.info) BtRoom.info.favourite_cnt = set ? 1 : 0;
      var b = $id('brim_bookmark_btn');
      if (b) drawStar(b, set, ch);
    }).catch(function (e) { console.error('[favourite]', errText(e)); });
  }
  function setfavourite(ch) { return favourite(ch, true); }
  function unfavourite(ch) { return favourite(ch, false); }

  // ---- avatars and lines ------------------------------------------------------------------------------
  function letterAvatar(u, i) {
    var idx = Number(u && u.user_idx);
    var pick = idx && isFinite(idx) ? Math.abs(idx) : i;
    var a = el('span', 'user-avatar letter', P.initialOf(u && u.user_nm));
    a.style.background = PALETTE[pick % PALETTE.length];
    return a;
  }
  function avatar(u, i) {
    if (Number(u && u.is_bot) === 1) return el('span', 'user-avatar bot', '🤖');
    var safe = U() ? U().safeHttpUrl(u && u.logo) : '';
    if (!safe) return letterAvatar(u, i);
    var img = el('img', 'user-avatar');
    img.alt = '';
    img.src = safe;
    img.addEventListener('error', function () { img.replaceWith(letterAvatar(u, i)); }, { once: true });
    return img;
  }
  function roleOf(u) { return [u.user_rank, u.user_position].filter(function (x) { return str(x) !== ''; }).join(' · '); }

  function viewUserList(list) {
    var ms = Array.isArray(list) ? list : [];
    var ul = $id('ch_users_list') || $id('slide-user-list');
    var cnt = $id('ch_users_cnt') || $id('slide-user-count');
    if (cnt) cnt.textContent = String(ms.length);
    if (!ul) return;
    ul.innerHTML = '';
    if (!ms.length) { ul.appendChild(el('li', 'user-empty', '참여 중인 사용자가 없습니다')); return; }
    ms.forEach(function (u, i) {
      var li = el('li', 'ch-user');
      li.appendChild(avatar(u, i));
      var text = el('div', 'ch-user__text');
      var line = el('div', 'ch-user__name');
      line.appendChild(el('span', 'user-name', u.user_nm));
      if (Number(u.is_bot) === 1) {
        line.appendChild(el('span', 'bot-name-tag', 'BOT'));
        text.appendChild(line);
        text.appendChild(el('div', 'ch-user__role', str(u.bot_desc) || 'AI 봇'));
      } else {
        text.appendChild(line);
        var role = roleOf(u);
        if (role) text.appendChild(el('div', 'ch-user__role', role));
      }
      li.appendChild(text);
      ul.appendChild(li);
    });
  }

  // ---- candidates and the dialog -------------------------------------------------------------------------
  function excludeCommonUsers(users, inRoom) {
    var ids = (inRoom || []).map(function (m) { return Number(m && m.user_idx); });
    return (users || []).filter(function (u) { return u && ids.indexOf(Number(u.user_idx)) < 0; });
  }
  function usersOf(body) { return Array.isArray(body) ? body : body && Array.isArray(body.data) ? body.data : []; }
  function getUserList(q) {
    var query = q && typeof q === 'object' ? new URLSearchParams(q).toString() : '';
    return window.HostAPI.httpGet(tenantServer() + '/brim/user/list' + (query ? '?' + query : '')).then(function (res) {
      if (!ok(res)) throw new Error('user list refused (' + (res && res.status) + ')');
      viewUserAllList(res.data);
      st.users = usersOf(res.data);
    }).catch(function (e) { console.error('[members] 사용자 목록 실패:', errText(e)); });
  }
  function popup() {
    var p = $id('brim_user_popup');
    if (p && $id('chatUserList')) return p;
    if (!p) {
      p = el('div', 'ds-modal user-invite-modal');
      p.id = 'brim_user_popup';
      p.style.display = 'none';
      document.body.appendChild(p);
    }
    p.innerHTML = '<div class="user-invite-modal__box ds-modal-box">' +
      '<div class="user-invite-modal__head ds-modal-head"><span>대화상대 추가</span>' +
      '<button type="button" class="user-invite-modal__close ds-icon-btn" aria-label="닫기" title="닫기">✕</button></div>' +
      '<div class="ds-modal-body user-invite-modal__body"><input type="text" id="userInviteSearch" class="ds-input" placeholder="이름으로 검색">' +
      '<ul id="chatUserList" class="user-invite-list"></ul>' +
      '<div id="userInviteEmpty" class="user-invite-empty" style="display:none">검색 결과가 없습니다</div></div>' +
      '<div class="user-invite-modal__foot ds-modal-foot"><span class="user-invite-count">선택 <b id="userInviteSelectedCount">0</b>명</span>' +
      '<button type="button" class="user-invite-modal__cancel ds-btn ds-btn--ghost">취소</button>' +
      '<button type="button" class="user-invite-modal__confirm ds-btn ds-btn--primary">초대하기</button></div></div>';
    return p;
  }
  function viewUserAllList(body) {
    var ul = (popup(), $id('chatUserList'));
    var cands = excludeCommonUsers(usersOf(body), members());
    if (!cands.length) {
      ul.innerHTML = '';
      ul.appendChild(el('li', 'user-invite-none', '초대 가능한 사용자가 없습니다'));
      return;
    }
    if (ul.querySelector('li[class*="user_add"]')) return;
    ul.innerHTML = '';
    cands.forEach(function (u, i) {
      var li = el('li', 'user-invite-item user_add' + str(u.user_idx));
      li.setAttribute('data-user-idx', str(u.user_idx));
      li.appendChild(avatar(u, i));
      var text = el('div', 'user-invite-item__text');
      var line = el('div', 'user-invite-item__name');
      line.appendChild(el('span', 'user-name', u.user_nm));
      var bot = Number(u.is_bot) === 1;
      line.appendChild(el('span', bot ? 'bot-name-tag' : 'user-id', bot ? 'BOT' : u.user_id));
      text.appendChild(line);
      var role = bot ? (str(u.bot_desc) || 'AI 봇') : roleOf(u);
      if (role) text.appendChild(el('div', 'user-invite-item__role', role));
      li.appendChild(text);
      ul.appendChild(li);
    });
  }
  function showCount() {
    var c = $id('userInviteSelectedCount');
    if (c) c.textContent = String(st.selected.length);
  }
  function chatUserAdd(userIdx) {
    var u = st.users.filter(function (x) { return sameIdx(x.user_idx, userIdx); })[0];
    if (!u) return;
    var li = document.querySelector('#chatUserList .user_add' + str(u.user_idx));
    var at = st.selected.indexOf(u);
    if (at >= 0) { st.selected.splice(at, 1); if (li) li.classList.remove('active'); } else { st.selected.push(u); if (li) li.classList.add('active'); }
    showCount();
  }
  function filterInvite(q) {
    var query = str(q).trim().toLowerCase();
    var shown = 0;
    document.querySelectorAll('#chatUserList li[data-user-idx]').forEach(function (li) {
      var hit = li.textContent.toLowerCase().indexOf(query) >= 0;
      li.style.display = hit ? '' : 'none';
      if (hit) shown++;
    });
    var empty = $id('userInviteEmpty');
    if (empty) empty.style.display = shown || !document.querySelector('#chatUserList li[data-user-idx]') ? 'none' : '';
  }
  var wired = false;
  function wirePopup() {
    var p = popup();
    if (wired) return p;
    wired = true;
    p.addEventListener('click', function (e) {
      var t = e.target;
      if (t.closest('.user-invite-modal__close') || t.closest('.user-invite-modal__cancel') || t === p) return fnDivPopClose();
      if (t.closest('.user-invite-modal__confirm')) return saveChatUserList();
      var li = t.closest('#chatUserList li[data-user-idx]');
      if (li) chatUserAdd(li.getAttribute('data-user-idx'));
      return null;
    });
    var s = $id('userInviteSearch');
    if (s) s.addEventListener('input', function () { filterInvite(s.value); });
    return p;
  }
  function fnUserAdd() {
    var p = wirePopup();
    // Members who joined since the list was drawn are no candidates any more.
    var ids = members().map(function (m) { return Number(m && m.user_idx); });
    document.querySelectorAll('#chatUserList li[data-user-idx]').forEach(function (li) {
      if (ids.indexOf(Number(li.getAttribute('data-user-idx'))) >= 0) li.remove();
    });
    if (!document.querySelector('#chatUserList li[data-user-idx]') && st.users.length) {
      $id('chatUserList').innerHTML = '';
      viewUserAllList(st.users);
    }
    p.classList.add('active');
    p.style.display = 'flex';
    document.body.style.overflow = 'hidden';
    var s = $id('userInviteSearch');
    if (s) s.value = '';
    filterInvite('');
    showCount();
    var note = p.querySelector('.user-invite-dm-note');
    var confirmBtn = p.querySelector('.user-invite-modal__confirm');
    if (isCurrentRoomDm()) {
      if (!note) {
        note = el('div', 'user-invite-dm-note');
        note.appendChild(document.createTextNode('1:1 대화방입니다. 대화상대를 추가하면 지금 대화는 그대로 두고 '));
        note.appendChild(el('b', '', '새 단체 채팅방'));
        note.appendChild(document.createTextNode('이 만들어져요.'));
        var head = p.querySelector('.user-invite-modal__head');
        head.parentNode.insertBefore(note, head.nextSibling);
      }
      note.style.display = '';
      if (confirmBtn) confirmBtn.textContent = '새 채팅방 만들기';
    } else {
      if (note) note.style.display = 'none';
      if (confirmBtn) confirmBtn.textContent = '초대하기';
    }
    setTimeout(function () { if (s) s.focus({ preventScroll: true }); }, 200);
  }
  function fnDivPopClose() {
    var p = $id('brim_user_popup');
    if (p) { p.classList.remove('active'); p.style.display = 'none'; }
    st.selected = [];
    document.querySelectorAll('#chatUserList li.active').forEach(function (li) { li.classList.remove('active'); });
    showCount();
    if (U()) U().releaseScroll(OVERLAYS);
  }

  // ---- inviting ------------------------------------------------------------------------------------
  function countEl() { return $id('ch_users_cnt') || $id('slide-user-count'); }
  function getChannelUserUpdate(x, room) {
    var r = Number(room);
    var mine = me();
    return window.HostAPI.httpPost(tenantServer() + '/brim/chat/ch/userUpdate', { channel: r, user_idx: x.user_idx }).then(function (res) {
      if (!res || res.status >= 400 || !accepted(res)) throw new Error('userUpdate ' + (res && res.status));
      var c = countEl();
      var count = (c ? Number(c.textContent) || 0 : members().length) + 1;
      if (c) c.textContent = String(count);
      var head = $id('chatuser');
      if (head) head.textContent = String(count);
      if (!Array.isArray(BtRoom.members)) BtRoom.members = [];
      BtRoom.members.push(x);
      var d = res.data && res.data.data;
      if (d && BtRoom.info) {
        if (d.sts_cd !== undefined) BtRoom.info.sts_cd = d.sts_cd;
        if (d.ch_nm !== undefined && d.ch_nm !== null) BtRoom.info.ch_nm = d.ch_nm;
      }
      viewUserList(BtRoom.members);
      var info = BtRoom.info;
      if (info) {
        var record = {
          creator: mine.user_idx, ch_idx: r, name: info.ch_nm, sts_cd: info.sts_cd, reg_date: info.reg_date, user_cnt: count,
          last_msg: '', un_read_cnt: 1, online: true,
          ch_users: BtRoom.members.map(function (u) { return { user_idx: u.user_idx, user_nm: u.user_nm, logo: u.logo }; })
        };
        sendToUser(x.user_idx, { state: 'invite', atoken: '', value: JSON.stringify(record) }, '초대 릴레이 실패:');
        var sys = { channel: r, msg: str(x.user_nm) + '님이 초대되었습니다.', type: 'system', sender: 0, name: '알림', invite_user_info: x };
        window.HostAPI.httpPost(tenantServer() + '/brim/chat/msg/insert', sys).then(function (ans) {
          if (!accepted(ans)) throw new Error('insert ' + (ans && ans.status));
          // The stored message's own keys on top, so its msg_idx reaches the members.
          var relay = Object.assign({}, sys);
          var body = ans.data && typeof ans.data === 'object' ? ans.data : {};
          Object.keys(body).forEach(function (k) { if (k !== 'data' && k !== 'result') relay[k] = body[k]; });
          if (body.data && typeof body.data === 'object') Object.keys(body.data).forEach(function (k) { relay[k] = body.data[k]; });
          relay.type = 'system';
          return window.HostAPI.invoke('brimtalk_send_msg', { chIdx: r, payload: relay })
            .catch(function (e) { console.error('send_msg(invite) 실패:', errText(e)); })
            .then(function () {
              return window.HostAPI.invoke('brimtalk_send_msg', { chIdx: r, payload: {
                type: 'channel_update', ch_idx: r, title: info.ch_nm || null, user_count: count,
                added_user: { user_idx: x.user_idx, user_nm: x.user_nm, logo: x.logo || '' }, sender: mine.user_idx
              } }).catch(function (e) { console.error('send_msg(channel_update) 실패:', errText(e)); });
            });
        }).catch(function (e) { console.error('초대 시스템 메시지 저장 실패:', errText(e)); });
      }
      return true;
    }).catch(function (e) {
      console.error('[invite] 초대 실패:', errText(e));
      return false;
    });
  }

  function createGroupFromDm(selection) {
    var list = uniqueMembers([members(), selection, [me()]]);
    var name = defaultRoomName(list);
    return dialog({
      titleText: '새 단체 채팅방',
      html: '<p class="dm-group-text"></p><label class="dm-group-label">채팅방 이름</label>' +
        '<input id="dm-group-name" class="swal2-input ds-input" maxlength="30" placeholder="채팅방 이름을 입력해주세요">' +
        '<div class="dm-group-counter"></div>',
      showCancelButton: true, confirmButtonText: '만들기', cancelButtonText: '취소',
      didOpen: function (popupEl) {
        popupEl.querySelector('.dm-group-text').textContent = '1:1 대화는 그대로 유지되고, 아래 ' + list.length + '명으로 새 채팅방이 만들어져요.';
        var input = popupEl.querySelector('#dm-group-name');
        var counter = popupEl.querySelector('.dm-group-counter');
        var count = function () {
          counter.textContent = input.value.length + '/30';
          counter.classList.toggle('is-full', input.value.length >= 30);
        };
        input.value = name;
        input.addEventListener('input', count);
        count();
        input.focus();
        input.select();
      },
      preConfirm: function () {
        var v = str(document.getElementById('dm-group-name') && document.getElementById('dm-group-name').value).trim();
        if (!v) { if (window.Swal && window.Swal.showValidationMessage) window.Swal.showValidationMessage('채팅방 이름을 입력해주세요.'); return false; }
        return v;
      }
    }).then(function (r) {
      if (!r || !r.isConfirmed || !str(r.value).trim()) return null;
      var chosen = str(r.value).trim();
      return createRoom({ name: chosen, users: list }).then(function (made) {
        st.selected = [];
        fnDivPopClose();
        dialog({ titleText: '새 채팅방이 만들어졌어요', text: '"' + chosen + '" 채팅방에서 대화를 이어가세요.', icon: 'success', timer: 1800, showConfirmButton: false });
        setTimeout(function () { window.HostAPI.openChatWindow(made.ch_idx); }, 300);
        return made;
      });
    }).catch(function (e) {
      console.error('[members] 새 방 만들기 실패:', errText(e));
      return dialog({ titleText: '채팅방 생성 실패', text: '새 채팅방을 만들지 못했습니다. 잠시 후 다시 시도해주세요.', icon: 'error' });
    });
  }

  function saveChatUserList() {
    var r = Number(roomIdx());
    if (!roomIdx() || !isFinite(r)) return dialog({ titleText: '오류', text: '채팅방 정보를 찾을 수 없습니다.', icon: 'error' });
    if (!st.selected.length) return Promise.resolve();
    if (isCurrentRoomDm()) return createGroupFromDm(st.selected.slice());
    var chosen = st.selected.slice();
    return Promise.all(chosen.map(function (u) { return getChannelUserUpdate(u, r); })).then(function (results) {
      st.selected = [];
      fnDivPopClose();
      if (typeof window.fnSlideClose === 'function') window.fnSlideClose();
      var failed = results.filter(function (x) { return !x; }).length;
      if (failed) return dialog({ titleText: '초대 실패', text: failed + '명 초대 처리에 실패했습니다. 잠시 후 다시 시도해주세요.', icon: 'error', confirmButtonText: '확인' });
      return dialog({ titleText: '초대 완료', text: '초대되었습니다.', icon: 'success', confirmButtonText: '확인' });
    });
  }

  // ---- leaving ------------------------------------------------------------------------------------
  function closeWindow() {
    var w = window.HostAPI.currentWindow();
    if (w && typeof w.close === 'function') {
      Promise.resolve().then(function () { return w.close(); }).catch(function () { window.close(); });
      return;
    }
    window.close();
  }
  function leaveChatRoom(room) {
    var r = room !== undefined && room !== null && room !== '' && typeof room !== 'object' ? Number(room) : Number(roomIdx());
    if (!r || !isFinite(r)) return dialog({ titleText: '오류', text: '채팅방 정보를 찾을 수 없습니다.', icon: 'error' });
    var mine = me();
    return dialog({ text: '채팅방에서 나가시겠습니까?', icon: 'warning', showCancelButton: true, cancelButtonText: '취소', confirmButtonText: '나가기' })
      .then(function (c) {
        if (!c || !c.isConfirmed) return null;
        return window.HostAPI.httpPost(tenantServer() + '/brim/chat/user/out', { user_idx: Number(mine.user_idx), ch_idx: r }).then(function (res) {
          var d = res && res.data;
          if (!ok(res) || !d || d.result !== 'success') {
            return dialog({ titleText: '실패', text: '퇴장 처리 중 오류가 발생했습니다.', icon: 'error' });
          }
          window.HostAPI.httpPost(tenantServer() + '/brim/chat/msg/insert', {
            channel: r, msg: str(mine.user_nm) + '님이 퇴장하였습니다.', type: 'system', sender: 0, name: '알림', reg_date: now()
          }).catch(function (e) { console.error('퇴장 시스템 메시지 저장 실패:', errText(e)); });
          window.HostAPI.emit('ipc-req-leave-room', { ch_idx: r, user_idx: mine.user_idx, members: members(), updated_ch_nm: str(d.updated_ch_nm) });
          dialog({ titleText: '퇴장 완료', text: '채팅방에서 정상적으로 퇴장되었습니다.', icon: 'success', timer: 1500, showConfirmButton: false });
          setTimeout(closeWindow, 1500);
          return true;
        }, function () {
          return dialog({ titleText: '오류', text: '서버와의 통신에 실패했습니다.', icon: 'error' });
        });
      });
  }

  // A member added elsewhere (the relayed "channel_update"): the title, count and list follow.
  function onChannelUpdate(p) {
    if (!p || p.type !== 'channel_update' || str(p.ch_idx) !== roomIdx()) return;
    if (sameIdx(p.sender, me().user_idx)) return;
    var add = p.added_user;
    if (add && !members().some(function (m) { return sameIdx(m.user_idx, add.user_idx); })) {
      if (!Array.isArray(BtRoom.members)) BtRoom.members = [];
      BtRoom.members.push({ user_idx: add.user_idx, user_nm: add.user_nm, logo: add.logo });
    }
    if (p.title && BtRoom.info && !isCurrentRoomDm()) BtRoom.info.ch_nm = str(p.title);
    viewUserList(BtRoom.members);
    if (typeof window.applyRoomHeader === 'function') window.applyRoomHeader();
  }

  function setupUserSearchHandler() {
    var s = $id('userSearchInput');
    if (s) s.addEventListener('input', function () { filterInvite(s.value); });
  }
  function afterRoomLoad() {
    viewFavourite(BtRoom.info);
    viewUserList(members());
  }

  var api = {
    init: setupUserSearchHandler, afterRoomLoad: afterRoomLoad,
    viewUserList: viewUserList, viewFavourite: viewFavourite, setfavourite: setfavourite, unfavourite: unfavourite,
    getUserList: getUserList, getChannelUserUpdate: getChannelUserUpdate, excludeCommonUsers: excludeCommonUsers,
    viewUserAllList: viewUserAllList, chatUserAdd: chatUserAdd, saveChatUserList: saveChatUserList,
    leaveChatRoom: leaveChatRoom, fnUserAdd: fnUserAdd, fnDivPopClose: fnDivPopClose, setupUserSearchHandler: setupUserSearchHandler,
    createGroupFromDm: createGroupFromDm, isCurrentRoomDm: isCurrentRoomDm, onChannelUpdate: onChannelUpdate, filterInvite: filterInvite,
    createRoom: createRoom, defaultRoomName: defaultRoomName, uniqueMembers: uniqueMembers,
    _state: st
  };
  window.ChatChannelUsers = api;
})();
