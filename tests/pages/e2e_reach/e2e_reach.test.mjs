// Every row of the command table is called from a page of the real app in some end-to-end
// suite. The rule, kept simple and strict:
//
// A command counts as reached when its name appears as a quoted string ('name', "name" or
// `name`)
//   1. in a node script (.mjs, .js) under tests/e2e/: those scripts drive build/brimtalk
//      through WebDriver (the C++ suites there wire subsystems by hand and do not count), or
//   2. in a script that a page opened by such a script loads with <script src>. A page is
//      opened when its path under web/ (e.g. `desktop/i_chat.html`) or the label of the
//      window that shows it (from the window code: app_page_window("label", "page.html"))
//      is quoted in an e2e script. The shared host layer (host-api.js, host-session.js, host-bridge.js)
//      names every command as a wrapper and never counts.
//
// Command names are read from app/src/commands/table.cpp, so a new row is checked as soon
// as it exists.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const read = (...p) => readFileSync(path.join(root, ...p), 'utf8');

function walk(dir, keep) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...walk(p, keep));
    else if (keep(p)) out.push(p);
  }
  return out;
}

const quoted = (text, name) => new RegExp(`['"\`]${name}['"\`]`).test(text);

export function tableCommands() {
  const src = read('app', 'src', 'commands', 'table.cpp');
  const names = [...src.matchAll(/\b\w+_cmd<&[^>]*>\(\s*"([a-z0-9_]+)"/g)].map((m) => m[1]);
  // Every row is one of these templates; a row the pattern missed would go unchecked.
  const rows = (src.match(/\b(?:inline|async|serial|document|reader|blocking|transfer)_cmd</g) || []).length;
  assert.equal(names.length, rows, 'each command row yields its name');
  return names;
}

const SHARED = new Set(['desktop/js/host-api.js', 'desktop/js/host-session.js', 'desktop/js/host-bridge.js']);

export function reachText() {
  const scripts = walk(path.join(root, 'tests', 'e2e'), (p) => /\.(mjs|js)$/.test(p)).map((p) => readFileSync(p, 'utf8'));
  const e2e = scripts.join('\n');
  // Window labels of the app's own pages.
  const labels = new Map();
  for (const f of walk(path.join(root, 'app', 'src', 'windows'), (p) => p.endsWith('.cpp')))
    for (const m of readFileSync(f, 'utf8').matchAll(/app_page_window\(\s*"([a-z_]+)",\s*"([^"]+\.html)"/g)) labels.set(m[2], m[1]);
  const web = path.join(root, 'web');
  const pages = walk(web, (p) => p.endsWith('.html') && !p.includes(`${path.sep}vendor${path.sep}`))
    .map((p) => path.relative(web, p).split(path.sep).join('/'))
    .filter((rel) => e2e.includes(rel) || (labels.has(rel) && quoted(e2e, labels.get(rel))));
  const pageText = [];
  for (const rel of pages) {
    const html = readFileSync(path.join(web, rel), 'utf8');
    pageText.push(html);
    for (const m of html.matchAll(/<script[^>]*\bsrc="([^"]+)"/g)) {
      if (/^[a-z]+:/i.test(m[1])) continue;
      const js = path.posix.normalize(path.posix.join(path.posix.dirname(rel), m[1].split(/[?#]/)[0]));
      if (SHARED.has(js) || !existsSync(path.join(web, js))) continue;
      pageText.push(readFileSync(path.join(web, js), 'utf8'));
    }
  }
  return { e2e, pages, pageText: pageText.join('\n') };
}

test('every command of the table is called from a page of the real app in an e2e suite', () => {
  const names = tableCommands();
  assert.ok(names.length > 50, `the table has its rows (${names.length})`);
  const { e2e, pages, pageText } = reachText();
  assert.ok(pages.includes('desktop/index.html'), 'the start page counts as opened');
  const unreached = names.filter((n) => !quoted(e2e, n) && !quoted(pageText, n));
  assert.deepEqual(unreached, [], `commands no e2e suite calls from a page: ${unreached.join(', ')}`);
});
