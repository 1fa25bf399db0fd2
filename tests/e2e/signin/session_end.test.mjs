// The end of a session in the real app, by each of its three roads: the settings page's
// sign-out, the logout event and a refused token refresh. Each time the member is signed in
// with a room window, the AI chat, the project-management window and the mail page open, the
// mail watcher running against Dovecot and one of its toasts on screen (the pointer resting
// on it). After the end: no window of the member, no toast, no chat socket, nothing in the
// tenant origin's web data, no watcher event for a mail delivered afterwards, and a late
// watcher event raises no toast. The tray's "메일함 열기" opens the mail page while the member
// is signed in and, after the end, only brings main forward on its start page; the member signs
// in again in the same window, and that session ends too.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { APP, invoker, logIn, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { clickAt, countColour, startTray, trayIconCentre, xdotool } from '../tray/x11.mjs';

const MEMBER = { tenant: 'acme', userId: 'kim', password: 'Passw0rd!' };

function mailMessage(subject) {
  return Buffer.from(`From: 보낸이 <sender@example.test>\r\nTo: alice@example.test\r\nSubject: ${subject}\r\n` +
    `Date: Mon, 14 Dec 2026 09:00:00 +0900\r\nMessage-ID: <${Math.random().toString(36).slice(2)}@example.test>\r\n` +
    'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n본문\r\n').toString('base64');
}

describe('the end of a session, by every road', () => {
  let s, t, mail, servers, invoke, probe, until, tray;
  const lines = [];
  let waiting = null;
  const ask = async (req) => {
    mail.stdin.write(JSON.stringify(req) + '\n');
    return JSON.parse(await (lines.length ? lines.shift() : new Promise((r) => { waiting = r; })));
  };
  const windows = () => invoke('plugin:window|get_all_windows', {});
  const toasts = () => invoke('get_chat_toast_data', { label: 'toast_host' });
  const mailToasts = async () => (await toasts()).filter((x) => x.target === 'mail_page');
  // The local storage of a page of the tenant origin in window `label`, as the page reports it
  // to the tenant fixture: [its keys, its atoken].
  let reports = 0;
  const tenantStorage = async (label) => {
    const at = `/__storage/${++reports}`;
    await invoke('eval_js_in_window', { label, script: `fetch(${JSON.stringify(at)} + '?keys=' +
      encodeURIComponent(JSON.stringify(Object.keys(localStorage).sort())) + '&atoken=' + encodeURIComponent(localStorage.getItem('atoken') || ''))` });
    const r = await waitFor(() => t.requests(at)[0] || null, { what: `the storage of ${label}`, timeout: 5000 });
    return [JSON.parse(r.query.keys), r.query.atoken];
  };
  // The app's connections to the IMAP server (only the app makes any): the watcher's, and the
  // mail page's sessions its pool keeps for a minute.
  const imapConnections = () => execFileSync('ss', ['-Htn', 'state', 'established', `( dport = :${servers.imaps} )`])
    .toString().trim().split('\n').filter(Boolean).length;
  // The IMAP sessions Dovecot saw closed in the middle of an IDLE: only the watcher uses IDLE,
  // and only a stop closes it there (its own cycles end the IDLE and log out).
  const idleClosed = () => (readFileSync(servers.log, 'utf8').match(/Disconnected: .*\(IDLE running/g) || []).length;

  before(async () => {
    t = await startTenant({ buildDir });
    t.addUser('acme', { user_id: MEMBER.userId, user_pw: MEMBER.password, user_idx: 37, user_nm: '김철수' });
    t.addRoom('acme', { ch_idx: 1, name: '일반', ch_nm: '일반' });
    mail = spawn(path.join(buildDir, 'tests', 'fixtures', 'mail', 'mail_servers'), ['alice:inbox=2'], { stdio: ['pipe', 'pipe', 'inherit'] });
    readline.createInterface({ input: mail.stdout }).on('line', (l) => {
      if (waiting) { const w = waiting; waiting = null; w(l); } else lines.push(l);
    });
    servers = JSON.parse(await (lines.length ? lines.shift() : new Promise((r) => { waiting = r; })));
    if (servers.error) throw new Error(servers.error);
    tray = await startTray();
    s = await startSession({ env: { SSL_CERT_FILE: servers.ca } });
    invoke = invoker(s);
    ({ probe, until } = windowProbes(s));
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    if (tray) await tray.stop();
    if (t) await t.stop();
    if (mail && mail.exitCode === null) mail.kill('SIGTERM');
  });

  // The tray menu's "메일함 열기", its second item, chosen with the keys as a person would.
  async function trayMail() {
    const centre = await trayIconCentre(tray);
    const below = { x: 900, y: 33, width: 1280 - 900, height: 80 };
    await clickAt(centre, 3);
    await waitFor(() => countColour(below, [255, 255, 255], 16) > 1000, { what: 'the tray menu' });
    // Key presses paced as a person's: the menu takes each before the next.
    for (const key of ['Down', 'Down', 'Return']) {
      await sleep(200);
      xdotool('key', key);
    }
  }
  const mainVisible = () => s.run(`return await __HOST__.window.getCurrentWindow().isVisible()`);

  // Signs the member in and opens their windows; answers once the watcher's toast is on
  // screen with the pointer resting on it.
  async function signInWithWindows() {
    await s.run(`localStorage.setItem('BRIMTALK_DEV_ORIGIN', ${JSON.stringify(t.origin)}); return true;`);
    await logIn(s, MEMBER);
    await waitFor(() => invoke('brimtalk_is_connected'), { what: 'the chat socket' });
    // The mail page from the tray first, while nothing else is on screen beside the tray.
    await trayMail();
    await waitFor(async () => (await windows()).includes('mail_page_window'), { what: 'the mail page from the tray' });
    await invoke('open_child_window', { chIdx: 1, urlParams: '' });
    await s.run(`HostAPI.openPageWindow('ai_chat_window', 'ai-chat.html', 'AI 채팅', 900, 760); await HostAPI.openPM(); return true;`);
    await waitFor(async () => { const w = await windows(); return ['chat_1', 'ai_chat_window', 'pm_window', 'mail_page_window'].every((l) => w.includes(l)); },
      { what: 'the member\'s windows' });
    // The project-management page holds the member's tokens from its first document on.
    const [, pmToken] = await waitFor(async () => {
      try { const x = await tenantStorage('pm_window'); return x[1] ? x : null; } catch { return null; }
    },
      { what: 'the PM page signed in' });
    assert.equal(pmToken, await s.run(`return localStorage.getItem('atoken')`));
    // The mail page saves the member's account and starts their watcher.
    await until('mail_page_window', `typeof BtPage === 'object' && document.readyState === 'complete'`, 'the mail page');
    const settings = { email: 'alice@example.test', displayName: null, imapHost: 'localhost', imapPort: servers.imaps, imapTls: true,
      smtpHost: 'localhost', smtpPort: 1, smtpTls: true, username: 'alice', password: 'secret' };
    assert.equal(await probe('mail_page_window', `(async () => { const owner = BtPage.recordMailOwner();
      await __HOST__.core.invoke('mail_settings_set', { settings: { ownerUserId: owner, ...${JSON.stringify(settings)} } });
      return [owner, await __HOST__.core.invoke('mail_start_watcher', { ownerUserId: owner })]; })()`).then((x) => x.join()), '37,true');
    // mail_start_watcher answered after its probe took the INBOX's UIDNEXT as the baseline, so a
    // mail delivered from here on is announced whether the watcher's IDLE is under way yet or not.
    await waitFor(() => imapConnections() > 0, { what: 'the watcher at the IMAP server', timeout: 20000 });
    assert.equal((await ask({ op: 'deliver', user: 'alice', b64: mailMessage('떠나기 전') })).ok, true);
    const [toast] = await waitFor(async () => { const m = await mailToasts(); return m.length ? m : null; },
      { what: 'the member\'s new-mail toast', timeout: 60000, interval: 250 });
    await until('toast_host', `(() => { const c = document.querySelector('.toast[data-label="${toast.label}"]');
      if (!c) return false; c.dispatchEvent(new MouseEvent('mouseenter')); return true; })()`, 'the toast card under the pointer');
    return { ...toast, idleClosed: idleClosed() };
  }

  let leftoverLoads = 0;
  async function assertEnded(road, toast) {
    await waitFor(async () => (await windows()).every((l) => l === 'main' || l.startsWith('toast_')),
      { what: `only main left after ${road}`, timeout: 45000 });
    await waitFor(async () => (await toasts()).length === 0, { what: `no toast after ${road}`, timeout: 10000 });
    assert.equal(await probe('toast_host', `!!document.querySelector('.toast[data-label="${toast.label}"]')`), false,
      'the card under the pointer is gone');
    await waitFor(async () => (await invoke('brimtalk_is_connected')) === false, { what: 'the socket stopped' });
    // Nothing of the member is left in the tenant origin's web data.
    await invoke('open_external_window', { label: 'leftover_window', url: `${t.origin}/leftover.html`, title: 'leftover' });
    await waitFor(() => t.requests('/leftover.html').length > leftoverLoads, { what: 'a page of the tenant origin' });
    leftoverLoads = t.requests('/leftover.html').length;
    assert.deepEqual(await tenantStorage('leftover_window'), [[], ''], `tenant origin storage after ${road}`);
    await invoke('plugin:window|close', { label: 'leftover_window' });
    // A mail after the end: the watcher is gone, so no event comes; and a late event of the
    // member's watcher raises no toast. The stop closes the watcher's IDLE connection; stopped
    // between two cycles it holds none, and once the pool's sessions have gone (a minute at
    // most, hence the time-out) no connection is left. A watcher still running keeps one.
    await waitFor(() => idleClosed() > toast.idleClosed || imapConnections() === 0,
      { what: `the watcher's connection closed after ${road}`, timeout: 75000 });
    await s.run(`window.__mailNew = []; await HostAPI.listen('mail-new', (e) => window.__mailNew.push(e.payload)); return true;`);
    assert.equal((await ask({ op: 'deliver', user: 'alice', b64: mailMessage(`${road} 뒤`) })).ok, true);
    // An absence: with no connection to the server nothing can hear of the mail; 2.5 s covers a
    // watcher cycle's least length (2 s), in which a watcher still running would connect again.
    await sleep(2500);
    assert.deepEqual(await s.run(`return window.__mailNew`), [], `no watcher event after ${road}`);
    // The late event, then a notice main does show (the chat server's, with no owner): main
    // handles its events in order, so once the notice's toast is up the late event has been.
    await s.run(`await HostAPI.emit('mail-new', { ownerUserId: '37', folder: 'INBOX', newCount: 1, unread: 1, total: 9, uidNext: 99 });
      await HostAPI.emit('mail-new', { sender: 'control', subject: '${road}' }); return true;`);
    const shown = await waitFor(async () => { const all = await toasts(); return all.length ? all : null; },
      { what: `the chat server's notice after ${road}` });
    assert.deepEqual(shown.map((x) => x.target), ['mail'], `no toast of the member after ${road}`);
    await invoke('close_chat_toast', { label: String(shown[0].label) });
    await waitFor(async () => (await toasts()).length === 0, { what: `the notice closed after ${road}` });
    await waitFor(async () => !(await windows()).includes('leftover_window'), { what: 'the probe window closed' });

    // The tray's mail item with nobody signed in: no mailbox, main comes forward on its start page.
    await s.run(`await __HOST__.window.getCurrentWindow().close(); return true;`);
    await waitFor(async () => (await mainVisible()) === false, { what: 'main hidden in the tray' });
    await trayMail();
    await waitFor(mainVisible, { what: `main brought forward by the tray after ${road}` });
    assert.match(await s.url(), /\/desktop\/(index|i_login)\.html$/, `the start page after ${road}`);
    assert.equal((await windows()).includes('mail_page_window'), false, `no mailbox after ${road}`);
    assert.equal(await s.run(`return localStorage.getItem('atoken')`), null);
  }

  test('the settings page\'s sign-out', async () => {
    const toast = await signInWithWindows();
    await s.navigate(APP + 'i_setting.html');
    await waitFor(async () => (await s.run(`return typeof logoutEventHandle === 'function'`)), { what: 'the settings page' });
    await s.run(`logoutEventHandle(); return true;`);
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page', timeout: 45000 });
    await assertEnded('sign-out', toast);
    assert.equal(await s.run(`return localStorage.getItem('atoken') || localStorage.getItem('login_user')`), null);
    assert.equal(t.requests('/brim/logout').length, 1);
    // The web data command takes web origins only.
    assert.equal(await s.run(`try { await __HOST__.core.invoke('clear_service_data', { origins: ['file:///etc'] }); return 'resolved'; }
      catch (e) { return String(e); }`), '잘못된 origin: file:///etc');
  });

  test('the logout event', async () => {
    const toast = await signInWithWindows();
    // Raised after the script answers: the logout reloads this page, and a script still
    // waiting on its own emit when that happens is lost with the page.
    await s.run(`setTimeout(() => HostAPI.emit('ipc-logout', null)); return true;`);
    await waitFor(async () => /\/desktop\/(index|i_login)\.html$/.test(await s.url()), { what: 'main on the start page', timeout: 45000 });
    await assertEnded('logout', toast);
    assert.deepEqual(await s.run(`return ['atoken', 'login_user', 'tenant_code'].map((k) => localStorage.getItem(k))`), [null, null, 'acme']);
    assert.equal(t.requests('/brim/logout').length, 2);
  });

  test('a refused token refresh, first seen in the room window', async () => {
    const toast = await signInWithWindows();
    t.expireTokens();
    t.failNext('POST', '/brim/refresh', { status: 401, body: { result: 'fail' }, count: 20 });
    await invoke('eval_js_in_window', { label: 'chat_1', script: `HostAPI.httpGet(webServerURL + '/brim/chat/ch/list');` });
    // The start page, which goes on to the login page of the tenant still stored.
    try {
      await waitFor(async () => /\/desktop\/(index|i_login)\.html$/.test(await s.url()), { what: 'main on the start page', timeout: 45000 });
    } catch (e) {
      // What the pages said and asked for, to tell where the end stopped.
      console.log(s.driver.output.split('\n').filter((l) => /host-api|host-session|HostAPI|socketHandler/.test(l)).slice(-40).join('\n'));
      console.log(JSON.stringify(t.requests().slice(-30).map((r) => [r.method, r.path])));
      throw e;
    }
    await assertEnded('expired', toast);
    assert.equal(await s.run(`return localStorage.getItem('atoken')`), null);
    assert.equal(t.requests('/brim/logout').length, 2, 'no logout with a refused token');
  });

  test('a new sign-in in the same window after the ends, and its logout ends it too', async () => {
    await logIn(s, MEMBER);
    await waitFor(() => invoke('brimtalk_is_connected'), { what: 'the chat socket' });
    await waitFor(async () => (await s.run(`return document.querySelectorAll('#brim_chat_list [id^="ch_list_"]').length`)) > 0,
      { what: 'the member\'s rooms' });
    await s.run(`setTimeout(() => HostAPI.emit('ipc-logout', null)); return true;`);
    await waitFor(async () => /\/desktop\/(index|i_login)\.html$/.test(await s.url()), { what: 'main on the start page', timeout: 45000 });
    await waitFor(async () => (await invoke('brimtalk_is_connected')) === false, { what: 'the socket stopped' });
    assert.deepEqual(await s.run(`return ['atoken', 'rtoken', 'login_user'].map((k) => localStorage.getItem(k))`), [null, null, null]);
    assert.equal(t.requests('/brim/logout').length, 3);
  });
});
