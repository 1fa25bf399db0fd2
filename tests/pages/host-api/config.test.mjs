// Page configuration (web/desktop/js/brimtalk/config.js): tenant origins, the tenant-code
// rule, the development override and file URL re-basing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp, MemoryStorage, plain } from '../harness/harness.mjs';

const DOMAIN = 'chat.keelstone.com';
const FALLBACK = { http: `https://${DOMAIN}`, ws: `wss://${DOMAIN}/ws` };

// `devMode` undefined: no page API at all (a page outside the program).
function page({ local = {}, session = {}, failing = false, devMode } = {}) {
  const l = new MemoryStorage(local);
  const s = new MemoryStorage(session);
  l.failing = failing;
  s.failing = failing;
  const app = new FakeApp({ local: l, devMode: devMode === true, origin: 'https://app.localhost' });
  const p = app.openScripts('desktop/i_channel.html', { session: s, host: devMode !== undefined && 'standIn',
    load: ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/brimtalk/config.js'] });
  const origins = () => ({ http: p.window.webServerURL, base: p.window.baseOrigin, ws: p.window.webSocketURL });
  return Object.assign(p, { local: l, session: s, origins });
}

test('origins come from the tenant code, lower-cased, with the old company_id migrated', () => {
  const p = page({ local: { company_id: 'AcMe' } });
  assert.equal(p.local.getItem('tenant_code'), 'AcMe');
  assert.deepEqual(p.origins(), { http: `https://acme.${DOMAIN}`, base: `https://acme.${DOMAIN}`, ws: `wss://acme.${DOMAIN}/ws` });
  assert.equal(p.window.svrUrl, `https://acme.${DOMAIN}`);
  assert.equal(p.window.wsUrl, `wss://acme.${DOMAIN}/ws`);
  assert.equal(p.window.SAAS_DOMAIN, DOMAIN);

  const s = page({ session: { tenant_code: ' Beta ' }, local: { tenant_code: 'acme' } });
  assert.equal(s.window.webServerURL, `https://beta.${DOMAIN}`, 'session storage comes first');
  p.close();
  s.close();
});

test('only a DNS label becomes part of a host name', () => {
  const good = ['a', 'acme-2', '0day', 'x'.repeat(63), ' TRIM '];
  const bad = ['   ', '', 'x'.repeat(64), 'evil.com/x', 'a.b', 'a b', 'acme@evil.com', 'ac_me', 'a:1', '한글', 'acme/', '%61'];
  for (const code of good) {
    const p = page({ local: { tenant_code: code } });
    assert.equal(p.window.webServerURL, `https://${code.trim().toLowerCase()}.${DOMAIN}`, code);
    p.close();
  }
  for (const code of bad) {
    const p = page({ local: { tenant_code: code } });
    assert.deepEqual({ http: p.window.webServerURL, ws: p.window.webSocketURL }, FALLBACK, code);
    assert.equal(p.window.buildTenantOrigin(code), null, code);
    p.window.updateTenantUrls('good');
    p.window.updateTenantUrls(code);
    assert.equal(p.window.webServerURL, `https://good.${DOMAIN}`, `updateTenantUrls(${code}) changes nothing`);
    p.close();
  }
});

test('updateTenantUrls moves three origins and leaves svrUrl and wsUrl', () => {
  const p = page({ local: { tenant_code: 'acme' } });
  p.window.updateTenantUrls('');
  assert.equal(p.window.webServerURL, `https://acme.${DOMAIN}`);
  p.window.updateTenantUrls('Other');
  assert.deepEqual(p.origins(), { http: `https://other.${DOMAIN}`, base: `https://other.${DOMAIN}`, ws: `wss://other.${DOMAIN}/ws` });
  assert.equal(p.window.svrUrl, `https://acme.${DOMAIN}`);
  assert.equal(p.window.wsUrl, `wss://acme.${DOMAIN}/ws`);
  assert.equal(p.local.getItem('tenant_code'), 'acme', 'the code is not stored');
  p.close();
});

test('in development mode the override replaces every tenant origin', () => {
  for (const [dev, ws] of [['http://127.0.0.1:8080', 'ws://127.0.0.1:8080/ws'], ['https://dev.local', 'wss://dev.local/ws']]) {
    const p = page({ local: { tenant_code: 'acme', BRIMTALK_DEV_ORIGIN: dev }, devMode: true });
    assert.deepEqual(p.origins(), { http: dev, base: dev, ws });
    assert.deepEqual({ ...p.window.buildTenantOrigin('other') }, { http: dev, ws: ws.slice(0, -3) });
    p.close();
  }
});

test('outside development mode an override in web storage is ignored', () => {
  const acme = { http: `https://acme.${DOMAIN}`, base: `https://acme.${DOMAIN}`, ws: `wss://acme.${DOMAIN}/ws` };
  for (const devMode of [false, undefined]) {
    const p = page({ local: { tenant_code: 'acme', BRIMTALK_DEV_ORIGIN: 'https://evil.example' }, devMode });
    assert.deepEqual(p.origins(), acme, String(devMode));
    assert.equal(p.window.buildTenantOrigin(''), null, 'no code and no override: no origin');
    p.close();
  }
});

test('a user\'s start: with the override stored, REST calls and their token go to the tenant\'s own origin', async () => {
  const sent = [];
  const app = new FakeApp({
    devMode: false,
    local: { tenant_code: 'acme', atoken: 'A1', atoken_exp: String(Date.now() + 3600e3), BRIMTALK_DEV_ORIGIN: 'http://127.0.0.1:9' },
    commands: { http_proxy: ({ request }) => { sent.push(request); return { status: 200, body: '{}', headers: {} }; } },
  });
  const html = `<!DOCTYPE html><html><head><script src="js/host-api.js"></script><script src="js/host-session.js"></script>
<script src="js/brimtalk/page_util.js"></script><script src="js/brimtalk/config.js"></script></head><body></body></html>`;
  try {
    const p = await app.open('desktop/probe.html', { html });
    assert.equal(p.window.__HOST__.app.devMode, false);
    assert.equal(p.window.webServerURL, `https://acme.${DOMAIN}`);
    assert.equal(p.window.webSocketURL, `wss://acme.${DOMAIN}/ws`);
    await p.window.HostAPI.httpGet(`${p.window.webServerURL}/brim/chat/ch/list`);
    assert.deepEqual(plain(sent), [{ url: `https://acme.${DOMAIN}/brim/chat/ch/list`, method: 'GET',
      headers: { Authorization: 'Bearer A1', 'X-Tenant-Code': 'acme' }, body: null }]);
  } finally {
    await app.close();
  }
});

test('storage errors on load give the fallback origins', () => {
  const p = page({ failing: true });
  assert.deepEqual({ http: p.window.webServerURL, ws: p.window.webSocketURL }, FALLBACK);
  assert.throws(() => p.window.getTenantCode(), /storage unavailable/);
  p.close();
});

test('getTenantCode reads session, then local, then the old names', () => {
  const cases = [
    [{ tenant_code: 's' }, { tenant_code: 'l' }, 's'],
    [{}, { tenant_code: 'l', company_id: 'c' }, 'l'],
    [{ company_id: 'sc' }, { tenant_code: 'l' }, 'sc'],  // migrated to session tenant_code on load
    [{}, {}, ''],
  ];
  for (const [session, local, expected] of cases) {
    const p = page({ session, local });
    assert.equal(p.window.getTenantCode(), expected);
    p.close();
  }
});

test('resolveFileUrl re-bases file URLs onto the tenant origin', () => {
  const p = page({ local: { tenant_code: 'acme' } });
  const o = `https://acme.${DOMAIN}`;
  const cases = [
    ['/brim/file/1.png', `${o}/brim/file/1.png`],
    [`${o}/brim/file/1.png`, `${o}/brim/file/1.png`],
    ['https://old.example:8443/app/brim/file/2?x=1', `${o}/brim/file/2?x=1`],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['https://cdn.example/img.png', 'https://cdn.example/img.png'],
    ['', ''],
    [null, null],
  ];
  for (const [url, expected] of cases) assert.equal(p.window.resolveFileUrl(url), expected, String(url));
  p.close();
});
