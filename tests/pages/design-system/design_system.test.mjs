// The design system's style sheet: text tokens keep WCAG AA contrast (4.5:1) on the
// surfaces they are used on, the native look of controls is reset, keyboard focus is
// drawn, and every app page links the sheet after the vendor sheets and before its own.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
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
    ['--ds-on-accent', '--ds-unread'], ['--ds-on-accent', '--ds-ai-own'], ['--ds-search-muted', '--ds-surface'],
    ['--ds-search-muted', '--ds-hover-wash'],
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

// Every page gets its colours from this sheet: the :root tokens, or a named theme block
// (`.ds-theme-<name>`, set on the page's <html>) that overrides some of them.
function themes(css) {
  return [...css.matchAll(/\.ds-theme-([a-z0-9-]+)\s*\{([^}]*)\}/g)].map((m) => ({ name: m[1], tokens: { ...T, ...tokens(m[2]) } }));
}

test('contrast: every named theme keeps its text pairs at 4.5:1', () => {
  const list = themes(sheet);
  assert.ok(list.some((t) => t.name === 'mail'), 'the mail theme is a named block');
  const pairs = [
    ['--ds-text', '--ds-surface'], ['--ds-text-muted', '--ds-surface'], ['--ds-link', '--ds-surface'], ['--ds-link', '--ds-bg'],
    ['--ds-on-accent', '--ds-accent'], ['--ds-on-accent', '--ds-accent-hover'], ['--ds-on-accent', '--ds-accent-2'],
    ['--ds-accent-hover', '--ds-accent-soft'], ['--ds-accent-hover', '--ds-accent-wash'],
    ['--ds-danger', '--ds-surface'], ['--ds-danger', '--ds-danger-soft'], ['--ds-success', '--ds-surface'], ['--ds-success', '--ds-success-soft'],
  ];
  const low = [];
  for (const { name, tokens: t } of list) {
    for (const [fg, bg] of pairs) {
      if (!(fg in t) || !(bg in t)) continue;           // a pair only some themes have
      const c = contrast(t[fg], t[bg]);
      if (c < 4.5) low.push(`${name}: ${fg} on ${bg}: ${c.toFixed(2)}`);
    }
  }
  assert.deepEqual(low, []);
  // The check itself: a theme that darkens its surface under the text is caught.
  const dim = themes(`${sheet}\n.ds-theme-dim { --ds-surface: #3a3f4b; }`).find((t) => t.name === 'dim');
  assert.ok(contrast(dim.tokens['--ds-text'], dim.tokens['--ds-surface']) < 4.5);
});

// The app's own page files: sheets, pages and scripts (vendor and minified files excluded).
function appFiles(dir = desktop, out = []) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) { if (!['vendor', 'img', 'assets', 'tests'].includes(e.name)) appFiles(p, out); continue; }
    if (/\.(css|html|js)$/.test(e.name) && !/\.min\.(js|css)$|^bootstrap|jquery|vertx-eventbus|crypto-3/.test(e.name)) out.push(p);
  }
  return out;
}
const rel = (p) => p.slice(desktop.length + 1);

test('one palette: no page restates a token with a fallback or defines --ds-* of its own', () => {
  const files = appFiles();
  assert.ok(files.some((f) => rel(f) === 'css/people.css') && files.some((f) => rel(f) === 'js/share-sheet.js'));
  const found = [];
  for (const f of files) {
    if (rel(f) === 'css/design-system.css') continue;
    const text = readFileSync(f, 'utf8');
    for (const m of text.matchAll(/var\((--ds-[a-z0-9-]+)\s*,/g)) found.push(`${rel(f)}: fallback on ${m[1]}`);
    for (const m of text.matchAll(/(?<![\w(-])(--ds-[a-z0-9-]+)\s*:/g)) found.push(`${rel(f)}: defines ${m[1]}`);
    for (const m of text.matchAll(/setProperty\(\s*['"](--ds-[a-z0-9-]+)/g)) found.push(`${rel(f)}: sets ${m[1]}`);
  }
  assert.deepEqual(found, []);
  // Every token a page uses exists, so none of them needs a fallback.
  const missing = new Set();
  for (const f of files) for (const m of readFileSync(f, 'utf8').matchAll(/var\((--ds-[a-z0-9-]+)\)/g)) if (!(m[1] in T)) missing.add(`${rel(f)}: ${m[1]}`);
  assert.deepEqual([...missing], []);
});

test('scripts give state colours through classes, not inline style', () => {
  const colour = /#[0-9a-f]{3,8}\b|rgba?\(|hsla?\(|gradient\(/i;
  const found = [];
  for (const f of appFiles()) {
    let text = readFileSync(f, 'utf8');
    // A page's markup may style itself; only its scripts are checked (line numbers kept).
    if (f.endsWith('.html')) text = text.replace(/(^|<\/script>)([\s\S]*?)(<script\b[^>]*>|$)/g, (m, a, b, c) => a + b.replace(/[^\n]/g, '') + c);
    text.split('\n').forEach((line, i) => {
      // The reply quote is mail HTML that leaves the app: only inline style survives there.
      if (rel(f) === 'js/brimtalk/mail_view.js' && /escapeHtml\(header\)|<blockquote/.test(line)) return;
      const set = /\.style\.(color|background\w*|border\w*|fill|cssText)\s*=([^;]*)/.exec(line);
      const attr = [...line.matchAll(/style=\\?["'][^"']*/g)].some((m) => colour.test(m[0]));
      if ((set && colour.test(set[2])) || attr) found.push(`${rel(f)}:${i + 1}: ${line.trim().slice(0, 100)}`);
    });
  }
  assert.deepEqual(found, []);
});

// The colours the product's design gives as they are, grouped by where it gives them: a page may
// write these literally. Every other colour is a token.
const GIVEN = new Set([
  // Letter-tile avatars: members, mentions and chat toasts pick one by index.
  '#6366f1', '#0ea5e9', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899', '#14b8a6',
  // The quick bar's service colours and the update banner.
  '#1c9dea', '#2fa36b', '#7b61c9', '#a8b0b7', '#e8833a', '#f05133', '#d97706',
  // The sign-in pages' tenant branding.
  '#4a5568',
  // The search overlay (file-type chips, section counts) and the six-colour avatar palette it
  // shares with the share sheet and the voice-note, card and form pages.
  '#ede9fe', '#22c55e', '#4389f9', '#93c5fd', '#fda4af', '#86efac', '#fcd34d', '#c4b5fd', '#5eead4',
  // The room window: its connection notice and the theme computed from a room's own background.
  '#f0fdf4', '#166534', '#bbf7d0', '#fef2f2', '#b91c1c', '#fecaca', '#fffbeb', '#92400e', '#fde68a',
  '#ffffff', '#cccccc', '#000000', '#666666', '#dddddd', '#f0f0f0', '#333333', '#555555', '#eeeeee',
  'rgba(0,0,0,.04)', 'rgba(128,128,128,.3)', 'rgba(255,255,255,.1)',
  // Message bubbles, notices, members and invitations, people and the organisation chart.
  '#efefef', '#a0a0a0', '#e5484d', '#888888', '#3660d8', '#444444',
  // The toast page, and the large-attachment notice a mail carries out of the app.
  '#fee500', '#191919',
  // The AI chat page.
  '#f5f7fa',
  // The mail page: its accent theme and the sender gradients.
  '#4f46e5', '#0d9488', '#818cf8', '#c084fc', '#f472b6', '#fb923c', '#34d399', '#22d3ee', '#facc15',
  '#eab308', '#f87171', '#374151', '#6b7280', '#d4d4d8',
  // The compose page.
  '#16a34a', '#2563eb', '#475569', '#7c3aed', '#db2777', '#dc2626', '#ea580c',
]);
const LITERAL = /(?<![&\w])#(?:[0-9a-f]{8}|[0-9a-f]{6}|[0-9a-f]{3,4})\b|(?:rgba?|hsla?)\([^)]*\)/gi;
const normColour = (v) => {
  const c = v.toLowerCase().replace(/\s+/g, '');
  if (/^#[0-9a-f]{3,4}$/.test(c)) return '#' + [...c.slice(1)].map((x) => x + x).join('');
  return c.replace(/(^|[(,])0\./g, '$1.');
};
// Literal colours of the app's files outside the design system that are not given values.
// The capture overlay and preview windows load no design system, so they keep their own.
function strayColours(files) {
  const found = [];
  for (const f of files) {
    if (rel(f) === 'css/design-system.css' || rel(f).startsWith('capture/')) continue;
    readFileSync(f, 'utf8').split('\n').forEach((line, i) => {
      if (/svg\+xml/.test(line)) return;   // a data address holds no var()
      for (const m of line.matchAll(LITERAL)) if (!GIVEN.has(normColour(m[0]))) found.push(`${rel(f)}:${i + 1}: ${m[0]}`);
    });
  }
  return found;
}

test('colours come from tokens: a literal outside the design system is one the design gives', () => {
  assert.deepEqual(strayColours(appFiles()), []);
  // The check itself: a shade written in a page sheet is caught, a given one and a token pass.
  const dir = mkdtempSync(join(tmpdir(), 'ds-'));
  const planted = join(dir, 'planted.css');
  try {
    writeFileSync(planted, '.a{color:#12345A;background:rgba(0, 0, 0, .5)}\n.b{color:#FFF;border-color:var(--ds-line);background:rgba(0,0,0,0.04)}\n');
    assert.deepEqual(strayColours([planted]).map((s) => s.replace(/^.*?:/, '')), ['1: #12345A', '1: rgba(0, 0, 0, .5)']);
  } finally { rmSync(dir, { recursive: true, force: true }); }
  // Every token the sheet's own rules use is defined.
  for (const m of sheet.matchAll(/var\((--ds-[a-z0-9-]+)\)/g)) assert.ok(m[1] in T, m[1]);
});

// A script that writes a style sheet of its own: an element made as `style`, or style markup in a
// string. The room's display settings are the one exception: their colours are computed from the
// room's background at run time.
const STYLE_BUILT = /createElement\(\s*['"]style['"]|\bel\(\s*['"]style['"]|['"`]<style\b|\binsertRule\(|new\s+CSSStyleSheet\b/;
const COMPUTED_THEME = { file: 'js/brimtalk/chat.js', id: 'chat-display-style' };
function builtStyles(files) {
  const found = [];
  for (const f of files) {
    if (f.endsWith('.css')) continue;
    let text = readFileSync(f, 'utf8');
    if (f.endsWith('.html')) text = text.replace(/(^|<\/script>)([\s\S]*?)(<script\b[^>]*>|$)/g, (m, a, b, c) => a + b.replace(/[^\n]/g, '') + c);
    const lines = text.split('\n');
    lines.forEach((line, i) => {
      if (!STYLE_BUILT.test(line)) return;
      const near = lines.slice(i, i + 3).join('\n');
      if (rel(f) === COMPUTED_THEME.file && near.includes(`'${COMPUTED_THEME.id}'`)) return;
      found.push(`${rel(f)}:${i + 1}: ${line.trim().slice(0, 100)}`);
    });
  }
  return found;
}

test('no script builds a style sheet but the room\'s computed theme; each script\'s sheet is linked where it runs', () => {
  assert.deepEqual(builtStyles(appFiles()), []);
  assert.ok(readFileSync(join(desktop, COMPUTED_THEME.file), 'utf8').includes(`st.id = '${COMPUTED_THEME.id}'`), 'the exception still exists');
  const dir = mkdtempSync(join(tmpdir(), 'ds-'));
  const planted = join(dir, 'planted.js');
  try {
    writeFileSync(planted, "var s = document.createElement('style');\nbox.innerHTML = '<style>.x{}</style>';\nvar ok = el('div', 'style');\n");
    assert.deepEqual(builtStyles([planted]).map((s) => s.replace(/^.*?:(\d+):.*$/, '$1')), ['1', '2']);
  } finally { rmSync(dir, { recursive: true, force: true }); }

  const sheets = { 'js/share-sheet.js': 'css/share-sheet.css', 'js/search-ui.js': 'css/search-ui.css', 'js/brimtalk/channel.js': 'css/channel.css' };
  const missing = [];
  for (const page of readdirSync(desktop).filter((f) => f.endsWith('.html'))) {
    const html = readFileSync(join(desktop, page), 'utf8');
    for (const [script, css] of Object.entries(sheets)) {
      if (html.includes(`src="${script}"`) && !html.includes(`href="${css}"`)) missing.push(`${page}: ${script} without ${css}`);
    }
  }
  assert.deepEqual(missing, []);
});
