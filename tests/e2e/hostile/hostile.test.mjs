// The real app against hostile peers: a tenant server that answers the room list, the
// heartbeat and page requests with JSON nested tens of thousands of levels deep or with
// bodies of hundreds of MiB, and a chat socket that relays "__proto__" payloads, messages in
// fragments up to the socket limit and one byte past it. After every case the program still answers
// get_app_version, and during the huge answers its peak memory (VmHWM, reset through
// /proc/PID/clear_refs before each case) stays within the bound of that answer plus a margin.
// Mail from anyone, planted in a Dovecot INBOX: HTML of thousands of unclosed tags and a
// subject of hundreds of KiB of unfinished encoded words, listed and opened.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { startKeyring } from '../../fixtures/mail/keyring.mjs';
import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { buildDir, programsWithHome, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

const MiB = 1 << 20;
// What the program may add beyond the bound of an answer while it reads one: libcurl's and
// libsoup's buffers, allocator slack and what the pages do meanwhile.
const MARGIN = 12 * MiB;

// Streams `total` bytes: `head`, then `fill` repeated; stops when the client goes away.
function stream(res, total, head, fill) {
  res.statusCode = 200;
  res.setHeader('Content-Type', 'application/json');
  let sent = 0;
  let gone = false;
  res.on('close', () => { gone = true; });
  const piece = Buffer.from(fill.repeat(Math.ceil(256 * 1024 / fill.length)));
  const pump = () => {
    while (!gone && sent < total) {
      const chunk = sent === 0 ? Buffer.concat([Buffer.from(head), piece]) : piece;
      sent += chunk.length;
      if (!res.write(chunk)) return res.once('drain', pump);
    }
    if (!gone) res.end(']}');
  };
  pump();
}

// The same server on port 80 of a loopback address of its own (the page HTTP client admits
// the default port only); answers its origin.
async function onDefaultPort(h) {
  for (let attempt = 0; attempt < 20; attempt++) {
    const host = `127.${80 + Math.floor(Math.random() * 100)}.${Math.floor(Math.random() * 250) + 1}.${Math.floor(Math.random() * 250) + 1}`;
    const server = http.createServer(h.handler);
    const ok = await new Promise((r) => {
      server.once('error', () => r(false));
      server.listen(80, host, () => r(true));
    });
    if (ok) {
      h.extra = server;
      return `http://${host}`;
    }
  }
  throw new Error('no loopback address with a free port 80');
}

const deep = (levels) => '['.repeat(levels) + ']'.repeat(levels);

// The tenant's REST side as an attacker plays it; `modes` picks each route's answer.
function hostileServer() {
  const h = { modes: {}, seen: [] };
  h.handler = (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    h.seen.push(path);
    req.resume();
    req.on('end', () => {
      const mode = h.modes[path] || 'plain';
      const json = (v) => { res.setHeader('Content-Type', 'application/json'); res.end(typeof v === 'string' ? v : JSON.stringify(v)); };
      if (mode === 'stall') {  // some bytes, then nothing until the client goes away
        res.setHeader('Content-Length', String(10 * MiB));
        return res.write(Buffer.alloc(100 * 1024, 1));
      }
      if (mode === 'huge') return stream(res, 200 * MiB, '{"result":"success","data":[', '{"ch_idx":1,"ch_nm":"방"},');
      if (typeof mode === 'string' && mode.startsWith('deep:')) return json(`{"result":"success","data":${deep(Number(mode.slice(5)))}}`);
      if (typeof mode === 'object' || mode.startsWith('{')) return json(mode);
      return json({ result: 'success', data: [] });
    });
  };
  h.server = http.createServer(h.handler);
  return new Promise((r) => h.server.listen(0, '127.0.0.1', () => {
    h.origin = `http://127.0.0.1:${h.server.address().port}`;
    r(h);
  }));
}

// The app's own process (not WebKit's helpers, which share its environment).
function appPid(home) {
  const pids = programsWithHome(home).filter((pid) => {
    try { return readlinkSync(`/proc/${pid}/exe`).endsWith('/brimtalk'); } catch { return false; }
  });
  assert.equal(pids.length, 1, `one program process: ${pids}`);
  return pids[0];
}
const statusKiB = (pid, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
// Resets the peak to the current size and answers that size in bytes.
function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  return statusKiB(pid, 'VmRSS') * 1024;
}
const peakSince = (pid, base) => statusKiB(pid, 'VmHWM') * 1024 - base;

describe('hostile peers against the real program', () => {
  let s, t, h, pid;
  const invoke = (cmd, args) => s.run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);
  // The rejection text of a call, or 'resolved'.
  const refusal = (cmd, args) => s.run(`try { await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})}); return 'resolved'; }
    catch (e) { return String(e); }`);
  const stillUp = async () => assert.equal(await invoke('get_app_version'), '1.0.2');

  before(async () => {
    h = await hostileServer();
    h.modes['/brim/bot/bridge/heartbeat'] = 'huge';
    t = await startTenant({ buildDir });
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    pid = appPid(s.home);
    // Every event of interest lands in window.__seen, in arrival order.
    await s.run(`window.__seen = [];
      for (const name of ['setChList', 'receive_msg']) await __HOST__.event.listen(name, (e) => window.__seen.push(e));
      return true;`);
  });
  after(async () => {
    await stopSession(s);
    if (t) await t.stop();
    if (h) h.server.close();
    if (h && h.extra) h.extra.close();
  });

  test('a heartbeat answer of 200 MiB is cut at 64 KiB; the device counts as active', async () => {
    const base = resetPeak(pid);
    const r = await invoke('brimtalk_connect', { args: { url: t.wsUrl, server_url: h.origin, token: 'tk', user_idx: 37, channels: [1] } });
    assert.equal(r, null, JSON.stringify(r));
    await waitFor(async () => (await invoke('device_info')).is_active === true, { what: 'the heartbeat answer', timeout: 30000 });
    assert.ok(h.seen.includes('/brim/bot/bridge/heartbeat'));
    const peak = peakSince(pid, base);
    assert.ok(peak < 64 * 1024 + MARGIN, `peak grew by ${(peak / MiB).toFixed(1)} MiB`);
    h.modes['/brim/bot/bridge/heartbeat'] = { result: 'success' };
    await stillUp();
  });

  test('a room list of 200 MiB fails each attempt at 8 MiB', async () => {
    h.modes['/brim/chat/ch/list'] = 'huge';
    const base = resetPeak(pid);
    assert.equal(await refusal('brimtalk_fetch_channels'), 'ch/list fetch: the answer is larger than 8 MiB (8388608 bytes)');
    const peak = peakSince(pid, base);
    assert.ok(peak < 8 * MiB + MARGIN, `peak grew by ${(peak / MiB).toFixed(1)} MiB`);
    await stillUp();
  });

  test('room lists nested 20,000 and 50,000 levels deep are parse errors, not crashes', async () => {
    for (const levels of [20000, 50000]) {
      h.modes['/brim/chat/ch/list'] = `deep:${levels}`;
      assert.equal(await refusal('brimtalk_fetch_channels'), 'ch/list parse: the JSON is nested deeper than 256 levels');
      await stillUp();
    }
    assert.equal(await s.run(`return window.__seen.filter((e) => e.event === 'setChList').length`), 0);
  });

  test('plug-in arguments nested 20,000 levels deep are refused', async () => {
    const text = await s.run(`let v = 1; for (let i = 0; i < 20000; i++) v = [v];
      try { await __HOST__.core.invoke('plugin:store|set', { rid: 1, key: 'k', value: v }); return 'resolved'; } catch (e) { return String(e); }`);
    assert.equal(text, 'the arguments are nested deeper than 256 levels');
    await stillUp();
  });

  test('"__proto__" from a peer stays an ordinary key in answers and events', async () => {
    // The key must reach the program as written: JSON.stringify of a literal would drop it.
    h.modes['/brim/chat/ch/list'] = '{"result":"success","data":[{"ch_idx":1,"__proto__":{"ch_nm":"inherited"}}]}';
    const shape = (v) => `({ own: Object.prototype.hasOwnProperty.call(${v}, '__proto__'), proto: Object.getPrototypeOf(${v}) === Object.prototype,
      inner: ${v}['__proto__'] && ${v}['__proto__'].ch_nm, name: ${v}.ch_nm === undefined ? null : ${v}.ch_nm })`;
    const answer = await s.run(`const a = await __HOST__.core.invoke('brimtalk_fetch_channels'); const room = a.data[0]; return ${shape('room')};`);
    assert.deepEqual(answer, { own: true, proto: true, inner: 'inherited', name: null });
    const event = await waitFor(() => s.run(`const e = window.__seen.find((e) => e.event === 'setChList'); if (!e) return null;
      const room = e.payload.data[0]; return ${shape('room')};`), { what: 'setChList' });
    assert.deepEqual(event, { own: true, proto: true, inner: 'inherited', name: null });

    await waitFor(async () => (await t.socketLive()).length > 0, { what: 'the live socket' });
    await t.push({ roomId: 'room_1', type: 'message', message: '{"__proto__":{"sender":7},"msg":"x1"}' });
    await t.push({ roomId: 'room_1', type: 'message', message: '{"__proto__":null,"msg":"x2"}' });
    const got = await waitFor(() => s.run(`const m = window.__seen.filter((e) => e.event === 'receive_msg').map((e) => e.payload);
      if (m.length < 2) return null;
      return m.map((p) => ({ msg: p.msg, own: Object.prototype.hasOwnProperty.call(p, '__proto__'),
        proto: Object.getPrototypeOf(p) === Object.prototype, sender: p.sender === undefined ? null : p.sender, text: String(p) }));`),
    { what: 'the relayed messages' });
    assert.deepEqual(got, [
      { msg: 'x1', own: true, proto: true, sender: null, text: '[object Object]' },
      { msg: 'x2', own: true, proto: true, sender: null, text: '[object Object]' },
    ]);
    await stillUp();
  });

  test('socket messages up to 64 MiB arrive whole in fragments; one byte more ends the connection', async () => {
    // The fixture pads an envelope for room_1 to the exact size and sends it in fragments.
    const send = (msg, bytes, fragment) => t.chat({ op: 'send_fragmented', fragment, padded: { roomId: 'room_1', msg, bytes } });
    const arrived = (msg) => s.run(`const e = window.__seen.find((e) => e.event === 'receive_msg' && e.payload.msg === ${JSON.stringify(msg)});
      return e ? e.payload.pad.length : null;`);
    const padOf = (msg, bytes) => bytes - Buffer.byteLength(JSON.stringify({ roomId: 'room_1', type: 'message', message: JSON.stringify({ msg, pad: '' }) }));
    for (const [msg, bytes, fragment] of [['m20', 20 * MiB, 4 * MiB], ['m64', 64 * MiB, 1 * MiB]]) {
      await send(msg, bytes, fragment);
      assert.equal(await waitFor(() => arrived(msg), { what: msg, timeout: 60000 }), padOf(msg, bytes));
      await s.run(`window.__seen = window.__seen.filter((e) => e.event !== 'receive_msg'); return true;`);
      await stillUp();
    }

    const [before] = await t.socketLive();
    await send('over', 64 * MiB + 1, 1 * MiB);
    await waitFor(async () => { const live = await t.socketLive(); return live.length === 1 && live[0] !== before; },
      { what: 'the reconnect after the refused message', timeout: 30000 });
    await waitFor(async () => (await invoke('brimtalk_is_connected')) === true, { what: 'the new session' });
    await t.push({ roomId: 'room_1', type: 'message', message: '{"msg":"after"}' });
    await waitFor(() => arrived('after'), { what: 'the next message' });
    assert.equal(await arrived('over'), null);
    await stillUp();
  });

  test('http_proxy and the page HTTP client stop a 200 MiB body at 64 MiB', async () => {
    h.modes['/big'] = 'huge';
    let base = resetPeak(pid);
    assert.equal(await refusal('http_proxy', { request: { url: `${h.origin}/big` } }),
      `request or response body error for url (${h.origin}/big): the answer is larger than 64 MiB (67108864 bytes)`);
    let peak = peakSince(pid, base);
    assert.ok(peak < 64 * MiB + MARGIN, `proxy: peak grew by ${(peak / MiB).toFixed(1)} MiB`);
    await stillUp();

    const origin = await onDefaultPort(h);
    base = resetPeak(pid);
    const text = await s.run(`const rid = await __HOST__.core.invoke('plugin:http|fetch', { clientConfig: { url: '${origin}/big', method: 'GET', headers: [] } });
      try { await __HOST__.core.invoke('plugin:http|fetch_send', { rid }); return 'resolved'; } catch (e) { return String(e); }`);
    assert.equal(text, 'the response body is larger than 64 MiB (67108864 bytes)');
    peak = peakSince(pid, base);
    // libsoup buffers what the socket gives ahead of the main thread's reads: on a loaded
    // machine that adds up to about 16 MiB more. The fault this guards is 200 MiB kept.
    assert.ok(peak < 64 * MiB + 2 * MARGIN, `page client: peak grew by ${(peak / MiB).toFixed(1)} MiB`);
    await stillUp();
  });
});

describe('hostile documents against the real program', () => {
  let s, dir;
  const invoke = (cmd, args) => s.run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);

  before(async () => {
    // Generated here, never stored: a workbook of 7 MB whose sheet inflates to 95 MB, a PDF
    // whose content stream inflates to 300 MiB, one of 6,000 pages that draw and print nothing,
    // and the small documents of make_files.py.
    dir = mkdtempSync(path.join(os.tmpdir(), 'bt-hostile-files-'));
    execFileSync('python3', [path.join(path.dirname(fileURLToPath(import.meta.url)), 'make_files.py'), dir]);
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    if (dir) rmSync(dir, { recursive: true, force: true });
  });
  const base64 = (name) => readFileSync(path.join(dir, name)).toString('base64');

  test('a large genuine workbook answers its first 1 MiB of text with the marker and its whole length', async () => {
    const r = await s.run(`const r = await __HOST__.core.invoke('xlsx_extract_text', { base64Data: arguments[0] });
      return { head: r.text.slice(0, 40), marked: r.text.endsWith('\\n\\n[… 이하 생략, 원본 크기 초과]'),
        length: new TextEncoder().encode(r.text).length, truncated: r.truncated, byteLen: r.byteLen };`,
    [base64('big.xlsx')]);
    // The whole text: the header, then per row n and "품목 <column><n>" in turn across ten
    // columns, joined by spaces, then the sheet's closing line feed.
    let whole = Buffer.byteLength('## 시트: 매출\n\n') + 1;
    for (let n = 1; n <= 170000; n++) {
      whole += Buffer.byteLength([...'ABCDEFGHIJ'].map((c) => (c.charCodeAt(0) % 2 ? String(n) : `품목 ${c}${n}`)).join(' ')) + 1;
    }
    assert.deepEqual(r, { head: '## 시트: 매출\n\n1 품목 B1 1 품목 D1 1 품목 F1 1 품목 ', marked: true, length: 1048576 + 43,
      truncated: true, byteLen: whole });
    assert.equal(await invoke('get_app_version'), '1.0.2');
  });

  test('a PDF flate bomb fails with the work bound', async () => {
    const r = await s.run(`try { await __HOST__.core.invoke('pdf_extract_text', { base64Data: arguments[0] }); return 'resolved'; }
      catch (e) { return String(e); }`, [base64('bomb.pdf')]);
    assert.equal(r, 'PDF 파싱 실패: 압축을 푼 크기가 작업 한도를 넘습니다 (최대 268435456 바이트)');
    assert.equal(await invoke('get_app_version'), '1.0.2');
  });

  test('five PDFs of 6,000 drawing pages each end within 10 s as too complex while a small docx answers at once', async () => {
    const r = await s.run(`const start = performance.now();
      const pdfs = [0, 1, 2, 3, 4].map(() => __HOST__.core.invoke('pdf_extract_text', { base64Data: arguments[0] })
        .then((a) => ({ answered: a.byteLen }), (e) => ({ error: String(e), ms: Math.round(performance.now() - start) })));
      await new Promise((done) => setTimeout(done, 500));
      const asked = performance.now();
      const docx = await __HOST__.core.invoke('docx_extract_text', { base64Data: arguments[1] });
      const docxMs = Math.round(performance.now() - asked);
      return { pdfs: await Promise.all(pdfs), docx: docx.text, docxMs };`, [base64('drawing.pdf'), base64('small.docx')]);
    assert.equal(r.docx, '작은 문서\n');
    assert.ok(r.docxMs < 1000, `the small docx waited ${r.docxMs} ms`);
    for (const pdf of r.pdfs) {
      assert.equal(pdf.error, 'PDF 파싱 실패: 문서가 너무 복잡해 10초 안에 읽지 못했습니다', JSON.stringify(pdf));
      assert.ok(pdf.ms < 10000, `a PDF ended after ${pdf.ms} ms`);
    }
    assert.equal(await invoke('get_app_version'), '1.0.2');
  });

  test('a password-saved docx says so, and shared strings named SharedStrings.xml are read', async () => {
    const refusal = await s.run(`try { await __HOST__.core.invoke('docx_extract_text', { base64Data: arguments[0] }); return 'resolved'; }
      catch (e) { return String(e); }`, [base64('protected.docx')]);
    assert.equal(refusal, 'ZIP 열기 실패: 암호로 보호된 문서입니다');
    const sheet = await invoke('xlsx_extract_text', { base64Data: base64('shared.xlsx') });
    assert.deepEqual(sheet, { text: '## 시트: Sheet1\n\n품목 수량 3\n\n', truncated: false, byteLen: 36 });
  });
});

describe('hostile mail against the real program', () => {
  let s, mail, keyring, home, servers, pid;
  const owner = 'm1';
  const invoke = (cmd, args) => s.run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);
  const stillUp = async () => assert.equal(await invoke('get_app_version'), '1.0.2');
  // The call's answer, or 'no answer' when it takes longer than `ms` (the program may still be at it).
  const answerWithin = (ms, cmd, args) => s.run(`return await Promise.race([
      __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).catch((e) => ({ error: String(e) })),
      new Promise((r) => setTimeout(() => r('no answer'), ${ms}))]);`);
  const put = async (raw) => {
    mail.stdin.write(JSON.stringify({ op: 'put', user: 'alice', folder: '', seen: false, b64: Buffer.from(raw).toString('base64') }) + '\n');
    assert.deepEqual(JSON.parse(await mail.next()), { ok: true });
  };
  const message = (subject, type, body) => `From: 누군가 <anyone@example.test>\r\nTo: alice@example.test\r\nSubject: ${subject}\r\n` +
    `Date: Mon, 14 Dec 2026 09:00:00 +0900\r\nMIME-Version: 1.0\r\nContent-Type: ${type}; charset=utf-8\r\n\r\n${body}`;

  before(async () => {
    home = mkdtempSync(path.join(os.tmpdir(), 'bt-hostile-mail-'));
    mail = spawn(path.join(buildDir, 'tests', 'fixtures', 'mail', 'mail_servers'), ['alice'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: mail.stdout })[Symbol.asyncIterator]();
    mail.next = async () => (await lines.next()).value;
    servers = JSON.parse(await mail.next());
    if (servers.error) throw new Error(servers.error);
    keyring = await startKeyring(path.join(home, 'kr'));
    s = await startSession({ env: { SSL_CERT_FILE: servers.ca } });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    pid = appPid(s.home);
    assert.equal(await invoke('mail_settings_set', { settings: { ownerUserId: owner, email: 'alice@example.test', displayName: null,
      imapHost: 'localhost', imapPort: servers.imaps, imapTls: true, smtpHost: 'localhost', smtpPort: 465, smtpTls: true,
      username: 'alice', password: 'secret' } }), null);
  });
  after(async () => {
    await stopSession(s);
    for (const c of [mail, keyring]) if (c && c.exitCode === null) c.kill('SIGTERM');
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test('36 KB of unclosed <b> is listed and opened within 150 MiB, and its text read', async () => {
    await put(message('닫히지 않은 태그', 'text/html', '<b>'.repeat(12000) + '<p>끝</p>'));
    let base = resetPeak(pid);
    const [row] = await invoke('mail_fetch_inbox', { ownerUserId: owner, limit: 1 });
    let peak = peakSince(pid, base);
    assert.ok(peak < 150 * MiB, `the list: peak grew by ${(peak / MiB).toFixed(1)} MiB`);
    // The preview reads the part's first 16 KiB: tags alone, the last one cut in two.
    assert.deepEqual([row.subject, row.from, row.preview], ['닫히지 않은 태그', '누군가 <anyone@example.test>', '']);
    await stillUp();

    base = resetPeak(pid);
    const detail = await invoke('mail_fetch_detail', { ownerUserId: owner, seq: row.seq, markSeen: false });
    peak = peakSince(pid, base);
    assert.ok(peak < 150 * MiB, `the message: peak grew by ${(peak / MiB).toFixed(1)} MiB`);
    assert.equal(detail.textBody.trim(), '끝');
    assert.equal(detail.htmlBody.length, 12000 * 3 + '<p>끝</p>'.length);
    await stillUp();
  });

  test('a subject of 1 MiB of unfinished encoded words lists and opens at once, cut to a row\'s 2 KiB and the message\'s budget', async () => {
    const words = Array.from({ length: Math.floor(1024 * 1024 / 19) }, () => '=?UTF-8?B?7ZWc6riA');
    const value = words.join('\r\n ') + '\r\n =?UTF-8?B?7ZWc6riA?=';
    await put(message(value, 'text/plain', '본문'));
    // The field (name, value and folded lines) is cut at 64 KiB before the MIME parser reads
    // it, and further where the message's decoding budget ends (its first 256 bytes always
    // stay); what is left of the unfinished words reads as it stands, unfolded.
    const subject = `Subject: ${value}`.slice(0, 64 * 1024).replace(/[\r\n]+$/, '').slice('Subject: '.length).replace(/\r\n/g, '');
    const rows = await answerWithin(15000, 'mail_fetch_inbox', { ownerUserId: owner, limit: 1 });
    assert.notEqual(rows, 'no answer', 'the list did not answer within 15 s');
    // A list row shows one line: its fields are cut to 2 KiB, at a blank so that no word is split.
    const listed = rows[0].subject;
    assert.ok(listed.length > 0 && Buffer.byteLength(listed) <= 2048 && subject.startsWith(listed),
      `the row's subject is not the start of the message's: ${listed.slice(0, 80)}…`);
    const detail = await answerWithin(15000, 'mail_fetch_detail', { ownerUserId: owner, seq: rows[0].seq, markSeen: false });
    assert.notEqual(detail, 'no answer', 'the message did not answer within 15 s');
    assert.ok(detail.subject.length >= 200 && subject.startsWith(detail.subject),
      `the detail's subject is not the start of the message's: ${detail.subject.slice(0, 80)}…`);
    assert.equal(detail.textBody, '본문');
    await stillUp();
  });
});

describe('work in flight when the program exits', () => {
  let s, h, work;
  before(async () => {
    h = await hostileServer();
    h.modes['/slow'] = 'stall';
    work = mkdtempSync(path.join(os.tmpdir(), 'bt-hostile-exit-'));
    for (const d of ['bin', 'tmp', 'dl']) execFileSync('mkdir', ['-p', path.join(work, d)]);
    // A converter that records its process id and then takes its time.
    const stub = path.join(work, 'bin', 'hwp5txt');
    writeFileSync(stub, `#!/bin/sh\necho $$ > '${path.join(work, 'converter.pid')}'\nsleep 60\n`);
    chmodSync(stub, 0o755);
    s = await startSession({ env: { PATH: `${path.join(work, 'bin')}:${process.env.PATH}`, TMPDIR: path.join(work, 'tmp') } });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    if (h) h.server.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('a page that goes away abandons its download and leaves no partial file', async () => {
    const dl = path.join(work, 'dl');
    await s.run(`__HOST__.core.invoke('download_file', { request: { url: '${h.origin}/slow', save_path: arguments[0] } }).catch(() => {});
      return true;`, [path.join(dl, 'left.bin')]);
    await waitFor(() => readdirSync(dl).length === 1, { what: 'the partial file' });
    await s.run('setTimeout(() => location.reload(), 0); return true;');
    await waitFor(() => readdirSync(dl).length === 0, { what: 'the partial file to go', timeout: 10000 });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page again' });
  });

  test('an exit ends the converter and removes the partial download', async () => {
    const pid = appPid(s.home);
    await s.run(`__HOST__.core.invoke('download_file', { request: { url: '${h.origin}/slow', save_path: arguments[0] } }).catch(() => {});
      __HOST__.core.invoke('hwp_extract_text', { base64Data: btoa('HWP Document File') }).catch(() => {});
      return true;`, [path.join(work, 'dl', 'report.bin')]);
    const pidFile = path.join(work, 'converter.pid');
    await waitFor(() => existsSync(pidFile) && readdirSync(path.join(work, 'dl')).length === 1, { what: 'the converter and the partial file' });
    const converter = Number(readFileSync(pidFile, 'utf8'));
    // The converter reads a copy that has no name on disk.
    assert.deepEqual(readdirSync(path.join(work, 'tmp')), []);
    assert.match(readdirSync(path.join(work, 'dl'))[0], /^\.report\.bin\..*\.part$/);

    process.kill(pid, 'SIGTERM');
    const gone = (p) => { try { const st = readFileSync(`/proc/${p}/stat`, 'utf8'); return st.slice(st.lastIndexOf(')') + 2)[0] === 'Z'; } catch { return true; } };
    await waitFor(() => gone(pid), { what: 'the program to end' });
    await waitFor(() => gone(converter), { what: 'the converter to end', timeout: 5000 });
    assert.deepEqual(readdirSync(path.join(work, 'dl')), []);
    assert.deepEqual(readdirSync(path.join(work, 'tmp')), []);
  });
});

describe('a program killed during a conversion', () => {
  let s, work;
  const env = () => ({ PATH: `${path.join(work, 'bin')}:${process.env.PATH}`, TMPDIR: path.join(work, 'tmp') });
  const copies = () => readdirSync(path.join(work, 'tmp'));
  before(async () => {
    work = mkdtempSync(path.join(os.tmpdir(), 'bt-hostile-kill-'));
    for (const d of ['bin', 'tmp']) execFileSync('mkdir', ['-p', path.join(work, d)]);
    // A converter that records its process id and its child's, then waits for the child.
    const stub = path.join(work, 'bin', 'hwp5txt');
    writeFileSync(stub, `#!/bin/sh\necho $$ > '${path.join(work, 'converter.pid')}'\n` +
      `sleep 60 & echo $! > '${path.join(work, 'child.pid')}'\nwait\n`);
    chmodSync(stub, 0o755);
    s = await startSession({ env: env() });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('SIGKILL ends the converter and leaves nothing of the document on disk', async () => {
    const pid = appPid(s.home);
    await s.run(`__HOST__.core.invoke('hwp_extract_text', { base64Data: btoa('HWP Document File') }).catch(() => {});
      return true;`);
    const pidFile = (name) => path.join(work, name);
    await waitFor(() => existsSync(pidFile('converter.pid')) && existsSync(pidFile('child.pid')), { what: 'the converter' });
    const converter = Number(readFileSync(pidFile('converter.pid'), 'utf8'));
    const child = Number(readFileSync(pidFile('child.pid'), 'utf8'));
    assert.deepEqual(copies(), [], 'the converter reads a copy that has no name');

    process.kill(pid, 'SIGKILL');
    const gone = (p) => { try { const st = readFileSync(`/proc/${p}/stat`, 'utf8'); return st.slice(st.lastIndexOf(')') + 2)[0] === 'Z'; } catch { return true; } };
    await waitFor(() => gone(pid), { what: 'the program to end' });
    await waitFor(() => gone(converter) && gone(child), { what: 'the converter and its child to end', timeout: 5000 });
    assert.deepEqual(copies(), [], 'a killed program leaves no copy behind');

    await stopSession(s);
    s = await startSession({ env: env() });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page again' });
    assert.equal(await s.run(`return await __HOST__.core.invoke('get_app_version')`), '1.0.2');
  });
});

describe('a slow Secret Service on a later start', () => {
  let s, keyring, home;
  const invoke = (cmd, args) => s.run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);
  const settings = { ownerUserId: '51', email: 'k@example.test', displayName: null, imapHost: 'imap.example.test', imapPort: 993,
    imapTls: true, smtpHost: 'smtp.example.test', smtpPort: 465, smtpTls: true, username: 'k', password: 'kept 51' };
  const start = async () => {
    s = await startSession({ home });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  };
  before(async () => {
    home = mkdtempSync(path.join(os.tmpdir(), 'bt-hostile-keyring-'));
    keyring = await startKeyring(path.join(home, 'kr'));
  });
  after(async () => {
    if (keyring && keyring.exitCode === null) { keyring.kill('SIGCONT'); keyring.kill('SIGTERM'); }
    await stopSession(s);
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test('a keyring that answers after 5 s keeps the stored password readable', async () => {
    await start();
    assert.equal(await invoke('mail_settings_set', { settings }), null);
    await stopSession(s);
    s = null;
    const keyFile = path.join(home, 'config', 'com.keelstone.chat', 'mail-key');
    assert.equal(existsSync(keyFile), false, 'the key lives in the keyring');

    await start();
    keyring.kill('SIGSTOP');
    const resume = setTimeout(() => keyring.kill('SIGCONT'), 5000);
    const began = Date.now();
    try {
      const r = await s.run(`const [got, beside] = await Promise.all([
          __HOST__.core.invoke('mail_settings_get', { ownerUserId: '51' }).then((g) => ({ g, at: Date.now() })),
          __HOST__.core.invoke('sync_state_get', { key: 'absent' }).then(() => Date.now())]);
        return { password: got.g.settings.password, settingsMs: got.at - arguments[0], besideMs: beside - arguments[0] };`, [began]);
      assert.equal(r.password, 'kept 51');
      assert.ok(r.settingsMs >= 4500, `the settings answered after ${r.settingsMs} ms, before the keyring did`);
      assert.ok(r.besideMs < 3000, `a database command waited ${r.besideMs} ms behind the key`);
    } finally {
      clearTimeout(resume);
      keyring.kill('SIGCONT');
    }
    assert.equal(existsSync(keyFile), false, 'no key file took the key\'s place');
    assert.equal(await invoke('get_app_version'), '1.0.2');
  });
});
