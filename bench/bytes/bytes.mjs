// Bytes between a page in the real app and the host, at 10, 100 and 200 MB (BENCH_BYTES_MB):
//   time    write_file_bytes of a Uint8Array from the start page, until its promise settles,
//           against the same page POSTing the same array to a loopback HTTP server that reads
//           and drops it (fetch, until the answer); and read_file_bytes of a file of that size
//           into the page (until it holds the Uint8Array), against the same page fetching the
//           same bytes from the loopback server into an ArrayBuffer. Target at most 3x. The
//           median of BENCH_RUNS runs (3), the two sides interleaved.
//   memory  the peak growth of the program and the web process together during the command
//           (each one's resident peak, reset through clear_refs before the call, less its
//           resident size then), against the array's size. Target at most 4x.
// Ends non-zero when a figure misses its target.
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// write_file_bytes of 10, 100 and 200 MB: 0.6-0.7x a page POSTing the same bytes to a loopback
// server, program and web process together growing by 2.2x, 1.1x and 1.1x the size. A single POST
// of the whole array cost 7x (WebKit copies a request body two to three times on each side);
// pieces of 8 MiB read into a growing buffer still 8x at 10 MB.
//
// read_file_bytes of the same sizes: 0.5x, 0.9x and 1.1x the page fetching the bytes from a
// loopback server, growing by 1.9x, 2.1x and 2.1x. One 200 MB answer took 4x the loopback GET;
// slices of 16 MiB were already slower than slices of 1 MiB.
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { programsWithHome, startSession, stopSession, waitFor } from '../../tests/fixtures/webdriver/driver.mjs';
import { processName, processTree } from '../lib/proc.mjs';

const SIZES = (process.env.BENCH_BYTES_MB || '10,100,200').split(',').map(Number);
const RUNS = Number(process.env.BENCH_RUNS || 3);
let served = Buffer.alloc(0);  // what GET answers: the bytes of the file being read
const srv = http.createServer((req, res) => {
  if (req.method === 'GET') {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Content-Type', 'application/octet-stream');
    res.setHeader('Content-Length', String(served.length));
    return res.end(served);
  }
  let n = 0;
  req.on('data', (d) => { n += d.length; });
  req.on('end', () => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end(String(n));
  });
});
await new Promise((r) => srv.listen(0, '127.0.0.1', r));
const sink = `http://127.0.0.1:${srv.address().port}/sink`;
const dir = mkdtempSync(path.join(os.tmpdir(), 'bt-bench-bytes-'));
const out = path.join(dir, 'out.bin');

// Resident size and peak of a process, in KiB.
function status(pid) {
  try {
    const t = readFileSync(`/proc/${pid}/status`, 'utf8');
    return { rss: Number(/^VmRSS:\s+(\d+)/m.exec(t)[1]), hwm: Number(/^VmHWM:\s+(\d+)/m.exec(t)[1]) };
  } catch { return { rss: 0, hwm: 0 }; }
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
let missed = false;
const check = (ratio, target) => {
  if (!(ratio <= target)) missed = true;
  return `ratio ${ratio.toFixed(2)}x (target <= ${target}x)${ratio <= target ? '' : ' MISSED'}`;
};

const s = await startSession();
try {
  await s.cmd('POST', '/timeouts', { script: 10 * 60 * 1000 });
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  const tree = processTree(programsWithHome(s.home).filter((p) => !/WebKitWebDriver/.test(processName(p))));
  const program = tree.find((p) => processName(p) === 'brimtalk');
  const web = tree.filter((p) => /WebKitWebProces/.test(processName(p)));
  if (!program || web.length !== 1) throw new Error(`program ${program}, web processes ${web.join(',')}`);
  const watched = [program, web[0]];

  for (const mb of SIZES) {
    const n = mb * 1000 * 1000;
    await s.run(`const b = new Uint8Array(${n}); for (let i = 0; i < b.length; i += 4096) b[i] = i >>> 12; window.__bytes = b; return true;`);
    const page = [], post = [];
    const growths = [];
    for (let run = 0; run < RUNS; run++) {
      post.push(await s.run(`const t0 = performance.now();
        const r = await fetch(${JSON.stringify(sink)}, { method: 'POST', body: window.__bytes });
        if (await r.text() !== '${n}') throw new Error('the server read a different size');
        return performance.now() - t0;`));
      await new Promise((r) => setTimeout(r, 500));
      const before = watched.map((p) => { writeFileSync(`/proc/${p}/clear_refs`, '5'); return status(p).rss; });
      page.push(await s.run(`const t0 = performance.now();
        await __HOST__.core.invoke('write_file_bytes', { path: ${JSON.stringify(out)}, data: window.__bytes });
        return performance.now() - t0;`));
      const peak = watched.map((p) => status(p).hwm);
      growths.push(peak.reduce((a, h, i) => a + h - before[i], 0) * 1024);
      if (process.env.BENCH_VERBOSE === '1')
        console.log(`bytes    ... ${mb} MB run ${run + 1}: program +${((peak[0] - before[0]) / 1024).toFixed(0)} MB, web process +${((peak[1] - before[1]) / 1024).toFixed(0)} MB`);
      if (statSync(out).size !== n) throw new Error(`wrote ${statSync(out).size} bytes of ${n}`);
      await new Promise((r) => setTimeout(r, 500));
    }
    await s.run('window.__bytes = null; return true;');
    const [c, p, growth] = [median(page), median(post), median(growths)];
    console.log(`bytes    ${mb} MB: write_file_bytes ${c.toFixed(0)} ms; POST to a loopback server ${p.toFixed(0)} ms: ${check(c / p, 3)}`);
    console.log(`bytes    ${mb} MB: peak growth of the program and the web process ${(growth / 1e6).toFixed(0)} MB: ${check(growth / n, 4)}`);

    // The other way: the file just written, read into the page.
    served = readFileSync(out);
    const reads = [], gets = [], readGrowths = [];
    for (let run = 0; run < RUNS; run++) {
      gets.push(await s.run(`const t0 = performance.now();
        const b = new Uint8Array(await (await fetch(${JSON.stringify(sink)}, { cache: 'no-store' })).arrayBuffer());
        if (b.length !== ${n}) throw new Error('fetched ' + b.length + ' bytes');
        return performance.now() - t0;`));
      await new Promise((r) => setTimeout(r, 500));
      const before = watched.map((p) => { writeFileSync(`/proc/${p}/clear_refs`, '5'); return status(p).rss; });
      reads.push(await s.run(`const t0 = performance.now();
        const b = await __HOST__.core.invoke('read_file_bytes', { path: ${JSON.stringify(out)} });
        if (!(b instanceof Uint8Array) || b.length !== ${n}) throw new Error('read ' + b.length + ' bytes');
        return performance.now() - t0;`));
      const peak = watched.map((p) => status(p).hwm);
      readGrowths.push(peak.reduce((a, h, i) => a + h - before[i], 0) * 1024);
      if (process.env.BENCH_VERBOSE === '1')
        console.log(`bytes    ... ${mb} MB read ${run + 1}: program +${((peak[0] - before[0]) / 1024).toFixed(0)} MB, web process +${((peak[1] - before[1]) / 1024).toFixed(0)} MB`);
      await new Promise((r) => setTimeout(r, 500));
    }
    served = Buffer.alloc(0);
    const [rc, rg, rgrowth] = [median(reads), median(gets), median(readGrowths)];
    console.log(`bytes    ${mb} MB: read_file_bytes ${rc.toFixed(0)} ms; GET from a loopback server ${rg.toFixed(0)} ms: ${check(rc / rg, 3)}`);
    console.log(`bytes    ${mb} MB: read_file_bytes peak growth of the program and the web process ${(rgrowth / 1e6).toFixed(0)} MB: ${check(rgrowth / n, 4)}`);
  }
} finally {
  await stopSession(s);
  srv.close();
  rmSync(dir, { recursive: true, force: true });
}
if (missed) process.exitCode = 1;
