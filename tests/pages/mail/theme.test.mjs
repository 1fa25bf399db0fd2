// The mail pages' indigo is the design system's named mail theme: its text pairs reach 4.5:1,
// and the pages take it by class instead of redefining the system's tokens.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { contrast } from '../design-system/design_system.test.mjs';

const desktop = join(import.meta.dirname, '..', '..', '..', 'web', 'desktop');
const sheet = readFileSync(join(desktop, 'css', 'design-system.css'), 'utf8');

function tokens(css) {
  const out = {};
  for (const m of css.matchAll(/(--ds-[a-z0-9-]+)\s*:\s*([^;]+);/g)) if (!(m[1] in out)) out[m[1]] = m[2].trim();
  return out;
}

// The badge colours of the compose page's attachment kinds, as mail_compose.js lists them:
// its KINDS table and the fallback kind of kindOf.
function composeBadges() {
  const src = readFileSync(join(desktop, 'js', 'brimtalk', 'mail_compose.js'), 'utf8');
  const start = src.indexOf('[', src.indexOf('var KINDS ='));
  assert.ok(start > 0, 'a KINDS table in mail_compose.js');
  let depth = 0, end = start;
  do { if (src[end] === '[') depth++; else if (src[end] === ']') depth--; end++; } while (depth > 0);
  const rows = new Function(`return ${src.slice(start, end)};`)();
  const fallback = /return \{ kind: '(\w+)', color: '([^']+)', bright: (true|false) \};/.exec(src);
  assert.ok(fallback, 'the fallback kind in mail_compose.js');
  return [
    ...rows.map(([kind, , colour, bright]) => ({ kind, colour, bright })),
    { kind: fallback[1], colour: fallback[2], bright: fallback[3] === 'true' },
  ];
}

test('the mail theme\'s text pairs reach 4.5:1', () => {
  const block = /\.ds-theme-mail\s*\{([^}]*)\}/.exec(sheet);
  assert.ok(block, 'a .ds-theme-mail block in design-system.css');
  // The theme's tokens over the system's own.
  const T = { ...tokens(sheet), ...tokens(block[1]) };
  const pairs = [
    ['--ds-on-accent', '--ds-accent'], ['--ds-on-accent', '--ds-accent-hover'], ['--ds-on-accent', '--ds-accent-active'],
    ['--ds-on-accent', '--ds-accent-2'], ['--ds-accent-hover', '--ds-accent-soft'], ['--ds-accent-hover', '--ds-accent-wash'],
    ['--ds-accent', '--ds-surface'], ['--ds-accent', '--ds-accent-wash'], ['--ds-link', '--ds-surface'],
    ['--ds-text-muted', '--ds-accent-soft'], ['--ds-text-muted', '--ds-accent-wash'],
    ['--ds-danger', '--ds-surface'], ['--ds-danger', '--ds-bg'], ['--ds-danger', '--ds-danger-soft'],
    ['--ds-success', '--ds-surface'], ['--ds-success', '--ds-bg'], ['--ds-success', '--ds-success-soft'],
    ['--ds-warning', '--ds-warning-soft'], ['--ds-on-accent', '--ds-warning'],
  ];
  const low = pairs.map(([fg, bg]) => [fg, bg, contrast(T[fg], T[bg])]).filter(([, , c]) => c < 4.5);
  assert.deepEqual(low.map(([fg, bg, c]) => `${fg} on ${bg}: ${c.toFixed(2)}`), []);
  // The compose page's file badges: white text, or the theme's dark text on the bright colours.
  const badges = composeBadges();
  assert.ok(badges.length > 1, 'badge kinds read from mail_compose.js');
  for (const { kind, colour, bright } of badges) {
    const text = bright ? '--ds-on-bright' : '--ds-on-accent';
    assert.ok(contrast(T[text], colour) >= 4.5, `${kind}: ${text} on ${colour}: ${contrast(T[text], colour).toFixed(2)}`);
  }
});

// A page's own rules: its <style> blocks and the sheets of ours it links (css/, but not the
// design system itself).
function ownRules(html) {
  const inline = [...html.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => m[1]);
  const sheets = [...html.matchAll(/<link rel="stylesheet" href="(?:\.\/)?(css\/[^"]+)">/g)].map((m) => m[1])
    .filter((href) => href !== 'css/design-system.css').map((href) => readFileSync(join(desktop, href), 'utf8'));
  return { count: inline.length + sheets.length, text: [...inline, ...sheets].join('\n') };
}

test('the mail and compose pages take the theme by class and redefine no system token', () => {
  for (const page of ['i_mail.html', 'i_mail_compose.html']) {
    const html = readFileSync(join(desktop, page), 'utf8');
    assert.match(html, /<html lang="ko" class="ds-theme-mail">/, page);
    const own = ownRules(html);
    assert.ok(own.count > 0 && /\.mw-|\.cmp-/.test(own.text), `${page}: its own rules are read`);
    const styles = own.text;
    assert.deepEqual([...styles.matchAll(/(--ds-[a-z0-9-]+)\s*:/g)].map((m) => m[1]), [], page);
    assert.deepEqual([...styles.matchAll(/#[0-9a-f]{3,6}\b|rgba?\(/gi)].map((m) => m[0]), [], `${page}: colours only from tokens`);
  }
});
