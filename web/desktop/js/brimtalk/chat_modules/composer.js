// The room window's composer, part of ChatMessage: the input bar (Enter sends, Ctrl+Enter
// breaks the line, the box grows to 150 px), sending a text (stored, then relayed; drawn when
// the chat socket echoes it, or here from what the tenant stored when the relay fails or the
// echo does not come) and the mention list of the input box.
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var U = window.ChatUtils, M = window.ChatMessage;
  var TAG = '[chat]';
  var state = M._state;
  var P = window.BtPage, str = P.str, errText = P.errText, $id = P.$id, ok = P.ok;
  var me = window.BtPage.me, tenantServer = window.BtPage.tenantServer;
  var eventbus_callback = M.eventbus_callback;

  var mentionState = { active: false, startPos: -1, selectedIndex: 0, mentions: [] };

  function memberList() { return Array.isArray(BtRoom.members) ? BtRoom.members : []; }

  function extractMentions(text) {
    var t = str(text);
    if (!t || !memberList().length) return [];
    var out = mentionState.mentions.filter(function (m) { return t.indexOf('@' + m.user_nm) >= 0; })
      .map(function (m) { return { user_idx: m.user_idx, user_nm: m.user_nm }; });
    var re = /@(\S+)/g, m;
    while ((m = re.exec(t))) {
      var name = m[1];
      var u = memberList().filter(function (x) { return x && x.user_nm === name; })[0];
      if (u && !out.some(function (o) { return str(o.user_idx) === str(u.user_idx); })) out.push({ user_idx: u.user_idx, user_nm: u.user_nm });
    }
    return out;
  }

  function textArea() { return $id('setemoj'); }

  // ---- sends the network holds ---------------------------------------------------------------
  // A send not answered within PENDING_MS is drawn as a pending bubble and the room's connection
  // notice comes up. A send that failed before anything reached the server (refused, no such
  // host) keeps the plain road: the bubble goes and the text stays in the box. Any other failure,
  // the request limit above all, may have reached the server: the bubble says the message has
  // not gone, with "다시 시도". Before it goes again, the room's newest messages (the cache's, then
  // the server's) are searched for it: the own message with the same text and send time. One
  // that arrived is drawn once and the box is cleared; otherwise it is sent again.
  var PENDING_MS = 2000;
  // A stored message is drawn from the socket's echo; one whose echo has not come ECHO_WAIT_MS
  // after the tenant stored it (a server that does not echo, a socket that dropped meanwhile) is
  // drawn from the tenant's answer, and its pending mark stays until then. An echo that comes
  // later carries the same msg_idx and draws nothing new.
  var ECHO_WAIT_MS = 4000;
  var awaitingEcho = [];
  var NOT_SENT_RE = /couldn't connect|could not connect|failed to connect|connection refused|could not resolve|couldn't resolve/i;
  var unsure = [];

  function sendQueue() { return $id('chat-sending'); }

  function sendBubble(body) {
    var ul = sendQueue();
    if (!ul) return null;
    var li = document.createElement('li');
    li.className = 'replies send-pending';
    li.innerHTML = '<div class="media"><div class="media-body"><div class="msgtimeWrap"><ul class="msg-box">' +
      '<li class="msg-setting-main"><div class="collapsible-text processed"></div></li></ul>' +
      '<span class="msg-time send-state" role="status"></span></div></div></div>';
    li.querySelector('.collapsible-text').textContent = body.msg;
    ul.appendChild(li);
    U.chatScroll();
    return li;
  }

  function markPending(li) {
    li.classList.remove('send-failed');
    li.classList.add('send-pending');
    li.querySelector('.send-state').textContent = '전송 중…';
  }

  // The note goes on a line of its own below the bubble: a user at the end of the timeline is
  // taken to it.
  function markFailed(entry) {
    var li = entry.li;
    var end = M.atEnd();
    li.classList.remove('send-pending');
    li.classList.add('send-failed');
    var mark = li.querySelector('.send-state');
    mark.textContent = '';
    var note = document.createElement('span');
    note.textContent = '전송되지 않았습니다';
    var again = document.createElement('button');
    again.type = 'button';
    again.className = 'ds-btn ds-btn--sm send-retry';
    again.textContent = '다시 시도';
    again.addEventListener('click', function () { resend(entry); });
    mark.appendChild(note);
    mark.appendChild(again);
    if (end) U.chatScroll();
  }

  function notice(kind) { if (typeof M.showConnectionNotice === 'function') M.showConnectionNotice(kind); }

  // A slow send puts up the connection notice; once the server has answered, whatever the
  // answer, the notice goes back to the socket's own state.
  var noticeRaised = false;
  function raiseNotice() {
    noticeRaised = true;
    notice('disconnected');
  }
  function socketNotice() {
    if (!noticeRaised) return;
    noticeRaised = false;
    Promise.resolve().then(function () { return window.HostAPI.invoke('brimtalk_is_connected'); }).then(function (up) {
      notice(up === true ? 'connected' : 'disconnected');
    }, function () { /* the notice stays as it is */ });
  }

  function sameSend(m, body) {
    return !!m && str(m.sender) === str(body.sender) && str(m.msg) === str(body.msg) && str(m.reg_date) === str(body.reg_date) &&
      isFinite(Number(m.msg_idx));
  }

  // The message as the room holds it when it arrived there, else null; rejects when neither the
  // cache nor the server can answer.
  function findArrived(body) {
    var db = window.ChatCache.available();
    var local = db ? db.getRecentMessages(str(BtRoom.idx), 50).then(function (rows) {
      return (rows || []).map(window.SyncCore.localMessageToRender).filter(function (m) { return sameSend(m, body); })[0] || null;
    }, function () { return null; }) : Promise.resolve(null);
    return local.then(function (hit) {
      if (hit) return hit;
      var q = 'user_idx=' + encodeURIComponent(str(me().user_idx)) + '&ch_idx=' + encodeURIComponent(str(BtRoom.idx)) + '&agen_cd=';
      return window.HostAPI.httpGet(tenantServer() + '/brim/chat/msg/list?' + q).then(function (res) {
        var d = res && res.data;
        if (!ok(res) || !d || !Array.isArray(d.messages)) throw new Error('최근 메시지 응답 없음 (' + (res && res.status) + ')');
        return d.messages.filter(function (m) { return sameSend(m, body); })[0] || null;
      });
    });
  }

  function settle(entry) {
    var at = unsure.indexOf(entry);
    if (at >= 0) unsure.splice(at, 1);
    if (entry.li && entry.li.parentNode) entry.li.parentNode.removeChild(entry.li);
  }

  function stopTimers(entry) {
    clearTimeout(entry.timer);
    clearTimeout(entry.echoTimer);
    entry.timer = entry.echoTimer = null;
  }

  // The stored message comes into the timeline (by its echo or from the tenant's answer): its
  // pending bubble goes.
  function shown(entry) {
    entry.drawn = true;
    stopTimers(entry);
    var at = awaitingEcho.indexOf(entry);
    if (at >= 0) awaitingEcho.splice(at, 1);
    settle(entry);
  }

  // The message as the tenant stored it, drawn here once.
  function drawStored(entry) {
    if (entry.drawn) return;
    shown(entry);
    var copy = JSON.parse(JSON.stringify(entry.stored));
    if (copy.channel === undefined) copy.channel = str(BtRoom.idx);
    eventbus_callback(null, { body: { gubun: 'text', data: copy } });
  }

  // A message that reaches the timeline (the socket's or this window's): the echo of a stored send.
  function onTimelineMessage(n) {
    if (!n || n.msg_idx === undefined || n.msg_idx === null) return;
    awaitingEcho.filter(function (e) { return str(e.stored.msg_idx) === str(n.msg_idx); }).forEach(shown);
  }

  // A stored message: the box is cleared when it still holds its text, the chat server is told,
  // and the message waits for its echo; a relay that fails draws it at once from what the
  // server stored.
  function delivered(entry, stored, text) {
    entry.stored = stored;
    var at = unsure.indexOf(entry);
    if (at >= 0) unsure.splice(at, 1);
    awaitingEcho.push(entry);
    entry.echoTimer = setTimeout(function () { drawStored(entry); }, ECHO_WAIT_MS);
    var ta = textArea();
    if (ta && ta.value === text) { ta.value = ''; mentionState.mentions = []; keepDraft(); }
    return window.HostAPI.invoke('brimtalk_send_msg', { chIdx: Number(str(BtRoom.idx)), payload: stored }).catch(function (e) {
      console.error('send_msg 실패:', errText(e));
      drawStored(entry);
    });
  }

  // A timed-out message that turned up in the room: drawn once, the box cleared, and the chat
  // server told, as the send would have done with its answer.
  function arrived(entry, found) {
    settle(entry);
    // What was sent, with what the server stored (a cached row holds fewer fields).
    var stored = JSON.parse(JSON.stringify(Object.assign({}, entry.body, found)));
    if (stored.channel === undefined || stored.channel === null) stored.channel = Number(str(BtRoom.idx));
    eventbus_callback(null, { body: { gubun: 'text', data: JSON.parse(JSON.stringify(stored)) } });
    var ta = textArea();
    if (ta && ta.value === entry.body.msg) { ta.value = ''; mentionState.mentions = []; keepDraft(); }
    window.HostAPI.invoke('brimtalk_send_msg', { chIdx: Number(str(BtRoom.idx)), payload: stored }).catch(function (e) {
      console.error('send_msg 실패:', errText(e));
    });
  }

  // Looks for the timed-out messages in the room (after a catch-up or a reconnect); quiet when
  // the room cannot be asked.
  function recheckUnsure() {
    unsure.slice().forEach(function (entry) {
      if (entry.checking) return;
      entry.checking = true;
      findArrived(entry.body).then(function (found) {
        entry.checking = false;
        if (found) arrived(entry, found);
      }, function () { entry.checking = false; });
    });
  }

  function send(body, entry) {
    state.sending = true;
    var text = body.msg;
    var answered = false;
    entry.stored = null;
    entry.drawn = false;
    // A send not answered, or stored but not yet in the timeline, after PENDING_MS shows its
    // pending bubble; only one still unanswered puts up the connection notice.
    entry.timer = setTimeout(function () {
      entry.timer = null;
      if (entry.drawn || (answered && !entry.stored)) return;
      if (!entry.li) entry.li = sendBubble(body);
      if (entry.li) markPending(entry.li);
      if (!answered) raiseNotice();
    }, PENDING_MS);
    return window.HostAPI.httpPost(tenantServer() + '/brim/chat/msg/insert', body).then(function (res) {
      answered = true;
      socketNotice();
      if (!P.accepted(res, true) || !res.data.data) throw Object.assign(new Error('메시지 저장 실패 (' + (res && res.status) + ')'), { refused: true });
      if (entry.li) markPending(entry.li);
      return delivered(entry, res.data.data, text);
    }, function (e) {
      answered = true;
      // Whatever the failure, the notice goes back to what the socket says.
      socketNotice();
      // Nothing reached the server: the text stays in the box, as with a refused answer.
      if (NOT_SENT_RE.test(errText(e))) throw Object.assign(e instanceof Error ? e : new Error(errText(e)), { refused: true });
      console.error(TAG + ' 메시지 전송 결과 모름:', errText(e));
      if (!entry.li) entry.li = sendBubble(body);
      if (unsure.indexOf(entry) < 0) unsure.push(entry);
      if (entry.li) markFailed(entry);
    }).catch(function (e) {
      console.error(TAG + ' 메시지 전송 실패:', errText(e));
      // A message sent again has left the box: it stays with its "다시 시도".
      if (entry.again && entry.li) {
        if (unsure.indexOf(entry) < 0) unsure.push(entry);
        markFailed(entry);
      } else {
        settle(entry);
      }
    }).then(function () {
      if (!entry.stored) stopTimers(entry);
      state.sending = false;
    });
  }

  // "다시 시도" (or Enter on the same text): the room is asked first whether the message arrived.
  function resend(entry) {
    if (state.sending || entry.checking) return Promise.resolve();
    entry.checking = true;
    state.sending = true;
    markPending(entry.li);
    return findArrived(entry.body).then(function (found) {
      entry.checking = false;
      state.sending = false;
      if (found) { arrived(entry, found); return; }
      var at = unsure.indexOf(entry);
      if (at >= 0) unsure.splice(at, 1);
      entry.body.reg_date = U.getTodayString();
      entry.again = true;
      return send(entry.body, entry);
    }, function (e) {
      entry.checking = false;
      state.sending = false;
      console.warn(TAG + ' 도착 확인 실패:', errText(e));
      markFailed(entry);
    });
  }

  function addLiveChatting() {
    if (state.sending) return Promise.resolve();
    var ta = textArea();
    if (!ta) return Promise.resolve();
    ta.focus();
    var text = ta.value;
    if (text === '') return Promise.resolve();
    var held = unsure.filter(function (x) { return x.body.msg === text; })[0];
    if (held) return resend(held);
    var u = me();
    var body = {
      channel: Number(str(BtRoom.idx)), sender: u.user_idx, img: '', name: u.user_nm, user_rank: u.user_rank,
      ch_nm: (BtRoom.info && BtRoom.info.ch_nm) || '', user_position: u.user_position, reg_date: U.getTodayString(),
      logo: u.user_img, type: 'text', msg: text, mentions: extractMentions(text)
    };
    return send(body, { body: body, li: null, checking: false });
  }

  // Mentions of the input box.
  function mentionCandidates(query) {
    var mine = str(me().user_idx);
    return memberList().filter(function (u) {
      return u && str(u.user_idx) !== mine && str(u.user_nm).toLowerCase().indexOf(query) >= 0;
    });
  }
  function closeMentionDropdown() {
    mentionState.active = false; mentionState.startPos = -1; mentionState.selectedIndex = 0;
    var dd = $id('mention-dropdown');
    if (dd) { dd.style.display = 'none'; dd.innerHTML = ''; }
  }
  function drawMentionList(cands, query) {
    var dd = $id('mention-dropdown');
    if (!dd) return;
    dd.innerHTML = cands.slice(0, 10).map(function (u, i) {
      var name = str(u.user_nm);
      var at = query ? name.toLowerCase().indexOf(query) : -1;
      var shown = at >= 0 && query
        ? P.escapeHtml(name.slice(0, at)) + '<b class="mention-hl">' + P.escapeHtml(name.slice(at, at + query.length)) + '</b>' + P.escapeHtml(name.slice(at + query.length))
        : P.escapeHtml(name);
      var color = P.paletteColor(u.user_idx !== undefined && u.user_idx !== null ? u.user_idx : i);
      var initial = P.escapeHtml(P.initialOf(name));
      var logo = U.safeHttpUrl(u.logo);
      // A picture that fails to load gives way to the letter (data-initial).
      var avatar = Number(u.is_bot) === 1 ? '<span class="mention-avatar mention-avatar--bot">🤖</span>'
        : '<span class="mention-avatar" style="background:' + color + '" data-initial="' + initial + '">' +
          (logo ? '<img class="mention-logo" src="' + P.escapeHtml(logo) + '" alt="">' : initial) + '</span>';
      var rank = [u.user_rank, u.user_position].filter(function (x) { return str(x) !== ''; }).join('/');
      return '<div class="mention-item' + (i === mentionState.selectedIndex ? ' active' : '') + '" data-user-idx="' + P.escapeHtml(u.user_idx) +
        '" data-user-nm="' + P.escapeHtml(name) + '">' + avatar + '<span class="mention-name">' + shown + '</span>' +
        (rank ? '<span class="mention-rank">' + P.escapeHtml(rank) + '</span>' : '') + '</div>';
    }).join('');
    var ta = textArea();
    var w = Math.max(260, Math.min(ta ? ta.offsetWidth : 260, 360));
    dd.style.width = w + 'px';
    dd.style.display = 'block';
    placeMentionList();
    // The text area may grow with this input after this handler: place the list again then.
    if (window.requestAnimationFrame) window.requestAnimationFrame(placeMentionList);
  }
  // The list's left edge at the text area's, its bottom edge 8 px above the text area's top
  // (the list is placed in the input bar, its containing block).
  function placeMentionList() {
    var dd = $id('mention-dropdown'), ta = textArea();
    if (!dd || !ta || !mentionState.active) return;
    var box = dd.offsetParent || dd.parentNode;
    if (!box || !box.getBoundingClientRect) return;
    var b = box.getBoundingClientRect(), t = ta.getBoundingClientRect();
    var cs = window.getComputedStyle(box);
    var bl = parseFloat(cs.borderLeftWidth) || 0, bb = parseFloat(cs.borderBottomWidth) || 0;
    dd.style.left = Math.round(t.left - b.left - bl) + 'px';
    dd.style.bottom = Math.round(b.bottom - bb - t.top + 8) + 'px';
  }
  function onMentionInput() {
    var ta = textArea();
    var before = ta.value.slice(0, ta.selectionStart);
    var at = before.lastIndexOf('@');
    if (at < 0 || (at > 0 && !/\s/.test(before.charAt(at - 1)))) { closeMentionDropdown(); return; }
    // Blanks belong to the query: names such as "AI 봇" hold them.
    var query = before.slice(at + 1).toLowerCase();
    var cands = mentionCandidates(query);
    if (!cands.length) { closeMentionDropdown(); return; }
    mentionState.active = true; mentionState.startPos = at; mentionState.selectedIndex = 0;
    drawMentionList(cands, query);
  }
  function insertMention(user) {
    var ta = textArea();
    if (!ta || !user) return;
    var start = mentionState.startPos >= 0 ? mentionState.startPos : ta.selectionStart;
    var caret = ta.selectionStart;
    var piece = '@' + user.user_nm + ' ';
    ta.value = ta.value.slice(0, start) + piece + ta.value.slice(caret);
    var pos = start + piece.length;
    ta.setSelectionRange(pos, pos);
    ta.focus();
    if (!mentionState.mentions.some(function (m) { return str(m.user_idx) === str(user.user_idx); })) {
      mentionState.mentions.push({ user_idx: user.user_idx, user_nm: user.user_nm });
    }
    closeMentionDropdown();
  }
  function selectMentionItem(el) {
    if (!el) return;
    var idx = el.getAttribute('data-user-idx');
    var u = memberList().filter(function (x) { return str(x.user_idx) === idx; })[0];
    insertMention(u || { user_idx: Number(idx), user_nm: el.getAttribute('data-user-nm') });
  }
  function mentionKey(e) {
    if (!mentionState.active) return false;
    var items = document.querySelectorAll('#mention-dropdown .mention-item');
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      mentionState.selectedIndex = Math.max(0, Math.min(items.length - 1, mentionState.selectedIndex + (e.key === 'ArrowDown' ? 1 : -1)));
      items.forEach(function (it, i) { it.classList.toggle('active', i === mentionState.selectedIndex); });
      if (items[mentionState.selectedIndex]) items[mentionState.selectedIndex].scrollIntoView({ block: 'nearest' });
      e.preventDefault();
      return true;
    }
    if (e.key === 'Enter' || e.key === 'Tab') {
      e.preventDefault();
      selectMentionItem(items[mentionState.selectedIndex]);
      return true;
    }
    if (e.key === 'Escape') { closeMentionDropdown(); e.preventDefault(); return true; }
    return false;
  }
  function initMentionSystem() {
    var ta = textArea();
    if (!ta || ta.dataset.mentions) return;
    ta.dataset.mentions = '1';
    ta.addEventListener('input', onMentionInput);
    ta.addEventListener('keydown', function (e) { if (mentionKey(e)) e.stopImmediatePropagation(); });
    var dd = $id('mention-dropdown');
    if (dd) dd.addEventListener('mousedown', function (e) {
      var it = e.target.closest('.mention-item');
      if (it) { e.preventDefault(); selectMentionItem(it); }
    });
    if (dd) dd.addEventListener('error', function (e) {
      var img = e.target;
      if (!img || !img.classList || !img.classList.contains('mention-logo')) return;
      var avatar = img.parentNode;
      if (avatar) avatar.textContent = avatar.getAttribute('data-initial') || '?';
    }, true);
    document.addEventListener('click', function (e) {
      if (!mentionState.active) return;
      if (e.target.closest && (e.target.closest('#mention-dropdown') || e.target === ta)) return;
      closeMentionDropdown();
    });
  }

  // What the member has written and not sent stays with the room: kept in local storage for
  // the signed-in user as it is typed, it is in the field again when the room opens next.
  function draftKey() {
    var u = str(me().user_idx), ch = str(BtRoom.idx);
    return u && ch ? 'chat_draft:' + u + ':' + ch : '';
  }
  // Keeps the field's text as the room's draft; answers the field.
  function keepDraft() {
    var ta = textArea(), key = draftKey();
    if (!ta || !key) return null;
    if (ta.value.trim()) P.lsSet(key, ta.value); else P.lsRemove(key);
    return ta;
  }
  function restoreDraft(ta) {
    var key = draftKey(), text = key ? P.lsGet(key) : null;
    if (text && !ta.value) ta.value = text;
  }

  function initInputBar() {
    var ta = textArea();
    if (!ta || ta.dataset.bar) return;
    ta.dataset.bar = '1';
    restoreDraft(ta);
    ta.addEventListener('input', keepDraft);
    ta.addEventListener('input', function () {
      ta.style.height = 'auto';
      var h = ta.scrollHeight;
      ta.style.height = Math.min(h, 150) + 'px';
      ta.style.overflowY = h > 150 ? 'auto' : 'hidden';
    });
    ta.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      if (e.ctrlKey) {
        var s = ta.selectionStart, end = ta.selectionEnd;
        ta.value = ta.value.slice(0, s) + '\n' + ta.value.slice(end);
        ta.setSelectionRange(s + 1, s + 1);
        ta.scrollTop = ta.scrollHeight;
        return;
      }
      addLiveChatting();
      ta.style.height = '40px';
    });
    var btn = $id('send-msg');
    if (btn) btn.addEventListener('click', function () { addLiveChatting(); });
  }

  Object.assign(M, {
    _mentionState: mentionState, addLiveChatting: addLiveChatting, initMentionSystem: initMentionSystem,
    initInputBar: initInputBar, keepDraft: keepDraft, insertMention: insertMention, closeMentionDropdown: closeMentionDropdown,
    extractMentions: extractMentions, selectMentionItem: selectMentionItem, recheckUnsure: recheckUnsure,
    onTimelineMessage: onTimelineMessage
  });
  window.addLiveChatting = addLiveChatting;
  window.selectMentionItem = selectMentionItem;
})();
