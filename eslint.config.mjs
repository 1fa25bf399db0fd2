// ESLint over our page scripts (web/desktop/js) and the shell's page API and relay (shell/js):
// `npx eslint web/desktop/js shell/js`; ctest runs it as `pages_eslint`. Only the scripts git
// tracks are ours: a library copy or a build output left in the tree is not linted, and a new
// script is once it is added to git.
import { execFileSync } from 'node:child_process';

import globals from 'globals';

import pageRules, { pageMembers } from './tests/pages/eslint/page_rules.mjs';

// The files under the linted folders that git does not track (none outside a git checkout).
function untracked() {
  try {
    const out = execFileSync('git', ['ls-files', '-z', '--others', '--', 'web/desktop/js', 'shell/js'],
      { cwd: import.meta.dirname, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return out.split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// The names our scripts publish for the whole page and other scripts use bare.
const pageGlobals = {
  // js/host-api.js (host-session.js adds to HostAPI), js/brimtalk/page_util.js
  HostAPI: 'readonly',
  BtPage: 'readonly',
  // js/host-bridge.js: the compatibility bridge's module loader and process stand-ins
  require: 'readonly',
  process: 'readonly',
  // js/brimtalk/config.js: the tenant's origins; updateTenantUrls moves the first three
  SAAS_DOMAIN: 'readonly',
  buildTenantOrigin: 'readonly',
  updateTenantUrls: 'readonly',
  resolveFileUrl: 'readonly',
  getTenantCode: 'readonly',
  baseOrigin: 'writable',
  webServerURL: 'writable',
  webSocketURL: 'writable',
  svrUrl: 'readonly',
  wsUrl: 'readonly',
  // Libraries the pages load before our scripts
  jQuery: 'readonly',
  $: 'readonly',
  Swal: 'readonly',
};

export default [
  { ignores: untracked() },
  {
    files: ['web/desktop/js/**/*.js', 'shell/js/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      // Classic scripts: a top-level declaration is a page-wide name (listed with
      // `/* exported */` in the script that publishes it).
      sourceType: 'script',
      globals: globals.browser,
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': 'error',
      // `catch (e) {}` swallows on purpose, and the scripts keep the binding ES5 needs.
      'no-unused-vars': ['error', { caughtErrors: 'none' }],
      // Loose equality only against null (null or undefined); values of two types are compared
      // as texts (BtPage.str), never loosely.
      eqeqeq: ['error', 'always', { null: 'ignore' }],
    },
  },
  {
    // The page API and the relay run before any page script: the pages' own names are not theirs.
    files: ['web/desktop/js/**/*.js'],
    languageOptions: { globals: pageGlobals },
  },
  {
    // Each BtPage helper has its one home, and every script calls it by its own name.
    files: ['web/desktop/js/**/*.js'],
    ignores: ['web/desktop/js/brimtalk/page_util.js'],
    plugins: { bt: pageRules },
    rules: {
      'bt/one-home': ['error', pageMembers(import.meta.dirname + '/web/desktop/js/brimtalk/page_util.js')],
      'bt/own-name': 'error',
    },
  },
  {
    // SyncCore is also a CommonJS module for node; its quick check runs under node.
    files: ['web/desktop/js/sync-core.js'],
    languageOptions: { globals: { module: 'readonly' } },
  },
  {
    files: ['web/desktop/js/tests/**/*.js'],
    languageOptions: { sourceType: 'commonjs', globals: { ...globals.node } },
  },
];
