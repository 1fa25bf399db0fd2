// The people page of the main window: the tenant's directory with its filter, the user
// card (1:1 room, bot room, note), and the tabs of the organisation charts. The charts as
// checkbox trees are BtOrgChart (org_chart.js), the dialog that makes a group room of the
// chosen people BtNewRoom (new_room.js). New rooms are announced to their members over the chat socket and
// to the other members by a push request. Every server text goes in as text.
(function () {
  'use strict';

  var TAG = '[user]';
  var BOT_GRADIENT = 'linear-gradient(135deg, #6366f1, #8b5cf6)';
  var ACCENT = '#3660d8';
  var SWAL_CLASS = { popup: 'bt-swal' };   // dialog buttons in the page's own accent
  var NAME_MAX = 30;
  var SUBJECT_MAX = 50;
  var TAG_MAX = 7;
  var ROBOT_ICON = '<i class="fa-solid fa-robot" aria-hidden="true"></i>';
  var BUBBLE_ICON = '<i class="fa-regular fa-comment" aria-hidden="true"></i>';

  window.users = [];
  var check_user = null;
  var cardChat = null;           // what "채팅하기" does for the card's user, once the 1:1 check answered
  var creating = {};             // user index -> true while its direct room is being made
  var scrollTimer = null;

  // ---- small helpers ------------------------------------------------------------------------
  var str = window.BtPage.str, errText = window.BtPage.errText, $id = window.BtPage.$id, el = window.BtPage.el;
  var api = window.BtPage.api, loginUser = window.BtPage.loginUser, tenantServer = window.BtPage.tenantServer;
  var myIdx = window.BtPage.myIdx, ok = window.BtPage.ok;
  function myName() { var u = loginUser(); return u ? str(u.user_nm) : ''; }
  function sameUser(a, b) { return a !== undefined && a !== null && b !== undefined && b !== null && String(a) === String(b); }
  function isBot(u) { return !!u && (u.is_bot === 1 || u.is_bot === '1' || u.is_bot === true); }
  function resolve(u) { return typeof window.resolveFileUrl === 'function' ? window.resolveFileUrl(u) : u; }
  function pictureUrl(u) {
    var logo = str(u && u.logo).trim();
    return /^(https?:\/\/|\.\/img\/|blob:|data:image\/)/i.test(logo) ? logo : '';
  }
  function defaultPicture(u) {
    var n = Math.abs(Math.trunc(Number(u && u.user_idx) || 0));
    return './img/renewal/user0' + (n % 6 + 1) + '.jpg';
  }
  function roleText(u, joiner) {
    return [str(u.user_rank).trim(), str(u.user_position).trim()].filter(Boolean).join(joiner);
  }
  function roomCount(u) {
    return str(u.ch_idx).split(',').filter(function (s) { return s.trim() !== ''; }).length;
  }
  function getCurrentDateTime() { return window.BtRoomCreate.localDateTime(); }

  // A dialog whose texts are set as text (server messages never become markup).
  function tell(title, text, icon) {
    return window.BtPage.inform(title, text, icon, { confirmButtonColor: ACCENT, customClass: SWAL_CLASS });
  }

  function avatar(u, cls) {
    var box = el('div', 'us-avatar' + (cls ? ' ' + cls : ''));
    if (isBot(u)) {
      box.classList.add('bot');
      box.style.background = BOT_GRADIENT;
      box.innerHTML = ROBOT_ICON;
      return box;
    }
    var img = el('img');
    img.alt = '';
    img.src = pictureUrl(u) || defaultPicture(u);
    img.addEventListener('error', function () { if (img.src.indexOf('/img/renewal/user0') < 0) img.src = defaultPicture(u); });
    box.appendChild(img);
    return box;
  }

  // ---- directory ----------------------------------------------------------------------------
  function getUserList() {
    var list = $id('brim_user_list');
    if (list) { list.innerHTML = ''; list.appendChild(el('li', 'us-state us-loading', '사용자 목록을 불러오는 중...')); }
    return Promise.resolve().then(function () {
      return api().httpGet(tenantServer() + '/brim/user/list');
    }).then(function (res) {
      var body = res && res.data;
      if (!res || res.status !== 200 || !body || !Array.isArray(body.data)) { viewUserListError(res && res.status); return; }
      window.users = body.data.filter(function (u) { return u && typeof u === 'object'; });
      window.users.forEach(function (u) { if (typeof u.logo === 'string' && u.logo) u.logo = resolve(u.logo); });
      viewUserAllList(window.users);
    }, function (e) {
      console.warn(TAG, '사용자 목록 요청 실패:', errText(e));
      viewUserListError(null);
    });
  }

  function stateView(icon, lines, retry) {
    var li = el('li', 'us-state');
    li.appendChild(el('div', 'us-state-icon', icon));
    lines.forEach(function (t, i) { li.appendChild(el('div', i ? 'us-state-sub' : 'us-state-main', t)); });
    if (retry) {
      var a = el('a', 'us-retry ds-btn ds-btn--soft ds-btn--sm', '다시 시도');
      a.href = '#';
      a.addEventListener('click', function (e) { e.preventDefault(); getUserList(); });
      li.appendChild(a);
    }
    return li;
  }

  function viewUserListError(status) {
    var list = $id('brim_user_list');
    if (!list) return;
    if (status !== undefined && status !== null) console.warn(TAG, '사용자 목록 응답 상태:', status);
    list.innerHTML = '';
    list.appendChild(stateView('⚠️', ['사용자 목록을 불러오지 못했습니다'], true));
  }

  function viewUserAllList(list) {
    var ul = $id('brim_user_list');
    if (!ul) return;
    ul.innerHTML = '';
    var me = myIdx();
    var shown = (Array.isArray(list) ? list : []).filter(function (u) { return u && !sameUser(u.user_idx, me); });
    if (!shown.length) {
      ul.appendChild(stateView('👥', ['등록된 사용자가 없습니다', '사용자를 초대해보세요'], false));
      return;
    }
    var frag = document.createDocumentFragment();
    shown.forEach(function (u) {
      var li = el('li', 'us-item');
      li.id = 'us_list_' + str(u.user_idx);
      li.tabIndex = 0;
      li.addEventListener('click', function () { fnUserPopup(u.user_idx); });
      li.addEventListener('keydown', function (e) { if (e.key === 'Enter') fnUserPopup(u.user_idx); });
      li.appendChild(avatar(u));
      var text = el('div', 'us-text');
      var line1 = el('div', 'us-name');
      line1.appendChild(el('span', 'us-nm', str(u.user_nm)));
      if (isBot(u)) line1.appendChild(el('span', 'us-bot-tag ds-tag ds-tag--bot', 'BOT'));
      text.appendChild(line1);
      text.appendChild(el('div', 'us-role', isBot(u) ? (str(u.bot_desc) || 'AI 봇') : roleText(u, ' / ')));
      li.appendChild(text);
      var right = el('div', 'us-rooms');
      var icon = el('span', 'us-rooms-icon');
      icon.innerHTML = BUBBLE_ICON;
      right.appendChild(icon);
      right.appendChild(el('span', 'us-rooms-count', '+' + roomCount(u)));
      li.appendChild(right);
      frag.appendChild(li);
    });
    ul.appendChild(frag);
    var input = $id('user-search-input');
    if (input && input.value) searchUserText(input);
  }

  // ---- filter ----------------------------------------------------------------------------------
  function fnSearchOn() {
    var f = $id('user-search-form');
    if (f) f.classList.add('open');
    var i = $id('user-search-input');
    if (i) i.focus();
  }
  function fnSearchClose() {
    var i = $id('user-search-input');
    if (i) i.value = '';
    var f = $id('user-search-form');
    if (f) f.classList.remove('open');
    searchUserText({ value: '' });
  }
  function searchUserText(input) {
    var q = str(input && input.value);
    window.users.forEach(function (u) {
      var li = $id('us_list_' + str(u.user_idx));
      if (!li) return;
      li.style.display = !q || (u.user_nm && str(u.user_nm).indexOf(q) >= 0) ? '' : 'none';
    });
  }

  // ---- user card ---------------------------------------------------------------------------------
  function findUser(idx) {
    return window.users.filter(function (u) { return sameUser(u.user_idx, idx); })[0] || null;
  }

  // The user's 1:1 room among the check's answer: the last one with fewer than three members.
  function directRoomOf(rooms) {
    var found = null;
    (Array.isArray(rooms) ? rooms : []).forEach(function (r) {
      if (!r || typeof r !== 'object') return;
      if (Number(r.user_count) < 3 && (r.ch_type === 'DM' || str(r.sts_cd) === '9')) found = r;
    });
    return found;
  }

  function fnUserPopup(idx) {
    var u = findUser(idx);
    if (!u) return;
    check_user = u;
    cardChat = null;
    var card = $id('user_popup');
    if (!card) return;
    var pic = $id('user_popup_avatar');
    if (pic) { pic.innerHTML = ''; pic.appendChild(avatar(u, 'large')); }
    $id('user_popup_name').textContent = str(u.user_nm);
    $id('user_popup_rank').textContent = isBot(u) ? 'BOT' : str(u.user_rank);
    $id('user_popup_position').textContent = isBot(u) ? (str(u.bot_desc) || 'AI 봇') : str(u.user_position);
    $id('user_popup_email').textContent = str(u.user_id);
    checkDirectRoom(u);
    card.classList.add('active');
  }

  // The rooms of a 1:1 check answer, or null when the answer is no 2xx success with a room
  // list (then nothing is known about an existing room).
  function checkedRooms(res) {
    var body = res && res.data;
    if (!ok(res) || !body || typeof body !== 'object') return null;
    if (body.result !== undefined && body.result !== null && body.result !== 'success') return null;
    return Array.isArray(body.data) ? body.data : null;
  }

  // Until the check has answered for `u`, "채팅하기" does nothing; a failed check says so on
  // the card with "다시 시도", and never counts as "no room yet".
  function checkDirectRoom(u) {
    var chatBtn = $id('user_popup_chat');
    if (chatBtn) chatBtn.setAttribute('aria-busy', 'true');
    showCheckFailure(null);
    var me = myIdx();
    var failed = function (why) {
      if (check_user !== u) return;
      console.warn(TAG, '1:1 채팅방 확인 실패:', why);
      if (chatBtn) chatBtn.removeAttribute('aria-busy');
      showCheckFailure(u);
    };
    return Promise.resolve().then(function () {
      return api().httpGet(tenantServer() + '/brim/chat/1n1/check?user_idx=' + encodeURIComponent(str(me)) +
        '&user_idx1=' + encodeURIComponent(str(u.user_idx)));
    }).then(function (res) {
      if (check_user !== u) return;
      var rooms = checkedRooms(res);
      if (!rooms) { failed(res && res.status); return; }
      var room = directRoomOf(rooms);
      cardChat = room ? function () { routeChattingRoom(room.ch_idx); closeUserPopup(); }
        : function () { fnChannelAdd(u.user_idx, 9); };
      if (chatBtn) chatBtn.removeAttribute('aria-busy');
    }, function (e) { failed(errText(e)); });
  }

  function showCheckFailure(u) {
    var box = $id('user_popup_check');
    if (!box) return;
    box.textContent = '';
    box.hidden = !u;
    if (!u) return;
    box.appendChild(el('span', 'user-card-check-text', '채팅방을 확인하지 못했습니다'));
    var again = el('button', 'ds-btn ds-btn--soft ds-btn--sm user-card-retry', '다시 시도');
    again.type = 'button';
    again.addEventListener('click', function () { if (check_user === u) checkDirectRoom(u); });
    box.appendChild(again);
  }

  function closeUserPopup() {
    var card = $id('user_popup');
    if (card) card.classList.remove('active');
  }

  function onCardChat() { if (cardChat) cardChat(); }

  function routeChattingRoom(ch) {
    if (api() && typeof api().openChatWindow === 'function') api().openChatWindow(Number(ch));
  }

  // ---- announcing a new room (BtRoomCreate, js/brimtalk/room_create.js) ---------------------------
  function announce(info, fields, recipients) {
    return window.BtRoomCreate.announce(info, {
      name: fields.name, count: fields.count, stsCd: fields.sts_cd, chType: fields.ch_type, notify: recipients, failText: '초대 릴레이 실패:'
    });
  }

  // The push bearer value is a deployment setting; without one no push request is sent.
  function pushToken() { return str(window.pushBearerToken).trim(); }

  function sendOpenPush(recipients) {
    if (!recipients.length) return Promise.resolve();
    var token = pushToken();
    if (!token) {
      console.log(TAG, '푸시 토큰이 설정되지 않아 개설 푸시를 보내지 않습니다:', recipients.join(','));
      return Promise.resolve();
    }
    return Promise.all(recipients.map(function (to) {
      return Promise.resolve().then(function () {
        return api().httpPost(tenantServer() + '/brim/push/notify/user', {
          userId: to, title: '채팅방 개설 알림', message: myName() + '님이 대화를 요청했습니다.', url: '/'
        }, { Authorization: 'Bearer ' + token });
      }).then(function (res) {
        if (ok(res)) console.log('개설 푸시 전송 성공: ' + to);
        else console.warn('개설 푸시 전송 실패: ' + to, res && res.status);
      }, function (e) { console.warn('개설 푸시 전송 실패: ' + to, errText(e)); });
    }));
  }

  // ---- direct and bot rooms -------------------------------------------------------------------------
  function startBot(x) {
    return Promise.resolve().then(function () {
      return api().httpPost(tenantServer() + '/brim/bot/dm/start', { bot_user_idx: Number(x) });
    }).then(function (res) {
      var body = (res && res.data && typeof res.data === 'object') ? res.data : {};
      if (body.result === 'success') {
        routeChattingRoom(body.ch_idx);
        closeUserPopup();
      } else if (res && res.status === 403) {
        tell('', str(body.message) || '이 봇에 대한 접근 권한이 없습니다.');
        closeUserPopup();
      } else {
        tell('', str(body.message) || '봇 DM 시작에 실패했습니다.');
      }
    }, function (e) {
      console.warn(TAG, '봇 DM 시작 실패:', errText(e));
      tell('', '봇 DM 시작 중 오류가 발생했습니다.');
      closeUserPopup();
    });
  }

  function fnChannelAdd(x, c) {
    var other = check_user;
    if (!other) return Promise.resolve();
    var key = str(x);
    if (creating[key]) return Promise.resolve();   // the first request is still on its way
    creating[key] = true;
    var done = function () { delete creating[key]; };
    if (isBot(other)) return startBot(x).then(done, done);
    var name = str(other.user_nm).trim();
    if (!name) {
      done();
      return tell('', '채팅방 이름을 입력해주세요.');
    }
    var me = myIdx();
    var dm = str(c) === '9';
    return Promise.resolve().then(function () {
      return api().httpPost(tenantServer() + '/brim/chat/ch/create', {
        ch_nm: name, ch_users: [me, Number(x)], sts_cd: Number(c), ch_type: dm ? 'DM' : 'GRP'
      });
    }).then(function (res) {
      var info = res && res.data && res.data.ch_info;
      if (!info || typeof info !== 'object' || info.ch_idx === undefined || info.ch_idx === null) {
        tell('', '채팅방 생성 중 오류가 발생했습니다.');
        return;
      }
      announce(info, { count: 2, name: name, sts_cd: 9, ch_type: 'DM' }, [x, me]);
      routeChattingRoom(info.ch_idx);
      closeUserPopup();
      sendOpenPush([x]);
    }, function (e) {
      console.warn(TAG, '채팅방 생성 실패:', errText(e));
      tell('', '채팅방 생성 중 오류가 발생했습니다.');
    }).then(done, done);
  }

  // ---- notes ----------------------------------------------------------------------------------------
  function field(labelText, input, extra) {
    var wrap = el('div', 'bt-field');
    var head = el('div', 'bt-field-head');
    head.appendChild(el('label', 'bt-field-label', labelText));
    if (extra) head.appendChild(extra);
    wrap.appendChild(head);
    wrap.appendChild(input);
    return wrap;
  }
  function counter(input, max) {
    var c = el('span', 'bt-counter', '0/' + max);
    var update = function () {
      var n = input.value.length;
      c.textContent = n + '/' + max;
      c.classList.toggle('is-full', n >= max);
    };
    input.addEventListener('input', update);
    update();
    return c;
  }

  function fnOpenMessagePopup() {
    var u = check_user;
    if (!u) return tell('알림', '쪽지를 보낼 사용자를 선택해주세요.');
    closeUserPopup();
    var receivers = [u.user_idx];
    var form = el('div', 'bt-form bt-note-form');
    var tags = el('div', 'bt-tags');
    var tag = el('span', 'bt-tag', str(u.user_nm));
    var x = el('button', 'bt-tag-x', '×');
    x.type = 'button';
    x.setAttribute('aria-label', '받는 사람 삭제');
    x.addEventListener('click', function () { removeMessageReceiver(receivers, tag); });
    tag.appendChild(x);
    tags.appendChild(tag);
    var who = el('input', 'ds-input swal-note-who');
    who.placeholder = '이름을 입력하세요';
    var toBox = el('div', 'bt-receivers');
    toBox.appendChild(tags);
    toBox.appendChild(who);
    form.appendChild(field('받는 사람', toBox));
    var subject = el('input', 'ds-input swal-note-subject');
    subject.maxLength = SUBJECT_MAX;
    subject.placeholder = '제목을 입력해주세요';
    form.appendChild(field('제목', subject, counter(subject, SUBJECT_MAX)));
    var content = el('textarea', 'ds-textarea swal-note-content');
    content.placeholder = '내용을 입력해주세요';
    content.rows = 5;
    form.appendChild(field('내용', content));
    return window.Swal.fire({
      title: '쪽지 쓰기', html: form, showCancelButton: true, confirmButtonText: '보내기', cancelButtonText: '취소',
      confirmButtonColor: ACCENT, focusConfirm: false, customClass: SWAL_CLASS,
      preConfirm: function () {
        if (!receivers.length) { window.Swal.showValidationMessage('받는 사람을 선택해주세요'); return false; }
        if (!content.value.trim()) { window.Swal.showValidationMessage('내용을 입력해주세요'); return false; }
        return { subject: subject.value, content: content.value };
      }
    }).then(function (r) {
      if (r && r.isConfirmed && r.value) return sendDirectMessage(r.value.subject, r.value.content, receivers.slice());
    });
  }

  function removeMessageReceiver(receivers, tag) {
    if (Array.isArray(receivers)) receivers.length = 0;
    if (tag) tag.style.display = 'none';
  }

  function sendDirectMessage(subject, content, receivers) {
    var me = loginUser();
    if (!me || me.user_idx === undefined || me.user_idx === null) return tell('오류', '로그인이 필요합니다.', 'error');
    var title = str(subject).trim() || '(제목 없음)';
    return Promise.resolve().then(function () {
      return api().httpPost(tenantServer() + '/brim/message/send', {
        senderIdx: Number(me.user_idx), receiverIdx: (receivers || []).map(Number), subject: title, content: str(content)
      });
    }).then(function (res) {
      var body = (res && res.data && typeof res.data === 'object') ? res.data : {};
      if (body.result === 'success') return tell('전송 완료', '쪽지가 성공적으로 전송되었습니다.', 'success');
      return tell('전송 실패', str(body.message) || '쪽지 전송에 실패했습니다.', 'error');
    }, function (e) {
      console.warn(TAG, '쪽지 전송 실패:', errText(e));
      return tell('오류', '쪽지 전송 중 오류가 발생했습니다.', 'error');
    });
  }

  // ---- tabs ---------------------------------------------------------------------------------------------
  function strip() { return $id('dynamic-tab-nav'); }

  function scrollStripTo(left) {
    var s = strip();
    if (!s) return;
    if (window.jQuery) window.jQuery(s).stop().animate({ scrollLeft: left }, 300, scheduleScrollButtons);
    else { s.scrollLeft = left; scheduleScrollButtons(); }
  }

  function updateScrollButtons() {
    var s = strip();
    var l = $id('scroll-tab-left'), r = $id('scroll-tab-right');
    if (!s || !l || !r) return;
    l.style.display = s.scrollLeft > 0 ? '' : 'none';
    r.style.display = s.scrollWidth - s.clientWidth - s.scrollLeft > 1 ? '' : 'none';
  }
  function scheduleScrollButtons() {
    clearTimeout(scrollTimer);
    scrollTimer = setTimeout(updateScrollButtons, 350);
  }

  function tabButton(text, chartId) {
    var b = el('button', 'bt-tab');
    b.type = 'button';
    b.setAttribute('role', 'tab');
    if (chartId !== null) b.setAttribute('data-chart-id', str(chartId));
    else b.setAttribute('data-tab', 'users');
    b.appendChild(el('span', 'bt-tab-text', text));
    b.addEventListener('click', function () { handleOrgTabClick(chartId); });
    return b;
  }

  function renderOrgChartTabsToMain(charts) {
    var s = strip();
    if (!s) return;
    Array.prototype.slice.call(s.querySelectorAll('[data-chart-id]')).forEach(function (b) { b.remove(); });
    (Array.isArray(charts) ? charts : []).forEach(function (c) {
      if (!c || c.id === undefined || c.id === null) return;
      s.appendChild(tabButton(str(c.name), c.id));
    });
    scheduleScrollButtons();
  }

  function handleOrgTabClick(chartId) {
    var s = strip();
    if (!s) return;
    var tabs = Array.prototype.slice.call(s.querySelectorAll('.bt-tab'));
    var active = null;
    tabs.forEach(function (b) {
      var mine = chartId === null ? b.getAttribute('data-tab') === 'users' : b.getAttribute('data-chart-id') === str(chartId);
      b.classList.toggle('active', mine);
      b.setAttribute('aria-selected', mine ? 'true' : 'false');
      if (mine) active = b;
    });
    if (active) scrollStripTo(Math.max(0, active.offsetLeft + active.offsetWidth / 2 - s.clientWidth / 2));
    var users = $id('pane-users'), org = $id('pane-org');
    if (users) users.classList.toggle('active', chartId === null);
    if (org) org.classList.toggle('active', chartId !== null);
    if (chartId !== null) {
      window.BtOrgChart.open(chartId);
    }
  }

  function scrollTabs(delta) {
    var s = strip();
    if (s) scrollStripTo(Math.max(0, s.scrollLeft + delta));
  }

  // ---- start ------------------------------------------------------------------------------------------
  function sizeListArea() {
    var area = $id('people-body');
    if (!area) return;
    var head = $id('people-head'), foot = document.querySelector('.bt-quickbar');
    var top = area.getBoundingClientRect().top;
    area.style.height = Math.max(0, window.innerHeight - top - (foot ? foot.offsetHeight : 0)) + 'px';
    if (head) area.style.minHeight = '0';
  }

  function start() {
    var s = strip();
    if (s && !s.querySelector('[data-tab="users"]')) s.insertBefore(tabButton('사용자', null), s.firstChild);
    var left = $id('scroll-tab-left'), right = $id('scroll-tab-right');
    if (left) left.addEventListener('click', function () { scrollTabs(-150); });
    if (right) right.addEventListener('click', function () { scrollTabs(150); });
    if (s) s.addEventListener('scroll', scheduleScrollButtons);
    window.addEventListener('resize', function () { sizeListArea(); scheduleScrollButtons(); });
    var chat = $id('user_popup_chat'), note = $id('user_popup_note'), close = $id('user_popup_close');
    if (chat) chat.addEventListener('click', onCardChat);
    if (note) note.addEventListener('click', fnOpenMessagePopup);
    if (close) close.addEventListener('click', closeUserPopup);
    window.BtOrgChart.resetSelection();
    if (api()) {
      getUserList();
      window.BtOrgChart.loadOrgChartList();
    }
    sizeListArea();
    setTimeout(sizeListArea, 0);
    handleOrgTabClick(null);
    updateScrollButtons();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();

  window.getUserList = getUserList;
  window.viewUserAllList = viewUserAllList;
  window.viewUserListError = viewUserListError;
  window.fnUserPopup = fnUserPopup;
  window.closeUserPopup = closeUserPopup;
  window.routeChattingRoom = routeChattingRoom;
  window.fnChannelAdd = fnChannelAdd;
  window.fnOpenMessagePopup = fnOpenMessagePopup;
  window.removeMessageReceiver = removeMessageReceiver;
  window.sendDirectMessage = sendDirectMessage;
  window.renderOrgChartTabsToMain = renderOrgChartTabsToMain;
  window.handleOrgTabClick = handleOrgTabClick;
  window.fnSearchOn = fnSearchOn;
  window.fnSearchClose = fnSearchClose;
  window.searchUserText = searchUserText;
  window.updateScrollButtons = updateScrollButtons;
  window.getCurrentDateTime = getCurrentDateTime;
  window.BtPeople = {
    state: function () {
      var org = window.BtOrgChart.state();
      return { check_user: check_user, selectedUsers: org.selectedUsers, orgChartList: org.orgChartList,
        currentOrgChartId: org.currentOrgChartId, currentOrgChartData: org.currentOrgChartData, chatReady: !!cardChat };
    },
    // What the organisation chart (org_chart.js) and the new-room dialog (new_room.js) use of
    // this page: they load after this file and take these when they load.
    page: {
      TAG: TAG, ACCENT: ACCENT, SWAL_CLASS: SWAL_CLASS, NAME_MAX: NAME_MAX, TAG_MAX: TAG_MAX,
      tell: tell, field: field, counter: counter, announce: announce,
      sendOpenPush: sendOpenPush, routeChattingRoom: routeChattingRoom, closeUserPopup: closeUserPopup,
      renderOrgChartTabsToMain: renderOrgChartTabsToMain
    }
  };
})();
