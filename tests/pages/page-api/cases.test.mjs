// The bridge's shapes as the page side writes and reads them, against the case file the host's
// unit test reads too (tests/fixtures/bridge/cases.json): the real page API and relay
// (shell/js) post each call's text, hand its large byte arrays in, and read each answer text
// the host's writer makes into the value, the error or the bytes the case names.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { afterEach, test } from 'node:test';
import { JSDOM } from 'jsdom';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const jsDir = path.join(root, 'shell', 'js');
const pageApi = readdirSync(jsDir).filter((f) => f.endsWith('.js')).sort()
  .map((f) => readFileSync(path.join(jsDir, f), 'utf8')).join('\n;\n');
const relay = readFileSync(path.join(jsDir, 'relay', 'bridge_relay.js'), 'utf8');

// "<<unit*n>>" in any string of the file stands for `unit` n times.
const expand = (v) => {
  if (typeof v === 'string') return v.replace(/<<([^*<>]+)\*(\d+)>>/g, (_, unit, n) => unit.repeat(Number(n)));
  if (Array.isArray(v)) return v.map(expand);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, expand(x)]));
  return v;
};
const cases = expand(JSON.parse(readFileSync(path.join(root, 'tests', 'fixtures', 'bridge', 'cases.json'), 'utf8')));
const BYTES_URL = 'app://localhost/__host/bytes';
const byteAt = (i) => (i * 7) & 255;

// An app page with the page API and, in the bridge's world, the relay; the handler answers
// every call with `answer`'s text as the reply's error message, as the shell does. The byte
// endpoint records the pieces handed in (answering "ref<n>", the first piece's reference for
// the later ones) and hands out answer bytes by offset.
const opened = [];
afterEach(() => { while (opened.length) opened.pop().close(); });
function page(answer) {
  const dom = new JSDOM('<!DOCTYPE html><body></body>', { runScripts: 'outside-only', url: 'app://localhost/desktop/i_chat.html' });
  const w = dom.window;
  opened.push(w);
  if (!w.TextEncoder) Object.assign(w, { TextEncoder, TextDecoder });
  const posted = [], handed = [], reads = [];
  let refs = 0;
  w.fetch = async (url, init) => {
    const h = init.headers;
    assert.equal(url, BYTES_URL);
    assert.equal(h['X-Host-Key'], cases.key);
    if (init.method === 'POST') {
      handed.push({ length: Number(h['X-Host-Length']), piece: Number(h['X-Host-Piece']), ref: h['X-Host-Ref'] ?? null, body: Buffer.from(init.body) });
      return { ok: true, status: 200, text: async () => h['X-Host-Ref'] || `ref${++refs}` };
    }
    const [at, n] = [Number(h['X-Host-Offset']), Number(h['X-Host-Piece'])];
    reads.push([at, n]);
    return { ok: true, status: 200, arrayBuffer: async () => Uint8Array.from({ length: n }, (_, i) => byteAt(at + i)).buffer };
  };
  w.eval(pageApi.replaceAll('"__BT_BRIDGE_KEY__"', JSON.stringify(cases.key)).replaceAll('"__BT_WINDOW_LABEL__"', '"main"')
    .replaceAll('"__BT_APP_INFO__"', '{}'));
  w.webkit = { messageHandlers: { __host: { postMessage(text) { posted.push(text); return Promise.reject(new w.Error(answer(text))); } } } };
  w.eval(relay);
  return { w, posted, handed, reads };
}

// {"$bytes": n} in a call's arguments is a Uint8Array of n bytes.
function withBytes(w, v, arrays) {
  if (Array.isArray(v)) return v.map((x) => withBytes(w, x, arrays));
  if (!v || typeof v !== 'object') return v;
  if (typeof v.$bytes === 'number') {
    const a = new w.Uint8Array(v.$bytes).map((_, i) => i % 251);
    arrays.push(a);
    return a;
  }
  return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, withBytes(w, x, arrays)]));
}
const plain = (v) => JSON.parse(JSON.stringify(v));

test('calls: the text the page posts, and the byte arrays it hands in before it', async () => {
  for (const c of cases.calls) {
    const p = page(() => JSON.stringify({ ok: true, value: null }));
    const arrays = [];
    await p.w.__HOST__.core.invoke(c.command, 'args' in c ? withBytes(p.w, c.args, arrays) : undefined);
    assert.deepEqual(p.posted, [c.text], c.what);
    const body = c.text.split('\n').slice(2).join('\n');
    assert.deepEqual(JSON.parse(body), c.body, c.what);
    assert.deepEqual(p.handed.map(({ length, piece, ref }) => ({ length, piece, ref })), c.handIn ?? [], c.what);
    const big = arrays.filter((a) => a.length >= 65536);
    assert.deepEqual(Buffer.concat(p.handed.map((h) => h.body)), Buffer.concat(big.map((a) => Buffer.from(a))), c.what);
  }
});

test('answers: what the page makes of each text the host writes', async () => {
  for (const c of cases.answers) {
    const p = page(() => c.text);
    const call = p.w.__HOST__.core.invoke('x', {});
    if ('error' in c) {
      await assert.rejects(call, (e) => e === c.error, c.what);
    } else if (c.bytes) {
      const got = await call;
      assert.equal(Object.prototype.toString.call(got), '[object Uint8Array]', c.what);
      assert.ok(Buffer.from(got).equals(Buffer.from(Uint8Array.from({ length: c.bytes.size }, (_, i) => byteAt(i)))), c.what);
      assert.deepEqual(p.reads.sort((a, b) => a[0] - b[0]), c.bytes.gets, c.what);
    } else {
      assert.deepEqual(plain(await call), 'value' in c ? c.value : JSON.parse(c.payload), c.what);
    }
  }
});
