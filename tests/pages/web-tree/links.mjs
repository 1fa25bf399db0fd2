// Link check of the front-end tree: every path that a page, script or style sheet names must
// be a key of the asset table (the files of web/ as the build embeds them).
//
//   import { checkTree } from './links.mjs';
//   const { dangling, checked } = checkTree({ root: 'web', keys });   // keys: Set of '/path'
//
// What counts as a reference
// - pages (.html): `src` and `href` of every element, `import` in module scripts, and what
//   their inline scripts and styles name (as below);
// - style sheets (.css): `url(...)` and `@import`, relative to the sheet;
// - scripts (.js, .mjs): quoted string literals that look like a path into the tree: they
//   start with "./", "../", "/desktop/", "/vendor/", "desktop/" or "vendor/" and end in a
//   file extension. A page resolves them against its own URL, and a script may be loaded by
//   pages in several folders, so such a path resolves when it names a file from the
//   script's folder, from desktop/ (where the pages live) or from the root.
// Not references: http(s), protocol-relative, data:, blob:, javascript:, mailto:, tel:,
// about: URLs, fragments ("#top"), and values built at run time ("${", "{{", "' +").
// A query or fragment after a path never changes the file ("x.css?v=2", "font.eot?#iefix").
// A path resolves as the serving rule looks it up: the key itself, key + ".html" or
// key + "/index.html" (never the root-page fallback, which would hide every dangling path).
import fs from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';

// Paths that pages name although the tree lacks them by design: the bot-task and admin
// pages that windows open, the root favicon of three pages, the template side navigation's
// folders and the console's missing helper files.
export const ABSENT_BY_DESIGN = [
  '/desktop/i_bot_task.html',
  /^\/admin\//,
  '/favicon.ico',
  '/favicon.png',
  '/desktop/users/index.html',
  '/desktop/favourite/index.html',
  '/desktop/setting/index.html',
  '/js/currentPage.js',
  '/desktop/static/images/favicon.png',
  '/desktop/static/css/timePopup.css',
];

const EXTERNAL = /^(?:[a-z][a-z0-9+.-]*:|\/\/)/i;   // any scheme, or protocol-relative
const DYNAMIC = /\$\{|\{\{|'\s*\+|"\s*\+|\+\s*'|\+\s*"/;
const FILE_EXT = /\.(?:html?|m?js|css|json|png|jpe?g|gif|svg|ico|webp|ogg|mp3|wav|woff2?|ttf|otf|eot)$/i;
const SCRIPT_PATH = /^(?:\.\.?\/|\/desktop\/|\/vendor\/|desktop\/|vendor\/)/;

export function walkKeys(root) {
  const keys = new Set();
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile()) keys.add('/' + path.relative(root, p).split(path.sep).join('/'));
    }
  };
  walk(root);
  return keys;
}

// Keys of the generated asset index (assetgen writes one `{"<key>", ...}` row per file, the
// key as a C string: bytes outside printable ASCII as octal escapes of its UTF-8).
export function indexKeys(indexCpp) {
  const keys = new Set();
  const text = fs.readFileSync(indexCpp, 'utf8');
  for (const m of text.matchAll(/^\s*\{"((?:[^"\\]|\\.)*)", \d+, /gm)) {
    const bytes = [];
    for (let i = 0; i < m[1].length; i++) {
      const c = m[1][i];
      if (c !== '\\') { bytes.push(c.charCodeAt(0)); continue; }
      const oct = /^[0-7]{3}/.exec(m[1].slice(i + 1));
      if (oct) { bytes.push(parseInt(oct[0], 8)); i += 3; } else { bytes.push(m[1].charCodeAt(++i)); }
    }
    keys.add(Buffer.from(bytes).toString('utf8'));
  }
  return keys;
}

function stripQuery(ref) {
  return ref.replace(/[?#].*$/s, '');
}

function isReference(ref) {
  if (!ref) return false;
  const r = ref.trim();
  return r !== '' && !r.startsWith('#') && !EXTERNAL.test(r) && !DYNAMIC.test(r);
}

// '/desktop/js' + '../css/a.css' -> '/desktop/css/a.css' (above the root stays at the root,
// as URL resolution does).
function resolveFrom(baseDir, ref) {
  return path.posix.normalize(ref.startsWith('/') ? ref : path.posix.join(baseDir, ref));
}

function served(keys, key) {
  const k = key.length > 1 && key.endsWith('/') ? key.slice(0, -1) : key;
  if (k === '/') return keys.has('/index.html');
  return keys.has(k) || keys.has(k + '.html') || keys.has(k + '/index.html');
}

function absentByDesign(key) {
  return ABSENT_BY_DESIGN.some((a) => (typeof a === 'string' ? a === key : a.test(key)));
}

export function cssReferences(text) {
  const refs = [];
  const body = text.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const m of body.matchAll(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^)'"]*))\s*\)/gi)) {
    refs.push((m[1] ?? m[2] ?? m[3] ?? '').trim());
  }
  for (const m of body.matchAll(/@import\s+(?:"([^"]*)"|'([^']*)')/gi)) refs.push(m[1] ?? m[2]);
  return refs;
}

export function scriptReferences(text) {
  const refs = [];
  for (const m of text.matchAll(/(["'`])((?:(?!\1)[^\\\n]|\\.){1,300}?)\1/g)) {
    const s = m[2];
    if (m[1] === '`' && s.includes('${')) continue;
    if (SCRIPT_PATH.test(s) && FILE_EXT.test(stripQuery(s))) refs.push(s);
  }
  return refs;
}

function htmlReferences(text) {
  const dom = new JSDOM(text);
  const doc = dom.window.document;
  const refs = [];
  const scripts = [];
  const styles = [];
  for (const el of doc.querySelectorAll('[src], [href]')) {
    for (const attr of ['src', 'href']) {
      const v = el.getAttribute(attr);
      if (v !== null) refs.push(v);
    }
  }
  for (const el of doc.querySelectorAll('script:not([src])')) scripts.push(el.textContent);
  for (const el of doc.querySelectorAll('style')) styles.push(el.textContent);
  for (const el of doc.querySelectorAll('[style]')) styles.push(el.getAttribute('style'));
  dom.window.close();
  return { refs, scripts, styles };
}

// Checks every page, style sheet and script of `root` whose key is in `keys`.
// `planned`: keys of files that belong in the tree but may not be there yet; a reference to
// one of them that is still missing goes to `waiting` instead of `dangling`.
// Answers { dangling: [{ from, ref, key }], waiting: [...], checked: <files read> }.
export function checkTree({ root, keys = walkKeys(root), planned = [] }) {
  const dangling = [];
  const waiting = [];
  const plannedSet = new Set(planned);
  let checked = 0;
  const report = (from, ref, key) => (plannedSet.has(key) ? waiting : dangling).push({ from, ref, key });

  const checkStrict = (from, baseDir, refs) => {
    for (const ref of refs) {
      if (!isReference(ref)) continue;
      const key = resolveFrom(baseDir, stripQuery(ref.trim()));
      if (absentByDesign(key)) continue;
      if (!served(keys, key)) report(from, ref, key);
    }
  };
  const checkScript = (from, scriptDir, text) => {
    for (const ref of scriptReferences(text)) {
      const p = stripQuery(ref);
      const rootRelative = /^(desktop|vendor)\//.test(p) ? '/' + p : null;
      const candidates = rootRelative ? [rootRelative]
        : [resolveFrom(scriptDir, p), resolveFrom('/desktop', p), resolveFrom('/', p)];
      if (candidates.some((k) => served(keys, k) || absentByDesign(k))) continue;
      report(from, ref, candidates.find((k) => plannedSet.has(k)) ?? candidates[0]);
    }
  };

  for (const key of [...keys].sort()) {
    const ext = path.posix.extname(key).toLowerCase();
    if (!['.html', '.htm', '.css', '.js', '.mjs'].includes(ext)) continue;
    const file = path.join(root, ...key.slice(1).split('/'));
    if (!fs.existsSync(file)) continue;
    const text = fs.readFileSync(file, 'utf8');
    const dir = path.posix.dirname(key);
    checked++;
    if (ext === '.css') {
      checkStrict(key, dir, cssReferences(text));
    } else if (ext === '.js' || ext === '.mjs') {
      checkScript(key, dir, text);
    } else {
      const { refs, scripts, styles } = htmlReferences(text);
      checkStrict(key, dir, refs);
      for (const s of styles) checkStrict(key, dir, cssReferences(s));
      for (const s of scripts) checkScript(key, dir, s);
    }
  }
  return { dangling, waiting, checked };
}

export function formatDangling(dangling) {
  return dangling.map((d) => `${d.from}: "${d.ref}" -> ${d.key}`).join('\n');
}
