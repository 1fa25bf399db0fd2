// A quick run of SyncCore outside any page: `node web/desktop/js/tests/run.js`.
// It checks the rules the cache depends on most and exits non-zero on the first that fails.
'use strict';
var assert = require('assert');
var C = require('../sync-core.js');

var checks = [
  ['owner key', function () { assert.strictEqual(C.buildOwnerKey(' acme ', '37'), 'acme:37'); }],
  ['owner of another tenant wipes', function () { assert.strictEqual(C.resolveOwnerAction('acme:37', 'beta:37'), 'wipe'); }],
  ['stored cursor wins, 0 included', function () { assert.strictEqual(C.resolveBootstrap(500, 0), 0); }],
  ['back-off caps at a minute', function () { assert.strictEqual(C.backoffMs(10), 60000); }],
  ['a stale mark is ignored', function () { assert.strictEqual(C.shouldRun(100000, 70000), true); }],
  ['temporary bot ids stay out of the cache', function () { assert.strictEqual(C.wsMessageToRow({ msg_idx: 'bot_1', channel: '5' }), null); }],
  ['a cached tombstone wins over a shown message', function () {
    assert.strictEqual(C.mergeMessageLists([{ msg_idx: 5, type: 'text' }], [{ msg_idx: 5, type: 'deleted' }]).list[0].type, 'deleted');
  }],
  ['snippet segments are plain text', function () {
    assert.deepStrictEqual(C.buildSearchSnippet('<b>x</b>', 'x').segments.map(function (s) { return s.text; }), ['<b>', 'x', '</b>']);
  }]
];

var failed = 0;
checks.forEach(function (c) {
  try { c[1](); console.log('ok   ' + c[0]); } catch (e) { failed++; console.log('FAIL ' + c[0] + ': ' + e.message); }
});
process.exitCode = failed ? 1 : 0;
