// The screenshot gallery: the real app under Xvfb against the demo company, driven through
// every page and window (gallery.mjs visits the states of ./shots/); one PNG per state in
// build/screenshots/ (never committed), taken from the X display by the window's label.
//
//   node tests/screenshots/run.mjs [filter]     (make screenshots; filter: part of a file name)
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';

import { buildDir } from '../fixtures/webdriver/driver.mjs';
import { visitStates } from './gallery.mjs';

const out = path.join(buildDir, 'screenshots');
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

const written = [];
const failed = await visitStates({
  filter: process.argv[2] || '',
  onShot: async ({ id, label }, g) => {
    const file = path.join(out, `${id}.png`);
    await g.capture(label, file);
    written.push(file);
    console.log('  shot', path.basename(file));
  },
});
console.log(`${written.length} screenshots in ${path.relative(process.cwd(), out) || out}`);
process.exit(failed.length ? 1 : 0);
