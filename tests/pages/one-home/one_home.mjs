// One home per page helper: no page script outside page_util.js defines a function that does
// what a BtPage member does. Two functions are the same when their bodies are the same syntax
// tree once whitespace, comments, quotes and the names of parameters and locals are set aside
// (a local is named by the order it first appears in), and a member the function calls by the
// script's own name for it counts as that member. Every script git tracks under
// web/desktop is read, and every inline script of its pages.
//
//   node tests/pages/one-home/one_home.mjs [web/desktop]   prints the copies and the count scanned;
//                                                          exits 1 when there is a copy.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as espree from 'espree';

export const HOME = 'js/brimtalk/page_util.js';
const PARSE = { ecmaVersion: 'latest', sourceType: 'script' };
const SKIP = new Set(['start', 'end', 'loc', 'range', 'raw', 'parent']);
const FUNCTION = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression']);

function children(node, visit) {
  for (const key of Object.keys(node)) {
    if (SKIP.has(key)) continue;
    const v = node[key];
    if (Array.isArray(v)) v.forEach((c) => c && typeof c.type === 'string' && visit(c));
    else if (v && typeof v.type === 'string') visit(v);
  }
}

// The names a function binds: its parameters and everything declared inside it.
function bindings(fn) {
  const names = new Set();
  const pattern = (p) => {
    if (!p) return;
    if (p.type === 'Identifier') names.add(p.name);
    else if (p.type === 'AssignmentPattern') pattern(p.left);
    else if (p.type === 'RestElement') pattern(p.argument);
    else if (p.type === 'ArrayPattern') p.elements.forEach(pattern);
    else if (p.type === 'ObjectPattern') p.properties.forEach((q) => pattern(q.type === 'RestElement' ? q : q.value));
  };
  const walk = (n) => {
    if (FUNCTION.has(n.type)) { n.params.forEach(pattern); if (n !== fn && n.id) names.add(n.id.name); }
    if (n.type === 'VariableDeclarator') pattern(n.id);
    if (n.type === 'CatchClause') pattern(n.param);
    if (n.type === 'ClassDeclaration' && n.id) names.add(n.id.name);
    children(n, walk);
  };
  walk(fn);
  return names;
}

// The names a script gives BtPage and its members: `var P = window.BtPage`, and
// `var text = P.str` or `el = window.BtPage.el` (a member by the script's own name).
export function aliasesOf(source, members) {
  const pages = new Set(['BtPage']);
  const aliases = new Map();
  const walk = (n) => {
    if (n.type === 'VariableDeclarator' && n.id.type === 'Identifier' && n.init) {
      if (isPage(n.init, pages)) pages.add(n.id.name);
      else if (memberOf(n.init, pages, members)) aliases.set(n.id.name, memberOf(n.init, pages, members));
    }
    children(n, walk);
  };
  walk(espree.parse(source, PARSE));
  return { pages, aliases };
}
function isPage(n, pages) {
  return (n.type === 'Identifier' && pages.has(n.name)) || (n.type === 'MemberExpression' && !n.computed &&
    n.object.type === 'Identifier' && n.object.name === 'window' && n.property.name === 'BtPage');
}
// `P.str` as the member name `str`, when P is BtPage and str one of its members; else null.
function memberOf(n, pages, members) {
  return n.type === 'MemberExpression' && !n.computed && isPage(n.object, pages) && members.has(n.property.name) ? n.property.name : null;
}

// The normalised form of a function: its parameters and body as a tree with the positions,
// the spelling of literals and its own name left out, and its bound names numbered. With the
// script's `names` (aliasesOf), a BtPage member it calls by another name is that member.
export function normalise(fn, names = null, members = null) {
  const bound = bindings(fn);
  const order = new Map();
  const local = (name) => { if (!order.has(name)) order.set(name, `#${order.size}`); return order.get(name); };
  const form = (n, key, parent) => {
    if (n.type === 'Identifier') {
      const property = parent && ((parent.type === 'MemberExpression' && key === 'property' && !parent.computed) ||
        (parent.type === 'Property' && key === 'key' && !parent.computed));
      if (bound.has(n.name) && !property) return local(n.name);
      return names && !property && names.aliases.has(n.name) ? names.aliases.get(n.name) : n.name;
    }
    if (names && memberOf(n, names.pages, members)) return memberOf(n, names.pages, members);
    if (n.type === 'Literal') return { lit: n.regex ? `/${n.regex.pattern}/${n.regex.flags}` : n.value === null ? 'null' : n.value };
    const out = { t: n.type };
    for (const k of Object.keys(n)) {
      if (SKIP.has(k) || k === 'type' || (n === fn && k === 'id')) continue;
      const v = n[k];
      if (Array.isArray(v)) out[k] = v.map((c) => (c && typeof c.type === 'string' ? form(c, k, n) : c));
      else if (v && typeof v.type === 'string') out[k] = form(v, k, n);
      else out[k] = v;
    }
    return out;
  };
  // An arrow with an expression body is a function that returns that expression.
  let body = fn.body;
  if (fn.type === 'ArrowFunctionExpression' && fn.expression) {
    body = { type: 'BlockStatement', body: [{ type: 'ReturnStatement', argument: fn.body }] };
  }
  return JSON.stringify({ async: !!fn.async, generator: !!fn.generator, params: fn.params.map((p) => form(p, 'params', fn)),
    body: form(body, 'body', fn) });
}

// Every function of a source text with its line and the name it goes by (declaration,
// variable or property), when it has one.
export function functionsOf(source) {
  const ast = espree.parse(source, { ...PARSE, loc: true });
  const found = [];
  const walk = (n, parent) => {
    if (FUNCTION.has(n.type)) {
      let name = n.id && n.id.name;
      if (!name && parent && parent.type === 'VariableDeclarator' && parent.id.type === 'Identifier') name = parent.id.name;
      if (!name && parent && parent.type === 'Property' && parent.key.type === 'Identifier') name = parent.key.name;
      if (!name && parent && parent.type === 'AssignmentExpression') name = source.slice(parent.left.start, parent.left.end);
      found.push({ node: n, name: name || '(anonymous)', line: n.loc.start.line });
    }
    children(n, (c) => walk(c, n));
  };
  walk(ast, null);
  return found;
}

// The BtPage members that are functions, by name: the object literal given to
// `window.BtPage`, each value a function of the file (or written in place).
export function membersOf(source) {
  const ast = espree.parse(source, PARSE);
  const declared = new Map();
  let literal = null;
  const walk = (n) => {
    if (n.type === 'FunctionDeclaration') declared.set(n.id.name, n);
    if (n.type === 'VariableDeclarator' && n.id.type === 'Identifier' && n.init && FUNCTION.has(n.init.type)) declared.set(n.id.name, n.init);
    if (n.type === 'AssignmentExpression' && source.slice(n.left.start, n.left.end) === 'window.BtPage' && n.right.type === 'ObjectExpression') literal = n.right;
    children(n, walk);
  };
  walk(ast);
  if (!literal) throw new Error(`${HOME}: no window.BtPage = { ... }`);
  const members = new Map();
  for (const p of literal.properties) {
    const name = p.key.name || p.key.value;
    const fn = FUNCTION.has(p.value.type) ? p.value : p.value.type === 'Identifier' ? declared.get(p.value.name) : null;
    if (fn) members.set(name, { node: fn, text: source.slice(fn.start, fn.end), form: normalise(fn) });
  }
  return members;
}

// The copies of `members` in one source text: [{ member, name, line }].
export function copiesIn(source, members) {
  const byForm = new Map([...members].map(([name, m]) => [m.form, name]));
  const names = aliasesOf(source, members);
  return functionsOf(source).map((f) => ({ f, form: normalise(f.node, names, members) })).filter(({ form }) => byForm.has(form))
    .map(({ f, form }) => ({ member: byForm.get(form), name: f.name, line: f.line }));
}

// The scripts of the tree: each tracked .js file, and each inline <script> of each tracked
// page (named page.html#n, its lines counted in the page). Files under vendor/ and minified
// libraries are not ours.
export function scriptsOf(desktop, files) {
  const out = [];
  for (const rel of files) {
    if (/(^|\/)vendor\/|\.min\.js$/.test(rel)) continue;
    const text = readFileSync(path.join(desktop, rel), 'utf8');
    if (rel.endsWith('.js')) out.push({ name: rel, source: text });
    if (!rel.endsWith('.html')) continue;
    let n = 0;
    for (const m of text.matchAll(/<script\b(?![^>]*\bsrc=)([^>]*)>([\s\S]*?)<\/script>/gi)) {
      if (/\btype=["']?(?!text\/javascript|module)/i.test(m[1])) continue;
      const before = text.slice(0, m.index + m[0].indexOf('>') + 1).split('\n').length - 1;
      out.push({ name: `${rel}#${++n}`, source: '\n'.repeat(before) + m[2] });
    }
  }
  return out;
}

// The tracked page files under `desktop`, as paths inside it.
export function trackedFiles(desktop) {
  const listed = execFileSync('git', ['ls-files', '-z', '--', '.'], { cwd: desktop, encoding: 'utf8' });
  return listed.split('\0').filter((f) => /\.(js|html)$/.test(f));
}

// The check over a tree: { scanned, members, copies: [{ script, member, name, line }] }.
export function check(desktop, files = trackedFiles(desktop)) {
  const members = membersOf(readFileSync(path.join(desktop, HOME), 'utf8'));
  const scripts = scriptsOf(desktop, files).filter((s) => s.name !== HOME);
  const copies = [];
  for (const s of scripts) for (const c of copiesIn(s.source, members)) copies.push({ script: s.name, ...c });
  return { scanned: scripts.length, members: [...members.keys()], copies };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const desktop = path.resolve(process.argv[2] || path.join(here, '..', '..', '..', 'web', 'desktop'));
  const { scanned, members, copies } = check(desktop);
  for (const c of copies) console.log(`${c.script}:${c.line}: ${c.name} is a copy of BtPage.${c.member}`);
  console.log(`${scanned} scripts scanned against ${members.length} BtPage members: ${copies.length} copies`);
  process.exitCode = copies.length ? 1 : 0;
}
