// Page round trips through the real bridge: get_app_version through the page-call check and
// the dispatcher against a bare echo answered by the shell itself; http_proxy for a small
// GET against the curl program fetching the same URL from the same local server.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);
import http from 'node:http';

import { startSession, stopSession, waitFor } from '../../tests/fixtures/webdriver/driver.mjs';

const N = Number(process.env.BENCH_CALLS || 3000);
const srv = http.createServer((req, res) => res.end('{"result":"success"}'));
await new Promise((r) => srv.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${srv.address().port}/small`;

const s = await startSession({ env: { BRIMTALK_BENCH_ECHO: '1' } });
try {
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  // Page timers are coarse (about 1 ms), so each sample is the mean of a batch of 20 calls.
  const timing = (call, n) => s.run(`
    const t = [];
    for (let i = 0; i < ${n} / 20; i++) {
      const t0 = performance.now();
      for (let k = 0; k < 20; k++) await ${call};
      t.push((performance.now() - t0) / 20);
    }
    t.sort((a, b) => a - b);
    return [t[Math.floor(t.length / 2)], t[Math.floor(t.length * 0.99)]];`);
  const echo = 'invoke("__bench_echo", {})'.replace('invoke', '__HOST__.core.invoke');
  const version = '__HOST__.core.invoke("get_app_version", {})';
  await timing(echo, 300);
  await timing(version, 300);
  const [e50, e99] = await timing(echo, N);
  const [v50, v99] = await timing(version, N);
  console.log(`bridge   get_app_version p50 ${(v50 * 1000).toFixed(0)} us p99 ${(v99 * 1000).toFixed(0)} us; ` +
    `bare echo p50 ${(e50 * 1000).toFixed(0)} us p99 ${(e99 * 1000).toFixed(0)} us; ratio p50 ${(v50 / e50).toFixed(2)}x (target <= 1.2x)`);

  const proxy = `__HOST__.core.invoke("http_proxy", { request: { url: "${url}" } })`;
  await timing(proxy, 100);
  const [p50] = await timing(proxy, 500);
  const curl = [];
  for (let i = 0; i < 200; i++) {
    const t0 = process.hrtime.bigint();
    await run('curl', ['-s', '-o', '/dev/null', url]);  // async: the server lives in this process
    curl.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  curl.sort((a, b) => a - b);
  const c50 = curl[100];
  console.log(`proxy    page http_proxy p50 ${(p50 * 1000).toFixed(0)} us; curl command p50 ${(c50 * 1000).toFixed(0)} us; ` +
    `ratio ${(p50 / c50).toFixed(2)}x (target <= 1.5x)`);
} finally {
  await stopSession(s);
  srv.close();
}
