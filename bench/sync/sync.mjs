// Catch-up throughput: BENCH_MESSAGES (50,000) messages pulled from the tenant fixture's feed
// into the cache by the real engine script in the main window (500 per page), against the
// same rows written with sync_upsert_messages directly in batches of 500 in the same run.
import { startTenant } from '../../tests/fixtures/tenant/tenant.mjs';
import { buildDir, startSession, stopSession, waitFor } from '../../tests/fixtures/webdriver/driver.mjs';

const N = Number(process.env.BENCH_MESSAGES || 50000);
const APP = 'app://localhost/desktop/';
const t = await startTenant({ buildDir });
t.addUser('acme', { user_id: 'bench', user_pw: 'Passw0rd!', user_idx: 1, user_nm: 'bench' });
const s = await startSession();
const invoke = (cmd, args) => s.run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);
const idle = async (rev) => waitFor(async () => (await invoke('sync_state_get', { key: 'last_rev' })) === String(rev)
  && (await s.run(`return localStorage.getItem('brimtalk_sync_running')`)) === null, { what: 'an idle engine', timeout: 600000, interval: 20 });
try {
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  await s.run(`localStorage.setItem('BRIMTALK_DEV_ORIGIN', ${JSON.stringify(t.origin)}); sessionStorage.setItem('tenant_code', 'acme'); return true;`);
  await s.navigate(APP + 'i_login.html');
  await waitFor(async () => s.run(`return !!document.getElementById('loginbtn')`), { what: 'the login page' });
  await s.run(`document.getElementById('login_id').value = 'bench'; document.getElementById('login_pw').value = 'Passw0rd!';
    document.getElementById('loginbtn').click(); return true;`);
  await waitFor(async () => { try { return await s.run(`return !!localStorage.getItem('login_user')`); } catch { return false; } }, { what: 'the login' });
  await new Promise((r) => setTimeout(r, 300));
  await s.navigate(APP + 'i_signup.html');
  await waitFor(async () => (await s.run('return document.readyState')) === 'complete', { what: 'the host page' });
  await s.run(`for (const src of ['js/sync-core.js', 'js/sync.js']) await new Promise((ok, bad) => {
      const el = document.createElement('script'); el.src = src; el.onload = ok; el.onerror = bad; document.head.appendChild(el); });
    return true;`);
  await idle(0);

  t.seedMessages('acme', { rooms: [1, 2, 3, 4, 5, 6, 7, 8], count: N, prefix: 'bench' });
  const pagesMs = await s.run(`const t0 = performance.now(); await BrimtalkSync.runCatchUp(); return performance.now() - t0;`);
  await idle(t.maxRev('acme'));  // the run above was the whole catch-up

  // The same rows, written directly in batches of 500 from the page into an emptied cache.
  await invoke('sync_wipe');
  const directMs = await s.run(`
    const rows = [];
    for (let i = 0; i < ${N}; i++) rows.push(SyncCore.syncMessageToRow({ msg_idx: 1001 + i, ch_idx: [1, 2, 3, 4, 5, 6, 7, 8][i % 8],
      sender: 1, user_idx: 1, name: '시드', user_rank: '', user_position: '', msg: 'bench ' + i, type: 'text',
      reg_date: '2026-01-05 09:00:00', logo: '', is_bot: 0, rev: i + 1 }));
    const t0 = performance.now();
    for (let i = 0; i < rows.length; i += 500) await __HOST__.core.invoke('sync_upsert_messages', { rows: rows.slice(i, i + 500) });
    return performance.now() - t0;`);
  const pages = N / (pagesMs / 1000), direct = N / (directMs / 1000);
  console.log(`sync     catch-up through the pages ${pages.toFixed(0)} msg/s (${N} in ${pagesMs.toFixed(0)} ms); ` +
    `direct sync_upsert_messages ${direct.toFixed(0)} msg/s; ratio ${(pages / direct).toFixed(2)}x (target >= 0.5x)`);
} finally {
  await stopSession(s);
  await t.stop();
}
