// Sign-in to search in the real app against the tenant fixture: tenant lookup, login with
// the session stored and cached, the chat session, live messages into the cache, a
// catch-up of 20 feed pages, a relayed send from three windows, logout, the owner guard on
// a sign-in of another tenant, and the search overlay.
//
// After the login the room list opens; the test then puts the session scripts on a page of
// its own (the sign-up page, which has no start-up rule) in the order the room list loads
// them, so that it can watch their events.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { DEFINE_LOAD, logIn } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

const APP = 'app://localhost/desktop/';
const SESSION_SCRIPTS = ['js/brimtalk/socketHandler.js', 'js/sync-core.js', 'js/sync.js', 'js/search-ui.js'];

// Page source that loads the session scripts in order and records the events the test reads.
const injectSource = `
  window.__seen = { receive_msg: [], 'local-msg-updated': [] };
  for (const name of ['receive_msg', 'local-msg-updated']) {
    await HostAPI.listen(name, (e) => window.__seen[name].push(e.payload));
  }
${DEFINE_LOAD}
  for (const src of ${JSON.stringify(SESSION_SCRIPTS)}) await load(src);
  return true;`;

function sqlite(file, sql) {
  return execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 5000', file, sql]).toString().trim();
}

describe('sign-in, session, cache and search', () => {
  let s, t;
  const invoke = (cmd, args) => s.run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);
  const hostPage = async () => {
    await s.navigate(APP + 'i_signup.html');
    await waitFor(async () => (await s.url()).endsWith('/i_signup.html') && (await s.run('return document.readyState')) === 'complete',
      { what: 'the host page' });
    assert.equal(await s.run(injectSource), true);
  };
  const login = async (tenant, id, pw) => {
    // The login ends on the room list; the test then takes over on a page of its own.
    await logIn(s, { tenant, userId: id, password: pw });
    assert.equal(await s.run(`return JSON.parse(localStorage.getItem('login_user')).user_id`), id);
  };
  const dbFile = () => path.join(s.home, 'data', 'com.keelstone.chat', 'brimtalk.db');

  before(async () => {
    t = await startTenant({ buildDir });
    t.addCompany({ invite_code: 'INVITE-7', com_id: 'acme', com_name: '에이스 <주>' });
    t.setBranding('acme', { configured: true, company_name: '에이스 컴퍼니' });
    t.addUser('acme', { user_id: 'kim', user_pw: 'Passw0rd!', user_idx: 37, user_nm: '김철수',
      roles: [{ role_code: 'member' }], gitea: { username: 'kim' } });
    t.addUser('beta', { user_id: 'lee', user_pw: 'Passw0rd!', user_idx: 99, user_nm: '이영희' });
    t.addRoom('acme', { ch_idx: 1, name: '일반', ch_nm: '일반' });
    t.addRoom('acme', { ch_idx: 2, name: '기획', ch_nm: '기획' });
    t.addMessages('acme', [{ ch_idx: 1, sender: 5, name: '박', msg: '이전 기록' }]);
    t.addFile('acme', { ch_idx: 2, msg_idx: 1, o_filename: '회의록.pdf', snippet: '다음 회의 안건' });
    t.addFile('acme', { ch_idx: 2, msg_idx: 1, o_filename: 'alpha.pdf' });
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    await s.run(`localStorage.setItem('BRIMTALK_DEV_ORIGIN', ${JSON.stringify(t.origin)}); return true;`);
  });
  after(async () => {
    await stopSession(s);
    await t.stop();
  });

  test('tenant step, tenant lookup and branding', async () => {
    await s.run(`document.getElementById('company_code').value = '  acme '; document.getElementById('tenantBtn').click(); return true;`);
    await waitFor(async () => (await s.url()).endsWith('/i_login.html'), { what: 'the login page after the tenant step' });
    assert.equal(await s.run(`return sessionStorage.getItem('tenant_code')`), 'acme');
    await waitFor(async () => (await s.run(`return document.getElementById('app-version').textContent`)) === 'v1.0.2', { what: 'the version line' });
    await s.run(`sessionStorage.removeItem('tenant_code'); return true;`);

    await s.navigate(APP + 'i_tenant_find.html');
    await s.run(`document.getElementById('invite_code').value = 'INVITE-7'; document.getElementById('findBtn').click(); return true;`);
    await waitFor(async () => (await s.run(`return document.getElementById('resultCompanyCode').textContent`)) === '회사 코드: acme',
      { what: 'the found company' });
    assert.equal(await s.run(`return document.getElementById('resultCompanyName').textContent`), '에이스 <주>');
    await s.run(`document.getElementById('useBtn').click(); return true;`);
    await waitFor(async () => (await s.url()).endsWith('/i_login.html'), { what: 'the login page' });
    await waitFor(async () => (await s.run(`return document.getElementById('brandName').textContent`)) === '에이스 컴퍼니',
      { what: 'the branding' });
    assert.equal(await s.run(`return sessionStorage.getItem('tenant_code')`), 'acme');
  });

  test('login stores the session and caches the user; the session connects', async () => {
    await login('acme', 'kim', 'Passw0rd!');
    // The room list page caches the rooms; it must have done so before the test leaves it.
    await waitFor(async () => (await invoke('sync_get_channels')).length === 2, { what: 'the cached room list' });
    const stored = await s.run(`return ['atoken', 'rtoken', 'tenant_code', 'atoken_exp'].map((k) => localStorage.getItem(k))`);
    assert.match(stored[0], /^at-acme-37-/);
    assert.match(stored[1], /^rt-acme-37-/);
    assert.equal(stored[2], 'acme');
    assert.ok(Number(stored[3]) > Date.now());
    const cached = JSON.parse(sqlite(dbFile(), "SELECT json_text FROM USERINFO WHERE user_id = 'kim'"));
    assert.deepEqual([cached.user_idx, cached.user_nm, cached.atoken], [37, '김철수', undefined]);
    assert.equal(sqlite(dbFile(), "SELECT count(*) FROM USERINFO WHERE user_pw <> ''"), '0');
    assert.equal(t.requests('/brim/login')[0].headers['x-tenant-code'], 'acme');

    await hostPage();
    await waitFor(async () => (await invoke('brimtalk_is_connected')) === true, { what: 'the chat socket' });
    assert.equal(await invoke('brimtalk_current_user_idx'), 37);
    await waitFor(async () => (await invoke('sync_state_get', { key: 'last_rev' })) !== null, { what: 'the seeded cursor' });
    assert.equal(await invoke('sync_state_get', { key: 'owner' }), 'acme:37');
    assert.equal(await invoke('sync_state_get', { key: 'last_rev' }), String(t.maxRev('acme')));
    assert.equal((await invoke('sync_get_recent', { chIdx: 1, limit: 10 })).length, 0, 'a fresh cache holds no history');
    await waitFor(async () => (await invoke('sync_get_channels')).length === 2, { what: 'the cached room list' });
  });

  test('a pushed message arrives as receive_msg and lands in the cache', async () => {
    await waitFor(async () => (await t.socketLive()).length > 0, { what: 'the live socket' });
    await t.pushRoom(1, { msg_idx: 90001, ch_idx: 1, sender: 5, name: '박', msg: '실시간 메시지', type: 'text',
      reg_date: '2026-07-18 10:00:00' });
    await waitFor(async () => (await s.run(`return window.__seen.receive_msg.some((m) => m.msg_idx === 90001)`)), { what: 'receive_msg' });
    await waitFor(async () => (await invoke('sync_get_recent', { chIdx: 1, limit: 5 })).some((r) => r.msg_idx === 90001),
      { what: 'the live row in the cache' });
  });

  test('a catch-up of 20 pages caches every message once and announces each room once', async () => {
    await waitFor(async () => (await s.run(`return localStorage.getItem('brimtalk_sync_running')`)) === null, { what: 'an idle engine' });
    const from = t.maxRev('acme');
    t.seedMessages('acme', { rooms: [1, 2], count: 10000, prefix: 'seed' });
    const before = t.requests('/brim/chat/sync').length;
    await s.run(`window.__seen['local-msg-updated'].length = 0; await BrimtalkSync.runCatchUp(); return true;`);
    await waitFor(async () => (await invoke('sync_state_get', { key: 'last_rev' })) === String(t.maxRev('acme'))
      && (await s.run(`return localStorage.getItem('brimtalk_sync_running')`)) === null, { what: 'the end of the catch-up', timeout: 60000 });
    const pulls = t.requests('/brim/chat/sync').slice(before);
    assert.equal(pulls.length, 20);
    assert.deepEqual(pulls.map((r) => Number(r.query.since_rev)), Array.from({ length: 20 }, (_, i) => from + 500 * i));
    assert.equal(sqlite(dbFile(), "SELECT count(*), count(DISTINCT msg_idx) FROM sync_messages WHERE msg LIKE 'seed %'"), '10000|10000');
    const announced = await s.run(`return window.__seen['local-msg-updated'].map((p) => p.ch_idx).sort()`);
    assert.deepEqual(announced, [1, 2]);
  });

  test('with two room windows open, a relayed send reaches the server once', async () => {
    await s.run(`for (const label of ['chat_1', 'chat_2']) new __HOST__.webviewWindow.WebviewWindow(label, { url: 'desktop/i_signup.html', width: 400, height: 400 });
      return true;`);
    const ready = [];
    await s.run(`window.__ready = []; await HostAPI.listen('test-ready', (e) => window.__ready.push(e.payload)); return true;`);
    for (const label of ['chat_1', 'chat_2']) {
      await waitFor(async () => {
        const script = `(async () => { if (document.readyState !== 'complete' || window.__injected) return; window.__injected = true;
          ${injectSource.replace('return true;', '')} await HostAPI.emit('test-ready', HostAPI.getCurrentWindowLabel()); })();`;
        try { await invoke('eval_js_in_window', { label, script }); } catch { return false; }
        return (await s.run(`return window.__ready`)).includes(label);
      }, { what: `the scripts in ${label}`, timeout: 30000 });
      ready.push(label);
    }
    const envelope = (idx) => (text) => { try { const e = JSON.parse(text); return e.type === 'message' && JSON.parse(e.message).msg_idx === idx; } catch { return false; } };
    await s.run(`await HostAPI.emit('ipc-send-msg', { ch_idx: 1, messageData: { msg_idx: 777, ch_idx: 1, msg: '한 번만' } }); return true;`);
    await waitFor(async () => (await t.socketTexts()).some(envelope(777)), { what: 'the relayed send' });
    // The next send goes out on the same socket after any second copy of the first would have.
    await s.run(`await HostAPI.emit('ipc-send-msg', [1, { msg_idx: 778, ch_idx: 1, msg: '다음' }]); return true;`);
    await waitFor(async () => (await t.socketTexts()).some(envelope(778)), { what: 'the next send' });
    assert.equal((await t.socketTexts()).filter(envelope(777)).length, 1);
  });

  test('the search overlay finds cached messages and fixture files and drops stale answers', async () => {
    const view = () => s.run(`const secs = document.querySelectorAll('#btSearchOverlay .btm-sec');
      return [...secs].map((sec) => [...sec.querySelectorAll('li .btm-sr-title')].map((e) => e.textContent));`);
    const type = (q) => s.run(`const i = document.querySelector('#btSearchOverlay input'); i.value = ${JSON.stringify(q)};
      i.dispatchEvent(new Event('input')); return true;`);
    await s.run(`BtSearch.open(); return BtSearch.isOpen();`);
    await type('회의');
    await waitFor(async () => (await view())[1].includes('회의록.pdf'), { what: 'the file hit' });
    await type('seed 4242');
    await waitFor(async () => (await s.run(`return [...document.querySelectorAll('#btSearchOverlay .btm-sec')][0].textContent`)).includes('seed 4242'),
      { what: 'the cached message hit' });

    const asked = t.requests('/brim/chat/search/files').length;
    const older = t.delayNext('GET', '/brim/chat/search/files', { delayMs: 1500 });
    await type('alpha');
    await waitFor(() => t.requests('/brim/chat/search/files').length > asked, { what: 'the older query asked' });
    await type('실시간');
    await waitFor(async () => (await s.run(`return document.querySelector('#btSearchOverlay .btm-sec .btm-sr-body')?.textContent || ''`)).includes('실시간'),
      { what: 'the newer answer' });
    await older;   // the slow answer of the older query has gone out
    await s.run(`return await new Promise((r) => setTimeout(() => r(true), 0))`);   // and the page has had its turn
    assert.deepEqual((await view())[1], [], 'the slow answer of the older query is dropped');
    await s.run(`BtSearch.close(); return true;`);
  });

  test('logout clears the keys, disconnects and closes the room windows', async () => {
    // After the answer: the logout reloads this page under a script still waiting on its emit.
    await s.run(`setTimeout(() => HostAPI.emit('ipc-logout')); return true;`);
    await waitFor(async () => (await s.run(`return localStorage.getItem('atoken')`)) === null, { what: 'the cleared keys' });
    await waitFor(async () => (await invoke('brimtalk_is_connected')) === false, { what: 'the disconnect' });
    assert.deepEqual(await s.run(`return ['rtoken', 'atoken_exp', 'login_user'].map((k) => localStorage.getItem(k))`), [null, null, null]);
    assert.equal(await s.run(`return localStorage.getItem('tenant_code')`), 'acme');
    assert.ok(t.requests('/brim/logout').length >= 1);
    await waitFor(async () => (await s.run(`return (await Promise.all(['chat_1', 'chat_2'].map((l) => __HOST__.webviewWindow.WebviewWindow.getByLabel(l)))).every((w) => !w)`)),
      { what: 'the closed room windows' });
  });

  test('another user of another tenant wipes the cache and rebuilds it', async () => {
    t.addMessages('beta', [{ ch_idx: 1, sender: 99, msg: 'beta 이전' }]);
    await login('beta', 'lee', 'Passw0rd!');
    await hostPage();
    await waitFor(async () => (await invoke('sync_state_get', { key: 'owner' })) === 'beta:99', { what: 'the new owner' });
    await waitFor(async () => (await invoke('sync_state_get', { key: 'last_rev' })) === String(t.maxRev('beta')), { what: 'the new cursor' });
    assert.equal(sqlite(dbFile(), "SELECT group_concat(msg_idx) FROM sync_messages WHERE msg LIKE 'seed %' OR msg_idx = 90001"), '',
      'nothing of the other tenant is left');
    await waitFor(async () => (await invoke('brimtalk_current_user_idx')) === 99, { what: 'the socket of the new user' });
    const [m] = t.addMessages('beta', [{ ch_idx: 1, sender: 3, msg: 'beta 새 메시지' }]);
    await s.run(`await BrimtalkSync.runCatchUp(); return true;`);
    await waitFor(async () => (await invoke('sync_get_recent', { chIdx: 1, limit: 5 })).some((r) => r.msg_idx === m.msg_idx),
      { what: 'the rebuilt cache' });
  });
});
