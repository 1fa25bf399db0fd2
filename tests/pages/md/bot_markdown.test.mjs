// The room window's bot Markdown (ChatUtils.renderBotMarkdown in chat_modules/utils.js):
// tables keep every row line, inline code may run over a line break, and what it holds
// stays text. Run on its own in jsdom, as the room page loads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { JSDOM } from 'jsdom';

const js = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'web', 'desktop', 'js', 'brimtalk');
const page = new JSDOM('<!DOCTYPE html><body></body>', { runScripts: 'outside-only' });
for (const f of ['page_util.js', 'chat_modules/utils.js']) vm.runInContext(readFileSync(join(js, f), 'utf8'), page.getInternalVMContext());
const md = (text) => {
  const d = page.window.document.createElement('div');
  d.innerHTML = page.window.ChatUtils.renderBotMarkdown(text);
  return d;
};
const cellsOf = (d, sel) => [...d.querySelectorAll(sel)].map((tr) => [...tr.children].map((c) => c.textContent));

test('tables: a separator line after the header\'s, or one that opens no header, is a row of its own', () => {
  const cases = [
    ['header, separator, rows with a separator between them', '| a | b |\n|---|---|\n| 1 | 2 |\n|---|---|\n| 3 | 4 |',
      [['a', 'b']], [['1', '2'], ['---', '---'], ['3', '4']]],
    ['the separator on the third line: every line a row, no header', '| a | b |\n| c | d |\n| :--: | -- |',
      [], [['a', 'b'], ['c', 'd'], [':--:', '--']]],
    ['the separator first: rows from the second line', '|---|---|\n| 1 | 2 |\n|--|--|',
      [], [['1', '2'], ['--', '--']]],
  ];
  for (const [what, text, head, body] of cases) {
    const d = md(text);
    assert.equal(d.querySelectorAll('table.bot-table').length, 1, what);
    assert.deepEqual(cellsOf(d, 'thead tr'), head, what);
    assert.deepEqual(cellsOf(d, 'tbody tr'), body, what);
  }
});

test('inline code may run over a line break; its content stays text', () => {
  const d = md('run `make\ntest` now');
  const code = d.querySelectorAll('code.bot-inline-code');
  assert.equal(code.length, 1);
  assert.equal(code[0].textContent, 'make\ntest');
  assert.equal(d.querySelectorAll('p.bot-p').length, 1, 'the two lines are one paragraph');
  assert.equal(d.querySelector('p.bot-p').textContent, 'run make\ntest now');

  const tags = md('`<b>\n</b>` and `x`');
  assert.deepEqual([...tags.querySelectorAll('code')].map((c) => c.textContent), ['<b>\n</b>', 'x']);
  assert.equal(tags.querySelectorAll('b').length, 0);
  // A fenced block is still a block, and a lone backtick stays a backtick.
  const fenced = md('```\na `b\n```\none ` tick');
  assert.equal(fenced.querySelector('pre.bot-code-block code').textContent, 'a `b');
  assert.equal(fenced.querySelectorAll('code.bot-inline-code').length, 0);
  assert.match(fenced.textContent, /one ` tick/);
});
