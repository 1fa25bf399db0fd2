// Commands of the command table that no other end-to-end suite calls, each from the start
// page of the real app: application state, the chat connection against the tenant fixture's
// socket, the database file, windows, toasts, files, capture, document text and the mail
// watcher against Dovecot.
// (pages_e2e_reach fails when a command is called from no e2e suite.)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import readline from 'node:readline';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { buildDir, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

// Office documents of one text part each, written with Python's zipfile, and a one-page PDF.
function officeFiles(dir) {
  execFileSync('python3', ['-c', `
import sys, zipfile
d = sys.argv[1]
parts = {
  'a.docx': [('word/document.xml', '<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>문서 본문입니다</w:t></w:r></w:p></w:body></w:document>')],
  'a.pptx': [('ppt/slides/slide2.xml', '<p:sld xmlns:p="p" xmlns:a="a"><a:t>둘째 슬라이드</a:t></p:sld>'),
             ('ppt/slides/slide1.xml', '<p:sld xmlns:p="p" xmlns:a="a"><a:t>첫 슬라이드</a:t></p:sld>')],
  'a.hwpx': [('Contents/section0.xml', '<hs:sec xmlns:hs="s" xmlns:hp="p"><hp:p><hp:run><hp:t>한글 문서</hp:t></hp:run></hp:p></hs:sec>')],
}
for name, files in parts.items():
  with zipfile.ZipFile(d + '/' + name, 'w', zipfile.ZIP_DEFLATED) as z:
    for n, x in files: z.writestr(n, x)
page = b"BT /F1 12 Tf 72 700 Td (PDF body text) Tj ET"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
  b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
  b"<< /Length %d >>\\nstream\\n" % len(page) + page + b"\\nendstream",
  b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
pdf, offsets = bytearray(b"%PDF-1.4\\n"), []
for i, body in enumerate(objects, 1):
  offsets.append(len(pdf)); pdf += b"%d 0 obj\\n" % i + body + b"\\nendobj\\n"
xref = len(pdf)
pdf += b"xref\\n0 %d\\n0000000000 65535 f \\n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \\n" % o for o in offsets)
pdf += b"trailer\\n<< /Size %d /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n" % (len(objects) + 1, xref)
open(d + '/a.pdf', 'wb').write(pdf)
`, dir]);
}

// Width and height from a PNG data URL's IHDR.
function pngSize(dataUrl) {
  assert.match(dataUrl, /^data:image\/png;base64,/);
  const b = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
  assert.equal(b.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

describe('the remaining commands from the start page', () => {
  let s, t, srv, base, tmp, mail, mailServers, seen = [];
  const invoke = (cmd, args) => s.run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);
  const refusal = (cmd, args) => s.run(`try { await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})}); return 'resolved'; } catch (e) { return String(e); }`);
  const windows = () => invoke('plugin:window|get_all_windows', {});
  const db = (sql) => JSON.parse(execFileSync('sqlite3', ['-json', path.join(s.home, 'data', 'com.keelstone.chat', 'brimtalk.db'), sql]).toString() || '[]');

  before(async () => {
    tmp = mkdtempSync(path.join(os.tmpdir(), 'bt-app-e2e-'));
    const opener = path.join(tmp, 'opener.sh');
    writeFileSync(opener, `#!/bin/sh\nprintf '%s' "$1" > '${tmp}/opened'\n`);
    chmodSync(opener, 0o755);
    srv = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (d) => chunks.push(d));
      req.on('end', () => {
        seen.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') });
        res.setHeader('Content-Type', req.url.startsWith('/upload') ? 'application/json' : 'text/html');
        res.end(req.url.startsWith('/upload') ? '{"result":"success"}' : '<!DOCTYPE html><title>p</title><body>loopback</body>');
      });
    });
    await new Promise((r) => srv.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${srv.address().port}`;
    t = await startTenant({ buildDir });
    // Dovecot with an empty INBOX for alice; it prints its ports and certificate files as one line.
    mail = spawn(path.join(buildDir, 'tests', 'fixtures', 'mail', 'mail_servers'), ['alice:inbox=1'], { stdio: ['pipe', 'pipe', 'inherit'] });
    mailServers = JSON.parse(await new Promise((r) => readline.createInterface({ input: mail.stdout }).once('line', r)));
    if (mailServers.error) throw new Error(mailServers.error);
    s = await startSession({ env: { BRIMTALK_OPENER: opener, SSL_CERT_FILE: mailServers.ca } });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    await s.run(`window.__events = [];
      for (const name of ['toast-open-chat', 'chat-toast-sync']) await __HOST__.event.listen(name, (e) => window.__events.push([name, e.payload]));
      return true;`);
  });
  after(async () => {
    await stopSession(s);
    if (t) await t.stop();
    if (mail && mail.exitCode === null) mail.kill('SIGTERM');
    srv?.close();
    rmSync(tmp, { recursive: true, force: true });
  });

  test('application state: not the active device before any heartbeat, in agreement with device_info', async () => {
    assert.deepEqual([await invoke('active_mode_status'), (await invoke('device_info')).is_active], [false, false]);
  });

  test('chat connection: the heartbeat makes this the active device; leave, notice, direct message and read receipt reach the socket; a new token is used on reconnect; logout signs out', async () => {
    assert.equal(await refusal('brimtalk_send_notice', { chIdx: 1, payload: {} }), '로그인 필요: brimtalk_set_session 호출 후 사용');
    t.failNext('POST', '/brim/bot/bridge/heartbeat', { status: 200, body: { result: 'success', is_active_device: true }, count: 1000 });
    assert.equal(await invoke('brimtalk_connect', { args: { url: t.wsUrl, server_url: t.origin, token: 'tk-1', user_idx: 37, channels: [1] } }), null);
    await waitFor(() => invoke('brimtalk_is_connected'), { what: 'the socket' });
    await waitFor(() => invoke('active_mode_status'), { what: 'the active-device flag from the heartbeat', timeout: 20000 });
    assert.equal(await invoke('brimtalk_leave_room', { chIdx: 1 }), null);
    assert.equal(await invoke('brimtalk_send_notice', { chIdx: 1, payload: { notice: '공지 A' } }), null);
    assert.equal(await invoke('brimtalk_send_to_user', { userIdx: 42, payload: { text: '안녕 B' } }), null);
    assert.equal(await invoke('brimtalk_send_read', { chIdx: 1, msgIdx: 9 }), null);
    assert.equal(await invoke('brimtalk_send_msg', { chIdx: 1, payload: { msg: '메시지 C', msg_idx: 77 } }), null);
    assert.equal(await invoke('brimtalk_delete_msg', { chIdx: 1, msgIdx: 77 }), null);
    const frames = await waitFor(async () => {
      const f = (await t.socketTexts()).map((x) => JSON.parse(x));
      return f.some((x) => x.type === 'message' && x.roomId === 'room_1' && JSON.parse(x.message).type === 'READ') ? f : null;
    }, { what: 'the read receipt' });
    assert.ok(frames.some((x) => x.roomId === 'room_1' && x.type === 'leaveRoom'));
    assert.ok(frames.some((x) => x.roomId === 'room_1' && x.type === 'message' && JSON.parse(x.message).notice === '공지 A'));
    assert.ok(frames.some((x) => x.roomId === 'chat.to.user.42' && x.type === 'message' && JSON.parse(x.message).text === '안녕 B'));
    assert.ok(frames.some((x) => x.roomId === 'room_1' && x.type === 'message' && JSON.parse(x.message).msg === '메시지 C'));
    await waitFor(async () => (await t.socketTexts()).map((x) => JSON.parse(x)).some((x) => x.message && JSON.parse(x.message).type === 'delete'),
      { what: 'the deletion' });
    assert.deepEqual(JSON.parse(frames.find((x) => x.message && JSON.parse(x.message).type === 'READ').message),
      { ch_idx: 1, last_msg_idx: 9, type: 'READ', user_idx: 37 });

    assert.equal(await refusal('brimtalk_update_token', { token: '' }), '빈 토큰');
    assert.equal(await invoke('brimtalk_update_token', { token: 'tk-2' }), null);
    const before = JSON.stringify((await t.chat({ op: 'state' })).handshakes || []);
    await t.chat({ op: 'drop' });
    await waitFor(async () => {
      const hs = JSON.stringify((await t.chat({ op: 'state' })).handshakes || []);
      return hs !== before && hs.includes('tk-2');
    }, { what: 'a reconnect with the new token', timeout: 30000 });

    assert.equal(await invoke('logout'), null);
    assert.equal(await invoke('brimtalk_current_user_idx'), null);
    assert.equal(await invoke('brimtalk_is_connected'), false);
    assert.equal(await invoke('brimtalk_connect', { args: { url: t.wsUrl, server_url: t.origin, token: 'tk-3', user_idx: 38, channels: [] } }), null);
    assert.equal(await invoke('brimtalk_current_user_idx'), 38);
    assert.equal(await invoke('brimtalk_disconnect'), null);
    assert.deepEqual([await invoke('brimtalk_current_user_idx'), await invoke('brimtalk_is_connected')], [null, false]);
    await waitFor(async () => (await t.socketLive()).length === 0, { what: 'the socket closed' });
  });

  test('database: login, room and message caches land in brimtalk.db and are deleted per user and room', async () => {
    assert.equal(await invoke('db_insert_userinfo', { data: { user_id: 'kim', user_pw: 'secret', json_text: '{"user_idx":37}' } }), null);
    assert.equal(await invoke('db_insert_channel', { data: { user_id: 'kim', data: [{ ch_idx: 1, ch_nm: '일반' }, { ch_idx: 2, ch_nm: '개발' }] } }), null);
    assert.equal(await invoke('db_insert_messages', { data: { user_id: 'kim', data: [{ ch_idx: 1, msg_idx: 10, msg: 'a' }, { ch_idx: 2, msg_idx: 11, msg: 'b' }] } }), null);
    const users = db('SELECT * FROM USERINFO');
    assert.equal(users.length, 1);
    assert.ok(!JSON.stringify(users).includes('secret'), 'the password is never stored');
    assert.equal(db('SELECT count(*) AS n FROM CHANNEL')[0].n, 2);
    assert.equal(db('SELECT count(*) AS n FROM MESSAGES')[0].n, 2);
    assert.equal(await invoke('db_delete_messages', { userId: 'kim', chIdx: 1 }), null);
    assert.equal(db('SELECT count(*) AS n FROM MESSAGES')[0].n, 1);
    assert.equal(await invoke('db_delete_messages', { userId: 'kim', chIdx: null }), null);
    assert.equal(await invoke('db_delete_channel', { userId: 'kim' }), null);
    assert.deepEqual([db('SELECT count(*) AS n FROM MESSAGES')[0].n, db('SELECT count(*) AS n FROM CHANNEL')[0].n], [0, 0]);
  });

  test('database: back-fill marks and paging before a message', async () => {
    assert.equal(await invoke('sync_backfill_get', { chIdx: 5 }), false);
    assert.equal(await invoke('sync_backfill_set', { chIdx: 5 }), null);
    assert.deepEqual([await invoke('sync_backfill_get', { chIdx: 5 }), await invoke('sync_backfill_get', { chIdx: 6 })], [true, false]);
    const rows = [1, 2, 3, 4].map((i) => ({ msg_idx: 100 + i, ch_idx: 5, user_idx: 37, msg: `m${i}`, rev: i, reg_date: `2026-12-15 10:0${i}:00` }));
    await invoke('sync_upsert_messages', { rows });
    const page = await invoke('sync_get_before', { chIdx: 5, beforeIdx: 104, limit: 2 });
    assert.deepEqual(page.map((m) => m.msg_idx).sort(), [102, 103]);
  });

  test('database: the message cache is searched, its files kept, rooms replaced, a message marked deleted, all wiped', async () => {
    const rows = [1, 2, 3].map((i) => ({ msg_idx: 200 + i, ch_idx: i === 3 ? 9 : 8, user_idx: 37, msg: `주간 회의 ${i}`, rev: i, reg_date: `2026-12-15 11:0${i}:00` }));
    assert.equal(await invoke('sync_upsert_messages', { rows }), 3);
    assert.equal(await invoke('sync_upsert_files', { rows: [{ idx: 1, msg_idx: 201, ch_idx: 8, file_type: 'img', o_filename: '사진.png' }] }), 1);
    assert.deepEqual((await invoke('sync_get_files', { msgIdxList: [201, 202] })).map((f) => [f.idx, f.o_filename]), [[1, '사진.png']]);
    assert.deepEqual((await invoke('sync_search_messages', { keyword: '회의', limit: 10, offset: 0 })).map((m) => m.msg_idx), [203, 202, 201]);
    assert.equal(await invoke('sync_mark_deleted', { msgIdx: 202 }), 1);
    assert.deepEqual((await invoke('sync_search_messages', { keyword: '회의', limit: 10, offset: 0 })).map((m) => m.msg_idx), [203, 201]);
    assert.deepEqual(await invoke('sync_replace_channels', { rows: [{ ch_idx: 8, ch_nm: '팔' }] }), { upserted: 1, removed: 0 });
    assert.deepEqual(await invoke('sync_replace_channels', { rows: [{ ch_idx: 9, ch_nm: '구' }] }), { upserted: 1, removed: 1 });
    assert.deepEqual((await invoke('sync_get_channels')).map((c) => c.ch_idx), [9]);
    assert.deepEqual(await invoke('sync_get_recent', { chIdx: 8, limit: 10 }), [], 'a room off the list loses its cache');
    assert.equal(await invoke('sync_wipe'), null);
    assert.deepEqual([await invoke('sync_get_recent', { chIdx: 9, limit: 10 }), await invoke('sync_get_channels')], [[], []]);
  });

  test('windows: the PM, mail, compose, bot-task and an external window open on their pages', async () => {
    assert.equal(await invoke('open_external_window', { label: 'ext_probe', url: `${base}/external`, title: '외부' }), null);
    assert.equal(await refusal('open_mail_window', { origin: 'not a url', atoken: '', rtoken: '', tenantCode: '', loginUser: '' }), '잘못된 origin: not a url');
    assert.equal(await invoke('open_pm_window', { pmBaseUrl: base, atoken: 'a', rtoken: 'r', loginUser: '{}', tenantCode: 'acme' }), null);
    assert.equal(await invoke('open_mail_window', { origin: base + '/', atoken: 'a', rtoken: 'r', tenantCode: 'acme', loginUser: '{}' }), null);
    assert.equal(await invoke('open_mail_compose_window'), null);
    assert.equal(await invoke('open_bot_task_window', { chIdx: 7 }), null);
    await waitFor(async () => {
      const w = await windows();
      return ['pm_window', 'mail_window', 'mail_compose_window', 'bot_task', 'ext_probe'].every((l) => w.includes(l));
    }, { what: 'the five windows' });
    await waitFor(() => ['/dashboard.html', '/mail/', '/external'].every((u) => seen.some((r) => r.url === u)), { what: 'the remote pages loaded' });
  });

  test('toasts: the host is prepared and shown; a toast is closed, another activated opens its room', async () => {
    assert.equal(await invoke('prepare_chat_toast', { label: 'toast_host' }), null);
    assert.ok((await windows()).includes('toast_host'));
    assert.equal(await invoke('reveal_chat_toast', { label: 'toast_host' }), null);
    const a = await invoke('show_chat_toast', { input: { title: '김', body: '첫째', ch_idx: 4 } });
    const b = await invoke('show_chat_toast', { input: { title: '이', body: '둘째', ch_idx: 4, target: 'chat' } });
    assert.deepEqual((await invoke('get_chat_toast_data', { label: '' })).map((x) => x.label), [a, b]);
    assert.equal(await invoke('close_chat_toast', { label: a }), null);
    assert.deepEqual((await invoke('get_chat_toast_data', { label: '' })).map((x) => x.label), [b]);
    assert.equal(await invoke('toast_activate', { label: b, chIdx: 4, target: 'chat' }), null);
    await waitFor(() => s.run(`return window.__events.some(([n, p]) => n === 'toast-open-chat' && String(p) === '4')`), { what: 'toast-open-chat' });
    assert.deepEqual(await invoke('get_chat_toast_data', { label: '' }), []);
  });

  test('files: bytes written and read back, a path handed to the opener, a multipart upload', async () => {
    const file = path.join(tmp, 'bytes.bin');
    const data = [0, 1, 2, 250, 255, 10, 13];
    assert.equal(await invoke('write_file_bytes', { path: file, data }), null);
    assert.deepEqual([...readFileSync(file)], data);
    assert.deepEqual(await invoke('read_file_bytes', { path: file }), data);
    assert.equal(await invoke('open_path', { path: file }), null);
    await waitFor(() => existsSync(path.join(tmp, 'opened')) && readFileSync(path.join(tmp, 'opened'), 'utf8') === file, { what: 'the opener' });
    const r = await invoke('file_upload', { request: { url: `${base}/upload`, headers: { 'X-Tenant-Code': 'acme' },
      files: [{ name: '보고서.txt', data: [...Buffer.from('hello upload')] }], fields: { ch_idx: '4' } } });
    assert.deepEqual(r, { status: 200, body: '{"result":"success"}' });
    const up = seen.find((x) => x.url === '/upload');
    assert.equal(up.headers['x-tenant-code'], 'acme');
    assert.match(up.headers['content-type'], /^multipart\/form-data; boundary=/);
    assert.match(up.body, /name="brim_file\[\]"; filename="[^"]+"/);
    assert.match(up.body, /\r\n\r\nhello upload\r\n/);
    assert.match(up.body, /name="ch_idx"\r\n\r\n4\r\n/);
  });

  test('capture: the whole screen and a region as PNG, saved to a file; bad Base64 writes nothing', async () => {
    const full = await invoke('capture_fullscreen');
    assert.deepEqual(pngSize(full), [1280, 800]);
    const part = await invoke('capture_screen', { rect: { x: 10, y: 20, width: 200, height: 100 } });
    assert.deepEqual(pngSize(part), [200, 100]);
    const out = path.join(tmp, 'shot.png');
    assert.equal(await invoke('save_capture', { dataUrl: part, savePath: out }), null);
    assert.deepEqual(readFileSync(out), Buffer.from(part.slice(part.indexOf(',') + 1), 'base64'));
    const bad = path.join(tmp, 'bad.png');
    assert.match(await refusal('save_capture', { dataUrl: 'data:image/png;base64,@@@', savePath: bad }), /^base64 디코딩 실패/);
    assert.equal(existsSync(bad), false);
  });

  test('document text: PDF (its reader loaded on first use), Word, PowerPoint (slides in order) and HWPX', async () => {
    officeFiles(tmp);
    const b64 = (n) => readFileSync(path.join(tmp, n)).toString('base64');
    const pdf = await invoke('pdf_extract_text', { base64Data: b64('a.pdf') });
    assert.equal(pdf.text.trim(), 'PDF body text');
    assert.equal(pdf.truncated, false);
    const docx = await invoke('docx_extract_text', { base64Data: b64('a.docx') });
    assert.match(docx.text, /문서 본문입니다/);
    assert.equal(docx.truncated, false);
    const pptx = await invoke('pptx_extract_text', { base64Data: b64('a.pptx') });
    assert.match(pptx.text, /## 슬라이드 1\n\n첫 슬라이드[\s\S]*## 슬라이드 2\n\n둘째 슬라이드/);
    assert.match((await invoke('hwpx_extract_text', { base64Data: b64('a.hwpx') })).text, /한글 문서/);
    assert.match(await refusal('docx_extract_text', { base64Data: b64('a.hwpx') }), /docx 형식이 아닙니다/);
  });

  test('mail watcher: none starts without settings; a running one holds an IMAP connection until stopped', async () => {
    assert.equal(await invoke('mail_start_watcher', { ownerUserId: 'nobody' }), false);
    const settings = { ownerUserId: 'w1', email: 'alice@example.test', displayName: null, imapHost: 'localhost', imapPort: mailServers.imaps,
      imapTls: true, smtpHost: 'localhost', smtpPort: 1, smtpTls: true, username: 'alice', password: 'secret' };
    assert.equal(await invoke('mail_settings_set', { settings }), null);
    // Client-side connections to the IMAP port: only the app makes them.
    const open = () => execFileSync('ss', ['-Htn', 'state', 'established', `( dport = :${mailServers.imaps} )`]).toString().trim().split('\n').filter(Boolean).length;
    assert.equal(open(), 0);
    assert.equal(await invoke('mail_start_watcher', { ownerUserId: 'w1', intervalSeconds: 30 }), true);
    await waitFor(() => open() > 0, { what: 'the watcher waiting at the IMAP server', timeout: 20000 });
    assert.equal(await invoke('mail_stop_watcher', { ownerUserId: 'w1' }), null);
    await waitFor(() => open() === 0, { what: 'the watcher letting go', timeout: 10000 });
  });

});
