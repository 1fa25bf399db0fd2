// ChatMessage: the room window's timeline (local-first history, older pages, live
// messages, deletions, bot typing and streaming, refresh from the cache), the bubbles, and
// sending (input bar, mentions, long-press menu, deletion).
//
// Page state shared with the other room modules lives on the page's global scope
// (msg_list, img_list, video_list, audio_list, file_list, ch_user_list, ch_info,
// min_msg_idx, has_more_msg, is_loading_prev); chat.js sets the room (`ch_idx`) and the user.
(function () {
  'use strict';

  var U = window.ChatUtils;
  var TAG = '[chat]';
  var PAGE = 20;
  var REFRESH_MS = 300;
  var TYPING_MS = 15000;
  var BOTTOM_PX = 80;

  var globals = { msg_list: [], img_list: [], video_list: [], audio_list: [], file_list: [], ch_user_list: [],
    ch_info: {}, min_msg_idx: 999999999, has_more_msg: true, is_loading_prev: false };
  Object.keys(globals).forEach(function (k) { if (window[k] === undefined) window[k] = globals[k]; });

  var state = { localFirstRendered: false, refreshTimer: null, typingTimer: null, sending: false };

  function str(v) { return v === null || v === undefined ? '' : String(v); }
  function errText(e) { return e && e.message ? e.message : String(e); }
  function roomIdx() { return str(window.ch_idx); }
  function me() { return window.login_user || {}; }
  function base() { return str(window.webServerURL).replace(/\/+$/, ''); }
  function $id(id) { return document.getElementById(id); }
  function timeline() { return document.querySelector('.chatappend'); }
  function sameRoom(a) { return str(a) !== '' && str(a) === roomIdx(); }
  function ok2xx(res) { return !!res && res.status >= 200 && res.status <= 299; }
  function succeeded(res) { return ok2xx(res) && !!res.data && typeof res.data === 'object' && res.data.result === 'success'; }

  function alertText(text, icon) {
    if (window.Swal && typeof window.Swal.fire === 'function') return window.Swal.fire({ text: text, icon: icon || 'info' });
    try { window.alert(text); } catch (e) { /* no dialog */ }
    return Promise.resolve();
  }
  function confirmText(text) {
    if (window.Swal && typeof window.Swal.fire === 'function') {
      return window.Swal.fire({ text: text, icon: 'question', showCancelButton: true, confirmButtonText: '삭제', cancelButtonText: '취소' })
        .then(function (r) { return !!(r && r.isConfirmed); });
    }
    try { return Promise.resolve(window.confirm(text)); } catch (e) { return Promise.resolve(false); }
  }

  // ---- cache adapter ------------------------------------------------------------------------
  function hasHost() { return !!(window.__HOST__ && window.HostAPI && typeof window.HostAPI.invoke === 'function'); }
  function cacheCall(cmd, args) {
    var guard = window.BrimtalkSyncOwner && typeof window.BrimtalkSyncOwner.ensure === 'function'
      ? window.BrimtalkSyncOwner.ensure() : Promise.resolve('keep');
    return Promise.resolve(guard).then(function (action) {
      if (action === 'defer') throw new Error('로컬 DB owner 미확정(로그인 전)');
      return window.HostAPI.invoke(cmd, args);
    });
  }
  var adapter = {
    getRecentMessages: function (ch, n) { return cacheCall('sync_get_recent', { chIdx: Number(ch), limit: Number(n) }); },
    getMessagesBefore: function (ch, before, n) {
      return cacheCall('sync_get_before', { chIdx: Number(ch), beforeIdx: Number(before), limit: Number(n) });
    },
    getFilesForMessages: function (ids) {
      var list = (ids || []).map(Number).filter(function (n) { return isFinite(n); });
      return list.length ? cacheCall('sync_get_files', { msgIdxList: list }) : Promise.resolve([]);
    },
    upsertMessages: function (rows) { return rows && rows.length ? cacheCall('sync_upsert_messages', { rows: rows }) : Promise.resolve(0); },
    upsertFiles: function (entries) {
      var rows = (entries || []).filter(function (f) { return f && window.SyncCore.isValidId(f.idx); });
      return rows.length ? cacheCall('sync_upsert_files', { rows: rows }) : Promise.resolve(0);
    },
    getBackfillDone: function (ch) { return cacheCall('sync_backfill_get', { chIdx: Number(ch) }); },
    setBackfillDone: function (ch) { return cacheCall('sync_backfill_set', { chIdx: Number(ch) }); }
  };
  function cache() { return hasHost() && window.SyncCore ? adapter : null; }

  // ---- media lists -------------------------------------------------------------------------
  function fixFileSrc(list) {
    (list || []).forEach(function (f) {
      if (!f || typeof f !== 'object') return;
      ['src', 'path', 'thumb'].forEach(function (k) { if (typeof f[k] === 'string' && window.resolveFileUrl) f[k] = window.resolveFileUrl(f[k]); });
    });
    return list || [];
  }
  var KINDS = [['images', 'img_list'], ['video', 'video_list'], ['audio', 'audio_list'], ['files', 'file_list']];
  function mergeMedia(rows) {
    var parts = window.SyncCore.partitionLocalFiles(rows || []);
    KINDS.forEach(function (k) {
      var held = window[k[1]];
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
      fixFileSrc(list).forEach(function (f) { window[k[1]].push(f); });
    });
  }
  function mediaOf(listName, msgIdx) {
    return window[listName].filter(function (f) { return f && String(f.msg_idx) === String(msgIdx); });
  }

  // ---- bubbles -------------------------------------------------------------------------------
  function isSystem(r) { return r.sender === 0 || r.sender === '0' || r.sender === 'system' || r.type === 'system'; }

  function extOf(name) {
    var m = /\.([A-Za-z0-9]{1,8})$/.exec(str(name));
    return m ? m[1] : '';
  }

  function attachmentParts(r) {
    var out = '';
    mediaOf('img_list', r.msg_idx).forEach(function (f) {
      var pos = window.img_list.indexOf(f);
      var s = window.SyncCore.imageBubbleSource(f) || {};
      var src = U.safeHttpUrl(s.src), full = U.safeHttpUrl(s.fallback);
      var size = s.width && s.height ? ' width="' + Number(s.width) + '" height="' + Number(s.height) + '"' : '';
      out += '<li class="msg-setting-main msg-part--card"><ul class="auto-gallery"><li class="open_gallery_' + pos + '" data-gallery="' + pos +
        '" style="max-width:200px;max-height:200px;background:#efefef;border-radius:10px;overflow:hidden">' +
        '<img class="bt-media-img" loading="lazy" style="width:100%;height:100%;object-fit:cover" src="' +
        U.escapeHtml(src || './img/renewal/perror.svg') + '"' + (full ? ' data-full="' + U.escapeHtml(full) + '"' : '') + size + ' alt=""></li></ul></li>';
    });
    mediaOf('video_list', r.msg_idx).forEach(function (f) {
      var src = U.safeHttpUrl(f.src);
      out += '<li class="msg-setting-main"><video class="bt-media-video" style="width:85%;border-radius:10px" controls preload="none"' +
        (src ? ' src="' + U.escapeHtml(src) + '"' : '') + '></video></li>';
    });
    var sounds = mediaOf('audio_list', r.msg_idx);
    if (sounds.length) {
      out += '<li class="msg-setting-main">' + sounds.map(function (f) {
        var src = U.safeHttpUrl(f.src || f.path);
        return '<div class="bt-audio" style="width:220px"><div class="bt-audio-name">' + U.escapeHtml(f.o_filename || f.filename || '음성파일.mp3') +
          '</div><audio controls' + (src ? ' src="' + U.escapeHtml(src) + '"' : '') + '></audio></div>';
      }).join('') + '</li>';
    }
    mediaOf('file_list', r.msg_idx).forEach(function (f) {
      var name = f.o_filename || '파일';
      var ext = extOf(f.o_filename);
      var label = ext ? ext.toUpperCase() : 'FILE';
      var url = U.escapeHtml(U.safeHttpUrl(f.src));
      var data = ' data-url="' + url + '" data-filename="' + U.escapeHtml(name) + '"';
      out += '<li class="msg-setting-main msg-part--card"><div class="document file-attachment" data-ext="' + U.escapeHtml(ext.toLowerCase()) + '">' +
        '<div class="file-icon">' + U.escapeHtml(label) + '</div>' +
        '<div class="file-info"><a class="fileDownLoadBtn file-name"' + data + '>' + U.escapeHtml(name) + '</a>' +
        '<div class="file-kind">' + U.escapeHtml(label) + ' 파일</div></div>' +
        '<button type="button" class="fileDownLoadBtn"' + data + '>다른 이름으로 저장</button>' +
        '<span class="file-open-pair" style="display:none"><button type="button" class="openBtn">열기</button>' +
        '<button type="button" class="openFolderBtn">폴더 열기</button></span>' +
        '<button type="button" class="file-down fileDownLoadBtn" title="다운로드"' + data + '>⬇</button></div></li>';
    });
    return out;
  }

  function bodyParts(r) {
    if (r.type === 'deleted') return '<li class="msg-setting-main">' + deletedMarker() + '</li>';
    if (r.type === 'attach') return attachmentParts(r);
    if (r.type !== 'text') return '';
    var bot = isBot(r);
    var msg = str(r.msg);
    var card = msg && !bot ? U.renderShareCard(msg) : null;
    if (card) return '<li class="msg-setting-main msg-part--card">' + card + '</li>';
    // A text that can never reach the collapse height is drawn measured already, without the
    // hidden "전체보기" button it would never show.
    var short = U.surelyShort(msg, bot), done = short ? ' processed' : '';
    var out = '<li class="msg-setting-main">' + (bot
      ? '<div class="bot-msg-content' + done + '">' + U.renderBotMarkdown(msg) + '</div>'
      : '<h6 class="collapsible-text' + done + '">' + U.highlightMentions(U.linkifyText(msg)) + '</h6>') +
      (short ? '' : '<button type="button" class="btn-more" style="display:none">전체보기</button>') + '</li>';
    var url = msg ? U.firstUrl(msg) : '';
    if (url) {
      out += '<li class="msg-setting-main link-preview-item"><div id="link-preview-' + U.escapeHtml(r.msg_idx) +
        '" class="link-preview-container" data-idx="' + U.escapeHtml(r.msg_idx) + '" data-url="' + U.escapeHtml(url) + '"></div></li>';
    }
    return out;
  }
  // Grey italic; the grey is the style sheet's, dark enough to read on either bubble.
  function deletedMarker() { return '<h6 class="deleted-message" style="font-style:italic">삭제된 메시지입니다</h6>'; }

  // Consecutive messages of one sender within GROUP_MS of each other form a group: the first
  // carries the avatar and the name, the ones after it (class `grouped`) only their bubbles.
  var GROUP_MS = 5 * 60 * 1000;
  function isBot(r) { return Number(r.is_bot) === 1 || r.is_bot === true; }
  function joinsGroup(prev, r) {
    if (!prev || !r || isSystem(prev) || isSystem(r)) return false;
    if (str(prev.sender) === '' || str(prev.sender) !== str(r.sender) || isBot(prev) !== isBot(r)) return false;
    if (dayOf(prev) !== dayOf(r)) return false;
    var gap = U.timeOf(r.reg_date) - U.timeOf(prev.reg_date);
    return gap >= 0 && gap <= GROUP_MS;
  }

  // Characters of name and rank that fit beside an avatar in the narrowest window, unclipped.
  var NAME_FITS = 12;
  // Only a name that could be wider than its row clips (with an ellipsis): a clipping box is a
  // layer of its own, and every layer the timeline holds costs each later layout.
  function nameHeading(name, rank) {
    var clip = str(name).length + str(rank).length > NAME_FITS ? ' class="name-clip"' : '';
    return '<h6' + clip + '>' + U.escapeHtml(name) + '</h6>';
  }

  // `grouped`: the bubble continues the group of the message before it.
  function createMessageItems(rec, myIdx, grouped) {
    var r = rec || {};
    if (typeof r.logo === 'string' && window.resolveFileUrl) r.logo = window.resolveFileUrl(r.logo);
    var id = 'ch_msg_' + U.escapeHtml(r.msg_idx);
    if (isSystem(r)) {
      return '<li id="' + id + '" class="system-message" style="text-align:center"><div class="system-box" style="display:inline-block;background:rgba(0,0,0,0.04);border-radius:12px;max-width:80%">' +
        '<div class="system-text" style="font-size:12px;color:#555;white-space:pre-line">' + U.escapeHtml(r.msg) + '</div>' +
        (r.reg_date ? '<div class="system-time" style="font-size:10px;color:#999">' + U.escapeHtml(U.dayFormat(r.reg_date)) + '</div>' : '') + '</div></li>';
    }
    var mine = str(r.sender) === str(myIdx) && str(myIdx) !== '';
    // eslint-disable-next-line eqeqeq
    if (!mine && r.sender == myIdx && myIdx !== undefined && myIdx !== null) mine = true;
    var bot = isBot(r);
    var cls = (mine ? 'replies' : 'sent') + (bot ? ' bot-message' : '') + (grouped ? ' grouped' : '');
    var head = '';
    if (!mine && !grouped) {
      var who = Number(r.sender !== undefined && r.sender !== null && r.sender !== '' ? r.sender : (r.user_idx || 0));
      var fallback = U.defaultAvatar(who);
      var logo = U.safeHttpUrl(r.logo);
      head = bot
        ? '<div class="profile bot-avatar" style="background:linear-gradient(135deg,#6366f1,#8b5cf6);border-radius:50%;color:#fff">🤖</div>'
        : '<div class="profile lazy-load" data-bg="' + U.escapeHtml(logo || fallback) + '" data-fallback="' + U.escapeHtml(fallback) + '"></div>';
    }
    var rank = [r.user_rank, r.user_position].filter(function (x) { return str(x) !== ''; }).join('/');
    var name = mine || grouped ? '' : '<div class="contact-name">' + nameHeading(r.name, rank) + (bot
      ? '<span class="bot-name-tag">BOT</span><span class="bot-time" style="font-size:10px;color:#999">' + U.escapeHtml(U.dayFormat(r.reg_date)) + '</span>'
      : (rank ? '<span class="contact-rank">(' + U.escapeHtml(rank) + ')</span>' : '')) + '</div>';
    return '<li id="' + id + '" class="' + cls + '"><div class="media">' + head + '<div class="media-body">' + name +
      '<div class="msgtimeWrap"><ul class="msg-box">' + bodyParts(r) + '</ul><span class="msg-time">' + U.escapeHtml(U.dayFormat(r.reg_date)) +
      '</span></div></div></div></li>';
  }

  function separator(r) { return '<li class="line"><span>' + U.escapeHtml(U.getDayView(r.reg_date)) + '</span></li>'; }
  function dayOf(r) { return U.getDayView(r && r.reg_date); }

  function listHtml(list) {
    var html = '', prev = null;
    list.forEach(function (r) {
      var divided = prev === null || dayOf(r) !== dayOf(prev);
      if (divided) html += separator(r);
      html += createMessageItems(r, me().user_idx, !divided && joinsGroup(prev, r));
      prev = r;
    });
    return html;
  }
  // A drawn bubble that now follows a message of its group (an older page was put before it).
  function joinDrawnGroup(li) {
    if (!li || li.classList.contains('grouped')) return;
    li.classList.add('grouped');
    var avatar = li.querySelector('.media > .profile'), name = li.querySelector('.media-body > .contact-name');
    if (avatar) avatar.remove();
    if (name) name.remove();
  }

  function nextFrame(fn) { return (window.requestAnimationFrame || function (f) { return setTimeout(f, 16); })(fn); }
  // Live messages scroll once per frame: each scroll's read lays the timeline out.
  var scrollFrame = null;
  function scrollSoon() {
    if (scrollFrame !== null) return;
    scrollFrame = nextFrame(function () { scrollFrame = null; U.chatScroll(); });
  }
  // The collapse test reads the height of each new text that may be long: bubbles drawn in one
  // burst are measured together in one task, so the timeline is laid out once for the burst.
  // `root` is a new bubble, or none for the whole timeline.
  var pendingRoots = [], pendingWhole = false, pendingTimer = null;
  function afterDraw(root) {
    if (root) pendingRoots.push(root); else pendingWhole = true;
    if (pendingTimer !== null) return;
    pendingTimer = setTimeout(function () {
      pendingTimer = null;
      var roots = pendingWhole ? [timeline() || document] : pendingRoots.filter(function (r) { return r.isConnected; });
      pendingRoots = [];
      pendingWhole = false;
      U.msgShorten(roots);
      roots.forEach(function (r) { loadAllLinkPreviews(r); });
    }, 0);
  }
  // Every write first, then the scroll's read: one layout.
  function postDraw(scroll, root) {
    afterDraw(root);
    U.applyLazyLoading(root);
    if (scroll) U.chatScroll();
  }

  // Failed uploads keep their placeholders through every redraw of the timeline.
  function restorePlaceholders() {
    if (window.ChatFileUpload && typeof window.ChatFileUpload.restorePlaceholders === 'function') window.ChatFileUpload.restorePlaceholders();
  }

  function viewMsgList() {
    var box = timeline();
    if (!box) return;
    if (!window.msg_list.length) {
      box.innerHTML = '<li class="chat-empty-placeholder" style="height:60vh;display:flex;flex-direction:column;align-items:center;justify-content:center">' +
        '<div>💬</div><div>아직 메시지가 없습니다</div><div style="font-size:12px">첫 메시지를 보내보세요</div></li>';
      restorePlaceholders();
      return;
    }
    dropQueued();
    box.innerHTML = listHtml(window.msg_list);
    restorePlaceholders();
    postDraw(true);
  }

  // ---- loads ------------------------------------------------------------------------------------
  function renderLocalFirst(ch) {
    var db = cache();
    if (!db) return Promise.resolve(false);
    return db.getRecentMessages(ch, PAGE).then(function (rows) {
      if (!rows || !rows.length) return false;
      return db.getFilesForMessages(rows.map(function (r) { return r.msg_idx; })).then(function (files) {
        var recs = rows.map(window.SyncCore.localMessageToRender).filter(Boolean);
        if (!recs.length) return false;
        recs.forEach(function (r) { if (typeof r.logo === 'string') r.logo = window.resolveFileUrl(r.logo); });
        window.msg_list = recs;
        var parts = window.SyncCore.partitionLocalFiles(files || []);
        window.img_list = fixFileSrc(parts.images); window.video_list = fixFileSrc(parts.video);
        window.audio_list = fixFileSrc(parts.audio); window.file_list = fixFileSrc(parts.files);
        window.min_msg_idx = recs[0].msg_idx;
        viewMsgList();
        state.localFirstRendered = true;
        return true;
      });
    }).catch(function (e) {
      console.warn(TAG + ' 로컬 우선 렌더 실패(REST로 진행):', errText(e));
      return false;
    });
  }

  function writeBack(messages, media, failText) {
    var db = cache();
    if (!db) return;
    var rows = (messages || []).map(window.SyncCore.syncMessageToRow).filter(Boolean);
    db.upsertMessages(rows).then(function () {
      return db.upsertFiles(media.map(function (f) { return Object.assign({}, f); }));
    }).catch(function (e) { console.warn(failText, errText(e)); });
  }

  // ---- load failure ------------------------------------------------------------------------
  // A message list that could not be loaded is said in the timeline, with "다시 시도", under
  // whatever the cache drew; until a load has succeeded the input bar is off, and the header
  // shows what the room list knows of the room.
  var load = { ok: false, params: null };
  function inputBar(on) {
    var bar = document.querySelector('.input-bar');
    if (bar) bar.classList.toggle('is-disabled', !on);
    ['setemoj', 'send-msg', 'chat-file-input'].forEach(function (id) { var el = $id(id); if (el) el.disabled = !on; });
    var attach = bar && bar.querySelector('.attach-btn');
    if (attach) attach.disabled = !on;
  }
  function loadErrorBox() {
    var box = $id('chat-load-error');
    if (box) return box;
    var host = $id('chating');
    if (!host) return null;
    box = U.el('div', 'chat-load-error');
    box.id = 'chat-load-error';
    box.setAttribute('role', 'alert');
    box.innerHTML = '<i class="fa-solid fa-triangle-exclamation chat-load-error__icon" aria-hidden="true"></i>' +
      '<div class="chat-load-error__title">메시지를 불러오지 못했습니다</div>' +
      '<div class="chat-load-error__hint">서버에 연결할 수 없거나 응답이 올바르지 않습니다.</div>' +
      '<button type="button" class="ds-btn ds-btn--soft ds-btn--sm chat-load-retry">다시 시도</button>';
    box.querySelector('.chat-load-retry').addEventListener('click', function () {
      this.disabled = true;
      getMsgDataSync(load.params);
    });
    host.appendChild(box);
    return box;
  }
  function showLoadError() {
    var box = loadErrorBox();
    if (!box) return;
    var tl = timeline();
    if (tl) U.dropEmptyPlaceholder(tl);
    box.querySelector('.chat-load-retry').disabled = false;
    box.style.display = '';
    if (!load.ok) {
      inputBar(false);
      if (typeof window.applyKnownRoom === 'function') window.applyKnownRoom();
    }
    // Once laid out (the notice bar and the header may still be changing the view's height).
    nextFrame(function () { if (box.style.display !== 'none' && box.scrollIntoView) box.scrollIntoView({ block: 'end' }); });
  }
  function hideLoadError() {
    var box = $id('chat-load-error');
    if (box) box.style.display = 'none';
    load.ok = true;
    inputBar(true);
  }

  function getMsgDataSync(p) {
    p = p || {};
    load.params = p;
    var q = 'user_idx=' + encodeURIComponent(str(p.user_idx)) + '&ch_idx=' + encodeURIComponent(str(p.ch_idx)) +
      '&agen_cd=' + encodeURIComponent(str(p.agen_cd));
    return window.HostAPI.httpGet(base() + '/brim/chat/msg/list?' + q).then(function (res) {
      if (res && (res.status === 403 || res.status === 404)) {
        return Promise.resolve(alertText('삭제되었거나 존재하지 않는 채팅방입니다.', 'warning')).then(function () {
          window.location.href = './i_channel.html';
        });
      }
      var d = res && res.data;
      if (!ok2xx(res) || !d || typeof d !== 'object' || !Array.isArray(d.messages)) throw new Error('메시지 목록 없음 (' + (res && res.status) + ')');
      hideLoadError();
      var media = [].concat(d.images || [], d.video || [], d.audio || [], d.files || []);
      writeBack(d.messages, media, TAG + ' msg/list 로컬 upsert 실패:');
      var keep = !d.messages.length && state.localFirstRendered && window.msg_list.length > 0;
      if (keep) {
        console.log(TAG + ' REST msg/list 빈 응답 — 로컬 렌더 유지(교체 생략)');
      } else {
        window.msg_list = d.messages.slice();
        window.img_list = fixFileSrc((d.images || []).slice()); window.video_list = fixFileSrc((d.video || []).slice());
        window.audio_list = fixFileSrc((d.audio || []).slice()); window.file_list = fixFileSrc((d.files || []).slice());
      }
      window.ch_user_list = Array.isArray(d.users) ? d.users : [];
      window.msg_list.forEach(function (m) { if (typeof m.logo === 'string') m.logo = window.resolveFileUrl(m.logo); });
      window.ch_user_list.forEach(function (u) { if (typeof u.logo === 'string') u.logo = window.resolveFileUrl(u.logo); });
      if (window.msg_list.length) window.min_msg_idx = window.msg_list[0].msg_idx;
      if (window.ChatChannelUsers && typeof window.ChatChannelUsers.getUserList === 'function') {
        try { window.ChatChannelUsers.getUserList(); } catch (e) { /* the member module logs its own */ }
      }
      if (!keep) viewMsgList();
      window.ch_info = d.chInfo && typeof d.chInfo === 'object' ? d.chInfo : {};
      if (typeof window.applyRoomHeader === 'function') window.applyRoomHeader();
      ['ChatChannelUsers', 'ChatFileUpload', 'ChatNotice'].forEach(function (g) {
        var m = window[g];
        if (m && typeof m.afterRoomLoad === 'function') { try { m.afterRoomLoad(); } catch (e) { /* logged there */ } }
      });
    }).catch(function (e) {
      console.error('getMsgDataSync error', errText(e));
      showLoadError();
    });
  }

  function prepend(recs) {
    var box = timeline();
    var region = document.querySelector('.contact-chat');
    var h0 = region ? region.scrollHeight : 0;
    var top0 = region ? region.scrollTop : 0;
    window.min_msg_idx = recs[0].msg_idx;
    var oldFirst = window.msg_list[0], newLast = recs[recs.length - 1];
    var firstBubble = null;
    if (box && oldFirst && dayOf(newLast) === dayOf(oldFirst)) {
      var first = box.querySelector(':scope > .line');
      if (first) first.remove();
      firstBubble = joinsGroup(newLast, oldFirst) ? $id('ch_msg_' + oldFirst.msg_idx) : null;
    }
    window.msg_list = recs.concat(window.msg_list);
    if (box) box.insertAdjacentHTML('afterbegin', listHtml(recs));
    joinDrawnGroup(firstBubble);
    if (region) {
      // What was in view stays in view (at the top, as the trigger fires, top0 is 0).
      region.scrollTop = top0 + region.scrollHeight - h0;
      var last = region.scrollHeight;
      region.querySelectorAll('img').forEach(function (img) {
        if (img.complete) return;
        img.addEventListener('load', function () {
          var grow = region.scrollHeight - last;
          last = region.scrollHeight;
          if (img.getBoundingClientRect().top < region.getBoundingClientRect().top) region.scrollTop += grow;
        }, { once: true });
      });
    }
    postDraw(false);
  }

  function loadPreviousMessages() {
    if (window.is_loading_prev) return Promise.resolve();
    window.is_loading_prev = true;
    var spin = $id('prev-loading');
    if (spin) spin.style.display = '';
    var db = cache();
    var ch = roomIdx();
    var local = db ? Promise.all([db.getMessagesBefore(ch, window.min_msg_idx, PAGE), db.getBackfillDone(ch)]) : Promise.resolve([[], false]);
    return local.then(function (got) {
      var rows = got[0] || [], flag = !!got[1];
      if (db && (flag || rows.length >= PAGE)) {
        var recs = rows.map(window.SyncCore.localMessageToRender).filter(Boolean);
        if (!recs.length) {
          window.has_more_msg = false;
          console.log('더 이상 불러올 메시지가 없습니다. (로컬 백필 완료)');
          return null;
        }
        return db.getFilesForMessages(recs.map(function (r) { return r.msg_idx; })).then(function (files) {
          mergeMedia(files);
          prepend(recs);
        });
      }
      var q = 'ch_idx=' + encodeURIComponent(ch) + '&last_msg_idx=' + encodeURIComponent(str(window.min_msg_idx)) + '&limit=' + PAGE;
      return window.HostAPI.httpGet(base() + '/brim/chat/msg/list/prev?' + q).then(function (res) {
        var d = res && res.data;
        if (!ok2xx(res) || !d || typeof d !== 'object' || !Array.isArray(d.messages)) throw new Error('이전 메시지 응답 없음 (' + (res && res.status) + ')');
        if (db) {
          if (d.messages.length) writeBack(d.messages, d.files || [], TAG + ' prev 로컬 upsert 실패:');
          else db.setBackfillDone(ch).catch(function (e) { console.warn(TAG + ' 백필 완료 마킹 실패:', errText(e)); });
        }
        if (d.messages.length) {
          mergeMedia(d.files || []);
          prepend(d.messages.slice());
        } else {
          window.has_more_msg = false;
          console.log('더 이상 불러올 메시지가 없습니다.');
        }
      });
    }).catch(function (e) {
      console.warn(TAG + ' 이전 메시지 로드 실패:', errText(e));
    }).then(function () {
      window.is_loading_prev = false;
      if (spin) spin.style.display = 'none';
    });
  }

  function scrollRegions() { return [$id('chating'), document.querySelector('.contact-chat')].filter(Boolean); }
  // The view is at (or within BOTTOM_PX of) the end of the timeline.
  function atEnd() {
    var region = scrollRegions().filter(function (el) { return el.scrollHeight > el.clientHeight; })[0];
    return !region || region.scrollHeight - region.scrollTop - region.clientHeight < BOTTOM_PX;
  }

  function refreshFromLocal() {
    var db = cache();
    var ch = roomIdx();
    if (!db || !ch) return Promise.resolve(false);
    return db.getRecentMessages(ch, Math.max(100, window.msg_list.length + 50)).then(function (rows) {
      if (!rows || !rows.length) return false;
      return db.getFilesForMessages(rows.map(function (r) { return r.msg_idx; })).then(function (files) {
        mergeMedia(files);
        var recs = rows.map(window.SyncCore.localMessageToRender).filter(Boolean);
        var numeric = window.msg_list.filter(function (m) { return isFinite(Number(m.msg_idx)); });
        var own = window.msg_list.filter(function (m) { return !isFinite(Number(m.msg_idx)); });
        var merged = window.SyncCore.mergeMessageLists(numeric, recs);
        if (!merged.changed || !merged.list.length) return false;
        window.msg_list = merged.list.concat(own);
        window.min_msg_idx = window.msg_list[0].msg_idx;
        var regions = scrollRegions();
        var atBottom = atEnd();
        var kept = regions.map(function (el) { return el.scrollTop; });
        viewMsgList();
        if (!atBottom) regions.forEach(function (el, i) { el.scrollTop = kept[i]; });
        return true;
      });
    }).catch(function (e) {
      console.warn(TAG + ' 로컬 재렌더 실패:', errText(e));
      return false;
    });
  }
  function scheduleRefresh() {
    clearTimeout(state.refreshTimer);
    state.refreshTimer = setTimeout(refreshFromLocal, REFRESH_MS);
  }

  // ---- live --------------------------------------------------------------------------------------
  var NOTICE_TYPES = { notice: 1, notice_update: 1, notice_repin: 1, notice_delete: 1 };

  // Holds a live record in msg_list in msg_idx order (page-made ids at the end).
  function hold(n) {
    var list = window.msg_list;
    var k = Number(n.msg_idx);
    var last = list[list.length - 1];
    if (!last || (isFinite(k) && isFinite(Number(last.msg_idx)) && Number(last.msg_idx) < k)) { list.push(n); return; }
    if (list.some(function (m) { return str(m.msg_idx) === str(n.msg_idx); })) return;
    if (!isFinite(k)) { list.push(n); return; }
    var at = list.length;
    while (at > 0 && (!isFinite(Number(list[at - 1].msg_idx)) || Number(list[at - 1].msg_idx) > k)) at--;
    list.splice(at, 0, n);
  }

  function eventbus_callback(error, wrapper) {
    if (error || !wrapper) return;
    var body = wrapper.body;
    var n = body && body.data ? body.data : body;
    if (!n || typeof n !== 'object') return;
    if (NOTICE_TYPES[n.type]) return;
    if (!n.msg && !n.file_name && !(n.type === 'attach' || (body && body.gubun === 'attach'))) return;
    if (roomIdx() && n.channel !== undefined && n.channel !== null && str(n.channel) !== roomIdx()) return;
    var box = timeline();
    if (!box) return;
    if (n.msg_idx !== undefined && n.msg_idx !== null && (isQueued(n.msg_idx) || $id('ch_msg_' + n.msg_idx))) {
      console.log('중복 무시: ' + n.msg_idx);
      return;
    }
    var attach = (body && body.gubun === 'attach') || n.gubun === 'attach' || n.type === 'attach';
    if (attach) {
      appendMedia(n);
      if (window.ChatFileUpload && typeof window.ChatFileUpload.redrawShared === 'function') window.ChatFileUpload.redrawShared();
    }
    if (!n.type) n.type = attach ? 'attach' : 'text';
    hold(n);
    queueLive(n);
    // What this window did itself (a send, an upload, an invitation) shows at once; what the
    // socket brings waits for the next task, with the rest of its burst.
    if (!wrapper.inBurst) drawLive();
  }

  // Live messages from the socket are drawn in the task after the one that brought them, all
  // that came meanwhile in one insertion, and scrolled to the end in the next frame: a burst
  // costs one style and layout pass, not one per message. When it holds more bubbles than the
  // window can show, the older ones (above the fold once the view has scrolled to the end) are
  // drawn in the task after that frame, so the frame that shows the newest message lays out
  // only what can be in view.
  var live = { queue: [], ids: {}, timer: null, head: null, headIds: {}, gen: 0 };
  var MIN_BUBBLE_PX = 36;  // the lowest bubble, one line continuing a group, is 39 px
  function queueLive(n) {
    live.queue.push(n);
    if (n.msg_idx !== undefined && n.msg_idx !== null) live.ids[str(n.msg_idx)] = true;
    if (live.timer === null) live.timer = setTimeout(drawLive, 0);
  }
  function isQueued(msgIdx) { return live.ids[str(msgIdx)] === true || live.headIds[str(msgIdx)] === true; }
  // A whole redraw draws msg_list, which holds every queued message already.
  function dropQueued() { live.queue = []; live.ids = {}; live.head = null; live.headIds = {}; live.gen++; }
  function fitsInView() { return Math.ceil((window.innerHeight || 800) / MIN_BUBBLE_PX) + 2; }
  function itemsHtml(items) {
    return items.map(function (it) { return (it.divided ? separator(it.n) : '') + createMessageItems(it.n, me().user_idx, it.grouped); }).join('');
  }
  // Inserts `html` before `mark` (or at the end of `box`) and returns the elements it made.
  function insertBefore(box, mark, html) {
    var start = mark ? mark.previousElementSibling : box.lastElementChild;
    if (mark) mark.insertAdjacentHTML('beforebegin', html);
    else box.insertAdjacentHTML('beforeend', html);
    var made = [];
    for (var el = start ? start.nextElementSibling : box.firstElementChild; el && el !== mark; el = el.nextElementSibling) made.push(el);
    made.forEach(function (e) { U.applyLazyLoading(e); });
    return made;
  }
  // Draws the queued messages now (the next task would); also for callers that need the bubbles.
  function drawLive() {
    if (live.timer !== null) { clearTimeout(live.timer); live.timer = null; }
    var queue = live.queue.filter(function (n) { return !(n.msg_idx !== undefined && n.msg_idx !== null && $id('ch_msg_' + n.msg_idx)); });
    live.queue = []; live.ids = {};
    var box = timeline();
    if (!box || !queue.length) return;
    if (live.head) drawHead();  // an earlier burst's older part goes first
    U.dropEmptyPlaceholder(box);
    var typing = $id('botTypingIndicator'), stream = $id('bot_stream_active');
    var anchor = typing && typing.parentNode === box ? typing : stream && stream.parentNode === box ? stream : null;
    var before = anchor ? anchor.previousElementSibling : box.lastElementChild;
    var prevId = before ? before.id : '';
    var lined = !!box.querySelector('.line');
    var items = queue.map(function (n) {
      var at = window.msg_list.lastIndexOf(n);
      var last = at > 0 ? window.msg_list[at - 1] : null;
      var divided = !last || dayOf(last) !== dayOf(n) || !lined;
      // It joins the group of the bubble drawn just before it, when that is its predecessor.
      var grouped = !divided && prevId === 'ch_msg_' + last.msg_idx && joinsGroup(last, n);
      lined = lined || divided;
      prevId = 'ch_msg_' + n.msg_idx;
      return { n: n, divided: divided, grouped: grouped };
    });
    var cut = Math.max(0, items.length - fitsInView());
    var shown = insertBefore(box, anchor, itemsHtml(items.slice(cut)));
    if (cut > 0 && shown.length) {
      live.head = { items: items.slice(0, cut), mark: shown[0], gen: live.gen };
      live.head.items.forEach(function (it) { live.headIds[str(it.n.msg_idx)] = true; });
      nextFrame(function () { setTimeout(drawHead, 0); });
    }
    finishLive(shown);
    scrollSoon();
    trimSoon();
  }
  // The older part of a long burst, before the part the last frame showed.
  function drawHead() {
    var head = live.head;
    live.head = null; live.headIds = {};
    var box = timeline();
    if (!head || head.gen !== live.gen || !box || !head.mark.isConnected) return;
    var end = atEnd();
    finishLive(insertBefore(box, head.mark, itemsHtml(head.items)));
    if (end) U.chatScroll();
    trimSoon();
  }
  // Long texts collapse before the frame that first shows them; link previews start loading.
  function finishLive(els) {
    U.msgShorten(els);
    els.forEach(function (e) { loadAllLinkPreviews(e); });
  }
  // While the view is at the end, the timeline keeps the newest MAX_HELD messages: each layout
  // walks every bubble it holds (5,000 made each live frame cost 7 ms more). The older ones
  // come back a page at a time from the cache when the view reaches the top, as at the start.
  var MAX_HELD = 500;
  var trimPending = false;
  // In the task after the next frame, once the view has scrolled to its end.
  function trimSoon() {
    if (trimPending) return;
    trimPending = true;
    nextFrame(function () { setTimeout(trimHeld, 0); });
  }
  function trimHeld() {
    trimPending = false;
    var list = window.msg_list, box = timeline();
    if (!box || list.length <= MAX_HELD || live.queue.length || live.head || !atEnd()) return;
    var keep = list[list.length - MAX_HELD];
    var li = isFinite(Number(keep.msg_idx)) ? $id('ch_msg_' + keep.msg_idx) : null;
    if (!li || li.parentNode !== box) return;
    while (box.firstElementChild && box.firstElementChild !== li) box.firstElementChild.remove();
    // The first kept bubble opens the timeline as a page drawn from the cache would.
    if (li.classList.contains('grouped')) {
      li.insertAdjacentHTML('afterend', createMessageItems(keep, me().user_idx, false));
      var redrawn = li.nextElementSibling;
      li.remove();
      li = redrawn;
      U.applyLazyLoading(li);
    }
    li.insertAdjacentHTML('beforebegin', separator(keep));
    window.msg_list = list.slice(list.length - MAX_HELD);
    window.min_msg_idx = keep.msg_idx;
    window.has_more_msg = true;
    restorePlaceholders();
    U.chatScroll();
  }

  // "bot_" and the time in ms; a second answer in the same millisecond gets a suffix.
  var botSeq = { ms: 0, n: 0 };
  function nextBotId() {
    var now = Date.now();
    if (now === botSeq.ms) { botSeq.n += 1; return 'bot_' + now + '_' + botSeq.n; }
    botSeq.ms = now; botSeq.n = 0;
    return 'bot_' + now;
  }

  function removeBotTransients() {
    var s = $id('bot_stream_active'); if (s) s.remove();
    var t = $id('botTypingIndicator'); if (t) t.remove();
    clearTimeout(state.typingTimer); state.typingTimer = null;
  }

  // receive_msg: payload t.
  function onReceiveMsg(t) {
    if (!t || typeof t !== 'object') return;
    var room = t.channel !== undefined && t.channel !== null ? t.channel : (t.data && t.data.channel !== undefined ? t.data.channel : t.ch_idx);
    var here = sameRoom(room);
    if (here && document.hasFocus() && typeof window.markRoomRead === 'function') window.markRoomRead(t.msg_idx);
    if (t.user_idx !== undefined && (t.sender === undefined || t.sender === null) && t.type === 'normal') {
      t.sender = t.user_idx;
      t.channel = Number(roomIdx());
      t.type = 'text';
      t.is_bot = 1;
      if (t.msg_idx === undefined || t.msg_idx === null || t.msg_idx === '') t.msg_idx = nextBotId();
    }
    // eslint-disable-next-line eqeqeq
    var mine = t.sender == me().user_idx;
    if (!mine && here) removeBotTransients();
    var attach = t.type === 'attach' || (Array.isArray(t.images) && t.images.length > 0) || (Array.isArray(t.files) && t.files.length > 0);
    eventbus_callback(null, { body: { gubun: attach ? 'attach' : 'text', data: t }, inBurst: true });
  }

  function onDeleteMsg(p) {
    if (!p) return;
    markDeleted(p.msg_idx);
  }
  function markDeleted(msgIdx) {
    var li = $id('ch_msg_' + msgIdx);
    if (li) {
      var part = li.querySelector('.msg-setting-main');
      if (part) {
        li.querySelectorAll('.msg-setting-main').forEach(function (el, i) { if (i > 0) el.remove(); });
        part.innerHTML = deletedMarker();
      }
    }
    window.msg_list.forEach(function (m) {
      if (str(m.msg_idx) === str(msgIdx)) { m.type = 'deleted'; m.msg = ''; }
    });
  }

  function onBotTyping(p) {
    if (!p || !sameRoom(p.channel) || $id('bot_stream_active')) return;
    var old = $id('botTypingIndicator'); if (old) old.remove();
    var box = timeline(); if (!box) return;
    box.insertAdjacentHTML('beforeend', '<li id="botTypingIndicator" class="bot-typing-indicator"><span class="bot-typing-name">' +
      U.escapeHtml(p.botName || p.name || 'AI Bot') + '</span><span class="dots"><i></i><i></i><i></i></span></li>');
    U.chatScroll();
    clearTimeout(state.typingTimer);
    state.typingTimer = setTimeout(function () { var t = $id('botTypingIndicator'); if (t) t.remove(); }, TYPING_MS);
  }

  function onBotStream(p) {
    if (!p || !sameRoom(p.channel)) return;
    var t = $id('botTypingIndicator'); if (t) t.remove();
    clearTimeout(state.typingTimer); state.typingTimer = null;
    var box = timeline(); if (!box) return;
    var s = $id('bot_stream_active');
    if (!s) {
      box.insertAdjacentHTML('beforeend', '<li id="bot_stream_active" class="sent bot-message"><div class="media">' +
        '<div class="profile bot-avatar" style="background:linear-gradient(135deg,#6366f1,#8b5cf6);border-radius:50%;color:#fff">🤖</div>' +
        '<div class="media-body"><div class="contact-name">' + nameHeading(p.name || 'AI Bot', '') + '<span class="bot-name-tag">BOT</span></div>' +
        '<div class="msgtimeWrap"><ul class="msg-box"><li class="msg-setting-main"><div class="bot-stream-content"></div></li></ul></div></div></div></li>');
      s = $id('bot_stream_active');
    }
    s.querySelector('.bot-stream-content').textContent = str(p.msg);
    U.chatScroll();
  }

  // ---- link previews ----------------------------------------------------------------------------
  var previewCache = {};
  var previewPending = {};  // one request per URL, shared by every box that shows it
  function loadAllLinkPreviews(root) {
    (root && root.querySelectorAll ? root : document).querySelectorAll('.link-preview-container:not(.loaded)').forEach(function (box) {
      box.classList.add('loaded');
      var url = box.getAttribute('data-url'), idx = box.getAttribute('data-idx');
      if (url && idx) loadLinkPreview(idx, url);
    });
  }
  function loadLinkPreview(idx, url) {
    if (previewCache[url]) { drawPreview(idx, previewCache[url]); return Promise.resolve(); }
    if (!hasHost()) return Promise.resolve();
    if (!previewPending[url]) {
      previewPending[url] = window.HostAPI.httpGet(base() + '/brim/chat/url/meta?url=' + encodeURIComponent(url)).then(function (res) {
        var d = res && res.data;
        if (ok2xx(res) && d && d.result === 'success' && d.data) previewCache[url] = d.data;
        return previewCache[url] || null;
      }).catch(function (e) { console.warn('link preview error:', errText(e)); return null; });
    }
    return previewPending[url].then(function (data) { if (data) drawPreview(idx, data); });
  }
  function drawPreview(idx, data) {
    var box = $id('link-preview-' + idx);
    if (!box || !data || !data.title) return;
    var href = U.safeHttpUrl(data.url);
    var img = U.safeHttpUrl(data.image), fav = U.safeHttpUrl(data.favicon);
    var host = '';
    try { host = new URL(href).hostname; } catch (e) { host = ''; }
    var site = data.site_name || host;
    box.innerHTML = '<a class="link-preview-card"' + (href ? ' href="' + U.escapeHtml(href) + '"' : '') + ' target="_blank" rel="noopener noreferrer">' +
      (img ? '<div class="lp-image"><img src="' + U.escapeHtml(img) + '" alt=""></div>' : '') +
      (data.site_name || data.favicon ? '<div class="lp-site">' + (fav ? '<img class="lp-favicon" src="' + U.escapeHtml(fav) + '" alt="">' : '') + '<span>' + U.escapeHtml(site) + '</span></div>' : '') +
      '<div class="lp-title">' + U.escapeHtml(data.title) + '</div>' +
      (data.description ? '<div class="lp-desc">' + U.escapeHtml(data.description) + '</div>' : '') + '</a>';
  }

  // Picture fallbacks: the full picture once, then the placeholder (never a loop).
  document.addEventListener('error', function (e) {
    var img = e.target;
    if (!img || img.tagName !== 'IMG') return;
    if (img.classList.contains('bt-media-img')) {
      var full = img.getAttribute('data-full');
      if (full && !img.dataset.triedFull) { img.dataset.triedFull = '1'; img.src = full; return; }
      if (!img.dataset.placeholder) { img.dataset.placeholder = '1'; img.src = './img/renewal/perror.svg'; img.style.width = '60px'; }
    } else if (img.closest('.lp-image')) {
      img.closest('.lp-image').style.display = 'none';
    } else if (img.classList.contains('lp-favicon')) {
      img.style.display = 'none';
    }
  }, true);

  // ---- sending ---------------------------------------------------------------------------------------
  var mentionState = { active: false, startPos: -1, selectedIndex: 0, mentions: [] };

  function memberList() { return Array.isArray(window.ch_user_list) ? window.ch_user_list : []; }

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

  function addLiveChatting() {
    if (state.sending) return Promise.resolve();
    var ta = textArea();
    if (!ta) return Promise.resolve();
    ta.focus();
    var text = ta.value;
    if (text === '') return Promise.resolve();
    state.sending = true;
    var u = me();
    var body = {
      channel: Number(roomIdx()), sender: u.user_idx, img: '', name: u.user_nm, user_rank: u.user_rank,
      ch_nm: (window.ch_info && window.ch_info.ch_nm) || '', user_position: u.user_position, reg_date: U.getTodayString(),
      logo: u.user_img, type: 'text', msg: text, mentions: extractMentions(text)
    };
    return window.HostAPI.httpPost(base() + '/brim/chat/msg/insert', body).then(function (res) {
      if (!succeeded(res) || !res.data.data) throw new Error('메시지 저장 실패 (' + (res && res.status) + ')');
      var stored = res.data.data;
      ta.value = '';
      mentionState.mentions = [];
      return window.HostAPI.invoke('brimtalk_send_msg', { chIdx: Number(roomIdx()), payload: stored }).catch(function (e) {
        console.error('send_msg 실패:', errText(e));
        // Stored but not relayed: draw it here from the insert answer.
        var copy = JSON.parse(JSON.stringify(stored));
        if (copy.channel === undefined) copy.channel = roomIdx();
        eventbus_callback(null, { body: { gubun: 'text', data: copy } });
      });
    }).catch(function (e) {
      console.error(TAG + ' 메시지 전송 실패:', errText(e));
    }).then(function () { state.sending = false; });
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
        ? U.escapeHtml(name.slice(0, at)) + '<b class="mention-hl">' + U.escapeHtml(name.slice(at, at + query.length)) + '</b>' + U.escapeHtml(name.slice(at + query.length))
        : U.escapeHtml(name);
      var color = U.paletteColor(u.user_idx !== undefined && u.user_idx !== null ? u.user_idx : i);
      var letter = '<span class="mention-avatar" style="background:' + color + '">' + U.escapeHtml(U.initialOf(name)) + '</span>';
      var logo = U.safeHttpUrl(u.logo);
      var avatar = Number(u.is_bot) === 1 ? '<span class="mention-avatar mention-avatar--bot">🤖</span>'
        : logo ? '<span class="mention-avatar" style="background:' + color + '"><img class="mention-logo" src="' + U.escapeHtml(logo) + '" alt=""></span>' : letter;
      var rank = [u.user_rank, u.user_position].filter(function (x) { return str(x) !== ''; }).join('/');
      return '<div class="mention-item' + (i === mentionState.selectedIndex ? ' active' : '') + '" data-user-idx="' + U.escapeHtml(u.user_idx) +
        '" data-user-nm="' + U.escapeHtml(name) + '">' + avatar + '<span class="mention-name">' + shown + '</span>' +
        (rank ? '<span class="mention-rank">' + U.escapeHtml(rank) + '</span>' : '') + '</div>';
    }).join('');
    var ta = textArea();
    var w = Math.max(260, Math.min(ta ? ta.offsetWidth : 260, 360));
    dd.style.width = w + 'px';
    dd.style.display = 'block';
  }
  function onMentionInput() {
    var ta = textArea();
    var before = ta.value.slice(0, ta.selectionStart);
    var at = before.lastIndexOf('@');
    if (at < 0 || (at > 0 && !/\s/.test(before.charAt(at - 1)))) { closeMentionDropdown(); return; }
    var query = before.slice(at + 1).toLowerCase();
    if (/\s/.test(query)) { closeMentionDropdown(); return; }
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
    document.addEventListener('click', function (e) {
      if (!mentionState.active) return;
      if (e.target.closest && (e.target.closest('#mention-dropdown') || e.target === ta)) return;
      closeMentionDropdown();
    });
  }

  function initInputBar() {
    var ta = textArea();
    if (!ta || ta.dataset.bar) return;
    ta.dataset.bar = '1';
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

  // ---- long-press menu and deletion ---------------------------------------------------------------
  var press = { timer: null, target: null, msgIdx: null, justOpened: false };
  function bubbleIdx(li) {
    var id = li && li.id ? li.id : '';
    return id.indexOf('ch_msg_') === 0 ? id.slice('ch_msg_'.length) : null;
  }
  function closeMenu() { var m = $id('long-press-menu'); if (m) m.style.display = 'none'; press.target = null; }
  function openMenu(li, x, y) {
    if (li.querySelector('.deleted-message')) return;
    var m = $id('long-press-menu');
    if (!m) return;
    press.target = li; press.msgIdx = bubbleIdx(li); press.justOpened = true;
    var del = m.querySelector('[data-action="delete"]');
    if (del) del.style.display = li.classList.contains('replies') ? '' : 'none';
    m.style.display = 'block';
    var w = m.offsetWidth, h = m.offsetHeight;
    var left = x + 10, top = y + 10;
    if (left + w > window.innerWidth) left = x - 10 - w;
    if (top + h > window.innerHeight) top = y - 10 - h;
    m.style.left = left + 'px'; m.style.top = top + 'px';
  }
  function heldMessage(idx) {
    // eslint-disable-next-line eqeqeq
    return window.msg_list.filter(function (m) { return m.msg_idx == idx; })[0] || null;
  }
  function menuAction(action) {
    var li = press.target, idx = press.msgIdx;
    closeMenu();
    if (!li) return Promise.resolve();
    var heading = li.querySelector('.collapsible-text');
    var text = heading ? heading.textContent : '';
    if (action === 'copy') {
      if (!heading) return Promise.resolve();
      var w = navigator.clipboard && navigator.clipboard.writeText ? navigator.clipboard.writeText(text) : Promise.resolve();
      return Promise.resolve(w).then(function () { return alertText('메시지가 복사되었습니다.', 'success'); }, function () {});
    }
    if (action === 'notice') {
      if (idx === null) return alertText('공지로 등록할 메시지를 찾지 못했습니다.', 'warning');
      var held = heldMessage(idx);
      if (!text && held) text = str(held.msg);
      if (!text) return alertText('공지로 등록할 텍스트가 없는 메시지입니다.', 'warning');
      if (window.ChatNotice && typeof window.ChatNotice.registerNotice === 'function') {
        return window.ChatNotice.registerNotice(idx, text, held ? held.name || '' : '', held ? held.reg_date || '' : '');
      }
      return Promise.resolve();
    }
    if (action === 'delete') return deleteMessage(idx, roomIdx(), li);
    return Promise.resolve();
  }
  function deleteMessage(msgIdx, chIdx) {
    return confirmText('메시지를 삭제하시겠습니까?').then(function (yes) {
      if (!yes) return null;
      var token = null;
      try { token = window.localStorage.getItem('atoken'); } catch (e) { token = null; }
      var headers = token ? { Authorization: 'Bearer ' + token } : undefined;
      return window.HostAPI.httpPost(base() + '/brim/chat/msg/delete', { msg_idx: str(msgIdx), ch_idx: str(chIdx), user_idx: me().user_idx }, headers)
        .then(function (res) {
          if (!succeeded(res)) return null;
          markDeleted(msgIdx);
          return window.HostAPI.invoke('brimtalk_delete_msg', { chIdx: Number(chIdx), msgIdx: Number(msgIdx) })
            .catch(function (e) { console.error('delete broadcast 실패:', errText(e)); });
        }, function (e) {
          console.error('삭제 실패:', errText(e));
          return alertText('메시지 삭제에 실패했습니다.', 'error');
        });
    });
  }
  function initLongPress() {
    var box = timeline();
    if (!box || box.dataset.press) return;
    box.dataset.press = '1';
    box.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      var li = e.target.closest('li.replies, li.sent');
      if (!li || !box.contains(li)) return;
      clearTimeout(press.timer);
      var x = e.clientX, y = e.clientY;
      press.timer = setTimeout(function () { openMenu(li, x, y); }, 500);
    });
    ['mouseup', 'mouseleave'].forEach(function (ev) { box.addEventListener(ev, function () { clearTimeout(press.timer); }, true); });
    box.addEventListener('mouseout', function (e) {
      var li = e.target.closest && e.target.closest('li.replies, li.sent');
      if (li && !li.contains(e.relatedTarget)) clearTimeout(press.timer);
    });
    var m = $id('long-press-menu');
    if (m) m.addEventListener('click', function (e) {
      var it = e.target.closest('[data-action]');
      if (it) menuAction(it.getAttribute('data-action'));
    });
    document.addEventListener('click', function (e) {
      if (press.justOpened) { press.justOpened = false; return; }
      if (m && m.style.display !== 'none' && !m.contains(e.target)) closeMenu();
    });
  }

  window.ChatMessage = {
    PAGE_SIZE: PAGE, _syncDbAdapter: adapter, _state: state, _load: load, _mentionState: mentionState,
    createMessageItems: createMessageItems, viewMsgList: viewMsgList, renderLocalFirst: renderLocalFirst,
    getMsgDataSync: getMsgDataSync, loadPreviousMessages: loadPreviousMessages, refreshFromLocal: refreshFromLocal,
    scheduleRefresh: scheduleRefresh, eventbus_callback: eventbus_callback, drawLive: drawLive, onReceiveMsg: onReceiveMsg,
    onDeleteMsg: onDeleteMsg, onBotTyping: onBotTyping, onBotStream: onBotStream, fixFileSrc: fixFileSrc,
    loadAllLinkPreviews: loadAllLinkPreviews, loadLinkPreview: loadLinkPreview,
    addLiveChatting: addLiveChatting, initMentionSystem: initMentionSystem, initInputBar: initInputBar,
    insertMention: insertMention, closeMentionDropdown: closeMentionDropdown, extractMentions: extractMentions,
    selectMentionItem: selectMentionItem, initLongPress: initLongPress, openLongPressMenu: openMenu,
    longPressAction: menuAction, deleteMessage: deleteMessage
  };
  window.addLiveChatting = addLiveChatting;
  window.selectMentionItem = selectMentionItem;
})();
