// The page-API scripts in a jsdom page with a stand-in message handler.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { JSDOM } from 'jsdom';

const jsDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../../shell/js');
const scripts = readdirSync(jsDir).filter((f) => f.endsWith('.js')).sort()
  .map((f) => readFileSync(path.join(jsDir, f), 'utf8'));

// A page with the scripts as the shell injects them; `answer(cmd, args)` plays the host.
function page(answer, key = 'k123', { url, fetch } = {}) {
  const dom = new JSDOM('<!DOCTYPE html><body></body>', { runScripts: 'outside-only', ...(url ? { url } : {}) });
  const w = dom.window;
  if (fetch) w.fetch = fetch;
  const posted = [];
  w.webkit = { messageHandlers: { __host: { postMessage(text) {
    posted.push(text);
    const [k, cmd, ...rest] = text.split('\n');
    if (k !== key) return new Promise(() => {});
    return Promise.resolve(answer(JSON.parse(cmd), JSON.parse(rest.join('\n'))));
  } } } };
  const all = scripts.join('\n;\n')
    .replaceAll('"__BT_BRIDGE_KEY__"', JSON.stringify(key))
    .replaceAll('"__BT_WINDOW_LABEL__"', JSON.stringify('main'))
    .replaceAll('"__BT_APP_INFO__"', JSON.stringify({ name: 'BRIMTALK', version: '1.0.2', identifier: 'com.keelstone.chat' }));
  w.eval(all);
  return { w, posted };
}

// Values made in the page's realm compare by content.
const plain = (v) => JSON.parse(JSON.stringify(v));
const ok = (v) => JSON.stringify({ ok: true, value: v });
const err = (e) => JSON.stringify({ ok: false, error: e });

test('invoke sends key, command and arguments and settles from the envelope', async () => {
  const { w, posted } = page((cmd, args) => (cmd === 'echo' ? ok(args) : err(`Command ${cmd} not found`)));
  assert.deepEqual(plain(await w.__HOST__.core.invoke('echo', { a: [1, 2], s: 'x\ny' })), { a: [1, 2], s: 'x\ny' });
  assert.equal(posted[0].split('\n')[0], 'k123');
  await assert.rejects(w.__HOST__.core.invoke('nope', {}), (e) => e === 'Command nope not found');
  // No arguments travel as an empty object.
  assert.deepEqual(plain(await w.__HOST__.core.invoke('echo')), {});
});

test('__HOST__ lists the 9 core namespaces; plug-in namespaces are read-only and hidden', () => {
  const { w } = page(() => ok(null));
  assert.deepEqual(Object.keys(w.__HOST__).sort(), ['app', 'core', 'dpi', 'event', 'mocks', 'path', 'webview',
    'webviewWindow', 'window']);
  for (const ns of ['autostart', 'clipboardManager', 'dialog', 'http', 'notification', 'opener', 'os', 'process',
    'shell', 'store', 'updater', 'windowState']) {
    const d = Object.getOwnPropertyDescriptor(w.__HOST__, ns);
    assert.ok(d && !d.enumerable && !d.writable, ns);
  }
});

test('events: listen registers after the host admits it; dispatch reaches handlers until unlisten', async () => {
  const calls = [];
  const { w } = page((cmd, args) => { calls.push([cmd, args]); return ok(1); });
  const seen = [];
  const un = await w.__HOST__.event.listen('receive_msg', (e) => seen.push(e.payload));
  assert.equal(calls[0][0], 'plugin:event|listen');
  w.__HOST_INTERNALS__.dispatch('receive_msg', { msg_idx: 7 });
  w.__HOST_INTERNALS__.dispatch('other', 1);
  un();
  w.__HOST_INTERNALS__.dispatch('receive_msg', { msg_idx: 8 });
  assert.deepEqual(plain(seen), [{ msg_idx: 7 }]);
  await w.__HOST__.event.emit('ipc-login', { a: 1 });
  assert.deepEqual(plain(calls.at(-1)), ['plugin:event|emit', { event: 'ipc-login', payload: { a: 1 } }]);
});

test('window objects name their label; a new WebviewWindow reports creation or failure', async () => {
  const { w } = page((cmd, args) => {
    if (cmd === 'plugin:webview|create_webview_window')
      return args.options.label === 'taken' ? err('a webview with label `taken` already exists') : ok(null);
    if (cmd === 'plugin:window|get_all_windows') return ok(['main', 'chat_5']);
    return ok(null);
  });
  assert.equal(w.__HOST__.window.getCurrentWindow().label, 'main');
  assert.equal((await w.__HOST__.webviewWindow.WebviewWindow.getByLabel('chat_5')).label, 'chat_5');
  assert.equal(await w.__HOST__.webviewWindow.WebviewWindow.getByLabel('chat_6'), null);
  const events = await Promise.all(['fresh', 'taken'].map((label) => new Promise((resolve) => {
    const win = new w.__HOST__.webviewWindow.WebviewWindow(label, { url: 'desktop/i_chat.html' });
    win.once('host://created', () => resolve('created'));
    win.once('host://error', (e) => resolve(e.payload));
  })));
  assert.deepEqual(events, ['created', 'a webview with label `taken` already exists']);
});

test('a page that guessed no key gets no answer', async () => {
  const { w } = page(() => ok('secret'));
  const raw = w.webkit.messageHandlers.__host.postMessage('guess\n"get_app_version"\n{}');
  const r = await Promise.race([raw, new Promise((res) => setTimeout(() => res('no answer'), 50))]);
  assert.equal(r, 'no answer');
});

// A stand-in for the shell's byte endpoint: records each piece handed in, answers references.
function byteEndpoint({ status = 200 } = {}) {
  const handed = [];
  let refs = 0;
  const fetch = async (url, init) => {
    const h = init.headers;
    handed.push({ url, key: h['X-Host-Key'], method: init.method, length: h['X-Host-Length'], piece: h['X-Host-Piece'], ref: h['X-Host-Ref'], body: init.body });
    const text = status !== 200 ? 'not allowed' : h['X-Host-Ref'] || `ref${++refs}`;
    return { ok: status === 200, status, text: async () => text };
  };
  return { handed, fetch };
}

test('byte arrays: large ones are handed in first and travel as references, small ones as numbers', async () => {
  const ep = byteEndpoint();
  const { w, posted } = page((cmd, args) => ok(args), 'k123', { url: 'app://localhost/desktop/i_chat.html', fetch: ep.fetch });
  const big = new w.Uint8Array(65536).map((_, i) => i % 251);
  const big2 = new w.Uint8Array(70000).fill(7);
  const args = {
    path: '/tmp/x', data: big,
    request: { files: [{ name: 'a', data: big2 }, { name: 'b', data: big }, { name: 'c', data: new w.Uint8Array([0, 255]) }] },
    buf: new w.Uint8Array([1, 2, 3]).buffer, clamped: new w.Uint8ClampedArray([9]), under: new w.Uint8Array(65535).subarray(0, 2)
  };
  const sent = plain(await w.__HOST__.core.invoke('write_file_bytes', args));
  // Each occurrence is its own hand-in, in the order the text meets them (one reference is used once).
  assert.deepEqual(ep.handed.map((h) => [h.url, h.method, h.key, h.length, h.ref, h.body.length]), [
    ['app://localhost/__host/bytes', 'POST', 'k123', '65536', undefined, 65536],
    ['app://localhost/__host/bytes', 'POST', 'k123', '70000', undefined, 70000],
    ['app://localhost/__host/bytes', 'POST', 'k123', '65536', undefined, 65536]]);
  assert.deepEqual(Array.from(ep.handed[0].body), Array.from(big));
  assert.deepEqual(sent, {
    path: '/tmp/x', data: { __host_bytes: 'ref1' },
    request: { files: [{ name: 'a', data: { __host_bytes: 'ref2' } }, { name: 'b', data: { __host_bytes: 'ref3' } }, { name: 'c', data: [0, 255] }] },
    buf: [1, 2, 3], clamped: [9], under: [0, 0]
  });
  assert.equal(posted.length, 1);
  // The call lists the references it carries after the command; a call without any does not.
  assert.equal(posted[0].split('\n')[1], JSON.stringify(['write_file_bytes', 'ref1', 'ref2', 'ref3']));
  await w.__HOST__.core.invoke('write_file_bytes', { data: { __host_bytes: 'ref1' } });
  assert.equal(posted[1].split('\n')[1], JSON.stringify('write_file_bytes'));

  // An array over 2 MiB goes in pieces; the later ones name the entry the first opened.
  ep.handed.length = 0;
  const huge = new w.Uint8Array((2 << 20) + 5).fill(1);
  huge[2 << 20] = 9;
  assert.deepEqual(plain(await w.__HOST__.core.invoke('write_file_bytes', { data: huge })), { data: { __host_bytes: 'ref4' } });
  assert.deepEqual(ep.handed.map((h) => [h.length, h.ref, h.piece, h.body.length, h.body[0]]),
    [[String(huge.length), undefined, String(2 << 20), 2 << 20, 1], [String(huge.length), 'ref4', '5', 5, 9]]);
});

test('a byte answer is read out by its reference, a slice each, into one Uint8Array; a failed read rejects', async () => {
  // The host's side: the answer under r1, each slice once; r3 hands over a short slice.
  const answer = Uint8Array.from({ length: (2 << 20) + 7 }, (_, i) => (i * 7) & 255);
  const reads = [];
  const fetch = async (url, init) => {
    const h = init.headers;
    const [at, n] = [Number(h['X-Host-Offset']), Number(h['X-Host-Piece'])];
    reads.push([url, init.method, h['X-Host-Key'], h['X-Host-Ref'], at, n]);
    if (h['X-Host-Ref'] === 'r3') return { ok: true, status: 200, arrayBuffer: async () => new ArrayBuffer(n - 1) };
    if (h['X-Host-Ref'] !== 'r1') return { ok: false, status: 404, text: async () => 'unknown, expired or used byte reference' };
    return { ok: true, status: 200, arrayBuffer: async () => answer.slice(at, at + n).buffer };
  };
  const sizes = { r1: answer.length, r2: answer.length, r3: 100 };
  const { w } = page((cmd, args) => JSON.stringify(args.ref ? { ok: true, bytes: args.ref, size: args.size ?? sizes[args.ref] }
    : { ok: true, value: { bytes: 'r1', size: 3 } }), 'k123', { url: 'app://localhost/desktop/i_chat.html', fetch });
  const got = await w.__HOST__.core.invoke('read_file_bytes', { ref: 'r1' });
  assert.equal(Object.prototype.toString.call(got), '[object Uint8Array]');
  assert.deepEqual(Buffer.from(got), Buffer.from(answer));
  assert.deepEqual(reads.sort((a, b) => a[4] - b[4]), [0, 1 << 20, 2 << 20].map((at) =>
    ['app://localhost/__host/bytes', 'GET', 'k123', 'r1', at, Math.min(1 << 20, answer.length - at)]));
  const failures = [
    [{ ref: 'r2' }, 'the host did not hand the bytes over (404): unknown, expired or used byte reference'],
    [{ ref: 'r3' }, 'the host handed over 99 of 100 bytes'],
    [{ ref: 'r4', size: 'many' }, 'the host named no size for the bytes of the answer'],
  ];
  for (const [args, error] of failures)
    await assert.rejects(w.__HOST__.core.invoke('read_file_bytes', args), (e) => e === error, error);
  // A value that only looks like it is a value.
  reads.length = 0;
  assert.deepEqual(plain(await w.__HOST__.core.invoke('x', {})), { bytes: 'r1', size: 3 });
  assert.equal(reads.length, 0);
});

test('byte arrays: a refused hand-in rejects the call unsent; other origins send numbers', async () => {
  const refused = byteEndpoint({ status: 403 });
  const a = page((cmd, args) => ok(args), 'k123', { url: 'app://localhost/desktop/x.html', fetch: refused.fetch });
  await assert.rejects(a.w.__HOST__.core.invoke('write_file_bytes', { data: new a.w.Uint8Array(65536) }),
    (e) => typeof e === 'string' && e.includes('403') && e.includes('not allowed'));
  assert.equal(a.posted.length, 0);

  const ep = byteEndpoint();
  const b = page((cmd, args) => ok(args), 'k123', { url: 'http://127.0.0.1:8080/x.html', fetch: ep.fetch });
  const sent = plain(await b.w.__HOST__.core.invoke('write_file_bytes', { data: new b.w.Uint8Array(65536).fill(3) }));
  assert.equal(ep.handed.length, 0);
  assert.equal(sent.data.length, 65536);
  assert.equal(sent.data[65535], 3);
});

test('argument texts: plain values as JSON.stringify makes them; a byte array anywhere still goes as numbers', async () => {
  const { w, posted } = page((cmd, args) => ok(args));
  const rows = Array.from({ length: 500 }, (_, i) => ({ msg_idx: i, name: '시드', msg: `m\n${i}`, gone: undefined, rev: null }));
  const args = { rows, when: new w.Date(Date.UTC(2026, 0, 5)), ch: new w.__HOST__.core.Channel() };
  await w.__HOST__.core.invoke('echo', args);
  assert.equal(posted[0].split('\n').slice(2).join('\n'), JSON.stringify(args));
  rows[499].data = new w.Uint8Array([1, 2]);
  assert.deepEqual(plain(await w.__HOST__.core.invoke('echo', { rows })).rows[499].data, [1, 2]);
});
