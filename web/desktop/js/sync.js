// The local cache's page engine. Every window gets the owner guard `BrimtalkSyncOwner`,
// which keeps the cache to the signed-in user of the current tenant and wipes it when
// somebody else signs in. The window `main` also runs `BrimtalkSync`: it pulls every change
// after the stored revision cursor from the tenant's feed (one run at a time across all
// windows, marked in local storage), writes live socket messages, deletions and fresh room
// lists into the cache, and tells the other windows which rooms changed.
(function () {
  'use strict';

  // Outside the program (HostAPI's stub) the engine does nothing at all.
  if (window.HostAPI && !window.HostAPI.inShell()) return;
  if (!window.SyncCore || !window.HostAPI) {
    console.warn('[sync] SyncCore/HostAPI 미로드 — sync 엔진 비활성');
    return;
  }

  var Core = window.SyncCore;
  var API = window.HostAPI;
  var MARK_KEY = 'brimtalk_sync_running';
  var PAGE_SIZE = 500;
  var FOCUS_RERUN_MS = 20000;

  var P = window.BtPage, lsGet = P.lsGet, lsSet = P.lsSet, lsRemove = P.lsRemove, errText = P.errText, tenantServer = P.tenantServer,
    invoke = P.invoke, pad2 = P.pad2;
  function currentOwnerKey() {
    var tenant = P.tenantCode();
    var user = P.loginUser().user_idx;
    return Core.buildOwnerKey(tenant, user);
  }

  // ---- owner guard (every window) ------------------------------------------------------
  // The decision holds for the owner it was made for; once the signed-in user or tenant
  // changes, the next call decides again.
  var decision = null;
  var decidedFor = null;

  function ensure() {
    var current = currentOwnerKey();
    if (decision && decidedFor === current) return decision;
    decidedFor = current;
    var p = (async function () {
      var stored = await invoke('sync_state_get', { key: 'owner' });
      var action = Core.resolveOwnerAction(stored, current);
      if (action === 'adopt') {
        await invoke('sync_state_set', { key: 'owner', value: current });
      } else if (action === 'wipe') {
        console.warn('[sync] 로컬 캐시 owner 불일치(' + stored + ' → ' + current + ') — 전체 폐기');
        await invoke('sync_wipe');
        await invoke('sync_state_set', { key: 'owner', value: current });
      }
      return action;
    })();
    decision = p;
    var forget = function () { if (decision === p) decision = null; };
    p.then(function (action) { if (action === 'defer') forget(); }, forget);
    return p;
  }

  window.BrimtalkSyncOwner = { ensure: ensure };

  var label = 'main';
  try { label = API.getCurrentWindowLabel() || 'main'; } catch (e) { label = 'main'; }
  if (label !== 'main') return;

  // ---- engine (window main) ------------------------------------------------------------
  var running = false;
  var rerun = false;
  var failures = 0;
  var retryTimer = null;
  var lastSuccess = 0;
  var touched = new Set();
  // Set once the page starts to go away: its scripts may still run a while (answers of
  // commands already sent), but from then on it writes nothing and starts no run, so no
  // write of this session lands after the next page has wiped the cache for somebody else,
  // and no mark of a run nobody finishes holds up the next page.
  var leaving = false;
  var STOPPED = { stopped: true };


  function scheduleRetry(ms) {
    if (retryTimer) return;
    retryTimer = setTimeout(function () { retryTimer = null; runCatchUp(); }, ms);
  }

  function cancelRetry() {
    if (retryTimer) clearTimeout(retryTimer);
    retryTimer = null;
  }

  async function fetchFeed(since, limit) {
    var url = tenantServer() + '/brim/chat/sync?since_rev=' + String(since) + '&limit=' + String(limit);
    var res = await API.httpGet(url);
    if (!P.ok(res)) throw new Error('sync HTTP ' + (res ? res.status : undefined));
    var body = res.data;
    if (typeof body === 'string') {
      try { body = JSON.parse(body); } catch (e) { body = null; }
    }
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new Error('sync 응답 파싱 실패');
    return body;
  }

  async function upsert(command, rows) {
    if (!rows.length) return 0;
    return invoke(command, { rows: rows });
  }

  // Pages are written in order, and a page's cursor is stored only once its rows are, so an
  // interrupted run resumes after the last stored page. The host runs cache commands one
  // after another in the order they were sent, which lets the page keep both the feed and
  // the host busy: the next page is asked for as soon as a page is here, its rows are sent
  // at once, behind the rows of the page before, and its cursor goes out once they are
  // answered, behind the cursor before it. Rows written ahead of their cursor are harmless:
  // a run that fails leaves the cursor at a page whose rows were all answered, and the next
  // run writes the rest again. Once rows fail, no later cursor is sent; once anything fails,
  // the run asks for no page after the one on its way. At most AHEAD pages wait for their
  // cursor's answer.
  var AHEAD = 4;
  function noop() { /* seen when it is awaited */ }

  async function pullFrom(cursor, owner) {
    // A run ends before its next write when the page is going away or another user (or
    // tenant) signed in meanwhile: its pages belong to the previous owner.
    var check = function () { if (leaving || currentOwnerKey() !== owner) throw STOPPED; };
    var run = { check: check, over: false, failure: null, sent: Promise.resolve() };
    try {
      await pullPages(cursor, run);
    } finally {
      // A cursor not sent by now is not sent at all.
      run.over = true;
    }
    check();
    lsSet(MARK_KEY, String(Date.now()));
  }

  async function pullPages(cursor, run) {
    var waiting = [];
    var pending = fetchFeed(cursor, PAGE_SIZE);
    while (pending) {
      var page = await pending;
      pending = null;
      if (run.failure) throw run.failure.error;
      run.check();
      var next = Number(page.next_rev);
      if (!isFinite(next) || next < cursor) next = cursor;
      if (page.has_more === true && next > cursor) {
        pending = fetchFeed(next, PAGE_SIZE);
        pending.catch(noop);
      }
      var rows = (Array.isArray(page.messages) ? page.messages : []).map(Core.syncMessageToRow)
        .filter(function (r) { return r !== null; });
      var files = (Array.isArray(page.files) ? page.files : []).filter(function (f) { return f && Core.isValidId(f.idx); });
      var written = Promise.all([upsert('sync_upsert_messages', rows), upsert('sync_upsert_files', files)])
        .then(touch(rows));
      written.catch(noop);
      waiting.push(storeCursor(run, next, written));
      cursor = next;
      if (pending && waiting.length > AHEAD) await waiting.shift();
    }
    await Promise.all(waiting);
  }

  // The rooms of rows just written, for the run's announcement.
  function touch(rows) {
    return function () { rows.forEach(function (r) { touched.add(r.ch_idx); }); };
  }

  // Resolves once the page's cursor is answered. The cursor goes out once the page's rows are
  // answered and the cursor before it has gone out.
  function storeCursor(run, next, written) {
    var sending = Promise.all([run.sent, written]).then(function () {
      if (run.over) throw STOPPED;
      run.check();
      lsSet(MARK_KEY, String(Date.now()));
      // Wrapped, so that this step is over once the cursor is sent, not answered.
      return { answer: invoke('sync_state_set', { key: 'last_rev', value: String(next) }) };
    });
    run.sent = sending;
    var answered = sending.then(function (s) { return s.answer; });
    answered.catch(function (e) { if (!run.failure) run.failure = { error: e }; });
    return answered;
  }

  async function readCursor(owner) {
    var stored = await invoke('sync_state_get', { key: 'last_rev' });
    if (stored !== null && stored !== undefined && stored !== '' && isFinite(Number(stored))) return Number(stored);
    var first = await fetchFeed(0, 1);
    if (leaving || currentOwnerKey() !== owner) throw STOPPED;
    var cursor = Core.resolveBootstrap(first.server_max_rev, stored);
    await invoke('sync_state_set', { key: 'last_rev', value: String(cursor) });
    console.log('[sync] 부트스트랩: last_rev=' + cursor + ' 시드');
    return cursor;
  }

  function finish() {
    running = false;
    // A page going away has dropped its mark already; what the key holds now is another's.
    if (leaving) return;
    lsRemove(MARK_KEY);
    touched.forEach(function (ch) {
      Promise.resolve().then(function () { return API.emit('local-msg-updated', { ch_idx: Number(ch) }); })
        .catch(function (e) { console.warn('[sync] local-msg-updated emit 실패:', errText(e)); });
    });
    touched = new Set();
    if (rerun) {
      rerun = false;
      if (failures > 0) scheduleRetry(Core.backoffMs(failures - 1));
      else runCatchUp();
    }
  }

  async function runCatchUp() {
    if (leaving || !tenantServer() || !lsGet('atoken') || !lsGet('login_user')) return;
    var action;
    var owner = currentOwnerKey();
    try {
      action = await ensure();
    } catch (e) {
      console.warn('[sync] owner 가드 실패 — catch-up 보류:', errText(e));
      return;
    }
    if (action === 'defer' || leaving) return;
    if (running) { rerun = true; return; }
    var now = Date.now();
    var mark = lsGet(MARK_KEY);
    if (!Core.shouldRun(now, mark)) {
      var m = Number(mark);
      scheduleRetry(isFinite(m) ? Math.max(0, Core.SINGLE_FLIGHT_STALE_MS - (now - m)) + 500 : Core.SINGLE_FLIGHT_STALE_MS + 500);
      return;
    }
    running = true;
    lsSet(MARK_KEY, String(now));
    cancelRetry();
    touched = new Set();
    try {
      var cursor = await readCursor(owner);
      await pullFrom(cursor, owner);
      failures = 0;
      lastSuccess = Date.now();
    } catch (e) {
      if (e === STOPPED) {
        // The new owner's run (or the next page) starts from the stored cursor.
        finish();
        return;
      }
      var delay = Core.backoffMs(failures);
      failures += 1;
      console.warn('[sync] catch-up 실패 — ' + delay + 'ms 후 재시도:', errText(e));
      scheduleRetry(delay);
    }
    finish();
  }

  async function wipeAndResync() {
    await invoke('sync_wipe');
    decision = null;
    console.log('[sync] 캐시 폐기 완료 — 커서 재시드 catch-up 시작');
    return runCatchUp();
  }

  // ---- live writes -----------------------------------------------------------------------
  function live(work, warning) {
    if (leaving) return Promise.resolve();
    return ensure().then(function (action) {
      if (action === 'defer' || leaving) return;
      return work();
    }).catch(function (e) { console.warn(warning, errText(e)); });
  }

  function listen(event, handler) {
    Promise.resolve().then(function () { return API.listen(event, handler); })
      .catch(function (e) { console.warn('[sync] listen 등록 실패(' + event + '):', errText(e)); });
  }

  // The cached room list follows live messages too (last message and time, and so its order),
  // so a start without the network shows the list as the user left it, also when the last
  // server list came before the newest live messages. Writes of the list go one after another,
  // the server's lists among them, and each room's newest live message is laid on the list the
  // cache holds at its turn whenever it is newer than what that list says.
  var listTurn = Promise.resolve();
  var liveSeen = {};
  var liveWriteQueued = false;
  function inTurn(work) { listTurn = listTurn.then(work, work); }
  function nowText() {
    var d = new Date();
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' +
      pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }
  function timeOf(text) { var t = new Date(String(text || '').trim().replace(' ', 'T')).getTime(); return isFinite(t) ? t : -Infinity; }
  function queueLiveRooms() {
    if (liveWriteQueued) return;
    liveWriteQueued = true;
    inTurn(function () { liveWriteQueued = false; return live(writeLiveRooms, '[sync] 방 목록 캐시 갱신 실패:'); });
  }
  function noteLiveRoom(p) {
    if (!p || typeof p !== 'object' || p.type === 'READ_EVENT' || p.type === 'delete') return;
    var ch = Number(p.channel !== undefined && p.channel !== null ? p.channel : p.ch_idx);
    var text = p.msg || p.messageContent;
    var attach = p.type === 'attach' || (Array.isArray(p.images) && p.images.length > 0) || (Array.isArray(p.files) && p.files.length > 0);
    if (!isFinite(ch) || (!text && !attach)) return;
    var seen = { msg: text ? String(text) : '첨부파일이 도착했습니다.', date: p.reg_date ? String(p.reg_date) : nowText(), owner: currentOwnerKey() };
    if (liveSeen[ch] && liveSeen[ch].owner === seen.owner && timeOf(liveSeen[ch].date) > timeOf(seen.date)) return;
    liveSeen[ch] = seen;
    queueLiveRooms();
  }
  async function writeLiveRooms() {
    if (!Object.keys(liveSeen).length) return;
    var owner = currentOwnerKey();
    var list = Core.channelsToRenderList(await invoke('sync_get_channels'));
    var changed = false;
    list.forEach(function (room) {
      var c = liveSeen[Number(room.ch_idx)];
      if (!c || c.owner !== owner) return;
      var ct = timeOf(c.date), rt = timeOf(room.last_msg_date);
      if (ct < rt || (ct === rt && room.last_msg === c.msg)) return;
      room.last_msg = c.msg;
      room.last_msg_date = c.date;
      changed = true;
    });
    if (changed) await invoke('sync_replace_channels', { rows: list });
  }

  listen('socket-status-changed', function (e) {
    var p = e && e.payload;
    if (p && p.status === 'connected') runCatchUp();
  });
  listen('receive_msg', function (e) {
    var row = Core.wsMessageToRow(e && e.payload);
    if (!row) return;
    live(function () { return invoke('sync_upsert_messages', { rows: [row] }); }, '[sync] WS upsert 실패(다음 sync가 복구):');
    noteLiveRoom(e.payload);
  });
  listen('receive_delete_msg', function (e) {
    var p = e && e.payload;
    if (!p || p.msg_idx === null || p.msg_idx === undefined) return;
    live(function () { return invoke('sync_mark_deleted', { msgIdx: Number(p.msg_idx) }); },
      '[sync] 삭제 반영 실패(다음 sync가 톰스톤 확정):');
  });
  listen('setChList', function (e) {
    var p = e && e.payload;
    if (!p || p.cached || !Array.isArray(p.data)) return;
    var rows = p.data;
    inTurn(function () {
      return live(function () { return rows.length ? invoke('sync_replace_channels', { rows: rows }) : 0; }, '[sync] replaceChannels 실패:');
    });
    queueLiveRooms();
  });

  window.addEventListener('focus', function () {
    if (Date.now() - lastSuccess >= FOCUS_RERUN_MS) runCatchUp();
  });
  var dropMark = function () { if (running && !leaving) lsRemove(MARK_KEY); };
  window.addEventListener('beforeunload', dropMark);
  window.addEventListener('pagehide', function () {
    dropMark();
    leaving = true;
    cancelRetry();
  });
  // A page brought back from the back-forward cache works again, deciding the owner anew.
  window.addEventListener('pageshow', function (e) {
    if (!e || !e.persisted || !leaving) return;
    leaving = false;
    decision = null;
    runCatchUp();
  });

  window.BrimtalkSync = { runCatchUp: runCatchUp, wipeAndResync: wipeAndResync };
  console.log('[sync] 엔진 로드 완료 (window=' + label + ')');

  var firstRun = function () { setTimeout(runCatchUp, 0); };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', firstRun);
  else firstRun();
})();
