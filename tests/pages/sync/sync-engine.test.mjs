// The engine script in jsdom windows: owner guard, revision-cursor catch-up, back-off,
// single flight across windows, focus runs and live writes.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FakeApp } from '../harness/harness.mjs';
import { fakeCache } from './cache.mjs';

const SCRIPTS = ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/brimtalk/config.js', 'js/sync-core.js', 'js/sync.js'];
// The windows stand at the room list's address, as the main window does.
const PAGE = 'desktop/i_channel.html';

// A feed of `messages` (ascending rev) answered by revision cursor, like the tenant server.
function feed(messages, { maxRev } = {}) {
  const f = { messages, fail: 0, status: 503, requests: [], override: null };
  f.rest = (req) => {
    const url = new URL(req.url);
    if (url.pathname !== '/brim/chat/sync') return { status: 404, body: {} };
    const since = Number(url.searchParams.get('since_rev'));
    const limit = Number(url.searchParams.get('limit'));
    f.requests.push([since, limit]);
    if (f.fail > 0) { f.fail--; return { status: f.status, body: { result: 'fail' } }; }
    if (f.override) return f.override(since, limit);
    const rest = f.messages.filter((m) => m.rev > since);
    const page = rest.slice(0, limit);
    return { status: 200, body: { result: 'success', messages: page, files: [],
      next_rev: page.length ? page[page.length - 1].rev : since, has_more: rest.length > limit,
      server_max_rev: maxRev ?? (f.messages.length ? f.messages[f.messages.length - 1].rev : 0) } };
  };
  return f;
}

function msgs(from, to, rooms = [1, 2]) {
  const out = [];
  for (let rev = from; rev <= to; rev++) out.push({ msg_idx: 10000 + rev, ch_idx: rooms[rev % rooms.length], rev, type: 'text', msg: `m${rev}`, user_idx: 3 });
  return out;
}

function signedIn(app, { tenant = 'acme', user = 37 } = {}) {
  app.local.setItem('atoken', 'AT');
  app.local.setItem('rtoken', 'RT');
  app.local.setItem('atoken_exp', String(app.clock.now + 3600e3));
  app.local.setItem('login_user', JSON.stringify({ user_idx: user, user_nm: 'kim' }));
  app.local.setItem('tenant_code', tenant);
  app.local.setItem('BRIMTALK_DEV_ORIGIN', 'http://127.0.0.1:9');
}

function setup({ messages = [], state = {}, tenant, user, maxRev } = {}) {
  const cache = fakeCache();
  for (const [k, v] of Object.entries(state)) cache.state.set(k, v);
  const f = feed(messages, { maxRev });
  const app = new FakeApp({ clock: true, commands: cache.commands, tenant: f.rest });
  signedIn(app, { tenant, user });
  return { app, cache, f };
}

// Holds every feed request until the returned function is called.
function holdFeed(app, f) {
  let release;
  const hold = new Promise((r) => { release = r; });
  app.tenant = async (req) => { await hold; return f.rest(req); };
  return release;
}

describe('owner guard', () => {
  test('adopt, keep, wipe and defer', async () => {
    const { app, cache } = setup({ state: {} });
    const a = app.openScripts(PAGE, { label: 'chat_5', load: SCRIPTS });
    assert.equal(await a.window.BrimtalkSyncOwner.ensure(), 'adopt');
    assert.equal(cache.state.get('owner'), 'acme:37');
    assert.equal(await a.window.BrimtalkSyncOwner.ensure(), 'adopt', 'the decision holds for the page');
    assert.equal(a.window.BrimtalkSync, undefined, 'only the main window runs the engine');

    // Another user index in another tenant: the next page wipes and adopts.
    app.local.setItem('tenant_code', 'beta');
    cache.state.set('last_rev', '99');
    cache.messages.set(1, {});
    const b = app.openScripts(PAGE, { label: 'chat_6', load: SCRIPTS });
    const [x, y] = await Promise.all([b.window.BrimtalkSyncOwner.ensure(), b.window.BrimtalkSyncOwner.ensure()]);
    assert.deepEqual([x, y], ['wipe', 'wipe']);
    assert.equal(app.callsOf('sync_wipe').length, 1, 'concurrent callers share one guard run');
    assert.deepEqual([cache.state.get('owner'), cache.state.has('last_rev'), cache.messages.size], ['beta:37', false, 0]);
    assert.equal(b.logged(/^\[sync\] 로컬 캐시 owner 불일치\(acme:37 → beta:37\) — 전체 폐기$/).length, 1);

    app.local.removeItem('login_user');
    const c = app.openScripts(PAGE, { label: 'chat_7', load: SCRIPTS });
    assert.equal(await c.window.BrimtalkSyncOwner.ensure(), 'defer');
    app.local.setItem('login_user', JSON.stringify({ user_idx: 37 }));
    assert.equal(await c.window.BrimtalkSyncOwner.ensure(), 'keep', 'defer is asked again at the next call');
  });

  test('a failing guard command rejects and the next call starts over', async () => {
    const { app, cache } = setup();
    let broken = true;
    const get = cache.commands.sync_state_get;
    app.commands.sync_state_get = (a) => { if (broken) throw 'database is locked'; return get(a); };
    const w = app.openScripts(PAGE, { label: 'chat_1', load: SCRIPTS });
    await assert.rejects(w.window.BrimtalkSyncOwner.ensure(), (e) => e === 'database is locked');
    broken = false;
    assert.equal(await w.window.BrimtalkSyncOwner.ensure(), 'adopt');
  });
});

describe('catch-up', () => {
  test('a fresh cache seeds the cursor from the server and pulls only what follows', async () => {
    const { app, cache, f } = setup({ messages: msgs(1, 300) });
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.deepEqual(f.requests, [[0, 1], [300, 500]]);
    assert.equal(cache.state.get('last_rev'), '300');
    assert.equal(cache.messages.size, 0, 'no history is written');
    assert.equal(w.logged(/^\[sync\] 부트스트랩: last_rev=300 시드$/).length, 1);

    f.messages.push(...msgs(301, 1250));
    await w.window.BrimtalkSync.runCatchUp();
    assert.deepEqual(f.requests.slice(2), [[300, 500], [800, 500]]);
    assert.equal(cache.messages.size, 950);
    assert.equal(cache.state.get('last_rev'), '1250');
    assert.deepEqual(app.emitsOf('local-msg-updated').map((e) => e.payload).sort((a, b) => a.ch_idx - b.ch_idx),
      [{ ch_idx: 1 }, { ch_idx: 2 }], 'one announcement per touched room');
    assert.equal(app.local.getItem('brimtalk_sync_running'), null, 'the mark is removed after the run');
  });

  test('a stored cursor of 0 is used as is; bad server rows are skipped; files with an index are kept', async () => {
    const { app, cache, f } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    f.override = () => ({ status: 200, body: { messages: [{ msg_idx: 'x', ch_idx: 1, rev: 1 }, { msg_idx: 5, ch_idx: 4, rev: 2 }],
      files: [{ idx: 1, msg_idx: 5 }, { idx: null }], next_rev: 2, has_more: false } });
    app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.deepEqual(f.requests, [[0, 500]]);
    assert.deepEqual([[...cache.messages.keys()], [...cache.files.keys()]], [[5], [1]]);
    assert.deepEqual(app.emitsOf('local-msg-updated').map((e) => e.payload), [{ ch_idx: 4 }]);
  });

  test('a cursor that does not move ends the run; one that goes back keeps the cursor', async () => {
    for (const next of [40, 10]) {
      const { app, cache, f } = setup({ state: { owner: 'acme:37', last_rev: '40' } });
      f.override = (since) => ({ status: 200, body: { messages: [], next_rev: next, has_more: true } });
      const w = app.openScripts(PAGE, { load: SCRIPTS });
      await app.clock.tick(0);
      assert.deepEqual(f.requests, [[40, 500]]);
      assert.equal(cache.state.get('last_rev'), '40');
      assert.equal(w.logged(/catch-up 실패/).length, 0);
      assert.deepEqual(app.clock.pending().filter((ms) => ms >= 5000 && ms <= 60000), [], 'no retry after a successful run');
    }
  });

  test('pages are asked for and written without waiting for cursors; each cursor follows its own rows', async () => {
    const { app, cache, f } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    f.messages.push(...msgs(1, 1250));
    // Writes are answered only later (real time), as a busy bridge does.
    const set = cache.commands.sync_state_set, upsertRows = cache.commands.sync_upsert_messages;
    const later = (fn) => (a) => new Promise((ok, bad) => setTimeout(() => { try { ok(fn(a)); } catch (e) { bad(e); } }, 5));
    const answered = new Set();
    const rowsAnswered = [];
    app.commands.sync_upsert_messages = later((a) => { const n = upsertRows(a); answered.add(a.rows[a.rows.length - 1].rev); return n; });
    app.commands.sync_state_set = (a) => { rowsAnswered.push(answered.has(Number(a.value))); return later(set)(a); };
    await w.window.BrimtalkSync.runCatchUp();
    const order = app.calls.filter((c) => /^sync_(upsert_messages|state_set)$/.test(c.cmd)).slice(-6)
      .map((c) => (c.cmd === 'sync_state_set' ? c.args.value : c.args.rows.length));
    assert.deepEqual(order, [500, 500, 250, '500', '1000', '1250'], 'every page asked for and written before the first cursor');
    assert.deepEqual(rowsAnswered, [true, true, true], 'no cursor before its own rows were answered');
    assert.deepEqual([cache.state.get('last_rev'), cache.messages.size], ['1250', 1250]);
  });

  test('no more than four pages wait for their cursor', async () => {
    const { app, cache, f } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    f.messages.push(...msgs(1, 5000));
    const upsertRows = cache.commands.sync_upsert_messages;
    let release;
    const held = new Promise((r) => { release = r; });
    app.commands.sync_upsert_messages = async (a) => { await held; return upsertRows(a); };
    const before = f.requests.length;
    const run = w.window.BrimtalkSync.runCatchUp();
    for (let i = 0; i < 1000 && f.requests.length - before < 6; i++) await app.clock.settle(1);
    await app.clock.settle();
    assert.equal(app.callsOf('sync_upsert_messages').length, 5, 'rows of five pages sent');
    assert.equal(f.requests.length - before, 6, 'and the sixth page asked for, no more');
    release();
    await run;
    assert.deepEqual([cache.state.get('last_rev'), cache.messages.size, f.requests.length - before], ['5000', 5000, 10]);
  });

  test('rows that fail keep the cursor before them, also with the next page written ahead', async () => {
    const { app, cache, f } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    f.messages.push(...msgs(1, 1000), ...msgs(1001, 1250, [7]));
    const upsertRows = cache.commands.sync_upsert_messages;
    let broken = true;
    app.commands.sync_upsert_messages = (a) => {
      if (broken && a.rows[0].rev === 501) return new Promise((ok, bad) => setTimeout(() => bad('disk full'), 5));
      return upsertRows(a);
    };
    const setsBefore = app.callsOf('sync_state_set').length;
    const emittedBefore = app.emitsOf('local-msg-updated').length;
    await w.window.BrimtalkSync.runCatchUp();
    assert.equal(w.logged(/catch-up 실패 — 5000ms 후 재시도: disk full/).length, 1);
    assert.equal(cache.state.get('last_rev'), '500', 'the cursor of the last page whose rows were written');
    assert.deepEqual(app.emitsOf('local-msg-updated').slice(emittedBefore).map((e) => e.payload.ch_idx).sort(), [1, 2, 7],
      'the rooms written before the failure are announced, those of rows ahead of their cursor too');
    assert.deepEqual(app.callsOf('sync_state_set').slice(setsBefore).map((c) => c.args.value), ['500']);
    broken = false;
    const before = f.requests.length;
    await app.clock.tick(5000);
    assert.deepEqual(f.requests[before], [500, 500], 'the retry pulls again from the stored cursor');
    assert.deepEqual([cache.state.get('last_rev'), cache.messages.size], ['1250', 1250]);
  });

  test('a failed cursor write fails the run; the retry resumes from the stored one', async () => {
    const { app, cache, f } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    f.messages.push(...msgs(1, 1250));
    const set = cache.commands.sync_state_set;
    let broken = true;
    app.commands.sync_state_set = (a) => { if (broken && a.value === '500') throw 'disk full'; return set(a); };
    await w.window.BrimtalkSync.runCatchUp();
    assert.equal(w.logged(/catch-up 실패 — 5000ms 후 재시도: disk full/).length, 1);
    // A later cursor may have gone out before the failure was answered: its rows were.
    const kept = cache.state.get('last_rev');
    assert.ok(['0', '1000', '1250'].includes(kept), kept);
    broken = false;
    const before = f.requests.length;
    await app.clock.tick(5000);
    assert.deepEqual(f.requests[before], [Number(kept), 500], 'the retry pulls again from the stored cursor');
    assert.deepEqual([cache.state.get('last_rev'), cache.messages.size], ['1250', 1250]);
  });

  test('failures back off 5, 10 and 20 s and a success resets the sequence', async () => {
    const { app, f } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    f.fail = 3;
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.equal(f.requests.length, 1);
    assert.equal(w.logged(/^\[sync\] catch-up 실패 — 5000ms 후 재시도: sync HTTP 503$/).length, 1);
    await app.clock.tick(4999);
    assert.equal(f.requests.length, 1);
    await app.clock.tick(1);
    assert.equal(f.requests.length, 2);
    await app.clock.tick(10000);
    assert.equal(f.requests.length, 3);
    assert.equal(w.logged(/20000ms 후 재시도/).length, 1);
    await app.clock.tick(20000);
    assert.equal(f.requests.length, 4, 'the fourth run succeeds');
    f.fail = 1;
    await app.clock.tick(25000);
    w.focus();
    await app.clock.tick(0);
    assert.equal(w.logged(/catch-up 실패 — 5000ms/).length, 2, 'the sequence starts over after a success');
  });

  test('an unusable body, a bad bootstrap and a failing cache command are retried', async () => {
    const cases = [
      [{ state: { owner: 'acme:37', last_rev: '0' } }, () => ({ status: 200, body: '"text"' }), /sync 응답 파싱 실패/],
      [{ state: { owner: 'acme:37' } }, () => ({ status: 200, body: { messages: [] } }), /server_max_rev 비정상: undefined/],
    ];
    for (const [opts, answer, log] of cases) {
      const { app, cache, f } = setup(opts);
      f.override = answer;
      const w = app.openScripts(PAGE, { load: SCRIPTS });
      await app.clock.tick(0);
      assert.equal(w.logged(log).length, 1, String(log));
      assert.equal(cache.state.has('last_rev') && cache.state.get('last_rev') !== '0' ? 'set' : 'kept', 'kept');
      assert.ok(app.clock.pending().includes(5000));
    }
    const { app, cache } = setup({ messages: msgs(1, 10), state: { owner: 'acme:37', last_rev: '0' } });
    app.commands.sync_upsert_messages = () => { throw 'disk I/O error'; };
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.equal(w.logged(/catch-up 실패 — 5000ms 후 재시도: disk I\/O error/).length, 1);
    assert.equal(cache.state.get('last_rev'), '0');
  });

  test("another window's mark postpones the run; a stale one does not", async () => {
    const { app, f } = setup({ messages: msgs(1, 3), state: { owner: 'acme:37', last_rev: '0' } });
    app.local.setItem('brimtalk_sync_running', String(app.clock.now - 10000));
    app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.equal(f.requests.length, 0);
    assert.ok(app.clock.pending().includes(20500));
    await app.clock.tick(20500);
    assert.equal(f.requests.length, 1, 'the postponed run finds the mark stale');
  });

  test('a mark 40 s old is ignored, and a running page drops its mark when it goes away', async () => {
    const { app, f } = setup({ messages: msgs(1, 3), state: { owner: 'acme:37', last_rev: '0' } });
    app.local.setItem('brimtalk_sync_running', String(app.clock.now - 40000));
    const release = holdFeed(app, f);
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.equal(app.local.getItem('brimtalk_sync_running'), String(app.clock.now));
    w.window.dispatchEvent(new w.window.Event('pagehide'));
    assert.equal(app.local.getItem('brimtalk_sync_running'), null);
    release();
    await app.clock.tick(0);
    assert.equal(f.requests.length, 1);
  });

  test('a page going away writes nothing more and leaves no mark, even with a rerun asked for', async () => {
    const { app, f } = setup({ messages: msgs(1, 3), state: { owner: 'acme:37', last_rev: '0' } });
    const release = holdFeed(app, f);
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    app.emit('socket-status-changed', { status: 'connected' });
    await app.clock.tick(0);
    w.window.dispatchEvent(new w.window.Event('pagehide'));
    app.emit('receive_msg', { msg_idx: 90, ch_idx: 1, msg: 'late', type: 'text' });
    release();
    await app.clock.tick(0);
    await app.clock.tick(60000);
    assert.equal(f.requests.length, 1, 'no rerun after the page went away');
    assert.deepEqual([app.callsOf('sync_upsert_messages').length, app.local.getItem('brimtalk_sync_running')], [0, null]);
    assert.equal(app.callsOf('sync_state_set').filter((c) => c.args.key === 'last_rev').length, 0);
  });

  test('a page that goes away while its cursor is stored sets no new mark', async () => {
    const { app, cache, f } = setup({ messages: msgs(1, 3), state: { owner: 'acme:37', last_rev: '0' } });
    let w;
    const set = cache.commands.sync_state_set;
    app.commands.sync_state_set = (args) => {
      if (args.key === 'last_rev') w.window.dispatchEvent(new w.window.Event('pagehide'));
      return set(args);
    };
    w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.deepEqual([f.requests.length, cache.state.get('last_rev'), app.local.getItem('brimtalk_sync_running')], [1, '3', null]);
  });

  test('a run whose owner signed out and another signed in writes nothing of the old owner', async () => {
    const { app, cache, f } = setup({ messages: msgs(1, 3), state: { owner: 'acme:37', last_rev: '0' } });
    const release = holdFeed(app, f);
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.equal(app.callsOf('http_proxy').length, 1, 'the page of the old owner is on its way');
    app.local.setItem('tenant_code', 'beta');
    app.local.setItem('login_user', JSON.stringify({ user_idx: 99, user_nm: 'lee' }));
    release();
    await app.clock.tick(0);
    assert.equal(app.callsOf('sync_upsert_messages').length, 0, 'the old owner\'s page is dropped');
    app.tenant = f.rest;
    await w.window.BrimtalkSync.runCatchUp();
    await app.clock.tick(0);
    assert.deepEqual([cache.state.get('owner'), app.callsOf('sync_wipe').length], ['beta:99', 1]);
  });

  test('focus runs only 20 s after the last success; triggers during a run ask for one more run', async () => {
    const { app, f } = setup({ messages: msgs(1, 3), state: { owner: 'acme:37', last_rev: '0' } });
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.equal(f.requests.length, 1);
    await app.clock.tick(5000);
    w.focus();
    await app.clock.tick(0);
    assert.equal(f.requests.length, 1);
    await app.clock.tick(20000);
    w.focus();
    await app.clock.tick(0);
    assert.equal(f.requests.length, 2);

    app.emit('socket-status-changed', { status: 'connecting' });
    await app.clock.tick(0);
    assert.equal(f.requests.length, 2);
    const p1 = w.window.BrimtalkSync.runCatchUp();
    app.emit('socket-status-changed', { status: 'connected' });
    app.emit('socket-status-changed', { status: 'connected' });
    await p1;
    await app.clock.tick(0);
    assert.equal(f.requests.length, 4, 'one run, then exactly one rerun');
  });

  test('skipped without a session or a server URL', async () => {
    const { app, f } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    app.local.removeItem('atoken');
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    await w.window.BrimtalkSync.runCatchUp();
    assert.deepEqual([f.requests.length, app.callsOf('sync_state_get').length], [0, 0]);
  });
});

describe('live writes', () => {
  test('socket messages, deletions and fresh room lists reach the cache', async () => {
    const { app, cache } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    app.openScripts(PAGE, { load: SCRIPTS });
    app.openScripts(PAGE, { label: 'chat_4', load: SCRIPTS });
    await app.clock.tick(0);
    const before = app.emitsOf('local-msg-updated').length;
    app.emit('receive_msg', { msg_idx: 77, channel: '4', user_idx: 3, msg: 'hi', type: 'text', reg_date: '2026-07-18 12:00:00' });
    app.emit('receive_msg', { msg_idx: 78, channel: '4', type: 'READ_EVENT' });
    app.emit('receive_msg', { msg_idx: 'bot_1', channel: '4', type: 'text' });
    app.emit('receive_delete_msg', { ch_idx: 4, msg_idx: 70 });
    app.emit('receive_delete_msg', { ch_idx: 4, msg_idx: null });
    app.emit('setChList', { success: true, data: [{ ch_idx: 4 }], cached: true });
    app.emit('setChList', { success: true, data: { not: 'a list' } });
    app.emit('setChList', { success: true, data: [{ ch_idx: 4 }, { ch_idx: 5 }] });
    await app.clock.tick(0);
    assert.equal(app.callsOf('sync_upsert_messages').length, 1, 'only the main window writes, once');
    assert.deepEqual(cache.messages.get(77), { msg_idx: 77, ch_idx: 4, sender: 3, name: undefined, user_rank: undefined,
      user_position: undefined, msg: 'hi', msg_type: 'text', reg_date: '2026-07-18 12:00:00', rev: null, logo: undefined, is_bot: null });
    assert.deepEqual(cache.deleted, [70]);
    assert.deepEqual(cache.channels, [{ ch_idx: 4 }, { ch_idx: 5 }]);
    assert.equal(app.emitsOf('local-msg-updated').length, before, 'live writes announce nothing');
  });

  test('live messages move the cached room list, laid on the newest list and never back in time', async () => {
    const { app, cache } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    const room = (ch, last, date) => ({ ch_idx: ch, name: `방${ch}`, last_msg: last, last_msg_date: date });
    cache.channels = [room(1, 'a', '2026-07-18 10:00:00'), room(2, 'b', '2026-07-18 09:00:00')];
    // The cache answers its rows newest first, the whole room kept as `raw`.
    app.commands.sync_get_channels = () => cache.channels.slice()
      .sort((x, y) => (x.last_msg_date < y.last_msg_date ? 1 : -1))
      .map((r) => ({ ch_idx: r.ch_idx, last_msg: r.last_msg, last_msg_date: r.last_msg_date, raw: JSON.stringify(r) }));
    app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    const live = (idx, ch, msg, date) => app.emit('receive_msg', { msg_idx: idx, channel: ch, user_idx: 3, msg, type: 'text', reg_date: date });

    const cached = () => app.commands.sync_get_channels().map((r) => [r.ch_idx, r.last_msg]);
    live(80, 2, '둘째 방 새 글', '2026-07-18 11:00:00');
    live(81, 1, '늦게 온 옛 글', '2026-07-18 08:00:00');
    await app.clock.tick(0);
    assert.deepEqual(cached(), [[2, '둘째 방 새 글'], [1, 'a']]);
    assert.equal(app.callsOf('sync_replace_channels').length, 1, 'one write for the burst');
    assert.equal(cache.channels.find((r) => r.ch_idx === 2).name, '방2', 'the rest of the room stays');

    // A server list that has not seen the live message yet does not take the room back.
    app.emit('setChList', { success: true, data: [room(1, 'a', '2026-07-18 10:00:00'), room(2, 'b', '2026-07-18 09:00:00'), room(3, 'c', '2026-07-18 07:00:00')] });
    await app.clock.tick(0);
    assert.deepEqual(cached(), [[2, '둘째 방 새 글'], [1, 'a'], [3, 'c']]);
    // One that has newer news wins.
    app.emit('setChList', { success: true, data: [room(2, '더 새 글', '2026-07-18 12:00:00'), room(1, 'a', '2026-07-18 10:00:00')] });
    await app.clock.tick(0);
    assert.deepEqual(cached(), [[2, '더 새 글'], [1, 'a']]);
  });

  test('a failing live write is logged with its warning', async () => {
    const { app } = setup({ state: { owner: 'acme:37', last_rev: '0' } });
    app.commands.sync_upsert_messages = () => { throw 'disk full'; };
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    app.emit('receive_msg', { msg_idx: 1, ch_idx: 1 });
    await app.clock.tick(0);
    assert.equal(w.logged(/^\[sync\] WS upsert 실패\(다음 sync가 복구\): disk full$/).length, 1);
  });

  test('without SyncCore the engine says so and publishes nothing', () => {
    const { app } = setup();
    const w = app.openScripts(PAGE, { load: ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/sync.js'] });
    assert.equal(w.logged(/^\[sync\] SyncCore\/HostAPI 미로드 — sync 엔진 비활성$/).length, 1);
    assert.equal(w.window.BrimtalkSyncOwner, undefined);
    const bare = app.openScripts(PAGE, { host: false, load: ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/sync-core.js', 'js/sync.js'] });
    assert.deepEqual([bare.window.BrimtalkSyncOwner, bare.logged(/\[sync\]/).length], [undefined, 0]);
  });
});
