// The page states of the screenshot gallery, visited in the real app against the demo company:
// the files in ./shots/, run in the order of their names (NN-group.mjs). `make screenshots`
// takes a picture of each state (run.mjs); the accessibility suite checks each one
// (tests/e2e/a11y), so both see the same states.
//
// Each file exports `default async function (g)`; `g` is the demo app of
// tests/fixtures/demo/app.mjs plus:
//   await g.shot(name, label = 'main', how = {})   one state of that window: `onShot` gets
//       { id: '<NN><letter>-<name>', name, label, how }; `how.dialog` says the window's page
//       waits on a dialog of the shell (nothing of the page runs until it is answered)
//   await g.home()                       the main window back on the room list, windows closed
// A file may also export `async function setup()`, run before the app starts, answering
// `{ env, stop }` (or nothing): servers it needs (`env` goes into the app's environment;
// `stop` runs after the app has stopped). A file starts with the main window on the room list,
// signed in (the sign-in file, which runs first, starts at the start page), and leaves it there.
// A failing file is reported and the others still run.
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { startDemoApp } from '../fixtures/demo/app.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// Visits the states of the files whose name holds `filter` (and the sign-in file); answers the
// names of the files that failed.
export async function visitStates({ filter = '', onShot, log = console.log, warn = console.error }) {
  const files = readdirSync(path.join(here, 'shots')).filter((f) => /^\d\d-.*\.mjs$/.test(f)).sort();
  const chosen = files.filter((f) => !filter || f.includes(filter) || f.startsWith('10-'));
  const modules = new Map();
  const env = {};
  const stops = [];
  const failed = [];
  for (const f of chosen) {
    try {
      const mod = await import(pathToFileURL(path.join(here, 'shots', f)).href);
      modules.set(f, mod);
      const got = mod.setup ? await mod.setup() : null;
      if (got && got.env) Object.assign(env, got.env);
      if (got && got.stop) stops.push(got.stop);
    } catch (e) {
      failed.push(f);
      warn(`  FAILED ${f} (setup): ${e && e.stack || e}`);
    }
  }

  const g = await startDemoApp({ env });
  try {
    for (const f of chosen) {
      const mod = modules.get(f);
      if (!mod) continue;
      const nn = f.slice(0, 2);
      let n = 0;
      g.shot = async (name, label = 'main', how = {}) => {
        const id = `${nn}${String.fromCharCode(97 + n++)}-${name}`;
        await onShot({ id, name, label, how }, g);
      };
      g.home = async () => {
        for (const l of await g.invoke('plugin:window|get_all_windows')) {
          const m = /^chat_(-?\d+)$/.exec(l);
          if (m) await g.closeRoom(Number(m[1]));
        }
        if (!(await g.s.url()).endsWith('/desktop/i_channel.html')) await g.s.navigate('app://localhost/desktop/i_channel.html');
        await g.waitRoomList();
      };
      log(f);
      try {
        await mod.default(g);
      } catch (e) {
        failed.push(f);
        warn(`  FAILED ${f}: ${e && e.stack || e}`);
        try { await g.home(); } catch { /* the next file will say */ }
      }
    }
  } finally {
    await g.stop();
    for (const stop of stops) await Promise.resolve().then(stop).catch((e) => warn(`  stop: ${e && e.message || e}`));
  }
  return failed;
}
