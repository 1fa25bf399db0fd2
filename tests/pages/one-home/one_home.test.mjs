// The page helpers have one home: every page script (files and inline scripts) is free of
// copies of BtPage's functions, and the check finds a copy wherever one is planted, however
// it is spelt.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { HOME, check, copiesIn, membersOf, scriptsOf, trackedFiles } from './one_home.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const desktop = path.resolve(here, '..', '..', '..', 'web', 'desktop');
const CLI = path.join(here, 'one_home.mjs');
const members = membersOf(readFileSync(path.join(desktop, HOME), 'utf8'));

// A member's function spelt as another author would: its own name, other parameter and local
// names, a comment and other line breaks.
function respelt(name, text) {
  const fn = members.get(name).node;
  const names = new Set(fn.params.map((p) => p.name));
  for (const m of text.matchAll(/\bvar\s+([A-Za-z_$][\w$]*)/g)) names.add(m[1]);
  for (const m of text.matchAll(/catch\s*\(\s*([A-Za-z_$][\w$]*)/g)) names.add(m[1]);
  let out = text.replace(/^function\s+[\w$]+/, `function planted_${name.replace(/\W/g, '_')}`);
  let n = 0;
  for (const local of names) {
    const re = new RegExp(`(^|[^\\w$.'])${local.replace(/\$/g, '\\$')}(?![\\w$])`, 'g');
    out = out.replace(re, (all, lead) => `${lead}renamed${n}`);
    n++;
  }
  return out.replace('{', '{ // planted copy\n').replace(/\{ (?=\S)/g, '{\n      ').replace(/ \}$/, '\n}');
}
const planted = () => [...members.keys()].map((name) => respelt(name, members.get(name).text)).join('\n');

test('no page script outside page_util.js holds a copy of a BtPage member', (t) => {
  const { scanned, members: names, copies } = check(desktop);
  t.diagnostic(`${scanned} scripts scanned against ${names.length} BtPage members`);
  assert.ok(scanned >= 50, `only ${scanned} scripts scanned`);
  assert.ok(names.includes('accepted') && names.includes('initialOf'), names.join(' '));
  assert.deepEqual(copies.map((c) => `${c.script}:${c.line} ${c.name} = BtPage.${c.member}`), []);
});

test('a copy of any member planted in any page script is found, spelt however', () => {
  const scripts = scriptsOf(desktop, trackedFiles(desktop)).filter((s) => s.name !== HOME);
  assert.ok(scripts.some((s) => s.name.includes('.html#')), 'inline scripts are scanned');
  const want = [...members.keys()].sort();
  for (const s of scripts) {
    const before = copiesIn(s.source, members).length;
    const after = copiesIn(`${s.source}\n${planted()}\n`, members);
    assert.equal(after.length - before, want.length, s.name);
    assert.deepEqual([...new Set(after.map((c) => c.member))].sort(), want, s.name);
  }
  // A copy that calls the members it needs by the script's own names for them is one too;
  // the same body calling a function of the script's own is not.
  const byAlias = (head) => `${head}\nfunction first(name) {\n  var s = text(name).trim();\n  return s ? Array.from(s)[0].toUpperCase() : '?';\n}\n`;
  for (const head of ['var P = window.BtPage, text = P.str;', 'var text = window.BtPage.str;', 'var text = BtPage.str;']) {
    assert.deepEqual(copiesIn(byAlias(head), members).map((c) => `${c.name} = BtPage.${c.member}`), ['first = BtPage.initialOf'], head);
  }
  assert.deepEqual(copiesIn(byAlias('function text(v) { return String(v); }'), members), []);
  assert.deepEqual(copiesIn("var P = window.BtPage;\nfunction s(v) { return P.str(v).trim(); }\nfunction t(v) { return P.other(v); }", members), []);
  // Something else (a helper that does a little more) is not a copy.
  const other = members.get('str').text.replace("''", "'-'");
  assert.equal(copiesIn(other, members).length, 0);
});

test('the command fails on a tree with a planted copy and names it, and passes on this tree', () => {
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'one-home-'));
  try {
    const run = (dir) => {
      try { return { code: 0, out: execFileSync('node', [CLI, dir], { encoding: 'utf8' }) }; } catch (e) {
        return { code: e.status, out: String(e.stdout) };
      }
    };
    const clean = run(desktop);
    assert.equal(clean.code, 0, clean.out);
    assert.match(clean.out, /^\d+ scripts scanned against \d+ BtPage members: 0 copies$/m);
    const copy = path.join(tmp, 'desktop');
    cpSync(desktop, copy, { recursive: true });
    execFileSync('git', ['init', '-q'], { cwd: copy });
    const page = 'js/brimtalk/chat_modules/menu.js';
    writeFileSync(path.join(copy, page), readFileSync(path.join(copy, page), 'utf8') + '\n' + respelt('escapeHtml', members.get('escapeHtml').text) + '\n');
    const html = 'i_chat.html';
    writeFileSync(path.join(copy, html), readFileSync(path.join(copy, html), 'utf8')
      .replace('</body>', `<script>\n${respelt('accepted', members.get('accepted').text)}\n</script>\n</body>`));
    execFileSync('git', ['add', '.'], { cwd: copy });
    const dirty = run(copy);
    assert.equal(dirty.code, 1, dirty.out);
    assert.match(dirty.out, new RegExp(`^${page.replace(/\./g, '\\.')}:\\d+: planted_escapeHtml is a copy of BtPage\\.escapeHtml$`, 'm'));
    assert.match(dirty.out, /^i_chat\.html#\d+:\d+: planted_accepted is a copy of BtPage\.accepted$/m);
    assert.match(dirty.out, / 2 copies$/m);
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
});
