// HostAPI (web/desktop/js/host-api.js): REST calls with token refresh, the cross-window
// refresh lock, header merging, openers and the scripts it injects into the PM window.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp, MemoryStorage } from '../harness/harness.mjs';
import { startRest } from '../../fixtures/tenant/tenant.mjs';

const ORIGIN = 'https://acme.chat.keelstone.com';
const plain = (v) => JSON.parse(JSON.stringify(v));

// The tenant fixture behind the proxy: one REST server for the file, its routes set anew by
// each tenantWith.
let rest;
before(async () => { rest = await startRest(); });
after(() => rest.stop());

// A tenant whose only valid access token is `valid`; /brim/refresh answers per `refresh`;
// `routes` ("METHOD /path": handler) adds more. count(key) is how many requests of a route it
// answered; what a page sent is in its http_proxy calls (sent()).
function tenantWith({ valid = 'A2', refresh, routes = {} } = {}) {
  rest.routes.clear();
  rest.faults.clear();
  rest.seen.length = 0;
  const all = {
    'GET /brim/thing': (ctx) => (ctx.headers.authorization === `Bearer ${valid}`
      ? { status: 200, body: { result: 'success', data: [1, 2] } }
      : { status: 401, body: { result: 'fail', message: 'expired' } }),
    'GET /brim/always401': () => ({ status: 401, body: 'nope' }),
    'POST /brim/echo': () => ({ status: 200, body: { result: 'success' } }),
    'POST /brim/refresh': (ctx) => (refresh ? refresh(ctx) : {
      status: 200,
      body: { result: 'success', token: valid, refresh_token: 'R2', expires_in: 3600 },
    }),
    ...routes,
  };
  for (const [key, handler] of Object.entries(all)) rest.route(...key.split(' '), handler);
  return {
    origin: rest.origin,
    count: (key) => rest.seen.filter((r) => `${r.method} ${r.path}` === key).length,
    route: (key, handler) => rest.route(...key.split(' '), handler),
    answered: (method, path) => rest.answered(method, path),
  };
}

// The requests a window sent to the proxy for `path`, as the page made them.
const sent = (w, path) => w.commands('http_proxy').map((c) => c.args.request).filter((r) => new URL(r.url).pathname === path);

// The clock of the windows that step the refresh lock's waits.
const CLOCK = { now: Date.UTC(2026, 6, 18, 3, 0, 0) };

function signedIn(extra = {}) {
  return new MemoryStorage({ atoken: 'A1', rtoken: 'R1', atoken_exp: String(Date.now() + 3600e3), tenant_code: 'acme', ...extra });
}

const opened = [];
// One window of HostAPI's scripts on the stand-in page API (`host: false`: none), an app of its
// own whose storage is `local`; `tenant` answers http_proxy, `saveAnswer` the save dialog.
function win({ local, session, tenant, commands = {}, existingWindows = [], saveAnswer = null, devMode = true, label = 'main',
  path = 'desktop/i_channel.html', origin = 'https://app.localhost', host = true, clock = false,
  load = ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/brimtalk/config.js'] } = {}) {
  const app = new FakeApp({ local: local || new MemoryStorage(), devMode, origin, clock, tenant: tenant ? tenant.origin : null, commands: {
    db_query: () => { throw 'Command db_query not found'; },
    'dialog.save': () => saveAnswer,
    ...commands,
  } });
  app.windows = existingWindows;
  const w = app.openScripts(path, { label, session, host: host && 'standIn', load });
  opened.push(w);
  return w;
}
afterEach(() => { while (opened.length) opened.pop().close(); });

describe('token refresh on 401', () => {
  test('refreshes once, retries once with the new token and stores the new pair', async () => {
    const tenant = tenantWith();
    const local = signedIn();
    const w = win({ local, tenant });
    const answers = await Promise.all([1, 2, 3].map(() => w.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`)));

    assert.equal(tenant.count('POST /brim/refresh'), 1, 'concurrent 401s of one page share one refresh');
    for (const a of answers) assert.deepEqual(plain(a.data), { result: 'success', data: [1, 2] });
    const things = sent(w, '/brim/thing');
    assert.equal(things.length, 6);
    assert.equal(tenant.count('GET /brim/thing'), 6);
    assert.deepEqual(things.slice(3).map((r) => r.headers.Authorization), Array(3).fill('Bearer A2'));

    const [refresh] = sent(w, '/brim/refresh');
    assert.equal(refresh.url, `${ORIGIN}/brim/refresh`);
    assert.deepEqual(refresh.headers, { 'Content-Type': 'application/json', 'X-Tenant-Code': 'acme' });
    assert.deepEqual(JSON.parse(refresh.body), { refresh_token: 'R1' });

    assert.equal(local.getItem('atoken'), 'A2');
    assert.equal(local.getItem('rtoken'), 'R2');
    const exp = Number(local.getItem('atoken_exp'));
    assert.ok(exp > Date.now() + 3500e3 && exp <= Date.now() + 3600e3);
    assert.equal(local.getItem('bt_refresh_lock'), null, 'the lock is released');
    assert.deepEqual(w.commands('brimtalk_update_token').map((c) => c.args), [{ token: 'A2' }]);
  });

  test('a 401 on the retried call is returned without a second refresh', async () => {
    const tenant = tenantWith();
    const w = win({ local: signedIn(), tenant });
    const a = await w.window.HostAPI.httpGet(`${ORIGIN}/brim/always401`);
    assert.equal(a.status, 401);
    assert.equal(a.data, 'nope');
    assert.equal(tenant.count('POST /brim/refresh'), 1);
    assert.equal(tenant.count('GET /brim/always401'), 2);
  });

  // The tenant's word on the refresh: these end the session.
  const failures = [
    { what: 'result other than success', refresh: () => ({ status: 200, body: { result: 'fail' } }), error: 'refresh-failed' },
    { what: 'refused with 403', refresh: () => ({ status: 403, body: { result: 'fail' } }), error: 'refresh-failed' },
    { what: 'success without a token', refresh: () => ({ status: 200, body: { result: 'success', token: '' } }), error: 'refresh-failed' },
    { what: 'no refresh token stored', local: { rtoken: undefined }, error: 'no-refresh' },
  ];
  for (const f of failures) {
    test(`a refused refresh signs the page out (${f.what})`, async () => {
      const tenant = tenantWith({ refresh: f.refresh });
      const local = signedIn();
      if (f.local) for (const [k, v] of Object.entries(f.local)) if (v === undefined) local.removeItem(k);
      const commands = f.commandFails ? {
        http_proxy: (args, page) => (args.request.url.endsWith('/brim/refresh')
          ? Promise.reject('error sending request for url (x): refused') : page.app.proxy(args.request)),
      } : {};
      const w = win({ local, tenant, commands, path: '/desktop/i_chat.html' });
      const a = await w.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`);
      assert.equal(a.status, 401, 'the first 401 answer is returned');
      assert.deepEqual(plain(a.data), { result: 'fail', message: 'expired' });
      for (const k of ['atoken', 'rtoken', 'atoken_exp', 'bt_refresh_lock']) assert.equal(local.getItem(k), null, k);
      await w.waitFor(() => w.navigations.length === 1);
      assert.deepEqual(w.commands('mail_stop_watcher').map((c) => c.args), [{ ownerUserId: '__local_mail__' }], 'the session ends');
      assert.equal(tenant.count('GET /brim/thing'), 1);

      // The refresh itself rejects with the reason.
      if (f.error !== 'no-refresh') local.setItem('rtoken', 'R1');
      local.setItem('atoken', 'A1');
      await assert.rejects(w.window.HostAPI.refreshAccessOnce(), (e) => (e.message ?? e) === f.error && e.refused === true);
    });
  }

  // A refresh that failed on the way is no refusal: the tokens stay, the call fails, and the
  // next call refreshes again.
  const TIMED_OUT = 'error sending request for url (x): Operation timed out after 30000 milliseconds with 0 bytes received';
  for (const f of [
    { what: 'a server error', refresh: () => ({ status: 500, body: 'down' }), error: 'refresh-failed' },
    { what: 'no connection', fails: 'error sending request for url (x): Couldn\'t connect to server' },
    { what: 'a call that waited its 30 s for a place and went unsent', fails: TIMED_OUT },
  ]) {
    test(`a refresh that fails on the way keeps the session (${f.what})`, async () => {
      let down = true;
      const tenant = tenantWith({ refresh: (ctx) => (down && f.refresh ? f.refresh(ctx)
        : { status: 200, body: { result: 'success', token: 'A2', refresh_token: 'R2', expires_in: 3600 } }) });
      const local = signedIn();
      const commands = {
        http_proxy: (args, page) => (down && f.fails && args.request.url.endsWith('/brim/refresh')
          ? Promise.reject(f.fails) : page.app.proxy(args.request)),
      };
      const w = win({ local, tenant, commands, path: '/desktop/i_chat.html' });
      await assert.rejects(w.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`), (e) => (e.message ?? e) === (f.error || f.fails));
      assert.deepEqual(['atoken', 'rtoken'].map((k) => local.getItem(k)), ['A1', 'R1'], 'the tokens stay');
      assert.equal(local.getItem('bt_refresh_lock'), null);
      assert.deepEqual([w.navigations.length, w.commands('mail_stop_watcher').length, w.commands('logout').length], [0, 0, 0]);
      // The network is back: the next call refreshes and goes through.
      down = false;
      const a = await w.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`);
      assert.equal(a.status, 200);
      assert.equal(local.getItem('atoken'), 'A2');
    });
  }

  // The refresh's status table: the tenant's "no" ends the session; "not now" (408, 429, 5xx)
  // keeps the tokens, fails the call, and the next call refreshes again.
  test('only a refusal among the refresh\'s statuses ends the session', async () => {
    const table = [
      [400, 'ends'], [401, 'ends'], [403, 'ends'], [404, 'ends'], [405, 'ends'], [409, 'ends'], [410, 'ends'], [422, 'ends'],
      [408, 'stays'], [429, 'stays'], [500, 'stays'], [502, 'stays'], [503, 'stays'], [504, 'stays'],
    ];
    for (const [status, outcome] of table) {
      let down = true;
      const tenant = tenantWith({ refresh: () => (down ? { status, body: { result: 'fail' } }
        : { status: 200, body: { result: 'success', token: 'A2', refresh_token: 'R2', expires_in: 3600 } }) });
      const local = signedIn();
      const w = win({ local, tenant, path: '/desktop/i_chat.html' });
      const first = await w.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`).then((a) => a.status, (e) => e.message ?? e);
      const kept = ['atoken', 'rtoken'].map((k) => local.getItem(k));
      if (outcome === 'ends') {
        assert.deepEqual([first, kept], [401, [null, null]], `${status}`);
        await w.waitFor(() => w.navigations.length === 1);
      } else {
        assert.deepEqual([first, kept, w.navigations.length, w.commands('mail_stop_watcher').length],
          ['refresh-failed', ['A1', 'R1'], 0, 0], `${status}`);
        down = false;
        assert.equal((await w.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`)).status, 200, `${status}: the next call refreshes`);
        assert.equal(local.getItem('atoken'), 'A2');
      }
      w.close();
    }
  });

  test('a refresh answered "not now" with a Retry-After is asked again only after it', async () => {
    for (const form of ['seconds', 'date']) {
      let busy = true;
      const tenant = tenantWith({ refresh: () => (busy
        ? { status: 429, headers: { 'Retry-After': form === 'seconds' ? '30' : new Date(clock.now + 30000).toUTCString() }, body: 'slow down' }
        : { status: 200, body: { result: 'success', token: 'A2', refresh_token: 'R2', expires_in: 3600 } }) });
      const local = signedIn();
      const w = win({ local, tenant, clock: CLOCK });
      const { clock } = w.app;
      const first = w.window.HostAPI.refreshAccessOnce();
      await clock.tick(70);
      await assert.rejects(first, (e) => e.message === 'refresh-failed' && !e.refused);
      assert.deepEqual(['atoken', 'rtoken'].map((k) => local.getItem(k)), ['A1', 'R1'], form);
      busy = false;
      await clock.tick(28000);
      await assert.rejects(w.window.HostAPI.refreshAccessOnce(), (e) => e.message === 'refresh-failed' && !e.refused);
      assert.equal(tenant.count('POST /brim/refresh'), 1, `${form}: not asked before the time it named`);
      await clock.tick(2001);
      const again = w.window.HostAPI.refreshAccessOnce();
      await clock.tick(70);
      assert.equal(await again, 'A2', form);
      assert.equal(tenant.count('POST /brim/refresh'), 2);
      assert.equal(local.getItem('bt_refresh_retry_at'), null);
      w.close();
    }
  });

  test('on the start page a failed refresh does not navigate', async () => {
    const tenant = tenantWith({ refresh: () => ({ status: 401, body: '' }) });
    const w = win({ local: signedIn(), tenant, path: '/desktop/index.html' });
    const a = await w.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`);
    assert.equal(a.status, 401);
    assert.equal(w.navigations.length, 0);
  });
});

describe('refresh lock across windows', () => {
  test('two windows receiving 401 together make one refresh and both retry with the new token', async () => {
    for (let round = 0; round < 4; round++) {
      const tenant = tenantWith({ valid: `A${round + 2}` });
      const local = signedIn();
      const a = win({ local, tenant, label: 'main' });
      const b = win({ local, tenant, label: `chat_${round}` });
      const [ra, rb] = await Promise.all([
        a.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`),
        b.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`),
      ]);
      assert.equal(tenant.count('POST /brim/refresh'), 1, `round ${round}`);
      assert.equal(ra.status, 200);
      assert.equal(rb.status, 200);
      assert.equal(local.getItem('atoken'), `A${round + 2}`);
      assert.equal(local.getItem('bt_refresh_lock'), null);
      // The chat connection hears of the new token from the window that stored it (and
      // from a window that saw it appear while waiting).
      const told = [...a.commands('brimtalk_update_token'), ...b.commands('brimtalk_update_token')];
      assert.ok(told.length >= 1 && told.every((c) => c.args.token === `A${round + 2}`));
      a.close();
      b.close();
    }
  });

  test('a lock left by a closed window blocks only while it is younger than 10 s', async () => {
    const tenant = tenantWith();
    const local = signedIn({ bt_refresh_lock: JSON.stringify({ id: '1:1', ts: CLOCK.now - 10001 }) });
    const w = win({ local, tenant, clock: CLOCK });
    const { clock } = w.app;
    const first = w.window.HostAPI.refreshAccessOnce();
    await clock.tick(70);   // the settle delay after taking the lock (30 to 70 ms)
    assert.equal(await first, 'A2');
    assert.equal(tenant.count('POST /brim/refresh'), 1);
    assert.equal(local.getItem('bt_refresh_lock'), null);

    // A live lock whose owner stores a token: this window waits and takes it without a request.
    local.setItem('bt_refresh_lock', JSON.stringify({ id: '2:2', ts: clock.now }));
    const waiting = w.window.HostAPI.refreshAccessOnce();
    await clock.tick(250);
    local.setItem('atoken', 'A3');
    await clock.tick(200);   // its next look, 200 ms after the last
    assert.equal(await waiting, 'A3');
    assert.equal(tenant.count('POST /brim/refresh'), 1);
  });

  test('a window whose lock is overwritten during the settle delay leaves the refresh to the other', async () => {
    const tenant = tenantWith();
    const local = signedIn();
    const w = win({ local, tenant, clock: CLOCK });
    const { clock } = w.app;
    const p = w.window.HostAPI.refreshAccessOnce();
    assert.match(JSON.parse(local.getItem('bt_refresh_lock')).id, /^\d+:\d+$/);
    // Another window's write lands after ours, so that window owns the lock.
    local.setItem('bt_refresh_lock', JSON.stringify({ id: 'other', ts: clock.now }));
    await clock.tick(300);
    local.setItem('atoken', 'A9');
    await clock.tick(200);   // its next look, 200 ms after the last
    assert.equal(await p, 'A9');
    assert.equal(tenant.count('POST /brim/refresh'), 0);
    assert.deepEqual(w.commands('brimtalk_update_token').map((c) => c.args), [{ token: 'A9' }]);
    assert.equal(JSON.parse(local.getItem('bt_refresh_lock')).id, 'other', 'the other window\'s lock is left alone');
  });

  test('unreadable lock records and storage errors do not break the refresh', async () => {
    const tenant = tenantWith();
    const local = signedIn({ bt_refresh_lock: '{not json' });
    const w = win({ local, tenant });
    assert.equal(await w.window.HostAPI.refreshAccessOnce(), 'A2');

    tenant.route('POST /brim/refresh', () => ({ status: 401, body: '' }));
    local.setItem('atoken', 'A1');
    const call = w.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`);
    await tenant.answered('GET', '/brim/thing');
    local.failing = true;  // the sign-out meets a broken storage
    const a = await call;
    assert.equal(a.status, 401);
  });
});

describe('header merge', () => {
  const cases = [
    { what: 'defaults', headers: undefined, body: null,
      sent: { Authorization: 'Bearer A1', 'X-Tenant-Code': 'acme' }, sentBody: null },
    { what: 'page header replaces a default of another case', headers: { authorization: 'Bearer mine' }, body: null,
      sent: { 'X-Tenant-Code': 'acme', authorization: 'Bearer mine' }, sentBody: null },
    { what: 'object body adds one Content-Type', headers: undefined, body: { a: 1 },
      sent: { Authorization: 'Bearer A1', 'X-Tenant-Code': 'acme', 'Content-Type': 'application/json' }, sentBody: '{"a":1}' },
    { what: 'page content-type in lower case is kept alone', headers: { 'content-type': 'text/plain' }, body: { a: 1 },
      sent: { Authorization: 'Bearer A1', 'X-Tenant-Code': 'acme', 'content-type': 'text/plain' }, sentBody: '{"a":1}' },
    { what: 'text body adds no Content-Type', headers: { 'X-Extra': '1' }, body: 'a=1',
      sent: { Authorization: 'Bearer A1', 'X-Tenant-Code': 'acme', 'X-Extra': '1' }, sentBody: 'a=1' },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      const tenant = tenantWith();
      const w = win({ local: signedIn(), tenant });
      const answer = await w.window.HostAPI.httpPost(`${ORIGIN}/brim/echo`, c.body, c.headers);
      assert.equal(answer.status, 200);
      const [req] = sent(w, '/brim/echo');
      assert.deepEqual(req.headers, c.sent);
      assert.equal(req.body, c.sentBody);
      assert.equal(req.method, 'POST');
    });
  }

  test('another host gets only the caller\'s headers, and its 401 neither refreshes nor signs out', async () => {
    const seen = [];
    const commands = { http_proxy: async ({ request }) => {
      seen.push(plain(request));
      const own = request.url.startsWith(`${ORIGIN}/`);
      return { status: own ? 200 : 401, body: '{}', headers: {} };
    } };
    const local = signedIn();
    const w = win({ local, commands });
    for (const url of ['https://cdn.example/brim/file/a.png', 'http://acme.chat.keelstone.com/brim/x',
      'https://acme.chat.keelstone.com:8443/brim/x', 'https://acme.chat.keelstone.com.evil.example/brim/x',
      '/brim/relative']) {
      const answer = await w.window.HostAPI.httpGet(url, { 'X-Extra': '1' });
      assert.equal(answer.status, 401, url);
      assert.deepEqual(seen.at(-1).headers, { 'X-Extra': '1' }, url);
    }
    assert.equal(seen.length, 5, 'no refresh request, no retry');
    assert.equal(local.getItem('atoken'), 'A1', 'still signed in');
    assert.equal(local.getItem('rtoken'), 'R1');
    assert.equal(w.navigations.length, 0);
    await w.window.HostAPI.httpGet(`${ORIGIN}/brim/thing`);
    assert.deepEqual(seen.at(-1).headers, { Authorization: 'Bearer A1', 'X-Tenant-Code': 'acme' });
  });

  test('without a token or tenant no default headers are sent', async () => {
    const w = win({ local: new MemoryStorage() });
    assert.deepEqual(plain(w.window.HostAPI.getDefaultHeaders()), {});
    const session = new MemoryStorage({ company_id: 'old' });
    const v = win({ local: new MemoryStorage({ company_id: 'older', atoken: 't' }), session });
    assert.deepEqual(plain(v.window.HostAPI.getDefaultHeaders()), { Authorization: 'Bearer t', 'X-Tenant-Code': 'old' });
  });

  test('a rejected proxy call is passed on unchanged', async () => {
    const w = win({ local: signedIn(), commands: { http_proxy: () => Promise.reject('builder error for url (x): URL scheme is not allowed') } });
    await assert.rejects(w.window.HostAPI.httpGet('file:///etc/passwd'), (e) => e === 'builder error for url (x): URL scheme is not allowed');
  });
});

describe('windows, files and mail', () => {
  test('openChatWindow shows an open room window and creates a missing one hidden', async () => {
    const w = win({ existingWindows: ['chat_7'] });
    await w.window.HostAPI.openChatWindow(7);
    assert.deepEqual(w.app.windowOps, [['show', 'chat_7'], ['set_focus', 'chat_7']]);
    assert.equal(w.app.created.length, 0);
    await w.window.HostAPI.openChatWindow(8);
    assert.deepEqual(plain(w.app.created), [{ label: 'chat_8', options: {
      url: 'desktop/i_chat.html', title: 'BRIMTALK', width: 450, height: 750, resizable: true, visible: false } }]);
  });

  test('downloadFile offers filters for the extension and downloads nothing when cancelled', async () => {
    const w = win({ saveAnswer: null });
    assert.equal(await w.window.HostAPI.downloadFile('https://x/f', 'Report.PDF', { A: '1' }), undefined);
    assert.deepEqual(w.commands('dialog.save').map((c) => plain(c.args)), [{ defaultPath: 'Report.PDF', filters: [
      { name: 'PDF 파일', extensions: ['pdf'] }, { name: '모든 파일', extensions: ['*'] }] }]);
    assert.equal(w.commands('download_file').length, 0);

    const v = win({ saveAnswer: '/tmp/r.pdf', commands: { download_file: (a) => a.request.save_path } });
    assert.equal(await v.window.HostAPI.downloadFile('https://x/f', '', null), '/tmp/r.pdf');
    assert.deepEqual(v.commands('download_file')[0].args, { request: { url: 'https://x/f', save_path: '/tmp/r.pdf', headers: null } });
    assert.equal(v.commands('dialog.save')[0].args.filters, undefined);
  });

  test('mail-new becomes a toast in main only; its click opens the web mail or, for the watcher\'s, the mail page', async () => {
    const local = signedIn({ login_user: JSON.stringify({ user_idx: 5 }) });
    const w = win({ label: 'main', local, tenant: tenantWith() });
    await w.waitFor(() => w.listeners.has('mail-new') && w.listeners.has('toast-open-mail'));
    w.listeners.get('mail-new')({ event: 'mail-new', payload: { ownerUserId: '6', folder: 'INBOX', newCount: 1, unread: 1, total: 2, uidNext: 3 } });
    w.listeners.get('mail-new')({ event: 'mail-new', payload: { newCount: 3 } });
    w.listeners.get('mail-new')({ event: 'mail-new', payload: { sender: 'Kim', subject: 'Hello' } });
    w.listeners.get('mail-new')({ event: 'mail-new', payload: { ownerUserId: '5', folder: 'INBOX', newCount: 2, unread: 4, total: 9, uidNext: 11 } });
    await w.waitFor(() => w.commands('show_chat_toast').length >= 3);
    await w.app.idle();
    assert.deepEqual(w.commands('show_chat_toast').map((c) => c.args.input), [
      { title: '새 메일', body: '3개의 새 메일이 도착했습니다.', channel: '메일', initial: 'M', target: 'mail' },
      { title: 'Kim', body: 'Hello', channel: '메일', initial: 'M', target: 'mail' },
      { title: '새 메일', body: '2개의 새 메일이 도착했습니다.', channel: '메일', initial: 'M', target: 'mail_page' },
    ]);
    assert.equal(local.getItem('mail_owner_user_id'), null, 'telling whose a toast is records no owner');
    w.listeners.get('toast-open-mail')({ event: 'toast-open-mail', payload: null });
    await w.waitFor(() => w.commands('open_mail_window').length);
    await w.app.idle();
    assert.equal(w.commands('open_mail_window').length, 1);
    assert.equal(w.commands('open_mail_page_window').length, 0);
    w.listeners.get('toast-open-mail')({ event: 'toast-open-mail', payload: 'mail_page' });
    await w.waitFor(() => w.commands('open_mail_page_window').length);
    await w.app.idle();
    assert.equal(w.commands('open_mail_window').length, 1);
    assert.equal(w.commands('open_mail_page_window').length, 1);
    const room = win({ label: 'chat_3' });
    await room.app.idle();
    assert.equal(room.listeners.size, 0);
  });

  // The session script logs under the façade's own tag, as the façade always has.
  test('the session\'s failures are logged under the [host-api] tag', async () => {
    const local = signedIn({ atoken_exp: String(CLOCK.now + 1000) });
    const tenant = tenantWith({ refresh: () => ({ status: 500, body: 'down' }) });
    const w = win({ label: 'main', local, tenant, clock: CLOCK, commands: { show_chat_toast: () => { throw 'no toast host'; } } });
    await w.app.clock.settle();
    w.listeners.get('mail-new')({ event: 'mail-new', payload: { newCount: 1 } });
    await w.app.clock.tick(5000);   // the first check ahead of expiry, 3 to 5 s after load
    await w.app.idle();
    const logged = w.logs.map((l) => `${l.level} ${l.text}`);
    for (const line of ['log [host-api] HostAPI 로드 완료', 'warn [host-api] mail notification skipped: no toast host',
      'warn [host-api] 선제 갱신 실패(무시): refresh-failed']) assert.ok(logged.includes(line), `${line}\n${logged.join('\n')}`);
  });

  test('openMailWindow falls back to the messenger tokens when the fork fails', async () => {
    const tenant = tenantWith({ routes: { 'POST /brim/token/fork': () => ({ status: 500, body: 'x' }) } });
    const w = win({ local: signedIn({ login_user: '{"id":1}' }), tenant });
    await w.window.HostAPI.openMailWindow();
    assert.deepEqual(w.commands('open_mail_window').map((c) => c.args), [{
      origin: ORIGIN, atoken: 'A1', rtoken: 'R1', tenantCode: 'acme', loginUser: '{"id":1}' }]);
  });
});

describe('project-management window scripts', () => {
  // The pages whose quick bar opens the window load its scripts beside HostAPI.
  const PM_PAGE = ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/pm_window.js', 'js/brimtalk/config.js'];

  test('HostAPI carries none of the window\'s scripts: a page without pm_window.js injects nothing', async () => {
    const w = win({ local: signedIn() });
    const clock = w.app.startClock();
    await w.window.HostAPI.openPM();
    assert.equal(w.commands('open_pm_window').length, 1);
    await clock.tick(8000);
    assert.deepEqual(w.commands('eval_js_in_window'), []);
    assert.equal(w.window.BtPmWindow, undefined);
  });

  test('values are embedded as JSON and the scripts run only on the PM origin', async () => {
    const tricky = `t"');alert(1);//</script>\u2028`;
    const w = win({ local: signedIn({ gitea_token: tricky, gitea_username: 'kim', login_user: '{}' }), load: PM_PAGE });
    const clock = w.app.startClock();
    await w.window.HostAPI.openPM();
    assert.deepEqual(w.commands('open_pm_window')[0].args, {
      pmBaseUrl: `${ORIGIN}/pm`, atoken: 'A1', rtoken: 'R1', loginUser: '{}', tenantCode: 'acme' });
    await clock.tick(1600);
    clock.stop();
    const scripts = w.commands('eval_js_in_window').map((c) => c.args);
    assert.ok(scripts.length >= 3, 'bridge at 500 and 1500 ms, token copy at 1500 ms');
    assert.ok(scripts.every((s) => s.label === 'pm_window'));
    const tokenScript = scripts.find((s) => s.script.includes('gitea_server_url')).script;
    const bridgeScript = scripts.find((s) => s.script.includes('openGiteaRepo')).script;

    const pmLocal = new MemoryStorage();
    const pm = win({ origin: ORIGIN, path: '/pm/dashboard.html', host: false, load: [], local: pmLocal });
    pm.evaluate(tokenScript);
    assert.equal(pmLocal.getItem('gitea_token'), tricky);
    assert.equal(pmLocal.getItem('gitea_username'), 'kim');
    assert.equal(pmLocal.getItem('gitea_repo_owner'), '');
    pm.evaluate(bridgeScript);
    assert.equal(typeof pm.window.openGiteaRepo, 'function');
    assert.equal(pm.window.document.title, '프로젝트 관리 - BRIMTALK');

    const elsewhereLocal = new MemoryStorage();
    const other = win({ origin: 'https://evil.example', path: '/pm/dashboard.html', host: false, load: [], local: elsewhereLocal });
    other.evaluate(tokenScript);
    other.evaluate(bridgeScript);
    assert.equal(elsewhereLocal.length, 0);
    assert.equal(other.window.openGiteaRepo, undefined);
    assert.equal(other.window.document.cookie, '');
  });

  test('a failed injection is logged under the opener\'s tag', async () => {
    const w = win({ local: signedIn(), load: PM_PAGE, commands: { eval_js_in_window: () => Promise.reject('no such window') } });
    const clock = w.app.startClock();
    await w.window.HostAPI.openPM();
    await clock.tick(1600);
    const warned = w.logs.filter((l) => l.level === 'warn').map((l) => l.text);
    assert.ok(warned.includes('[HostAPI] PM openGiteaRepo bridge inject failed: no such window'), warned.join('\n'));
    assert.ok(warned.includes('[HostAPI] PM Gitea 토큰 주입 실패: no such window'), warned.join('\n'));
  });

  test('the repository bridge refuses a tenant code that is not a DNS label', async () => {
    const w = win({ local: signedIn({ tenant_code: 'x/../../evil' }), load: PM_PAGE });
    const clock = w.app.startClock();
    await w.window.HostAPI.openPM();
    await clock.tick(600);
    clock.stop();
    const bridge = w.commands('eval_js_in_window')[0].args.script;
    // The opener itself fell back to the bare service origin.
    assert.equal(w.commands('open_pm_window')[0].args.pmBaseUrl, 'https://chat.keelstone.com/pm');
    const pm = win({ origin: 'https://chat.keelstone.com', path: '/pm/dashboard.html', host: false, load: [] });
    const opened = [];
    const alerts = [];
    pm.window.open = (u) => opened.push(u);
    pm.window.alert = (t) => alerts.push(t);
    pm.window.fetch = async () => ({ ok: true, status: 200, text: async () => '{}', json: async () => ({}) });
    pm.window.__brimtalkGiteaSessionReady = true;
    pm.evaluate(bridge);
    await pm.window.openGiteaRepo('repo');
    assert.deepEqual(opened, []);
    assert.match(alerts[0], /^Git 저장소를 열 수 없습니다\. .*\ninvalid tenant code$/s);

    pm.window.tenantCode = 'acme';
    await pm.window.openGiteaRepo('repo', 'team');
    assert.deepEqual(opened, ['https://git.chat.keelstone.com/acme/team/repo']);
  });
});

test('outside the shell a stub HostAPI answers without effect', async () => {
  const w = win({ host: false });
  const api = w.window.HostAPI;
  assert.deepEqual(plain(await api.httpGet('x')), {});
  assert.equal(api.getCurrentWindowLabel(), 'main');
  await assert.rejects(api.refreshAccessOnce(), (e) => e.message === 'no-host');
  assert.equal(typeof (await api.listen('x', () => {})), 'function');
  assert.equal(w.window.__brimtalkRefreshTimer, undefined);
  assert.ok(w.logs.some((l) => l.level === 'warn' && l.text.startsWith('[host-api]')));
});

test('the stub is made from the same member list as HostAPI inside the shell', async () => {
  const real = win({}).window.HostAPI;
  const stub = win({ host: false }).window.HostAPI;
  assert.deepEqual(Object.keys(stub), Object.keys(real));
  for (const name of Object.keys(real)) assert.equal(typeof stub[name], 'function', name);
  assert.deepEqual([stub.inShell(), stub.isDevMode(), stub.currentWindow(), await stub.saveDialog({}), await stub.checkForUpdate()],
    [false, false, null, null, null]);
});

test('the calling window, the save dialog, the mode, updates and restart come through HostAPI', async () => {
  const w = win({ label: 'chat_4', devMode: false, saveAnswer: '/home/u/a.txt' });
  const api = w.window.HostAPI;
  const H = w.window.__HOST__;
  assert.deepEqual([api.inShell(), api.isDevMode(), api.currentWindow().label], [true, false, 'chat_4']);
  H.app.devMode = true;
  assert.equal(api.isDevMode(), true);

  assert.equal(await api.saveDialog({ defaultPath: 'a.txt' }), '/home/u/a.txt');
  assert.deepEqual(plain(w.commands('dialog.save').map((c) => c.args)), [{ defaultPath: 'a.txt' }]);

  assert.equal(await api.checkForUpdate(), null, 'no updater in the page API: no update');
  const relaunched = [];
  H.updater = { check: async () => ({ version: '1.0.3' }) };
  const exits = [];
  H.process = { relaunch: async () => { relaunched.push(1); }, exit: async (code) => { exits.push(code); } };
  assert.equal((await api.checkForUpdate()).version, '1.0.3');
  await api.relaunch();
  assert.equal(relaunched.length, 1);
  // The program's end from its own pages (no tray): the process plug-in's exit with 0.
  await api.quitApp();
  assert.deepEqual(exits, [0]);

  // A page API that cannot name its window: no window, and the label falls back to main.
  H.window.getCurrentWindow = () => { throw new Error('gone'); };
  assert.deepEqual([api.currentWindow(), api.getCurrentWindowLabel()], [null, 'main']);
});
