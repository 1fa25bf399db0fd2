// Every page state the screenshot gallery visits (tests/screenshots/gallery.mjs), checked by
// axe-core in the real app: its source is evaluated in the window of the state, and the state
// fails on any violation of impact serious or critical that KEPT does not list with its
// reason. A listed exception that no state shows any more fails too, so the table stays true.
//
//   BRIMTALK_A11Y_SHOTS=<part of a shot file's name>   visits only those files (and sign-in)
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { visitStates } from '../../screenshots/gallery.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Violations kept, each with its reason: the rule, the states it is kept in (by id) and the
// part of the element's selector it covers.
const KEPT = [
  { rule: 'aria-prohibited-attr', states: /mail-compose/, target: '.note-resizebar',
    why: 'the editor\'s own markup (Summernote): its resize handle is a div named "resize" without a role' },
  { rule: 'color-contrast', states: /room-rename/, target: '.system-time',
    why: 'behind the rename dialog\'s backdrop: the smallest text of the page under the dialog, measured through the dim layer' },
];

const RUN = `(async () => {
  const r = await axe.run(document, { resultTypes: ['violations'] });
  return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => ({
    rule: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.map((n) => ({ target: n.target.join(' '), html: n.html.slice(0, 200) })) }));
})()`;

async function check(g, label) {
  if (label === 'main') {
    await g.s.run(`if (!window.axe) { ${AXE}\n } return true;`);
  } else if (!(await g.probe(label, '!!window.axe'))) {
    await g.invoke('eval_js_in_window', { label, script: AXE });
    await g.until(label, '!!window.axe', `axe-core in ${label}`, 10000);
  }
  return g.probe(label, RUN);
}

test('no serious or critical accessibility violation in any state of the gallery', { timeout: 1500000 }, async () => {
  const found = [];
  const used = new Set();
  let states = 0;
  const failedFiles = await visitStates({
    filter: process.env.BRIMTALK_A11Y_SHOTS || '',
    log: () => {},
    onShot: async ({ id, label, how }, g) => {
      // A page waiting on a dialog of the shell runs nothing until it is answered.
      if (how.dialog) return;
      states++;
      for (const v of await check(g, label)) {
        for (const n of v.nodes) {
          const kept = KEPT.findIndex((k) => k.rule === v.rule && k.states.test(id) && n.target.includes(k.target));
          if (kept >= 0) used.add(kept);
          else found.push(`${id} (${label}): ${v.rule} [${v.impact}] ${v.help}\n    ${n.target}\n    ${n.html}`);
        }
      }
    },
  });
  assert.deepEqual(failedFiles, [], 'every file of the gallery ran');
  assert.ok(states > 30 || process.env.BRIMTALK_A11Y_SHOTS, `only ${states} states were checked`);
  assert.equal(found.length, 0, `violations in ${states} states:\n  ${found.join('\n  ')}`);
  if (!process.env.BRIMTALK_A11Y_SHOTS) {
    const stale = KEPT.filter((_, i) => !used.has(i)).map((k) => `${k.rule} ${k.target}: ${k.why}`);
    assert.deepEqual(stale, [], 'exceptions that no state shows any more');
  }
});
