// The screenshot gallery: the real app under Xvfb against the demo company, driven through
// every page and window; one PNG per shot in build/screenshots/ (never committed).
//
// Shots are registered by files in ./shots/, run in the order of their names
// (NN-group.mjs). Each exports `default async function (g)`; `g` is the demo app of
// tests/fixtures/demo/app.mjs plus:
//   await g.shot(name, label = 'main')   writes build/screenshots/<NN>-<name>.png of that window
//   await g.home()                       the main window back on the room list, windows closed
// A file may also export `async function setup()`, run before the app starts, answering
// `{ env, stop }` (or nothing): servers it needs (`env` goes into the app's environment;
// `stop` runs after the app has stopped). A file starts with the main window on the room list, signed in (the sign-in file, which
// runs first, starts at the start page), and leaves it there. A failing file is reported
// and the others still run; the run then exits with 1.
//
//   node tests/screenshots/run.mjs [filter]     (make screenshots; filter: part of a file name)
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { startDemoApp } from '../fixtures/demo/app.mjs';
import { buildDir } from '../fixtures/webdriver/driver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(buildDir, 'screenshots');
const filter = process.argv[2] || '';

const files = readdirSync(path.join(here, 'shots')).filter((f) => /^\d\d-.*\.mjs$/.test(f)).sort();
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

const chosen = files.filter((f) => !filter || f.includes(filter) || f.startsWith('10-'));
const modules = new Map();
const env = {};
const stops = [];
let failed = 0;
for (const f of chosen) {
  try {
    const mod = await import(pathToFileURL(path.join(here, 'shots', f)).href);
    modules.set(f, mod);
    const got = mod.setup ? await mod.setup() : null;
    if (got && got.env) Object.assign(env, got.env);
    if (got && got.stop) stops.push(got.stop);
  } catch (e) {
    failed++;
    console.error(`  FAILED ${f} (setup): ${e && e.stack || e}`);
  }
}

const g = await startDemoApp({ env });
const written = [];
try {
  for (const f of chosen) {
    const mod = modules.get(f);
    if (!mod) continue;
    const nn = f.slice(0, 2);
    let n = 0;
    g.shot = async (name, label = 'main') => {
      const file = path.join(out, `${nn}${String.fromCharCode(97 + n++)}-${name}.png`);
      await g.capture(label, file);
      written.push(path.relative(process.cwd(), file));
      console.log('  shot', path.basename(file));
    };
    g.home = async () => {
      for (const l of await g.invoke('plugin:window|get_all_windows')) {
        const m = /^chat_(-?\d+)$/.exec(l);
        if (m) await g.closeRoom(Number(m[1]));
      }
      if (!(await g.s.url()).endsWith('/desktop/i_channel.html')) await g.s.navigate('app://localhost/desktop/i_channel.html');
      await g.waitRoomList();
    };
    console.log(f);
    try {
      await mod.default(g);
    } catch (e) {
      failed++;
      console.error(`  FAILED ${f}: ${e && e.stack || e}`);
      try { await g.home(); } catch { /* the next file will say */ }
    }
  }
} finally {
  await g.stop();
  for (const stop of stops) await Promise.resolve().then(stop).catch((e) => console.error(`  stop: ${e && e.message || e}`));
}
console.log(`${written.length} screenshots in ${path.relative(process.cwd(), out) || out}`);
process.exit(failed ? 1 : 0);
