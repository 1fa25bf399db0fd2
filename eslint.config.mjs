// ESLint over our page scripts (web/desktop/js): `npx eslint web/desktop/js`; ctest runs it
// as `pages_eslint`. The libraries copied in from npm and the files the build writes are
// git-ignored and not ours, so every path .gitignore names is left out.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import globals from 'globals';

// The .gitignore patterns as ESLint ignore patterns (both are relative to the repository root).
function gitIgnored() {
  const out = [];
  for (const raw of readFileSync(join(import.meta.dirname, '.gitignore'), 'utf8').split('\n')) {
    let line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const negated = line.startsWith('!');
    if (negated) line = line.slice(1);
    const anchored = line.slice(0, -1).includes('/');
    line = line.replace(/^\//, '');
    if (line.endsWith('/')) line += '**';
    if (!anchored) line = `**/${line}`;
    out.push(negated ? `!${line}` : line);
  }
  return out;
}

// The names our scripts publish for the whole page and other scripts use bare.
const pageGlobals = {
  // js/host-api.js, js/brimtalk/page_util.js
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
  { ignores: gitIgnored() },
  {
    files: ['web/desktop/js/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      // Classic scripts: a top-level declaration is a page-wide name (listed with
      // `/* exported */` in the script that publishes it).
      sourceType: 'script',
      globals: { ...globals.browser, ...pageGlobals },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': 'error',
      // `catch (e) {}` swallows on purpose, and the scripts keep the binding ES5 needs.
      'no-unused-vars': ['error', { caughtErrors: 'none' }],
      // Loose equality only against null (null or undefined); the few others on purpose carry a
      // disable comment.
      eqeqeq: ['error', 'always', { null: 'ignore' }],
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
