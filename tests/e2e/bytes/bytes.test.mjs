// Byte arrays from pages of the real program: a Uint8Array handed to a command gives the same
// bytes as the number array of old, and the shell's byte endpoint serves only the app page of
// the window that holds the bridge key, each reference once.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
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
      try { return (await fetch('app://localhost/__host/bytes', { method, headers, body: method === 'POST' ? new Uint8Array(70000) : undefined })).status; }
      catch (e) { return 'failed'; }
    };
    return { none: await post({}), wrong: await post({ 'X-Host-Key': '0123456789abcdef0123456789abcdef' }), get: await post({}, 'GET') };`);
  assert.deepEqual(r, { none: 403, wrong: 403, get: 405 });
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

test('a reference serves only the window that handed the bytes in, once', async () => {
  const invoke = invoker(s);
  await invoke('open_child_window', { chIdx: 4242, urlParams: '' });
  const { until, probe } = windowProbes(s);
  await until('chat_4242', `!!(window.__HOST__ && window.__HOST__.core)`, 'the room window');
  const file = path.join(dir, 'by-ref');
  // The reference the page API puts in the call, caught on its way out.
  const ref = await s.run(`${BYTES}
    let seen = null;
    __HOST__.mocks.mockIPC((cmd, args) => { seen = args.data; return null; });
    await __HOST__.core.invoke('write_file_bytes', { path: 'unused', data: bytes(100000) });
    __HOST__.mocks.clearMocks();
    return seen;`);
  assert.match(ref.__host_bytes, /^[0-9a-f]{32}$/);
  const call = `__HOST__.core.invoke('write_file_bytes', { path: ${JSON.stringify(file)}, data: ${JSON.stringify(ref)} })`;
  const stale = 'invalid args `data` for command `write_file_bytes`: unknown or expired byte reference';
  await assert.rejects(probe('chat_4242', call), (e) => e.message === stale);
  assert.equal(await s.run(`return await ${call}`), null);
  assert.ok(readFileSync(file).equals(expected(100000)));
  assert.deepEqual(await s.run(`try { await ${call}; return 'written'; } catch (e) { return e; }`), stale);
  await invoke('close_child_window', { chIdx: 4242 });
});
