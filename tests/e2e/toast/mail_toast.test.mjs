// New-mail toasts in the real app: the chat server's new-mail notice (a `mail_new` frame on
// the chat socket of the tenant fixture) and a `mail-new` of the mail watcher (it names its
// owner) each raise a toast in the corner; a click on the first opens the web-mail window
// through the token fork, a click on the second the app's own mail page, whichever is shown
// or clicked first.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { APP, invoker, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

let s, t, invoke, probe;
const windows = () => invoke('plugin:window|get_all_windows', {});
const toasts = () => invoke('get_chat_toast_data', { label: 'toast_host' });

before(async () => {
  t = await startTenant({ buildDir });
  s = await startSession();
  invoke = invoker(s);
  ({ probe } = windowProbes(s));
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  // The start page again with the fixture as the tenant origin (no stored session: it stays).
  await s.run(`localStorage.setItem('BRIMTALK_DEV_ORIGIN', ${JSON.stringify(t.origin)});
    localStorage.setItem('atoken', 'tk-mail'); localStorage.setItem('rtoken', 'rt-mail');
    localStorage.setItem('login_user', JSON.stringify({ user_idx: 5 })); return true;`);
  await s.navigate(APP + 'index.html');
  await waitFor(async () => (await s.run(`return typeof HostAPI === 'object' && webServerURL === ${JSON.stringify(t.origin)}`)), { what: 'the start page on the fixture' });
  assert.equal(await invoke('brimtalk_connect', { args: { url: t.wsUrl, server_url: t.origin, token: 'tk-mail', user_idx: 5, channels: [] } }), null);
  await waitFor(() => invoke('brimtalk_is_connected'), { what: 'the chat socket' });
});
after(async () => {
  await stopSession(s);
  if (t) await t.stop();
});

test('the chat server\'s new-mail toast opens the web mail, the watcher\'s the mail page', async () => {
  await t.push({ type: 'mail_new', sender: '김 대리', subject: '주간 보고' });
  // The watcher's event for the signed-in member, as every window gets it.
  await s.run(`await HostAPI.emit('mail-new', { ownerUserId: '5', folder: 'INBOX', newCount: 2, unread: 2, total: 7, uidNext: 9 }); return true;`);
  // On the toast page, once both cards are drawn (and well before they close themselves): the
  // newer card is clicked first, the older one right after; each click follows its own toast.
  const [server, watcher] = await probe('toast_host', `(async () => {
    const card = (x) => x && document.querySelector('.toast[data-label="' + x.label + '"]');
    for (let i = 0; i < 400; i++) {
      const list = await __HOST__.core.invoke('get_chat_toast_data', { label: 'toast_host' });
      const server = list.find((x) => x.body === '주간 보고');
      const watcher = list.find((x) => x.body === '2개의 새 메일이 도착했습니다.');
      if (card(server) && card(watcher)) {
        card(watcher).click();
        card(server).click();
        return [server, watcher];
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('the two mail toasts were not drawn');
  })()`, 30000);
  assert.deepEqual([server.title, server.channel, server.target], ['김 대리', '메일', 'mail']);
  assert.deepEqual([watcher.title, watcher.channel, watcher.target], ['새 메일', '메일', 'mail_page']);
  await waitFor(async () => { const w = await windows(); return w.includes('mail_page_window') && w.includes('mail_window'); },
    { what: 'the mail page and the web-mail windows' });
  await waitFor(() => t.requests('/mail/').length > 0, { what: 'the web mail loaded from the tenant origin' });
  const fork = t.requests('/brim/token/fork');
  assert.equal(fork.length, 1, 'one web-mail opening');
  assert.equal(fork[0].headers.authorization, 'Bearer tk-mail');
  assert.deepEqual(await toasts(), []);
});
