// Local ESLint rules for the page scripts: a BtPage helper is written once, in page_util.js,
// and used under its own name.
//   bt/one-home  a function declared under a BtPage member's name, or under one of the
//                names the old copies went by (`$` for `$id`, `textOf` for `str`, ...).
//   bt/own-name  `var x = BtPage.m` (or through a local alias of BtPage) where x is not m.
import { readFileSync } from 'node:fs';

// The members of `window.BtPage = { ... }` in page_util.js.
export function pageMembers(file) {
  const src = readFileSync(file, 'utf8');
  const at = src.indexOf('window.BtPage = {');
  if (at < 0) throw new Error(file + ': no window.BtPage = { ... }');
  const body = src.slice(at, src.indexOf('}', at));
  return [...body.matchAll(/([A-Za-z_$][\w$]*)\s*:/g)].map((m) => m[1]);
}

// Names the copies of BtPage helpers went by before they moved there, and the member each
// stood for.
export const KNOWN_ALIASES = {
  $: '$id', textOf: 'str', errorText: 'errText', hasHost: 'inShell', lsDel: 'lsRemove', ssDel: 'ssRemove',
  readLoginUser: 'loginUser', storedLoginUser: 'loginUser', tenantBase: 'tenantServer', baseUrl: 'tenantServer',
  two: 'pad2', local: 'lsGet', ok2xx: 'ok', alertText: 'inform', confirmText: 'confirm', btDialog: 'inform',
  btSignupDialog: 'inform', showDialog: 'inform', cachedSettings: 'mailSettingsCopy',
  cacheMailSettings: 'keepMailSettingsCopy',
};

function isBtPage(node, aliases) {
  if (!node) return false;
  if (node.type === 'Identifier') return node.name === 'BtPage' || aliases.has(node.name);
  return node.type === 'MemberExpression' && !node.computed && node.object.type === 'Identifier' &&
    node.object.name === 'window' && node.property.name === 'BtPage';
}

const oneHome = {
  meta: { type: 'problem', schema: [{ type: 'array', items: { type: 'string' } }],
    messages: { copy: '"{{name}}" is a BtPage helper: use BtPage.{{member}} instead of writing it again.' } },
  create(context) {
    const names = new Set(context.options[0] || []);
    const members = new Set(context.options[0] || []);
    for (const a of Object.keys(KNOWN_ALIASES)) names.add(a);
    function check(id) {
      if (id && names.has(id.name)) {
        context.report({ node: id, messageId: 'copy', data: { name: id.name, member: members.has(id.name) ? id.name : KNOWN_ALIASES[id.name] } });
      }
    }
    return {
      FunctionDeclaration(node) { check(node.id); },
      VariableDeclarator(node) {
        const t = node.init && node.init.type;
        if (node.id.type === 'Identifier' && (t === 'FunctionExpression' || t === 'ArrowFunctionExpression')) check(node.id);
      },
    };
  },
};

const ownName = {
  meta: { type: 'problem', schema: [],
    messages: { rename: '"{{name}}" takes BtPage.{{member}}: call it {{member}}.' } },
  create(context) {
    const aliases = new Set();
    return {
      VariableDeclarator(node) {
        if (node.id.type !== 'Identifier' || !node.init) return;
        if (isBtPage(node.init, aliases) && node.init.type !== 'Identifier' || (node.init.type === 'Identifier' && node.init.name === 'BtPage')) {
          aliases.add(node.id.name);
          return;
        }
        const i = node.init;
        if (i.type === 'MemberExpression' && !i.computed && isBtPage(i.object, aliases) && i.property.name !== node.id.name) {
          context.report({ node: node.id, messageId: 'rename', data: { name: node.id.name, member: i.property.name } });
        }
      },
    };
  },
};

export default { rules: { 'one-home': oneHome, 'own-name': ownName } };
