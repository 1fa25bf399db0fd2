// Catch-up throughput: BENCH_MESSAGES (50,000) messages pulled from the tenant fixture's feed
// into the cache by the real engine script in the main window (500 per page), against the
// same number of rows written with sync_upsert_messages directly in batches of 500 in the
// same run. The two alternate in BENCH_ROUNDS (5) rounds, so both see the same machine load.
// Ends non-zero when the ratio misses its target.
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// A catch-up measured 0.77-0.85x the rate of the same rows written directly; the feed's round trip
// (a fresh connection per request, the answer into the page) paces it.
import { startTenant } from '../../tests/fixtures/tenant/tenant.mjs';
import { buildDir, startSession, stopSession, waitFor } from '../../tests/fixtures/webdriver/driver.mjs';

const N = Number(process.env.BENCH_MESSAGES || 50000);
const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS || 5));
const PER_ROUND = Math.ceil(N / ROUNDS);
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

  let pagesMs = 0, directMs = 0;
  for (let round = 0; round < ROUNDS; round++) {
    t.seedMessages('acme', { rooms: [1, 2, 3, 4, 5, 6, 7, 8], count: PER_ROUND, prefix: 'bench' });
    pagesMs += await s.run(`const t0 = performance.now(); await BrimtalkSync.runCatchUp(); return performance.now() - t0;`);
    await idle(t.maxRev('acme'));  // the run above was the whole catch-up of this round

    // As many rows, written directly in batches of 500 from the page, under indices of their own.
    directMs += await s.run(`
      const rows = [];
      for (let i = 0; i < ${PER_ROUND}; i++) rows.push(SyncCore.syncMessageToRow({ msg_idx: ${10000001 + round * PER_ROUND} + i,
        ch_idx: [1, 2, 3, 4, 5, 6, 7, 8][i % 8], sender: 1, user_idx: 1, name: '시드', user_rank: '', user_position: '',
        msg: 'bench ' + i, type: 'text', reg_date: '2026-01-05 09:00:00', logo: '', is_bot: 0, rev: i + 1 }));
      const t0 = performance.now();
      for (let i = 0; i < rows.length; i += 500) await __HOST__.core.invoke('sync_upsert_messages', { rows: rows.slice(i, i + 500) });
      return performance.now() - t0;`);
  }
  const total = PER_ROUND * ROUNDS;
  const pages = total / (pagesMs / 1000), direct = total / (directMs / 1000);
  const ratio = pages / direct;
  console.log(`sync     catch-up through the pages ${pages.toFixed(0)} msg/s (${total} in ${pagesMs.toFixed(0)} ms, ${ROUNDS} rounds); ` +
    `direct sync_upsert_messages ${direct.toFixed(0)} msg/s; ratio ${ratio.toFixed(2)}x (target >= 0.75x)` +
    (ratio >= 0.75 ? '' : ' MISSED'));
  if (ratio < 0.75) process.exitCode = 1;
} finally {
  await stopSession(s);
  await t.stop();
}
