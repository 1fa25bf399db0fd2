// Commands through the real bridge: the page-call check, the dispatcher, the database,
// the chat state and the HTTP proxy.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

function server(handler) {
  return new Promise((resolve) => {
    const srv = http.createServer(handler);
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

const loopbackPage = `<!DOCTYPE html><title>loopback</title><body>served over loopback</body>`;

describe('commands from an app page', () => {
  let s, srv, base, seen = [];
  before(async () => {
    srv = await server((req, res) => {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        seen.push({ method: req.method, url: req.url, headers: req.headers, body });
        if (req.url === '/page') {
          res.setHeader('Content-Type', 'text/html');
          return res.end(loopbackPage);
        }
        res.statusCode = req.url === '/missing' ? 404 : 200;
        res.setHeader('X-Reply', 'yes');
        res.end(JSON.stringify({ result: 'success', got: body }));
      });
    });
    base = `http://127.0.0.1:${srv.address().port}`;
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    srv.close();
  });

  test('mail settings are kept with the password sealed to its owner, a database command beside them', async () => {
    const r = await s.run(`
      const settings = { ownerUserId: '77', email: 'a@example.test', displayName: null, imapHost: 'imap.example.test',
        imapPort: 993, imapTls: true, smtpHost: 'smtp.example.test', smtpPort: 465, smtpTls: true, username: 'a',
        password: 'pw 77' };
      const [set, state] = await Promise.all([__HOST__.core.invoke('mail_settings_set', { settings }),
        __HOST__.core.invoke('sync_state_set', { key: 'beside', value: 'x' })]);
      const got = await __HOST__.core.invoke('mail_settings_get', { ownerUserId: '77' });
      return [set, state, got.configured, got.settings.password];`);
    assert.deepEqual(r, [null, null, true, 'pw 77']);
    const key = path.join(s.home, 'config', 'com.keelstone.chat', 'mail-key');
    assert.equal(statSync(key).mode & 0o777, 0o600, 'no Secret Service on the test bus: the key file');
  });

  test('database commands open brimtalk.db in a private folder and keep values', async () => {
    const r = await s.run(`
      await __HOST__.core.invoke('sync_state_set', { key: 'k', value: 'v1' });
      return [await __HOST__.core.invoke('sync_state_get', { key: 'k' }),
              await __HOST__.core.invoke('sync_state_get', { key: 'absent' })];`);
    assert.deepEqual(r, ['v1', null]);
    const dir = path.join(s.home, 'data', 'com.keelstone.chat');
    assert.equal(statSync(dir).mode & 0o777, 0o700);
    assert.ok(statSync(path.join(dir, 'brimtalk.db')).size > 0);
  });

  test('argument errors and unknown names carry the exact texts', async () => {
    const r = await s.run(`
      const texts = [];
      for (const [cmd, args] of [['brimtalk_join_room', {}], ['close_child_window', { chIdx: '12' }], ['db_query', {}]]) {
        try { await __HOST__.core.invoke(cmd, args); texts.push('resolved'); } catch (e) { texts.push(e); }
      }
      return texts;`);
    assert.equal(r[0], 'invalid args `chIdx` for command `brimtalk_join_room`: command brimtalk_join_room missing required key chIdx');
    assert.match(r[1], /^invalid args `chIdx` for command `close_child_window`: invalid type: string "12", expected i64/);
    assert.equal(r[2], 'Command db_query not found');
  });

  test('every managed state a command takes is there: the mail commands reach theirs', async () => {
    const r = await s.run(`
      const settings = await __HOST__.core.invoke('mail_settings_get', { ownerUserId: 'u-1' });
      let inbox;
      try { inbox = await __HOST__.core.invoke('mail_fetch_inbox', { ownerUserId: 'u-1' }); } catch (e) { inbox = e; }
      return [settings, inbox];`);
    assert.deepEqual(r, [{ configured: false, settings: null }, '메일 설정이 없습니다.']);
  });

  test('the chat state starts signed out', async () => {
    assert.equal(await s.run(`return await __HOST__.core.invoke('brimtalk_current_user_idx')`), null);
    assert.equal(await s.run(`return await __HOST__.core.invoke('brimtalk_is_connected')`), false);
  });

  test('http_proxy performs the request; a 404 is data', async () => {
    const r = await s.run(`
      const ok = await __HOST__.core.invoke('http_proxy', { request: { url: '${base}/echo', method: 'POST',
        headers: { Authorization: 'Bearer t0k', 'X-Tenant-Code': 'acme' }, body: '{"a":1}' } });
      const missing = await __HOST__.core.invoke('http_proxy', { request: { url: '${base}/missing' } });
      let refused;
      try { await __HOST__.core.invoke('http_proxy', { request: { url: 'file:///etc/passwd' } }); } catch (e) { refused = e; }
      return [ok.status, JSON.parse(ok.body).got, ok.headers['x-reply'], missing.status, typeof refused];`);
    assert.deepEqual(r, [200, '{"a":1}', 'yes', 404, 'string']);
    const echo = seen.find((x) => x.url === '/echo');
    assert.equal(echo.headers.authorization, 'Bearer t0k');
    assert.equal(echo.headers['x-tenant-code'], 'acme');
  });

  test('plug-in operations outside their scope are refused', async () => {
    const r = await s.run(`
      const out = [];
      for (const call of [() => __HOST__.shell.open('ftp://example.com/x'),
                          () => __HOST__.core.invoke('plugin:shell|execute', { program: 'sh', args: ['-c', 'id'] }),
                          () => __HOST__.core.invoke('plugin:shell|kill', { pid: 1 })]) {
        try { await call(); out.push('allowed'); } catch (e) { out.push(e); }
      }
      return out;`);
    assert.ok(r.every((x) => x !== 'allowed'), JSON.stringify(r));
    assert.equal(r[2], 'Command plugin:shell|kill not allowed by ACL');
  });

  test('a loopback page in a window reaches plug-ins but not the application commands', async () => {
    await s.navigate(`${base}/page`);
    const r = await s.run(`
      const out = [];
      try { out.push(await __HOST__.core.invoke('get_app_version')); } catch (e) { out.push(e); }
      try { await __HOST__.event.emit('x', 1); out.push('emitted'); } catch (e) { out.push(e); }
      return out;`);
    assert.deepEqual(r, ['Command get_app_version not allowed by ACL', 'emitted']);
  });
});

// A page of another origin in a bridged window: no page API, no answers, no events. The
// origin is loopback but not one of the development loopback origins.
const foreignPage = `<!DOCTYPE html><title>foreign</title><script>
window.heard = [];
try {
  Object.defineProperty(window, '__HOST_INTERNALS__', { configurable: true,
    value: { dispatch: function (e, p) { window.heard.push([e, p]); }, callback: function () {} } });
} catch (e) { window.heard.push(['define failed', String(e)]); }
window.apiType = typeof window.__HOST__;
window.posted = [];
var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__host;
if (h) {
  for (let key of ['', 'guess']) {
    Promise.resolve().then(function () { return h.postMessage(key + '\\n"get_app_version"\\n{}'); })
      .then(function (v) { window.posted.push('answered ' + v); }, function (e) { window.posted.push('refused ' + e); });
  }
}
</script><body>foreign</body>`;

describe('a bridged window that shows another origin', () => {
  let s, srv;
  before(async () => {
    srv = http.createServer((req, res) => { res.setHeader('Content-Type', 'text/html'); res.end(foreignPage); });
    await new Promise((r) => srv.listen(0, '127.0.0.2', r));
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    srv.close();
  });

  test('gets no page API, no answer to any call and no event', async () => {
    const main = await s.cmd('GET', '/window');
    await s.navigate(`http://127.0.0.2:${srv.address().port}/page`);
    await waitFor(async () => (await s.run('return document.title')) === 'foreign', { what: 'the foreign page' });
    // An app window of the same program emits an event to every window and hears it itself.
    const { handle } = await s.cmd('POST', '/window/new', { type: 'window' });
    await s.cmd('POST', '/window', { handle });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the second app window' });
    const own = await s.run(`
      const got = [];
      await __HOST__.event.listen('probe-event', (e) => got.push(e.payload));
      await __HOST__.event.emit('probe-event', { secret: 's3' });
      for (let i = 0; i < 50 && !got.length; i++) await new Promise((r) => setTimeout(r, 100));
      return got;`);
    assert.deepEqual(own, [{ secret: 's3' }]);
    await s.cmd('POST', '/window', { handle: main });
    await new Promise((r) => setTimeout(r, 1000));
    const seen = await s.run('return { api: window.apiType, heard: window.heard, posted: window.posted, url: location.href }');
    assert.equal(seen.api, 'undefined', 'no page API in a foreign document');
    assert.deepEqual(seen.heard, [], 'no event reaches it');
    assert.ok(seen.posted.every((p) => !p.includes('"ok"')), JSON.stringify(seen.posted));
    assert.match(seen.url, /^http:\/\/127\.0\.0\.2:/);
  });
});

describe('the development setting for loopback pages', () => {
  let s, srv;
  before(async () => {
    srv = await server((req, res) => { res.setHeader('Content-Type', 'text/html'); res.end(loopbackPage); });
    s = await startSession({ env: { BRIMTALK_DEV_LOOPBACK: '1' } });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    srv.close();
  });

  test('admits application commands from loopback pages when on', async () => {
    await s.navigate(`http://127.0.0.1:${srv.address().port}/page`);
    assert.equal(await s.run(`return await __HOST__.core.invoke('get_app_version')`), '1.0.2');
  });
});
