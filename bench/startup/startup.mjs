// Start-up time (exec to the first load of the start page) and idle memory (PSS of the
// whole process tree) of build/brimtalk against WebKitGTK's MiniBrowser on the same page.
// Run under xvfb-run + dbus-run-session (bench/startup/run.sh does).
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// A quiet start, by its [startup] lines: about 90 ms in the dynamic loader before our code, 30 ms
// inside WebKit for the first web view, 140 ms from main's first load to the web process's answer,
// 20 ms for the redirect page, 155 ms for the start page (its 27 files hold the main thread about
// 8 ms).
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { processTree, pssKiB } from '../lib/proc.mjs';

const [buildDir, repo] = process.argv.slice(2);
const runs = Number(process.env.BENCH_RUNS || 7);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// PSS of the process and everything below it.
const treePssKiB = (pid) => processTree([pid]).reduce((sum, p) => sum + pssKiB(p), 0);

function once(cmd, args, env) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    // The web process writes the page console to standard error.
    const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let out = '';
    let loadedAt = null;
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${cmd}: no load within 30 s`)); }, 30000);
    child.stderr.on('data', (d) => {
      out += d;
      if (loadedAt === null && out.includes('[start] page loaded')) {
        loadedAt = Number(process.hrtime.bigint() - t0) / 1e6;
        setTimeout(() => {
          const pss = treePssKiB(child.pid);
          clearTimeout(timer);
          child.kill('SIGTERM');
          child.on('exit', () => resolve({ ms: loadedAt, pss }));
        }, 3000);
      }
    });
  });
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

const home = mkdtempSync(path.join(os.tmpdir(), 'brimtalk-bench-'));
// The page as the app holds it: web/ holds only what git tracks, and the page libraries and
// fonts the start page loads are copied into the build's web/. Without them MiniBrowser would
// load a page whose libraries and fonts are all missing.
const tree = path.join(home, 'web');
cpSync(path.join(repo, 'web'), tree, { recursive: true });
if (existsSync(path.join(buildDir, 'web'))) cpSync(path.join(buildDir, 'web'), tree, { recursive: true, force: true });
const page = path.join(tree, 'desktop/index.html');
const env = {
  XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
  WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', BRIMTALK_CONSOLE: '1',
};
const ours = [], base = [];
try {
  for (let i = 0; i < runs + 1; i++) {
    const a = await once(path.join(buildDir, 'brimtalk'), [], env);
    const b = await once(MINIBROWSER, ['--enable-write-console-messages-to-stdout=true', `file://${page}`], env);
    if (i === 0) continue;  // warm the page cache for both
    ours.push(a); base.push(b);
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}
const t = median(ours.map((r) => r.ms)), tb = median(base.map((r) => r.ms));
const m = median(ours.map((r) => r.pss)), mb = median(base.map((r) => r.pss));
console.log(`startup  brimtalk ${t.toFixed(0)} ms  MiniBrowser ${tb.toFixed(0)} ms  ratio ${(t / tb).toFixed(2)}x (target <= 1.10x)`);
console.log(`memory   brimtalk ${(m / 1024).toFixed(1)} MiB  MiniBrowser ${(mb / 1024).toFixed(1)} MiB  ratio ${(m / mb).toFixed(2)}x (target <= 1.05x)`);
