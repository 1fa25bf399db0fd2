// Byte arrays between pages of the real program and the shell: a Uint8Array handed to a
// command gives the same bytes as the number array of old, a large byte answer comes back as
// a Uint8Array, and the shell's byte endpoint serves only the app page of the window that
// holds the bridge key, each reference once; a refused hand-in holds no room.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { APP, invoker, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';

const dir = mkdtempSync(path.join(os.tmpdir(), 'bt-bytes-'));
let s, srv, origin;
const uploads = [];

// Page source: `bytes(n)`, n pseudo-random bytes the same on every call.
const BYTES = `const bytes = (n) => { const b = new Uint8Array(n); let x = 7;
  for (let i = 0; i < n; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; b[i] = x >>> 24; } return b; };`;
function expected(n) {
  const b = Buffer.alloc(n);
  let x = 7;
  for (let i = 0; i < n; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; b[i] = x >>> 24; }
  return b;
}

before(async () => {
  // A loopback server: takes uploads, and serves the page that plays another origin.
  srv = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => {
      if (req.method === 'POST') {
        uploads.push(Buffer.concat(parts));
        res.setHeader('Content-Type', 'application/json');
        return res.end('{"result":"success"}');
      }
      res.setHeader('Content-Type', 'text/html');
      res.end(`<!DOCTYPE html><script>
        window.tried = (async () => {
          const out = { host: typeof window.__HOST__ };
          for (const key of ['', 'guess']) {
            try {
              const r = await fetch('app://localhost/__host/bytes', { method: 'POST', body: new Uint8Array(70000), headers: key ? { 'X-Host-Key': key } : {} });
              out[key || 'none'] = r.status;
            } catch (e) { out[key || 'none'] = 'failed'; }
          }
          parent.postMessage(out, '*');
        })();
      </script>`);
    });
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${srv.address().port}`;
  s = await startSession();
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
});

after(async () => {
  await stopSession(s);
  srv.close();
  rmSync(dir, { recursive: true, force: true });
});

test('write_file_bytes and file_upload write the same bytes from a Uint8Array as from numbers', async () => {
  for (const n of [0, 65535, 65536, 9 << 20]) {
    const a = path.join(dir, `typed-${n}`), b = path.join(dir, `numbers-${n}`);
    const r = await s.run(`${BYTES}
      const data = bytes(${n});
      await __HOST__.core.invoke('write_file_bytes', { path: ${JSON.stringify(a)}, data });
      await __HOST__.core.invoke('write_file_bytes', { path: ${JSON.stringify(b)}, data: Array.from(data) });
      return true;`);
    assert.equal(r, true, JSON.stringify(r));
    assert.ok(readFileSync(a).equals(expected(n)), `typed array of ${n}`);
    assert.ok(readFileSync(b).equals(expected(n)), `numbers of ${n}`);
  }
  // Two files of one upload, one large and one small, and the same as numbers.
  const r = await s.run(`${BYTES}
    const big = bytes(200000), small = bytes(10);
    const req = (files) => ({ request: { url: ${JSON.stringify(origin + '/up')}, files } });
    const a = await __HOST__.core.invoke('file_upload', req([{ name: 'a.bin', data: big }, { name: 'b.bin', data: small.buffer }]));
    const b = await __HOST__.core.invoke('file_upload', req([{ name: 'a.bin', data: Array.from(big) }, { name: 'b.bin', data: Array.from(small) }]));
    return [a.status, b.status];`);
  assert.deepEqual(r, [200, 200]);
  // The parts' contents, split at the form's own boundary line.
  const parts = (body) => {
    const text = body.toString('latin1');
    return text.split(text.slice(0, text.indexOf('\r\n'))).slice(1, -1).map((p) => p.slice(p.indexOf('\r\n\r\n') + 4, -2));
  };
  const [typed, numbers] = uploads.slice(-2).map(parts);
  assert.equal(typed.length, 2);
  assert.deepEqual(typed, numbers);
  assert.ok(Buffer.from(typed[0], 'latin1').equals(expected(200000)));
});

test('the byte endpoint: no key, a wrong key, another method or another origin get nothing', async () => {
  const r = await s.run(`
    const post = async (headers, method = 'POST') => {
      try { return (await fetch('app://localhost/__host/bytes', { method, headers, body: method === 'GET' ? undefined : new Uint8Array(70000) })).status; }
      catch (e) { return 'failed'; }
    };
    return { none: await post({}), wrong: await post({ 'X-Host-Key': '0123456789abcdef0123456789abcdef' }), get: await post({}, 'GET'), put: await post({}, 'PUT') };`);
  assert.deepEqual(r, { none: 403, wrong: 403, get: 403, put: 405 });
  // A page of another origin in a frame of the app page: no page API, and the endpoint refuses it.
  const framed = await s.run(`
    const got = new Promise((ok) => window.addEventListener('message', (e) => ok(e.data), { once: true }));
    const f = document.createElement('iframe');
    f.src = ${JSON.stringify(origin + '/other')};
    document.body.appendChild(f);
    return await got;`);
  assert.equal(framed.host, 'undefined');
  for (const k of ['none', 'guess']) assert.ok(framed[k] === 'failed' || framed[k] === 403, `${k}: ${framed[k]}`);
});

// Page source: `catchCalls()` keeps the page API's next call from the shell and answers
// [argument text, call line]; `replay(body, call)` posts such a call again and answers its
// envelope; `hash(bytes)` an FNV-1a of a byte array.
const RAW = `
  const catchCalls = (start) => new Promise((ok) => {
    const caught = [];
    const stop = (e) => {
      e.stopImmediatePropagation();
      caught.push(e.detail);
      if (caught.length < 2) return;
      window.removeEventListener('__bt_bridge_body', stop, true);
      window.removeEventListener('__bt_bridge_call', stop, true);
      ok(caught);
    };
    window.addEventListener('__bt_bridge_body', stop, true);
    window.addEventListener('__bt_bridge_call', stop, true);
    start();
  });
  const replay = (body, call) => new Promise((ok) => {
    const id = 'replay-' + Math.random();
    let to = null;
    const a = (e) => { to = e.detail; };
    const b = (e) => {
      if (to !== id) return;
      document.removeEventListener('__bt_bridge_reply_to', a);
      document.removeEventListener('__bt_bridge_reply', b);
      ok(JSON.parse(e.detail));
    };
    document.addEventListener('__bt_bridge_reply_to', a);
    document.addEventListener('__bt_bridge_reply', b);
    document.dispatchEvent(new CustomEvent('__bt_bridge_body', { detail: body }));
    document.dispatchEvent(new CustomEvent('__bt_bridge_call', { detail: id + call.slice(call.indexOf('\\n')) }));
  });
  const hash = (b) => { let h = 0x811c9dc5; for (let i = 0; i < b.length; i++) h = Math.imul(h ^ b[i], 16777619) >>> 0; return h; };`;
function hash(b) {
  let h = 0x811c9dc5;
  for (const x of b) h = Math.imul(h ^ x, 16777619) >>> 0;
  return h;
}

test('a reference serves only the window that handed the bytes in, once, and only where the call lists it', async () => {
  const invoke = invoker(s);
  await invoke('open_child_window', { chIdx: 4242, urlParams: '' });
  const { until, probe } = windowProbes(s);
  await until('chat_4242', `!!(window.__HOST__ && window.__HOST__.core)`, 'the room window');
  const file = path.join(dir, 'by-ref');
  // A call as the page API posts it, kept from the shell: its reference is handed in and unused.
  const [body, call] = await s.run(`${BYTES}${RAW}
    return await catchCalls(() => __HOST__.core.invoke('write_file_bytes', { path: ${JSON.stringify(file)}, data: bytes(100000) }));`);
  const [, , head] = call.split('\n');
  const ref = JSON.parse(body).data.__host_bytes;
  assert.match(ref, /^[0-9a-f]{32}$/);
  assert.deepEqual(JSON.parse(head), ['write_file_bytes', ref]);
  // The same object in a call that does not list it is data (and leaves the bytes alone).
  assert.deepEqual(await s.run(`try { await __HOST__.core.invoke('write_file_bytes', { path: ${JSON.stringify(file)}, data: ${JSON.stringify({ __host_bytes: ref })} }); return 'written'; } catch (e) { return e; }`),
    'invalid args `data` for command `write_file_bytes`: invalid type: map, expected a sequence');
  const stale = { ok: false, error: 'invalid args `data` for command `write_file_bytes`: unknown or expired byte reference' };
  const again = `${RAW} return await replay(${JSON.stringify(body)}, ${JSON.stringify(call)});`;
  assert.deepEqual(await probe('chat_4242', `(async () => { ${again} })()`), stale);
  assert.deepEqual(await s.run(again), { ok: true, value: null });
  assert.ok(readFileSync(file).equals(expected(100000)));
  assert.deepEqual(await s.run(again), stale);
  await invoke('close_child_window', { chIdx: 4242 });
});

test('a hand-in that is refused holds nothing: the next one of every window gets its room', async () => {
  const GiB = 1 << 30;
  const cases = [
    ['a size and no piece', { 'X-Host-Length': GiB }, 0, 400],
    ['a piece and no body', { 'X-Host-Length': GiB, 'X-Host-Piece': 2 << 20 }, null, 400],
    ['fewer bytes than the piece', { 'X-Host-Length': GiB, 'X-Host-Piece': 2 << 20 }, 10, 400],
    ['more bytes than the piece', { 'X-Host-Length': GiB, 'X-Host-Piece': 10 }, 11, 413],
    ['a piece larger than its array', { 'X-Host-Length': 10, 'X-Host-Piece': 11 }, 11, 400],
    ['a piece past the largest', { 'X-Host-Length': GiB, 'X-Host-Piece': (16 << 20) + 1 }, 10, 400],
    ['an array past the largest', { 'X-Host-Length': GiB + 1, 'X-Host-Piece': 10 }, 10, 413],
    ['an unknown reference', { 'X-Host-Ref': '0123456789abcdef0123456789abcdef', 'X-Host-Piece': 10 }, 10, 400],
  ];
  const file = path.join(dir, 'after-refusal');
  for (const [what, headers, size, status] of cases) {
    const r = await s.run(`${BYTES}${RAW}
      const [, call] = await catchCalls(() => __HOST__.core.invoke('get_app_version', {}));
      const key = call.split('\\n')[1];
      const size = ${JSON.stringify(size)};
      const res = await fetch('app://localhost/__host/bytes', { method: 'POST', cache: 'no-store',
        headers: Object.fromEntries(Object.entries({ 'X-Host-Key': key, ...${JSON.stringify(headers)} }).map(([k, v]) => [k, String(v)])),
        body: size === null ? undefined : new Uint8Array(size) });
      let next;
      try { next = await __HOST__.core.invoke('write_file_bytes', { path: ${JSON.stringify(file)}, data: bytes(300000) }); }
      catch (e) { next = e; }
      return [res.status, next];`);
    assert.deepEqual(r, [status, null], what);
    assert.ok(readFileSync(file).equals(expected(300000)), what);
  }
  // A later piece that fails drops its entry: the array can no longer be whole.
  const r = await s.run(`${RAW}
    const [, call] = await catchCalls(() => __HOST__.core.invoke('get_app_version', {}));
    const key = call.split('\\n')[1];
    const post = async (headers, n) => {
      const res = await fetch('app://localhost/__host/bytes', { method: 'POST', cache: 'no-store', body: new Uint8Array(n),
        headers: { 'X-Host-Key': key, 'X-Host-Length': String(${GiB}), ...headers } });
      return [res.status, await res.text()];
    };
    const [first, ref] = await post({ 'X-Host-Piece': String(1 << 20) }, 1 << 20);
    const piece = { 'X-Host-Ref': ref, 'X-Host-Piece': String(1 << 20) };
    const short = (await post(piece, 10))[0];
    const after = (await post(piece, 1 << 20))[0];
    return [first, short, after];`);
  assert.deepEqual(r, [200, 400, 400]);
});

test('read_file_bytes: a large file comes as a Uint8Array, read out once by its own window; a small one as numbers', async () => {
  const sizes = [0, 100, 65535, 65536, 3 << 20];
  const files = sizes.map((n) => {
    const f = path.join(dir, `read-${n}`);
    writeFileSync(f, expected(n));
    return f;
  });
  const got = await s.run(`${RAW}
    const out = [];
    for (const f of ${JSON.stringify(files)}) {
      const b = await __HOST__.core.invoke('read_file_bytes', { path: f });
      out.push([Object.prototype.toString.call(b), b.length, hash(b)]);
    }
    return out;`);
  assert.deepEqual(got, sizes.map((n) => [n >= 65536 ? '[object Uint8Array]' : '[object Array]', n, hash(expected(n))]));

  // The answer's reference, kept from the page API, read by hand: another window, a missing key
  // or slice, and a byte read twice get nothing; the slices read make up the answer.
  const invoke = invoker(s);
  await invoke('open_child_window', { chIdx: 4243, urlParams: '' });
  const { until, probe } = windowProbes(s);
  await until('chat_4243', `!!(window.__HOST__ && window.__HOST__.core)`, 'the room window');
  const [key, envelope] = await s.run(`${RAW}
    let key = null;
    const seen = (e) => { key = e.detail.split('\\n')[1]; };
    window.addEventListener('__bt_bridge_call', seen, true);
    const envelope = await new Promise((ok) => {
      const stop = (e) => {
        if (!/"bytes"/.test(e.detail)) return;
        e.stopImmediatePropagation();
        window.removeEventListener('__bt_bridge_reply', stop, true);
        ok(JSON.parse(e.detail));
      };
      window.addEventListener('__bt_bridge_reply', stop, true);
      __HOST__.core.invoke('read_file_bytes', { path: ${JSON.stringify(files[4])} });
    });
    window.removeEventListener('__bt_bridge_call', seen, true);
    return [key, envelope];`);
  assert.match(envelope.bytes, /^[0-9a-f]{32}$/);
  assert.equal(envelope.size, 3 << 20);
  const get = (headers) => `(async () => { ${RAW}
    const r = await fetch('app://localhost/__host/bytes', { cache: 'no-store', headers: ${JSON.stringify(headers)} });
    return r.ok ? [r.status, hash(new Uint8Array(await r.arrayBuffer()))] : [r.status]; })()`;
  const slice = (at, n) => ({ 'X-Host-Key': key, 'X-Host-Ref': envelope.bytes, 'X-Host-Offset': String(at), 'X-Host-Piece': String(n) });
  const whole = expected(3 << 20);
  const part = (at, n) => hash(whole.subarray(at, at + n));
  assert.deepEqual(await probe('chat_4243', get(slice(0, 1 << 20))), [404]);
  assert.deepEqual(await s.run(`return await ${get({ ...slice(0, 1 << 20), 'X-Host-Key': 'x' })}`), [403]);
  assert.deepEqual(await s.run(`return await ${get({ 'X-Host-Key': key, 'X-Host-Ref': envelope.bytes })}`), [400]);
  assert.deepEqual(await s.run(`return await ${get(slice(1 << 20, 2 << 20))}`), [200, part(1 << 20, 2 << 20)]);
  assert.deepEqual(await s.run(`return await ${get(slice((2 << 20) - 1, 2))}`), [404]);
  assert.deepEqual(await s.run(`return await ${get(slice(0, 1 << 20))}`), [200, part(0, 1 << 20)]);
  assert.deepEqual(await s.run(`return await ${get(slice(0, 1))}`), [404]);
  await invoke('close_child_window', { chIdx: 4243 });
});
