// The harness itself: script order, the real page API over the fake handler, events
// between windows, scripted commands and http_proxy against a real loopback server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { FakeApp, plain } from './harness.mjs';
import { Tenant } from '../../fixtures/tenant/tenant.mjs';

const PAGE = `<!DOCTYPE html><html><head>
<script>window.order = ['inline-1', typeof window.__HOST__];</script>
<script src="js/brimtalk/config.js"></script>
<script src="js/host-api.js"></script><script src="js/host-session.js"></script>
<script src="js/brimtalk/page_util.js"></script>
<script src="js/not-there-yet.js"></script>
<script>window.order.push('inline-2', typeof window.HostAPI.httpGet);
document.addEventListener('DOMContentLoaded', () => window.order.push('ready'));</script>
</head><body><div id="x"></div></body></html>`;

test('scripts run in order after the page API, missing ones are listed', async () => {
  const app = new FakeApp();
  const page = await app.open('desktop/probe.html', { label: 'chat_1', html: PAGE });
  assert.deepEqual([...page.window.order], ['inline-1', 'object', 'inline-2', 'function', 'ready']);
  assert.deepEqual(page.missing, ['desktop/js/not-there-yet.js']);
  assert.equal(page.window.__HOST__.window.getCurrentWindow().label, 'chat_1');
  await app.close();
});

test('commands, events and windows go through the real bridge', async () => {
  const app = new FakeApp({ commands: { echo: (a) => a, boom: () => { throw 'nope'; } } });
  const a = await app.open('desktop/probe.html', { label: 'main', html: PAGE });
  const b = await app.open('desktop/probe.html', { label: 'chat_2', html: PAGE });
  assert.deepEqual(plain(await a.window.HostAPI.invoke('echo', { v: 1 })), { v: 1 });
  await assert.rejects(a.window.HostAPI.invoke('boom'), (e) => e === 'nope');
  const got = [];
  await b.window.__HOST__.event.listen('ping', (e) => got.push(e.payload));
  await a.window.__HOST__.event.emit('ping', { n: 1 });
  app.emit('ping', { n: 2 });
  assert.deepEqual(plain(got), [{ n: 1 }, { n: 2 }]);
  const w = await a.window.__HOST__.window.Window.getByLabel('chat_2');
  await w.setFocus();
  assert.deepEqual(app.windowOps, [['set_focus', 'chat_2']]);
  assert.equal(a.commands('echo').length, 1);
  await app.close();
});

test('http_proxy reaches a real loopback server with the page headers', async () => {
  const seen = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ url: req.url, auth: req.headers.authorization, tenant: req.headers['x-tenant-code'], body });
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({ result: 'success', data: [1] }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const app = new FakeApp({ tenant: base, local: { atoken: 'A1', atoken_exp: Date.now() + 3600e3, tenant_code: 'acme', BRIMTALK_DEV_ORIGIN: base } });
  const page = await app.open('desktop/probe.html', { html: PAGE });
  const answer = await page.window.HostAPI.httpPost(`${page.window.webServerURL}/brim/x`, { a: 1 });
  assert.deepEqual(plain(answer.data), { result: 'success', data: [1] });
  assert.deepEqual(seen, [{ url: '/brim/x', auth: 'Bearer A1', tenant: 'acme', body: '{"a":1}' }]);
  await app.close();
  server.closeAllConnections();
  server.close();
});

// The events a test waits for instead of a clock: the tenant's faulted and delayed answers
// settle once they have gone out, and app.idle() once no proxied answer is on its way.
test('a delayed or failed answer settles when it has gone out; idle waits for the answers in flight', async () => {
  const t = new Tenant();
  t.route('GET', '/brim/x', () => ({ result: 'success', data: 'real' }));
  const server = createServer((req, res) => t.handle(req, res, ''));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const order = [];
  try {
    const failed = t.failNext('GET', '/brim/x', { status: 500, count: 2, delayMs: 30 }).then(() => order.push('failed out'));
    for (let i = 0; i < 2; i++) {
      const r = await fetch(`${base}/brim/x`);
      order.push(`answer ${r.status}`);
      await r.text();
      if (i === 0) { for (let k = 0; k < 5; k++) await new Promise(setImmediate); assert.deepEqual(order, ['answer 500'], 'one of two answers is not all of them'); }
    }
    await failed;
    assert.deepEqual(order.filter((o) => o.startsWith('answer')), ['answer 500', 'answer 500']);
    assert.equal((await fetch(`${base}/brim/x`).then((r) => r.json())).data, 'real', 'the fault is used up');

    let out = false;
    const delayed = t.delayNext('GET', '/brim/x', { delayMs: 200 }).then(() => { out = true; });
    const next = t.answered('GET', '/brim/x');
    const app = new FakeApp({ tenant: base, local: { atoken: 'A1', atoken_exp: Date.now() + 3600e3, tenant_code: 'acme', BRIMTALK_DEV_ORIGIN: base } });
    const page = await app.open('desktop/probe.html', { html: PAGE });
    let got = null;
    page.window.HostAPI.httpGet(`${page.window.webServerURL}/brim/x`).then((a) => { got = plain(a.data); });
    await app.idle();
    assert.equal(out, true, 'idle waited for the delayed answer');
    assert.deepEqual(got, { result: 'success', data: 'real' }, 'and for the page to take it in');
    await Promise.all([delayed, next]);
    await app.close();
  } finally {
    server.closeAllConnections();
    server.close();
  }
});

test('a window of scripts: run at once, its stand-in page API routed like a page\'s; or the real one, or none', async () => {
  const app = new FakeApp({ commands: { echo: (a) => a }, origin: 'https://app.localhost' });
  const w = app.openScripts('desktop/i_channel.html', { label: 'main', load: ['js/host-api.js', 'js/host-session.js'] });
  assert.equal(typeof w.window.HostAPI.invoke, 'function');
  assert.equal(w.window.location.href, 'https://app.localhost/desktop/i_channel.html');
  const args = { n: [1] };
  assert.deepEqual(plain(await w.window.__HOST__.core.invoke('echo', args)), { n: [1] });
  assert.deepEqual(app.calls, [{ cmd: 'echo', args: { n: [1] }, label: 'main' }]);
  const seen = [];
  await w.window.__HOST__.event.listen('tick', (e) => seen.push(plain(e)));
  app.emit('tick', { a: 1 });
  assert.deepEqual(seen, [{ event: 'tick', payload: { a: 1 } }]);
  await new w.window.__HOST__.webviewWindow.WebviewWindow('chat_9', { url: 'x' }).show();
  assert.deepEqual([app.created.map((c) => c.label), app.windowOps], [['chat_9'], [['show', 'chat_9']]]);

  const real = app.openScripts('desktop/i_chat.html', { label: 'chat_1', host: 'shell' });
  assert.equal(await real.window.__HOST__.core.invoke('echo', 5), 5);
  assert.equal(app.openScripts('/', { label: 'bare', host: false }).window.__HOST__, undefined);
  await app.close();
});

test('one clock for every window: timers run in order as it moves, Date follows it, a closed window\'s timers go', async () => {
  const app = new FakeApp({ clock: { now: Date.UTC(2026, 0, 2, 3, 4, 5) }, tenant: () => ({ status: 200, body: { n: 1 } }) });
  const a = app.openScripts('desktop/i_channel.html', { label: 'main' });
  const b = app.openScripts('desktop/i_chat.html', { label: 'chat_1' });
  a.evaluate(`window.seen = []; setTimeout(() => seen.push(['a', Date.now()]), 300);
    var every = setInterval(() => seen.push(['tick', new Date().toISOString()]), 100);
    setTimeout((x) => { seen.push(['arg', x]); clearInterval(every); }, 250, 'x');
    __HOST__.core.invoke('http_proxy', { request: { url: 'https://acme.example/x' } }).then((r) => seen.push(['answer', Date.now(), r.body]));`);
  b.evaluate(`setTimeout(() => { throw new Error('late'); }, 500); setTimeout(() => { window.ran = true; }, 200);`);
  assert.equal(a.window.Date.now(), Date.UTC(2026, 0, 2, 3, 4, 5));
  assert.ok(new a.window.Date() instanceof a.window.Date);
  assert.equal(new a.window.Date(0).getTime(), 0, 'a given time stays as given');
  assert.deepEqual(app.clock.pending(), [100, 200, 250, 300, 500]);
  await app.clock.settle();
  await app.clock.tick(299);
  const t0 = Date.UTC(2026, 0, 2, 3, 4, 5);
  assert.deepEqual(plain(a.window.seen), [['answer', t0, '{"n":1}'], ['tick', new Date(t0 + 100).toISOString()],
    ['tick', new Date(t0 + 200).toISOString()], ['arg', 'x']]);
  assert.equal(b.window.ran, true);
  b.close();
  await app.clock.tick(1000);
  assert.deepEqual(plain(a.window.seen).at(-1), ['a', t0 + 300]);
  assert.deepEqual([app.clock.pending(), app.clock.now, b.errors.length], [[], t0 + 1299, 0]);
  await app.close();
});

test('a clock taken later: open windows and later ones go on it, stop gives the real timers back', async () => {
  const app = new FakeApp();
  const a = app.openScripts('desktop/i_channel.html', { label: 'main' });
  a.evaluate(`window.seen = []; setTimeout(() => seen.push('real'), 0);`);
  const clock = app.startClock({ now: 1000 });
  const b = app.openScripts('desktop/i_chat.html', { label: 'chat_1' });
  for (const w of [a, b]) w.evaluate(`setTimeout(() => (window.seen ||= []).push(['clock', Date.now()]), 50);`);
  await a.waitFor(() => a.window.seen.includes('real'), { what: 'the timer set before the clock' });
  assert.deepEqual([plain(a.window.seen), b.window.seen], [['real'], undefined]);
  await clock.tick(50);
  assert.deepEqual([plain(a.window.seen), plain(b.window.seen)], [['real', ['clock', 1050]], [['clock', 1050]]]);
  a.evaluate(`setTimeout(() => seen.push('dropped'), 10);`);
  clock.stop();
  assert.equal(app.clock, null);
  a.evaluate(`setTimeout(() => seen.push(['real again', Date.now() > 1e12]), 0);`);
  await a.waitFor(() => a.window.seen.length === 3, { what: 'a real timer after stop' });
  assert.deepEqual(plain(a.window.seen).at(-1), ['real again', true]);
  await app.close();
});
