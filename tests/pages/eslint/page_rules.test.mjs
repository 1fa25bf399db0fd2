// The lint rules that keep each BtPage helper in one home under one name: a planted copy or
// renamed alias in a page script fails ESLint with the project's own configuration, and the
// scripts as they stand pass.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import { KNOWN_ALIASES, pageMembers } from './page_rules.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const eslint = new ESLint({ cwd: root });
const PAGE = path.join(root, 'web/desktop/js/brimtalk/planted.js');

async function rulesHit(code, file = PAGE) {
  const [res] = await eslint.lintText(code, { filePath: file });
  return res.messages.map((m) => m.ruleId).filter((r) => r && r.startsWith('bt/'));
}

const wrap = (body) => '(function () {\n  \'use strict\';\n' + body + '\n  window.Planted = { f: f };\n})();\n';

test('a copy or a renamed alias of a BtPage helper fails the lint', async () => {
  const cases = [
    ['member name as a function', 'function str(v) { return String(v); } var f = str;', ['bt/one-home']],
    ['member name as a function value', 'var tenantServer = function () { return ""; }; var f = tenantServer;', ['bt/one-home']],
    ['an old alias name', 'function two(n) { return (n < 10 ? "0" : "") + n; } var f = two;', ['bt/one-home']],
    ['$ for $id', 'function $(id) { return document.getElementById(id); } var f = $;', ['bt/one-home']],
    ['alias through window.BtPage', 'var text = window.BtPage.str; var f = text;', ['bt/own-name']],
    ['alias through a local name for BtPage', 'var P = window.BtPage, text = P.errText; var f = text;', ['bt/own-name']],
    ['alias of a new member', 'var P = window.BtPage, base = P.tenantServer; var f = base;', ['bt/own-name']],
  ];
  for (const [what, body, want] of cases) assert.deepEqual(await rulesHit(wrap(body)), want, what);
});

test('every old name is refused and points at the member that replaced it', async () => {
  const members = pageMembers(path.join(root, 'web/desktop/js/brimtalk/page_util.js'));
  for (const [name, member] of Object.entries(KNOWN_ALIASES)) {
    assert.ok(members.includes(member), `${name} points at ${member}, no BtPage member`);
    const [res] = await eslint.lintText(wrap(`function ${name}() { return null; } var f = ${name};`), { filePath: PAGE });
    const said = res.messages.filter((m) => m.ruleId === 'bt/one-home').map((m) => m.message);
    assert.deepEqual(said, [`"${name}" is a BtPage helper: use BtPage.${member} instead of writing it again.`], name);
  }
});

test('own names and other objects pass; page_util.js itself is the home', async () => {
  const ok = [
    'var P = window.BtPage, str = P.str, tenantServer = P.tenantServer; var f = function () { return str(tenantServer()); };',
    'var U = window.ChatUtils, base = U.anything; var f = base;',
    'function senderInitial(t) { return window.BtPage.initialOf(t); } var f = senderInitial;',
  ];
  for (const body of ok) assert.deepEqual(await rulesHit(wrap(body)), [], body);
  assert.deepEqual(await rulesHit(wrap('function str(v) { return String(v); } var f = str;'),
    path.join(root, 'web/desktop/js/brimtalk/page_util.js')), []);
});

test('the page scripts as they stand pass', async () => {
  const results = await eslint.lintFiles(['web/desktop/js']);
  const hits = results.flatMap((r) => r.messages.filter((m) => m.ruleId && m.ruleId.startsWith('bt/'))
    .map((m) => path.relative(root, r.filePath) + ':' + m.line + ' ' + m.message));
  assert.deepEqual(hits, []);
});
