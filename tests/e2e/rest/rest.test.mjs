// REST from an app page of the real app: HostAPI.httpRequest goes through the page bridge
// and the http_proxy command to a tenant server on 127.0.0.1, with the stored bearer token
// and tenant code; a stale token is refreshed once and the call repeated once.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, beforeEach, describe, test } from 'node:test';

import { DEFINE_LOAD } from '../../fixtures/webdriver/app_steps.mjs';
import { startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

// The tenant: GET /brim/profile needs the live access token; POST /brim/refresh trades the
// live refresh token for the next pair; POST /brim/echo answers what it got.
function startTenant() {
  const t = { seen: [], access: 'A1', refresh: 'R1', n: 1 };
  const srv = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      t.seen.push({ method: req.method, path: url.pathname, headers: req.headers, raw: req.rawHeaders, body });
      const send = (status, value) => {
        res.statusCode = status;
        res.setHeader('Content-Type', 'application/json');
        res.end(JSON.stringify(value));
      };
      if (url.pathname === '/brim/profile') {
        if (req.headers.authorization !== `Bearer ${t.access}`) return send(401, { result: 'fail', message: 'token expired' });
        return send(200, { result: 'success', data: { user_nm: '김브림', tenant: req.headers['x-tenant-code'] } });
      }
      if (url.pathname === '/brim/refresh' && req.method === 'POST') {
        let json = {};
        try { json = JSON.parse(body); } catch { /* answered below */ }
        if (json.refresh_token !== t.refresh) return send(401, { result: 'fail', message: 'bad refresh token' });
        t.n += 1;
        t.access = `A${t.n}`;
        t.refresh = `R${t.n}`;
        return send(200, { result: 'success', token: t.access, refresh_token: t.refresh, expires_in: 3600 });
      }
      if (url.pathname === '/brim/echo') return send(200, { result: 'success', data: body });
      return send(404, { result: 'fail', message: 'no route' });
    });
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => {
    t.origin = `http://127.0.0.1:${srv.address().port}`;
    t.close = () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(r); });
    resolve(t);
  }));
}

// Signs the page in against the tenant and makes sure it has HostAPI and the page
// configuration (loaded from the app origin like any page's scripts).
const prepare = (origin, access, refresh) => `
  localStorage.setItem('BRIMTALK_DEV_ORIGIN', ${JSON.stringify(origin)});
  localStorage.setItem('tenant_code', 'acme');
  localStorage.setItem('atoken', ${JSON.stringify(access)});
  localStorage.setItem('rtoken', ${JSON.stringify(refresh)});
  localStorage.setItem('atoken_exp', String(Date.now() + 3600e3));
  localStorage.removeItem('bt_refresh_lock');${DEFINE_LOAD}
  if (!window.HostAPI) { await load('/desktop/js/host-api.js'); await load('/desktop/js/host-session.js'); }
  await load('/desktop/js/brimtalk/config.js');
  if (location.protocol !== 'app:') throw new Error('not an app page: ' + location.href);`;

describe('REST through HostAPI from an app page', () => {
  let s, tenant;
  before(async () => {
    tenant = await startTenant();
    s = await startSession();
    // The root page moves on to the start page; the calls run there once it has loaded.
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    await waitFor(async () => (await s.run(`return document.readyState`)) === 'complete', { what: 'the start page loaded' });
  });
  after(async () => {
    await stopSession(s);
    await tenant.close();
  });
  beforeEach(() => { tenant.seen.length = 0; });

  test('the tenant sees the bearer token and the tenant code; the page gets status and data', async () => {
    const r = await s.run(`${prepare(tenant.origin, tenant.access, tenant.refresh)}
      const res = await HostAPI.httpRequest(webServerURL + '/brim/profile', 'GET');
      return { status: res.status, data: res.data, url: webServerURL };`);
    assert.deepEqual(r, { status: 200, data: { result: 'success', data: { user_nm: '김브림', tenant: 'acme' } }, url: tenant.origin });
    assert.equal(tenant.seen.length, 1);
    assert.equal(tenant.seen[0].headers.authorization, `Bearer ${tenant.access}`);
    assert.equal(tenant.seen[0].headers['x-tenant-code'], 'acme');
  });

  test('a stale token: one refresh, one repeat with the new token, the new pair stored', async () => {
    const stale = tenant.access;
    const oldRefresh = tenant.refresh;
    const r = await s.run(`${prepare(tenant.origin, 'stale-token', tenant.refresh)}
      const res = await HostAPI.httpRequest(webServerURL + '/brim/profile', 'GET');
      return { status: res.status, atoken: localStorage.getItem('atoken'), rtoken: localStorage.getItem('rtoken') };`);
    assert.notEqual(tenant.access, stale);
    assert.deepEqual(r, { status: 200, atoken: tenant.access, rtoken: tenant.refresh });
    assert.deepEqual(tenant.seen.map((x) => `${x.method} ${x.path} ${x.headers.authorization ?? '-'}`), [
      'GET /brim/profile Bearer stale-token',
      'POST /brim/refresh -',
      `GET /brim/profile Bearer ${tenant.access}`,
    ]);
    const refresh = tenant.seen[1];
    assert.equal(refresh.headers['x-tenant-code'], 'acme');
    assert.deepEqual(JSON.parse(refresh.body), { refresh_token: oldRefresh });
  });

  test('a JSON body with the caller\'s own headers: each header once, the caller\'s value wins', async () => {
    const r = await s.run(`${prepare(tenant.origin, tenant.access, tenant.refresh)}
      const res = await HostAPI.httpRequest(webServerURL + '/brim/echo', 'POST', { text: '안녕 "hi"' },
        { 'content-type': 'application/json; charset=utf-8', 'x-tenant-code': 'acme' });
      return { status: res.status, data: res.data };`);
    assert.deepEqual(r, { status: 200, data: { result: 'success', data: JSON.stringify({ text: '안녕 "hi"' }) } });
    const raw = tenant.seen[0].raw;
    const named = (n) => raw.filter((_, i) => i % 2 === 0 && raw[i].toLowerCase() === n).length;
    assert.equal(named('content-type'), 1);
    assert.equal(named('x-tenant-code'), 1);
    assert.equal(named('authorization'), 1);
    assert.equal(tenant.seen[0].headers['content-type'], 'application/json; charset=utf-8');
  });
});
