// HostAPI is the one door to the host: no page script but host-api.js, the compatibility
// bridge and the toast host reaches the shell's page API or its message handler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { webRoot as web } from '../harness/harness.mjs';

const ALLOWED = new Set(['desktop/js/host-api.js', 'desktop/js/host-bridge.js', 'desktop/chat-toast.html']);
const REACH = /__HOST__|__HOST_INTERNALS__|webkit\s*\.\s*messageHandlers/;

function* files(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* files(path);
    else if (/\.(m?js|html?)$/i.test(entry.name)) yield path;
  }
}

test('no page script outside HostAPI, the bridge and the toast host reaches the page API', () => {
  const reached = [];
  for (const file of files(web)) {
    const rel = relative(web, file).split('\\').join('/');
    const lines = readFileSync(file, 'utf8').split('\n');
    lines.forEach((line, i) => { if (REACH.test(line)) reached.push(`${rel}:${i + 1}`); });
  }
  const outside = reached.filter((at) => !ALLOWED.has(at.slice(0, at.lastIndexOf(':'))));
  assert.deepEqual(outside, []);
  // The scan sees the allowed files, so a moved tree cannot make it pass by finding nothing.
  for (const rel of ALLOWED) assert.ok(reached.some((at) => at.startsWith(rel + ':')), rel);
});
