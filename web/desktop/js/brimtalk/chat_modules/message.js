// ChatMessage: the room window's timeline (local-first history, older pages, live
// messages, deletions, bot typing and streaming, refresh from the cache).
// The bubbles' markup is ChatBubbles (bubbles.js); the cache is reached through ChatCache
// (cache.js), a failed load is said by ChatLoadError (load_error.js) and link cards are
// ChatLinkPreview's (link_preview.js), all loaded before this file. Sending and mentions
// (composer.js) and the long-press menu (menu.js) load after it and add their members to
// ChatMessage.
//
// The room's state is `BtRoom` (state.js): the messages, their media and the older-page
// cursor this module holds there, and the room and members it reads.
(function () {
  'use strict';

  var BtRoom = window.BtRoom;
  var U = window.ChatUtils, B = window.ChatBubbles;
  var createMessageItems = B.createMessageItems, listHtml = B.listHtml, separator = B.separator, dayOf = B.dayOf;
  var joinsGroup = B.joinsGroup, joinDrawnGroup = B.joinDrawnGroup, nameHeading = B.nameHeading, deletedMarker = B.deletedMarker;
  var videoFallback = B.videoFallback, nextFrame = U.nextFrame;
  var TAG = '[chat]';
  var PAGE = 20;
  var REFRESH_MS = 300;
  var TYPING_MS = 15000;
  var BOTTOM_PX = 80;

  // `trimmed`: the messages the timeline let go of at its start (oldest first, just before
  // BtRoom.messages[0]); they come back from here a page at a time and are part of what it holds.
  // `released`: how many messages before those went out of the window altogether (they are
  // read back from the cache), and `releasedRange` their first and last msg_idx; scrolling back
  // over them holds them again and lowers the count.
  // `gen` counts the whole lists drawn (the cache's first page, the server's page): a load that
  // started before one of them answers for a list no longer shown.
  // `asked`: the server loads asked for; `shown`: the latest of them whose answer was taken.
  var state = { localFirstRendered: false, refreshTimer: null, typingTimer: null, sending: false, trimmed: [], released: 0,
    releasedRange: null, gen: 0, asked: 0, shown: 0 };

  var P = window.BtPage, str = P.str, errText = P.errText, $id = P.$id, ok = P.ok, inform = P.inform;
  var adapter = window.ChatCache.adapter, cache = window.ChatCache.available;
  var loadAllLinkPreviews = window.ChatLinkPreview.loadAll, loadLinkPreview = window.ChatLinkPreview.load;
  function roomIdx() { return str(BtRoom.idx); }
  var me = P.me;
  var tenantServer = window.BtPage.tenantServer;
  var timeline = BtRoom.timeline, isHere = BtRoom.isHere;
  var fixFileSrc = BtRoom.fixFileSrc, mergeMedia = BtRoom.mergeMedia, appendMedia = BtRoom.appendMedia;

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

  // The whole list is replaced: nothing is trimmed or released any more, and what was still
  // loading for the list before is not drawn.
  function forgetHeld() {
    state.gen++;
    state.trimmed = [];
    state.released = 0;
    state.releasedRange = null;
  }

  // A focused window has read what it draws: the mark follows the drawing, with the newest
  // message drawn (the cache may not have been written yet).
  function markDrawnRead() {
    if (!document.hasFocus() || typeof window.markRoomRead !== 'function') return;
    var last = null;
    BtRoom.messages.forEach(function (m) {
      var k = Number(m.msg_idx);
      if (isFinite(k) && (last === null || k > last)) last = k;
    });
    window.markRoomRead(last === null ? undefined : last);
  }

  // A redraw of the history is no news: the log says it is busy from the start of each load
  // that redraws it until a moment after the load has drawn (the engine hands a reader the busy
  // state only after the task that set it), and a reader hears only messages that arrive.
  var busyLoads = 0, busyTimer = null;
  function quietly(load) {
    return function () {
      var log = $id('chating');
      if (!log) return load.apply(null, arguments);
      busyLoads++;
      clearTimeout(busyTimer);
      log.setAttribute('aria-busy', 'true');
      var done = function () {
        if (--busyLoads > 0) return;
        busyTimer = setTimeout(function () { if (!busyLoads) log.removeAttribute('aria-busy'); }, 400);
      };
      var answer;
      try { answer = load.apply(null, arguments); } catch (e) { done(); throw e; }
      Promise.resolve(answer).then(done, done);
      return answer;
    };
  }

  function viewMsgList() {
    var box = timeline();
    if (!box) return;
    if (!BtRoom.messages.length) {
      box.innerHTML = '<li class="chat-empty-placeholder" style="height:60vh;display:flex;flex-direction:column;align-items:center;justify-content:center">' +
        '<div>💬</div><div>아직 메시지가 없습니다</div><div style="font-size:12px">첫 메시지를 보내보세요</div></li>';
      restorePlaceholders();
      return;
    }
    dropQueued();
    box.innerHTML = listHtml(BtRoom.messages);
    restorePlaceholders();
    postDraw(true);
  }

  // ---- loads ------------------------------------------------------------------------------------
  function renderLocalFirst(ch) {
    var db = cache();
    if (!db) return Promise.resolve(false);
    // The server's page may be drawn before the cache answers (a reconnect loads it too): it stays.
    var gen = state.gen;
    return db.getRecentMessages(ch, PAGE).then(function (rows) {
      if (!rows || !rows.length || gen !== state.gen) return false;
      return db.getFilesForMessages(rows.map(function (r) { return r.msg_idx; })).then(function (files) {
        if (gen !== state.gen) return false;
        var recs = rows.map(window.SyncCore.localMessageToRender).filter(Boolean);
        if (!recs.length) return false;
        recs.forEach(function (r) { if (typeof r.logo === 'string') r.logo = window.resolveFileUrl(r.logo); });
        BtRoom.messages = recs;
        forgetHeld();
        var parts = window.SyncCore.partitionLocalFiles(files || []);
        BtRoom.images = fixFileSrc(parts.images); BtRoom.videos = fixFileSrc(parts.video);
        BtRoom.audios = fixFileSrc(parts.audio); BtRoom.files = fixFileSrc(parts.files);
        BtRoom.minMsgIdx = recs[0].msg_idx;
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

  // A server load that fails is said by ChatLoadError (load_error.js), whose "다시 시도"
  // repeats it.
  var LE = window.ChatLoadError, load = LE.state;
  function getMsgDataSync(p) {
    p = p || {};
    load.params = p;
    // Loads overlap (the window's start, each reconnect): an answer older than one taken already
    // is dropped, its failure too.
    var asked = ++state.asked;
    var q = 'user_idx=' + encodeURIComponent(str(p.user_idx)) + '&ch_idx=' + encodeURIComponent(str(p.ch_idx)) +
      '&agen_cd=' + encodeURIComponent(str(p.agen_cd));
    return window.HostAPI.httpGet(tenantServer() + '/brim/chat/msg/list?' + q).then(function (res) {
      if (asked < state.shown) return;
      if (res && (res.status === 403 || res.status === 404)) {
        return inform('', '삭제되었거나 존재하지 않는 채팅방입니다.', 'warning').then(function () {
          window.location.href = './i_channel.html';
        });
      }
      var d = res && res.data;
      if (!ok(res) || !d || typeof d !== 'object' || !Array.isArray(d.messages)) throw new Error('메시지 목록 없음 (' + (res && res.status) + ')');
      state.shown = asked;
      LE.hide();
      var media = [].concat(d.images || [], d.video || [], d.audio || [], d.files || []);
      writeBack(d.messages, media, TAG + ' msg/list 로컬 upsert 실패:');
      var keep = !d.messages.length && state.localFirstRendered && BtRoom.messages.length > 0;
      if (keep) {
        console.log(TAG + ' REST msg/list 빈 응답 — 로컬 렌더 유지(교체 생략)');
      } else {
        BtRoom.messages = d.messages.slice();
        forgetHeld();
        BtRoom.images = fixFileSrc((d.images || []).slice()); BtRoom.videos = fixFileSrc((d.video || []).slice());
        BtRoom.audios = fixFileSrc((d.audio || []).slice()); BtRoom.files = fixFileSrc((d.files || []).slice());
      }
      BtRoom.members = Array.isArray(d.users) ? d.users : [];
      BtRoom.messages.forEach(function (m) { if (typeof m.logo === 'string') m.logo = window.resolveFileUrl(m.logo); });
      BtRoom.members.forEach(function (u) { if (typeof u.logo === 'string') u.logo = window.resolveFileUrl(u.logo); });
      if (BtRoom.messages.length) BtRoom.minMsgIdx = BtRoom.messages[0].msg_idx;
      if (window.ChatChannelUsers && typeof window.ChatChannelUsers.getUserList === 'function') {
        try { window.ChatChannelUsers.getUserList(); } catch (e) { /* the member module logs its own */ }
      }
      if (!keep) { viewMsgList(); markDrawnRead(); }
      BtRoom.info = d.chInfo && typeof d.chInfo === 'object' ? d.chInfo : {};
      if (typeof window.applyRoomHeader === 'function') window.applyRoomHeader();
      ['ChatChannelUsers', 'ChatFileUpload', 'ChatNotice'].forEach(function (g) {
        var m = window[g];
        if (m && typeof m.afterRoomLoad === 'function') { try { m.afterRoomLoad(); } catch (e) { /* logged there */ } }
      });
    }).catch(function (e) {
      if (asked < state.shown) return;
      console.error('getMsgDataSync error', errText(e));
      LE.show();
    });
  }

  LE.onRetry(getMsgDataSync);

  // What an older page may draw: what the window does not hold yet, older than its first message.
  function olderOnly(recs) {
    var held = {};
    heldMessages().forEach(function (m) { held[str(m.msg_idx)] = true; });
    var first = BtRoom.messages.length ? Number(BtRoom.messages[0].msg_idx) : NaN;
    return recs.filter(function (m) {
      var k = Number(m.msg_idx);
      return !held[str(m.msg_idx)] && !$id('ch_msg_' + m.msg_idx) && !(isFinite(first) && isFinite(k) && k >= first);
    });
  }

  function prepend(recs) {
    recs = olderOnly(recs);
    if (!recs.length) return;
    var box = timeline();
    var region = document.querySelector('.contact-chat');
    var h0 = region ? region.scrollHeight : 0;
    var top0 = region ? region.scrollTop : 0;
    BtRoom.minMsgIdx = recs[0].msg_idx;
    holdReleased(recs);
    var oldFirst = BtRoom.messages[0], newLast = recs[recs.length - 1];
    var firstBubble = null;
    if (box && oldFirst && dayOf(newLast) === dayOf(oldFirst)) {
      var first = box.querySelector(':scope > .line');
      if (first) first.remove();
      firstBubble = joinsGroup(newLast, oldFirst) ? $id('ch_msg_' + oldFirst.msg_idx) : null;
    }
    BtRoom.messages = recs.concat(BtRoom.messages);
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

  // Released messages that come back are held again: the count of those still out goes down.
  function holdReleased(recs) {
    var range = state.releasedRange;
    if (!range) return;
    var back = recs.filter(function (m) { var k = Number(m.msg_idx); return k >= range.first && k <= range.last; }).length;
    state.released = Math.max(0, state.released - back);
    if (!state.released) state.releasedRange = null;
  }
  function release(list) {
    var ids = list.map(function (m) { return Number(m.msg_idx); }).filter(isFinite);
    if (!ids.length) return;
    var range = state.releasedRange || { first: Infinity, last: -Infinity };
    state.releasedRange = { first: Math.min.apply(null, [range.first].concat(ids)), last: Math.max.apply(null, [range.last].concat(ids)) };
  }

  function firstIdx() { return BtRoom.messages.length ? str(BtRoom.messages[0].msg_idx) : ''; }
  function loadPreviousMessages() {
    if (BtRoom.loadingPrev) return Promise.resolve();
    BtRoom.loadingPrev = true;
    var spin = $id('prev-loading');
    if (spin) spin.style.display = '';
    var db = cache();
    var ch = roomIdx();
    // A whole list drawn meanwhile that starts elsewhere: this page was the one before the
    // list it replaced, and is not drawn.
    var gen = state.gen, from = firstIdx();
    var stale = function () { return gen !== state.gen && firstIdx() !== from; };
    if (state.trimmed.length) {
      prepend(state.trimmed.splice(Math.max(0, state.trimmed.length - PAGE)));
      BtRoom.loadingPrev = false;
      if (spin) spin.style.display = 'none';
      return Promise.resolve();
    }
    var local = db ? Promise.all([db.getMessagesBefore(ch, BtRoom.minMsgIdx, PAGE), db.getBackfillDone(ch)]) : Promise.resolve([[], false]);
    // The cache's rows: drawn with their files.
    var drawLocal = function (recs) {
      return db.getFilesForMessages(recs.map(function (r) { return r.msg_idx; })).then(function (files) {
        if (stale()) return;
        mergeMedia(files);
        prepend(recs);
      });
    };
    var localRecs = [];
    return local.then(function (got) {
      if (stale()) return null;
      var rows = got[0] || [], flag = !!got[1];
      localRecs = db ? rows.map(window.SyncCore.localMessageToRender).filter(Boolean) : [];
      if (db && (flag || rows.length >= PAGE)) {
        var recs = localRecs;
        if (!recs.length) {
          BtRoom.hasMore = false;
          console.log('더 이상 불러올 메시지가 없습니다. (로컬 백필 완료)');
          return null;
        }
        return drawLocal(recs);
      }
      var q = 'ch_idx=' + encodeURIComponent(ch) + '&last_msg_idx=' + encodeURIComponent(str(BtRoom.minMsgIdx)) + '&limit=' + PAGE;
      return window.HostAPI.httpGet(tenantServer() + '/brim/chat/msg/list/prev?' + q).then(function (res) {
        var d = res && res.data;
        if (!ok(res) || !d || typeof d !== 'object' || !Array.isArray(d.messages)) throw new Error('이전 메시지 응답 없음 (' + (res && res.status) + ')');
        if (db) {
          if (d.messages.length) writeBack(d.messages, d.files || [], TAG + ' prev 로컬 upsert 실패:');
          else db.setBackfillDone(ch).catch(function (e) { console.warn(TAG + ' 백필 완료 마킹 실패:', errText(e)); });
        }
        if (stale()) return;
        if (d.messages.length) {
          mergeMedia(d.files || []);
          prepend(d.messages.slice());
        } else {
          BtRoom.hasMore = false;
          console.log('더 이상 불러올 메시지가 없습니다.');
        }
      }, function (e) {
        // The server cannot be asked (offline): the older messages the cache holds, even fewer
        // than a page, are drawn; the next page asks the server again.
        if (stale()) return null;
        if (!localRecs.length) throw e;
        console.warn(TAG + ' 이전 메시지 서버 요청 실패, 캐시로 표시:', errText(e));
        return drawLocal(localRecs);
      });
    }).catch(function (e) {
      console.warn(TAG + ' 이전 메시지 로드 실패:', errText(e));
    }).then(function () {
      BtRoom.loadingPrev = false;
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
    return db.getRecentMessages(ch, Math.max(100, BtRoom.messages.length + 50)).then(function (rows) {
      if (!rows || !rows.length) return false;
      return db.getFilesForMessages(rows.map(function (r) { return r.msg_idx; })).then(function (files) {
        mergeMedia(files);
        var recs = rows.map(window.SyncCore.localMessageToRender).filter(Boolean);
        var numeric = BtRoom.messages.filter(function (m) { return isFinite(Number(m.msg_idx)); });
        var own = BtRoom.messages.filter(function (m) { return !isFinite(Number(m.msg_idx)); });
        var merged = window.SyncCore.mergeMessageLists(numeric, recs);
        if (!merged.changed || !merged.list.length) return false;
        BtRoom.messages = merged.list.concat(own);
        BtRoom.minMsgIdx = BtRoom.messages[0].msg_idx;
        var first = Number(BtRoom.minMsgIdx);
        if (isFinite(first)) state.trimmed = state.trimmed.filter(function (m) { return Number(m.msg_idx) < first; });
        var regions = scrollRegions();
        var atBottom = atEnd();
        var kept = regions.map(function (el) { return el.scrollTop; });
        viewMsgList();
        if (!atBottom) regions.forEach(function (el, i) { el.scrollTop = kept[i]; });
        markDrawnRead();
        return true;
      });
    }).catch(function (e) {
      console.warn(TAG + ' 로컬 재렌더 실패:', errText(e));
      return false;
    });
  }
  function scheduleRefresh() {
    clearTimeout(state.refreshTimer);
    state.refreshTimer = setTimeout(quietly(refreshFromLocal), REFRESH_MS);
  }

  // ---- live --------------------------------------------------------------------------------------
  var NOTICE_TYPES = { notice: 1, notice_update: 1, notice_repin: 1, notice_delete: 1 };

  // Holds a live record in BtRoom.messages in msg_idx order (page-made ids at the end).
  function hold(n) {
    var list = BtRoom.messages;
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
    // The composer's sends wait for their echo here.
    if (typeof window.ChatMessage.onTimelineMessage === 'function') window.ChatMessage.onTimelineMessage(n);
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
  // A whole redraw draws BtRoom.messages, which holds every queued message already.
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
      var at = BtRoom.messages.lastIndexOf(n);
      var last = at > 0 ? BtRoom.messages[at - 1] : null;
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
  // While the view is at the end, the timeline draws the newest MAX_HELD messages: each layout
  // walks every bubble it holds (5,000 made each live frame cost 7 ms more). The older ones
  // stay held (state.trimmed) and come back a page at a time when the view reaches the top;
  // whether the room has more before them (BtRoom.hasMore) is not changed. At most MAX_TRIMMED
  // stay held so: older ones are let go of (the room then has more before what is held again).
  var MAX_HELD = 500;
  var MAX_TRIMMED = 1000;
  var trimPending = false;
  // In the task after the next frame, once the view has scrolled to its end.
  function trimSoon() {
    if (trimPending) return;
    trimPending = true;
    nextFrame(function () { setTimeout(trimHeld, 0); });
  }
  function trimHeld() {
    trimPending = false;
    var list = BtRoom.messages, box = timeline();
    // An older page on its way is drawn above the first message: the start stays while it loads.
    if (!box || list.length <= MAX_HELD || live.queue.length || live.head || BtRoom.loadingPrev || !atEnd()) return;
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
    for (var i = 0; i < list.length - MAX_HELD; i++) state.trimmed.push(list[i]);
    var over = state.trimmed.length - MAX_TRIMMED;
    if (over > 0) {
      release(state.trimmed.splice(0, over));
      state.released += over;
      BtRoom.hasMore = true;
    }
    BtRoom.messages = list.slice(list.length - MAX_HELD);
    BtRoom.minMsgIdx = keep.msg_idx;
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
    var here = isHere(room);
    if (here && document.hasFocus() && typeof window.markRoomRead === 'function') window.markRoomRead(t.msg_idx);
    if (t.user_idx !== undefined && (t.sender === undefined || t.sender === null) && t.type === 'normal') {
      t.sender = t.user_idx;
      t.channel = Number(roomIdx());
      t.type = 'text';
      t.is_bot = 1;
      if (t.msg_idx === undefined || t.msg_idx === null || t.msg_idx === '') t.msg_idx = nextBotId();
    }
    var mine = BtRoom.isMine(t);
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
    state.trimmed.concat(BtRoom.messages).forEach(function (m) {
      if (str(m.msg_idx) === str(msgIdx)) { m.type = 'deleted'; m.msg = ''; }
    });
  }

  function onBotTyping(p) {
    if (!p || !isHere(p.channel) || $id('bot_stream_active')) return;
    var old = $id('botTypingIndicator'); if (old) old.remove();
    var box = timeline(); if (!box) return;
    box.insertAdjacentHTML('beforeend', '<li id="botTypingIndicator" class="bot-typing-indicator"><span class="bot-typing-name">' +
      P.escapeHtml(p.botName || p.name || 'AI Bot') + '</span><span class="dots"><i></i><i></i><i></i></span></li>');
    U.chatScroll();
    clearTimeout(state.typingTimer);
    state.typingTimer = setTimeout(function () { var t = $id('botTypingIndicator'); if (t) t.remove(); }, TYPING_MS);
  }

  function onBotStream(p) {
    if (!p || !isHere(p.channel)) return;
    var t = $id('botTypingIndicator'); if (t) t.remove();
    clearTimeout(state.typingTimer); state.typingTimer = null;
    var box = timeline(); if (!box) return;
    var s = $id('bot_stream_active');
    if (!s) {
      box.insertAdjacentHTML('beforeend', '<li id="bot_stream_active" class="sent bot-message"><div class="media">' +
        '<div class="profile bot-avatar">🤖</div>' +
        '<div class="media-body"><div class="contact-name">' + nameHeading(p.name || 'AI Bot', '') + '<span class="bot-name-tag">BOT</span></div>' +
        '<div class="msgtimeWrap"><ul class="msg-box"><li class="msg-setting-main"><div class="bot-stream-content"></div></li></ul></div></div></div></li>');
      s = $id('bot_stream_active');
    }
    s.querySelector('.bot-stream-content').textContent = str(p.msg);
    U.chatScroll();
  }

  // Picture fallbacks: the full picture once, then the placeholder (never a loop). A video
  // that cannot be loaded gives way to the grey placeholder box with its name.
  document.addEventListener('error', function (e) {
    var img = e.target;
    if (img && img.tagName === 'VIDEO' && img.classList.contains('bt-media-video')) {
      if (!img.dataset.failed) { img.dataset.failed = '1'; img.style.display = 'none'; img.insertAdjacentHTML('afterend', videoFallback(img.getAttribute('data-name'))); }
      return;
    }
    if (!img || img.tagName !== 'IMG' || !img.classList.contains('bt-media-img')) return;
    var full = img.getAttribute('data-full');
    if (full && !img.dataset.triedFull) { img.dataset.triedFull = '1'; img.src = full; return; }
    if (!img.dataset.placeholder) { img.dataset.placeholder = '1'; img.src = './img/renewal/perror.svg'; img.style.width = '60px'; }
  }, true);

  // Every message the window holds, in order: those trimmed from the timeline's start, then BtRoom.messages.
  function heldMessages() { return state.trimmed.concat(Array.isArray(BtRoom.messages) ? BtRoom.messages : []); }
  // Whether scrolling to the top has anything to show: held messages above, or more in the room.
  function hasOlder() { return state.trimmed.length > 0 || !!BtRoom.hasMore; }

  // The timeline's members; composer.js and menu.js add theirs to the same object.
  window.ChatMessage = {
    PAGE_SIZE: PAGE, _syncDbAdapter: adapter, _state: state, _load: load,
    markDeleted: markDeleted,
    createMessageItems: createMessageItems, viewMsgList: viewMsgList, renderLocalFirst: quietly(renderLocalFirst),
    getMsgDataSync: quietly(getMsgDataSync), loadPreviousMessages: quietly(loadPreviousMessages), refreshFromLocal: quietly(refreshFromLocal),
    scheduleRefresh: scheduleRefresh, eventbus_callback: eventbus_callback, drawLive: drawLive, onReceiveMsg: onReceiveMsg,
    onDeleteMsg: onDeleteMsg, onBotTyping: onBotTyping, onBotStream: onBotStream, fixFileSrc: fixFileSrc,
    loadAllLinkPreviews: loadAllLinkPreviews, loadLinkPreview: loadLinkPreview, heldMessages: heldMessages, hasOlder: hasOlder,
    atEnd: atEnd
  };
})();
