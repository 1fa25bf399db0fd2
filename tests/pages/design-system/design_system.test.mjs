// The design system's style sheet: text tokens keep WCAG AA contrast (4.5:1) on the
// surfaces they are used on, the native look of controls is reset, keyboard focus is
// drawn, and every app page links the sheet after the vendor sheets and before its own.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { JSDOM } from 'jsdom';

const root = join(import.meta.dirname, '..', '..', '..');
const desktop = join(root, 'web', 'desktop');
const sheet = readFileSync(join(desktop, 'css', 'design-system.css'), 'utf8');

function tokens(css) {
  const out = {};
  for (const m of css.matchAll(/(--ds-[a-z0-9-]+)\s*:\s*([^;]+);/g)) if (!(m[1] in out)) out[m[1]] = m[2].trim();
  return out;
}
const T = tokens(sheet);
const hex = (v) => {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(v).trim());
  assert.ok(m, `not a hex colour: ${v}`);
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
};
const luminance = (rgb) => {
  const [r, g, b] = rgb.map((c) => { const v = c / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
export const contrast = (a, b) => {
  const [x, y] = [luminance(hex(a)), luminance(hex(b))].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

test('contrast: body and secondary text tokens reach 4.5:1 on the surfaces they sit on', () => {
  assert.ok(Math.abs(contrast('#000000', '#ffffff') - 21) < 1e-9);
  const pairs = [
    ['--ds-text', '--ds-surface'], ['--ds-text', '--ds-bg'], ['--ds-text', '--ds-surface-2'], ['--ds-text', '--ds-surface-3'],
    ['--ds-text-2', '--ds-surface'], ['--ds-text-2', '--ds-bg'], ['--ds-text-2', '--ds-surface-3'],
    ['--ds-text-muted', '--ds-surface'], ['--ds-text-muted', '--ds-bg'], ['--ds-text-muted', '--ds-surface-2'], ['--ds-text-muted', '--ds-surface-3'],
    ['--ds-link', '--ds-surface'], ['--ds-link', '--ds-bg'],
    ['--ds-on-accent', '--ds-accent'], ['--ds-on-accent', '--ds-accent-hover'], ['--ds-accent-hover', '--ds-accent-soft'],
    ['--ds-danger', '--ds-surface'], ['--ds-danger', '--ds-danger-soft'], ['--ds-success', '--ds-surface'],
    ['--ds-warning', '--ds-warning-soft'], ['--ds-bot', '--ds-bot-soft'],
  ];
  const low = pairs.map(([fg, bg]) => [fg, bg, contrast(T[fg], T[bg])]).filter(([, , c]) => c < 4.5);
  assert.deepEqual(low.map(([fg, bg, c]) => `${fg} on ${bg}: ${c.toFixed(2)}`), []);
});

test('the sheet resets the native look of controls and draws keyboard focus', () => {
  const dom = new JSDOM(`<!DOCTYPE html><style>${sheet}</style><button>b</button><select></select><input><textarea></textarea>`);
  const rules = [...dom.window.document.styleSheets[0].cssRules];
  const reset = rules.find((r) => r.selectorText && /button/.test(r.selectorText) && /select/.test(r.selectorText) && r.style.getPropertyValue('appearance'));
  assert.ok(reset, 'one rule for button, select, input and textarea');
  for (const sel of ['button', 'select', 'input', 'textarea']) assert.ok(reset.selectorText.split(',').map((s) => s.trim()).includes(sel), sel);
  // Important: Bootstrap's reboot gives [type=button] the button look with a stronger selector.
  for (const p of ['appearance', '-webkit-appearance']) {
    assert.equal(reset.style.getPropertyValue(p), 'none');
    assert.equal(reset.style.getPropertyPriority(p), 'important');
  }
  const focus = rules.find((r) => r.selectorText === ':focus-visible');
  assert.ok(focus && /2px solid/.test(focus.style.getPropertyValue('outline')), 'a visible focus outline');
  assert.match(T['--ds-font'], /'Noto Color Emoji'/, 'the font stack names the colour emoji font');
  assert.match(sheet, /::-webkit-inner-spin-button[^{]*\{[^}]*-webkit-appearance: none/, 'number fields draw no spin buttons');
});

test('every app page links the sheet after the vendor sheets and before its own rules', () => {
  const pages = readdirSync(desktop).filter((f) => f.endsWith('.html'));
  assert.ok(pages.includes('i_chat.html') && pages.includes('i_channel.html'));
  for (const page of pages) {
    const html = readFileSync(join(desktop, page), 'utf8');
    const links = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
    const at = links.findIndex((l) => /(^|\/)css\/design-system\.css$/.test(l));
    assert.ok(at >= 0, `${page} does not link the design system`);
    for (const vendor of ['css/bootstrap.v4.6.2.css', '../vendor/sweetalert2@11.10.2/sweetalert2.min.css', 'css/main.css']) {
      const v = links.findIndex((l) => l.endsWith(vendor.replace(/^\.\.\//, '')));
      if (v >= 0) assert.ok(v < at, `${page}: ${vendor} after the design system`);
    }
    const style = html.indexOf('<style');
    if (style >= 0) assert.ok(html.indexOf('css/design-system.css') < style, `${page}: its own rules come before the design system`);
  }
});
