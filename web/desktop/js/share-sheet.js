// BtShareSheet: shares a text into a chat room from pages outside the chat screens (the forms
// and business-card pages): a modal of the user's rooms, newest first; a send that stores
// the text as a message of the room and relays it like a typed one; and a result card that
// opens the room. Plain DOM, drawn by css/share-sheet.css: its pages load no jQuery and no
// SweetAlert2. Also the two share-text formats that the room window draws as cards.
//
// A store the server does not accept (not 2xx, or a `result` other than "success") rejects and
// relays nothing; a 2xx answer without `data` is a stored message whose body is relayed.
(function () {
  'use strict';


  var ui = null;
  var resultRoom = null;

  var P = window.BtPage, str = P.str, errText = P.errText, tenantServer = P.tenantServer, pad2 = P.pad2;
  var loginUser = P.loginUser;
  // BtPage's element, with an id when one is given.
  function elWithId(tag, cls, text, id) {
    var e = P.el(tag, cls, text);
    if (id) e.id = id;
    return e;
  }
  function now() {
    var d = new Date();
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' +
      pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }

  function build() {
    if (ui) return ui;
    ui = {};
    ui.dim = elWithId('div', 'btss-dim', null, 'btssDim');
    ui.modal = elWithId('div', 'btss-modal', null, 'btssModal');
    ui.modal.setAttribute('role', 'dialog');
    var head = elWithId('div', 'btss-head');
    head.appendChild(elWithId('h3', 'btss-title', '채팅방에 공유', 'btssTitle'));
    ui.modal.setAttribute('aria-labelledby', 'btssTitle');
    ui.sub = elWithId('div', 'btss-sub', '', 'btssSub');
    head.appendChild(ui.sub);
    ui.list = elWithId('ul', 'btss-list', null, 'btssList');
    ui.modal.appendChild(head);
    ui.modal.appendChild(ui.list);
    ui.modal.appendChild(elWithId('div', 'btss-foot', '방을 선택하면 메시지로 전송됩니다'));
    ui.rdim = elWithId('div', 'btss-rdim', null, 'btssRDim');
    ui.result = elWithId('div', 'btss-result', null, 'btssResult');
    ui.result.appendChild(elWithId('div', 'btss-check', '✓'));
    ui.rmsg = elWithId('div', 'btss-rmsg', '', 'btssRMsg');
    ui.result.appendChild(ui.rmsg);
    var actions = elWithId('div', 'btss-actions');
    ui.close = elWithId('button', 'btss-close', '닫기', 'btssRClose');
    ui.go = elWithId('button', 'btss-go', '채팅방으로 이동', 'btssRGo');
    ui.close.type = ui.go.type = 'button';
    actions.appendChild(ui.close);
    actions.appendChild(ui.go);
    ui.result.appendChild(actions);
    // The failure card: the same look as the result card, a red mark and one button.
    ui.fdim = elWithId('div', 'btss-rdim', null, 'btssFDim');
    ui.fail = elWithId('div', 'btss-result', null, 'btssFail');
    ui.fail.setAttribute('role', 'alertdialog');
    ui.fail.appendChild(elWithId('div', 'btss-check btss-fail-mark', '!'));
    ui.fmsg = elWithId('div', 'btss-rmsg', '', 'btssFMsg');
    ui.fail.setAttribute('aria-labelledby', 'btssFMsg');
    ui.fail.appendChild(ui.fmsg);
    var factions = elWithId('div', 'btss-actions');
    ui.fok = elWithId('button', 'btss-go', '확인', 'btssFOk');
    ui.fok.type = 'button';
    factions.appendChild(ui.fok);
    ui.fail.appendChild(factions);
    [ui.dim, ui.modal, ui.rdim, ui.result, ui.fdim, ui.fail].forEach(function (n) { document.body.appendChild(n); });
    ui.fdim.addEventListener('click', hideFailure);
    ui.fok.addEventListener('click', hideFailure);
    ui.dim.addEventListener('click', close);
    ui.rdim.addEventListener('click', hideResult);
    ui.close.addEventListener('click', hideResult);
    ui.go.addEventListener('click', function () {
      var room = resultRoom;
      hideResult();
      if (room !== null && window.HostAPI && typeof window.HostAPI.openChatWindow === 'function') window.HostAPI.openChatWindow(room);
    });
    return ui;
  }

  function members(room) {
    var m = room && (room.users || room.ch_users);
    if (typeof m === 'string') { try { m = JSON.parse(m); } catch (e) { m = []; } }
    return Array.isArray(m) ? m : [];
  }
  function roomName(room) {
    var r = room || {};
    if (r.ch_type === 'DM' || str(r.sts_cd) === '9') {
      var mine = str(loginUser().user_idx);
      var other = members(r).filter(function (u) { return u && str(u.user_idx) !== mine; })[0];
      if (other && str(other.user_nm)) return str(other.user_nm);
    }
    return str(r.name) || str(r.ch_title) || str(r.ch_name) || '대화방';
  }
  function stamp(room) {
    var t = Date.parse(str(room && room.last_msg_date).replace(' ', 'T'));
    return isNaN(t) ? -Infinity : t;
  }
  function note(text) {
    ui.list.innerHTML = '';
    ui.list.appendChild(elWithId('li', 'btss-note', text));
  }

  function open(subtitle, onPick) {
    build();
    var user = loginUser();
    if (user.user_idx === undefined || user.user_idx === null || user.user_idx === '') {
      P.inform('', '로그인이 필요합니다.');
      return;
    }
    ui.sub.textContent = str(subtitle);
    ui.dim.style.display = 'block';
    ui.modal.style.display = 'flex';
    loadRooms(user, onPick);
  }
  function loadRooms(user, onPick) {
    note('불러오는 중…');
    window.HostAPI.httpGet(tenantServer() + '/brim/chat/ch/list?user_idx=' + encodeURIComponent(str(user.user_idx))).then(function (res) {
      if (!P.ok(res)) throw new Error('room list ' + (res && res.status));
      var body = res.data;
      var rooms = body && typeof body === 'object' && !Array.isArray(body) ? body.data : body;
      if (!Array.isArray(rooms)) rooms = [];
      rooms = rooms.slice().sort(function (a, b) { return stamp(b) - stamp(a); });
      if (!rooms.length) { note('공유할 채팅방이 없습니다.'); return; }
      ui.list.innerHTML = '';
      rooms.forEach(function (room) {
        var name = roomName(room);
        var li = elWithId('li');
        var b = elWithId('button', 'btss-room');
        b.type = 'button';
        var av = elWithId('span', 'btss-avatar', P.initialOf(name));
        av.style.background = P.serviceColor(room && room.ch_idx);
        b.appendChild(av);
        b.appendChild(elWithId('span', 'btss-name', name));
        b.addEventListener('click', function () {
          close();
          if (typeof onPick === 'function') onPick(room, name);
        });
        li.appendChild(b);
        ui.list.appendChild(li);
      });
    }).catch(function (e) {
      console.warn('[share] 채팅방 목록 실패:', errText(e));
      note('채팅방 목록을 불러오지 못했습니다.');
      var again = elWithId('button', 'btss-retry', '다시 시도');
      again.type = 'button';
      again.addEventListener('click', function () { loadRooms(user, onPick); });
      ui.list.firstChild.appendChild(elWithId('br'));
      ui.list.firstChild.appendChild(again);
    });
  }
  function close() {
    if (!ui) return;
    ui.dim.style.display = 'none';
    ui.modal.style.display = 'none';
  }

  function sendText(room, name, text) {
    var u = loginUser();
    var ch = Number(room && room.ch_idx);
    var msg = {
      channel: ch, sender: u.user_idx, img: '', name: u.user_nm, user_rank: str(u.user_rank), ch_nm: str(name),
      user_position: str(u.user_position), reg_date: now(), logo: str(u.user_img), type: 'text', msg: str(text), mentions: []
    };
    return Promise.resolve().then(function () {
      return window.HostAPI.httpPost(tenantServer() + '/brim/chat/msg/insert', msg);
    }).then(function (res) {
      var body = res && res.data;
      var object = !!body && typeof body === 'object' && !Array.isArray(body);
      if (!P.accepted(res)) throw new Error('공유 메시지 저장 실패 (' + (res && res.status) + ')');
      var payload = object && body.data !== undefined && body.data !== null ? body.data : body;
      return Promise.resolve().then(function () {
        return window.HostAPI.invoke('brimtalk_send_msg', { chIdx: ch, payload: payload });
      }).catch(function (e) { console.warn('[share] send_msg 실패(저장은 완료):', errText(e)); }).then(function () { return payload; });
    });
  }

  function showResult(room, name) {
    build();
    hideResult();
    var n = Number(room);
    resultRoom = room !== null && room !== undefined && room !== '' && isFinite(n) ? n : null;
    ui.rmsg.innerHTML = '';
    ui.rmsg.appendChild(elWithId('b', '', str(name) || '채팅방'));
    ui.rmsg.appendChild(document.createTextNode(' 에'));
    ui.rmsg.appendChild(document.createElement('br'));
    ui.rmsg.appendChild(document.createTextNode('공유했습니다.'));
    ui.rdim.style.display = 'block';
    ui.result.style.display = 'flex';
  }
  function hideResult() {
    if (!ui) return;
    ui.rdim.style.display = 'none';
    ui.result.style.display = 'none';
  }

  // A failed share told in the sheet's own look (the pages that share load no dialog library).
  function showFailure(text) {
    build();
    hideFailure();
    ui.fmsg.textContent = str(text) || '공유에 실패했습니다.';
    ui.fdim.style.display = 'block';
    ui.fail.style.display = 'flex';
    ui.fok.focus();
  }
  function hideFailure() {
    if (!ui) return;
    ui.fdim.style.display = 'none';
    ui.fail.style.display = 'none';
  }

  // The two share texts, lines joined by a line feed; empty lines left out.
  function formText(title, url) { return ['📋 폼 참여 요청', str(title), str(url)].filter(Boolean).join('\n'); }
  function cardText(c) {
    c = c || {};
    var list = function (v) { return (Array.isArray(v) ? v : [v]).map(str).filter(Boolean); };
    var lines = ['📇 명함 공유', str(c.name), [str(c.company), str(c.title)].filter(Boolean).join(' / ')];
    list(c.phones).forEach(function (p) { lines.push('☎ ' + p); });
    list(c.emails).forEach(function (m) { lines.push('✉ ' + m); });
    if (str(c.address)) lines.push('📍 ' + str(c.address));
    if (str(c.website)) lines.push('🌐 ' + str(c.website));
    return lines.filter(function (l) { return l.trim() !== ''; }).join('\n');
  }

  window.BtShareSheet = { open: open, close: close, sendText: sendText, showResult: showResult, showFailure: showFailure, formText: formText, cardText: cardText, roomName: roomName };
})();
