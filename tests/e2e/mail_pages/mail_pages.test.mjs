// The mail page and the compose page in the real app against Dovecot, the SMTP server and
// the S3 double: settings and the connection test, folders, paging, a charset repair, the
// seen flag on the server, deletion to the trash, a reply, a send with a large file as a
// link, an HTML mail that runs and loads nothing, and a new message's toast opening the page.
// The mail and compose windows are reached with the probes of mail_rig.mjs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startKeyring } from '../../fixtures/mail/keyring.mjs';
import { buildDir, programsWithHome, repoRoot, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { xdotool } from '../tray/x11.mjs';
import { askServers, message, startChild, windowProbes } from './mail_rig.mjs';

const FIXTURES = path.join(repoRoot, 'tests', 'fixtures');
const EUC_KR = Buffer.from('c7d1b1db20b8dec0cfc0d4b4cfb4d9', 'hex');  // 한글 메일입니다

// The parts of a received mail: its headers and each leaf part decoded to text.
function parseMail(raw) {
  const decodeWords = (v) => v.replace(/=\?([^?]+)\?([BbQq])\?([^?]*)\?=\s*/g, (_, cs, enc, text) => {
    const bytes = enc.toUpperCase() === 'B' ? Buffer.from(text, 'base64')
      : Buffer.from(text.replace(/_/g, ' ').replace(/=([0-9A-Fa-f]{2})/g, (m, h) => String.fromCharCode(parseInt(h, 16))), 'latin1');
    return bytes.toString('utf8');
  });
  const split = (text) => {
    const at = text.search(/\r?\n\r?\n/);
    const head = text.slice(0, at).replace(/\r?\n[ \t]+/g, ' ');
    const headers = {};
    for (const line of head.split(/\r?\n/)) {
      const i = line.indexOf(':');
      if (i > 0) headers[line.slice(0, i).toLowerCase()] = decodeWords(line.slice(i + 1).trim());
    }
    return { headers, body: text.slice(at).replace(/^\r?\n\r?\n/, '') };
  };
  const leaves = [];
  const walk = (text) => {
    const { headers, body } = split(text);
    const type = headers['content-type'] || 'text/plain';
    const b = /boundary="?([^";]+)"?/i.exec(type);
    if (/^multipart\//i.test(type) && b) {
      for (const part of body.split('--' + b[1]).slice(1)) if (!part.startsWith('--')) walk(part.replace(/^\r?\n/, ''));
      return;
    }
    const enc = (headers['content-transfer-encoding'] || '').toLowerCase();
    let bytes = Buffer.from(body, 'latin1');
    if (enc === 'base64') bytes = Buffer.from(body.replace(/\s+/g, ''), 'base64');
    else if (enc === 'quoted-printable') bytes = Buffer.from(body.replace(/=\r?\n/g, '').replace(/=([0-9A-Fa-f]{2})/g, (m, h) => String.fromCharCode(parseInt(h, 16))), 'latin1');
    leaves.push({ type, headers, text: bytes.toString('utf8'), bytes });
  };
  walk(raw.toString('latin1'));
  return { headers: split(raw.toString('latin1')).headers, leaves };
}

describe('mail page and compose page', () => {
  let s, mail, smtp, s3, keyring, pictures, home, servers, smtpOut;
  let pictureHits = 0;
  const { invoke, probe, until } = windowProbes(() => s);
  const ask = (req) => askServers(mail, req);
  const put = (msg, folder = '', seen = false) => ask({ op: 'put', user: 'alice', folder, seen, b64: msg.toString('base64') });
  // Files of a Maildir folder holding `text`, with their flags.
  const maildirFiles = (folder, text) => {
    const dir = path.join(servers.maildirs.alice, folder);
    const out = [];
    for (const sub of ['cur', 'new']) {
      let names = [];
      try { names = readdirSync(path.join(dir, sub)); } catch { continue; }
      for (const n of names) {
        const body = readFileSync(path.join(dir, sub, n), 'latin1');
        if (body.includes(text)) out.push({ sub, name: n, flags: n.includes(':2,') ? n.split(':2,')[1] : '' });
      }
    }
    return out;
  };
  const rows = (label = 'mail_page_window') => probe(label, `[...document.querySelectorAll('#mw-list .mw-row')].map((r) => [Number(r.dataset.seq), r.querySelector('.mw-subject').textContent, r.classList.contains('unread')])`);
  const openBySubject = async (subject) => {
    await probe('mail_page_window', `selectFolder('INBOX')`);
    return probe('mail_page_window', `(() => { const r = [...document.querySelectorAll('#mw-list .mw-row')]
    .find((x) => x.querySelector('.mw-subject').textContent === ${JSON.stringify(subject)}); r.querySelector('.mw-from').click(); return true; })()`);
  };
  const windows = () => invoke('plugin:window|get_all_windows', {});
  // Counts the closes a window asks of the host from now on (`window.__closesAsked`), so a
  // test sees at once that a key or a button asked none.
  const countCloses = (label) => probe(label, `(() => { const api = window.HostAPI, current = api.currentWindow;
    window.__closesAsked = 0;
    api.currentWindow = () => { const w = current(); if (w && typeof w.close === 'function' && !w.__counted) {
      const close = w.close.bind(w); w.close = () => { window.__closesAsked += 1; return close(); }; w.__counted = true; } return w; };
    return true; })()`);
  // A picture of the window titled `title`, kept under build/tests/artifacts/ to look at,
  // taken once the window has drawn two frames since.
  const WINDOW_OF = { 'BRIMTALK — Mail': 'mail_page_window', '메일 쓰기 — BRIMTALK Mail': 'mail_compose_window' };
  const shot = async (name, title) => {
    await probe(WINDOW_OF[title], `new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))`);
    const id = xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean)[0];
    if (!id) return;
    mkdirSync(path.join(buildDir, 'tests', 'artifacts'), { recursive: true });
    try { execFileSync('import', ['-window', id, path.join(buildDir, 'tests', 'artifacts', `mail-${name}.png`)]); } catch { /* a picture is no test */ }
  };

  before(async () => {
    home = mkdtempSync(path.join(os.tmpdir(), 'bt-mail-e2e-'));
    smtpOut = path.join(home, 'smtp');
    mkdirSync(path.join(home, 'kr', 'data'), { recursive: true });
    mkdirSync(smtpOut);
    mail = startChild(path.join(buildDir, 'tests', 'fixtures', 'mail', 'mail_servers'), ['alice:inbox=100:folders=Trash,Sent']);
    servers = JSON.parse(await mail.nextLine());
    if (servers.error) throw new Error(servers.error);
    // The messages of the tests, newer than the hundred generated ones.
    await put(message('회의 안내', '회의는 3시입니다.\r\n자료를 준비해주세요.\r\n', { from: '이영희 <lee@example.test>', headers: 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n' }));
    await put(message('wrong label', EUC_KR, { headers: 'Content-Type: text/plain; charset=utf-8\r\n' }));
    pictures = http.createServer((req, res) => { pictureHits++; res.end('x'); });
    await new Promise((r) => pictures.listen(0, '127.0.0.1', r));
    const pic = `http://127.0.0.1:${pictures.address().port}`;
    await put(message('HTML only', `<html><head><script>window.__ran = 1</script></head><body><p>HTML 본문입니다.</p>` +
      `<img src="${pic}/remote.png"><img src="${pic}/broken.png" onerror="window.__ran = 2">` +
      `<form action="${pic}/form"><input name="q" value="x"><button>보내기</button></form>` +
      `<script>window.__ran = 3</script></body></html>`, { headers: 'Content-Type: text/html; charset=utf-8\r\n' }));
    smtp = startChild('/usr/bin/python3', [path.join(FIXTURES, 'smtp', 'smtp_server.py'), '--mode', 'starttls', '--cert', servers.cert,
      '--key', servers.key, '--user', 'alice', '--password', 'secret', '--out', smtpOut]);
    const smtpPort = Number((await smtp.nextLine()).split(' ')[1]);
    s3 = startChild('/usr/bin/python3', [path.join(FIXTURES, 's3', 's3_double.py'), '--access-key', 'AKMAILTEST', '--secret-key', 'SKMAILTEST']);
    const s3Port = Number((await s3.nextLine()).split(' ')[1]);
    servers.smtp = smtpPort;
    keyring = await startKeyring(path.join(home, 'kr'));
    s = await startSession({ env: {
      SSL_CERT_FILE: servers.ca,
      BRIMTALK_OBJECT_STORE_ENDPOINT: `http://127.0.0.1:${s3Port}`,
      BRIMTALK_OBJECT_STORE_ACCESS_KEY: 'AKMAILTEST',
      BRIMTALK_OBJECT_STORE_SECRET_KEY: 'SKMAILTEST',
      BRIMTALK_OBJECT_STORE_BUCKET: 'brimtalk-mail',
    } });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html') &&
      (await s.run('return document.readyState')) === 'complete', { what: 'the start page' });
    await invoke('open_mail_page_window');
    await until('mail_page_window', `document.getElementById('mail-settings-status').textContent`, 'the settings prompt');
  });
  after(async () => {
    await stopSession(s);
    for (const c of [mail, smtp, s3, keyring]) if (c && c.exitCode === null) c.kill('SIGTERM');
    if (pictures) pictures.close();
    rmSync(home, { recursive: true, force: true });
  });

  test('settings are entered, tested and saved from the page; the first page of the INBOX shows', async () => {
    const w = 'mail_page_window';
    assert.equal(await probe(w, `document.getElementById('mail-settings-status').textContent`), '메일을 사용하려면 IMAP/SMTP 설정을 먼저 저장해주세요.');
    // At the window's own 1180×760 the buttons and the status line are inside the window.
    const inside = await probe(w, `[innerWidth, innerHeight, ...['.mw-form-actions button', '#mail-settings-status'].flatMap((sel) =>
      [...document.querySelectorAll(sel)].map((e) => { const r = e.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight && r.height > 0; }))]`);
    assert.deepEqual(inside, [1180, 760, true, true, true, true]);
    await probe(w, `(() => { const set = (id, v) => { document.getElementById(id).value = v; };
      set('mail-email', 'alice@example.test'); document.getElementById('mail-email').dispatchEvent(new Event('input'));
      set('mail-display-name', '앨리스'); set('mail-password', 'secret');
      set('mail-imap-host', 'localhost'); set('mail-imap-port', ${servers.imaps});
      set('mail-smtp-host', 'localhost'); set('mail-smtp-port', ${servers.smtp}); return true; })()`);
    assert.equal(await probe(w, `document.getElementById('mail-username').value`), 'alice@example.test');
    await probe(w, `document.getElementById('mail-username').value = 'alice'`);
    await probe(w, `(testMailConnection(), true)`);
    await until(w, `!/중입니다/.test(document.getElementById('mail-settings-status').textContent)`, 'the connection test', 60000);
    assert.equal(await probe(w, `document.getElementById('mail-settings-status').textContent`),
      'IMAP/SMTP 연결에 성공했습니다. 실시간 알림 지원(IMAP IDLE)');
    await probe(w, `(document.querySelector('form.mw-settings').requestSubmit(), true)`);
    await until(w, `document.querySelectorAll('#mw-list .mw-row').length === 30`, 'the first page');
    assert.equal(await probe(w, `document.getElementById('mail-settings-status').textContent`), '저장되었습니다.');
    assert.deepEqual(await probe(w, `[...document.querySelectorAll('.mw-folder[data-folder]')].map((f) => f.dataset.folder + ':' + f.querySelector('.mw-folder-icon').textContent)`),
      ['INBOX:📥', 'Sent:📤', 'Trash:🗑']);
    const first = await rows();
    assert.deepEqual(first.slice(0, 3).map((r) => r[1]), ['HTML only', 'wrong label', '회의 안내']);
    assert.equal(first[0][0], 103);
    await shot('list', 'BRIMTALK — Mail');
    // The password stayed out of web storage.
    assert.doesNotMatch(await probe(w, `JSON.stringify(Object.keys(localStorage).map((k) => localStorage.getItem(k)))`), /secret/);
  });

  test('folders and pages: 103 messages on four pages, the Sent folder empty', async () => {
    const w = 'mail_page_window';
    await probe(w, `selectFolder('Sent')`);
    assert.equal(await probe(w, `document.getElementById('mw-empty-text').textContent`), '표시할 메일이 없습니다.');
    assert.equal(await probe(w, `document.getElementById('mw-title').textContent`), '보낸메일함');
    await probe(w, `selectFolder('INBOX')`);
    const seen = new Set();
    for (const p of [1, 2, 3, 4]) {
      if (p > 1) await probe(w, `(() => { [...document.querySelectorAll('.mw-page-btn')].find((b) => b.textContent === '${p}').click(); return true; })()`);
      await until(w, `document.querySelector('.mw-page-btn.active') && document.querySelector('.mw-page-btn.active').textContent === '${p}' && document.getElementById('mw-loading').hidden`, `page ${p}`);
      const r = await rows();
      assert.equal(r.length, p < 4 ? 30 : 13);
      assert.equal(r[0][0], 103 - (p - 1) * 30);
      r.forEach(([seq]) => seen.add(seq));
    }
    assert.equal(seen.size, 103);
    assert.equal(await probe(w, `document.querySelector('.mw-page-summary').textContent`), '4 / 4');
    assert.equal((await rows()).at(-1)[1], 'Message number 1');
    await probe(w, `goMailPage(1)`);
  });

  test('ticking a low row keeps it where it is, with "삭제" in view', async () => {
    const w = 'mail_page_window';
    await until(w, `document.querySelectorAll('#mw-list .mw-row').length === 30 && document.getElementById('mw-loading').hidden`, 'page 1');
    const place = `(() => { const r = document.querySelector('#mw-list .mw-row:nth-child(26)').getBoundingClientRect();
      const del = document.getElementById('mw-select-delete-btn').getBoundingClientRect();
      return { row: Math.round(r.top), del: del.height > 0 && del.top >= 0 && del.bottom <= innerHeight }; })()`;
    await probe(w, `(document.querySelector('#mw-list .mw-row:nth-child(26)').scrollIntoView({ block: 'end' }), true)`);
    const before = await probe(w, place);
    await probe(w, `(document.querySelector('#mw-list .mw-row:nth-child(26) .mw-row-check input').click(), true)`);
    assert.equal(await probe(w, `document.getElementById('mw-select-count').textContent`), '1');
    const after = await probe(w, place);
    assert.deepEqual(after, { row: before.row, del: true });
    await shot('ticked', 'BRIMTALK — Mail');
    await probe(w, `(clearMailSelection(), true)`);
  });

  test('a mislabelled charset is repaired; the seen flag goes to the server and back', async () => {
    const w = 'mail_page_window';
    assert.equal(maildirFiles('', 'wrong label')[0].flags.includes('S'), false);
    await openBySubject('wrong label');
    await until(w, `document.getElementById('mw-detail-body').textContent === '한글 메일입니다'`, 'the repaired body');
    await shot('message', 'BRIMTALK — Mail');
    await probe(w, `(showSettings(), true)`);
    await shot('settings', 'BRIMTALK — Mail');
    const mailWindow = xdotool('search', '--onlyvisible', '--name', '^BRIMTALK — Mail$').split('\n').filter(Boolean)[0];
    if (mailWindow) xdotool('windowsize', mailWindow, '820', '640');
    await probe(w, `(showInbox(), true)`);
    await shot('narrow', 'BRIMTALK — Mail');
    assert.equal(await probe(w, `innerWidth <= 860 ? getComputedStyle(document.querySelector('.mw-side')).width : 'wide'`), '84px');
    if (mailWindow) xdotool('windowsize', mailWindow, '1180', '760');
    await probe(w, `([...document.querySelectorAll('#mw-list .mw-row')].find((x) => x.querySelector('.mw-subject').textContent === 'wrong label').querySelector('.mw-from').click(), true)`);
    await until(w, `document.getElementById('mw-detail-body').textContent === '한글 메일입니다'`, 'the message again');
    await waitFor(() => maildirFiles('', 'wrong label')[0].flags.includes('S'), { what: 'seen on the server' });
    assert.equal(await probe(w, `document.getElementById('mw-toggle-seen').textContent`), '안읽음으로 표시');
    await probe(w, `toggleCurrentSeen()`);
    assert.equal(await probe(w, `document.getElementById('mw-toggle-seen').textContent`), '읽음으로 표시');
    await waitFor(() => !maildirFiles('', 'wrong label')[0].flags.includes('S'), { what: 'unseen on the server' });
    await probe(w, `toggleCurrentSeen()`);
    await waitFor(() => maildirFiles('', 'wrong label')[0].flags.includes('S'), { what: 'seen again' });
  });

  test('an HTML-only mail shows its text; its script, handler, form and pictures neither run nor load', async () => {
    const w = 'mail_page_window';
    await probe(w, `showInbox()`);
    await openBySubject('HTML only');
    await until(w, `document.getElementById('mw-detail-body').textContent.includes('HTML 본문입니다.')`, 'the HTML text');
    // No event tells of a picture load or a script that never starts: WebKit has a second.
    await sleep(1000);
    const state = await probe(w, `({ body: document.getElementById('mw-detail-body').textContent, images: document.images.length,
      detailNodes: document.getElementById('mw-detail-body').children.length, ran: window.__ran === undefined ? null : window.__ran })`);
    assert.match(state.body, /^HTML 본문입니다\.\s+보내기\s*$/);
    assert.deepEqual({ ...state, body: '' }, { body: '', images: 0, detailNodes: 0, ran: null });
    assert.equal(pictureHits, 0);
  });

  test('a reply goes through the compose window with the quote and "Re:"', async () => {
    const w = 'mail_page_window';
    await probe(w, `showInbox()`);
    await openBySubject('회의 안내');
    await until(w, `document.getElementById('mw-detail-from').textContent.includes('lee@example.test')`, 'the message');
    await probe(w, `(document.getElementById('mw-reply-btn').click(), true)`);
    const c = 'mail_compose_window';
    await until(c, `document.getElementById('cmp-to').value === 'lee@example.test'`, 'the draft in the compose window');
    assert.equal(await probe(c, `document.getElementById('cmp-subject').value`), 'Re: 회의 안내');
    assert.match(await probe(c, `document.getElementById('cmp-account').textContent`), /보내는 사람 alice@example\.test/);
    const html = await probe(c, `jQuery('#cmp-body').summernote('code')`);
    assert.match(html, /<blockquote[^>]*>회의는 3시입니다\.<br>자료를 준비해주세요\./);
    await shot('compose-reply', '메일 쓰기 — BRIMTALK Mail');
    await probe(c, `(() => { jQuery('#cmp-body').summernote('code', '<p>참석하겠습니다.</p>' + jQuery('#cmp-body').summernote('code')); document.getElementById('cmp-form').requestSubmit(); return true; })()`);
    await waitFor(async () => {
      try { if (readdirSync(smtpOut).filter((n) => n.endsWith('.eml')).length === 1) return true; } catch { /* not yet */ }
      const status = await probe(c, `document.getElementById('cmp-status').textContent`).catch(() => '');
      if (status && !/중입니다/.test(status) && !/발송했습니다/.test(status)) throw new Error('compose: ' + status);
      return false;
    }, { what: 'the reply at the SMTP server', timeout: 30000, interval: 500 });
    const m = parseMail(readFileSync(path.join(smtpOut, readdirSync(smtpOut).find((n) => n.endsWith('.eml')))));
    assert.equal(m.headers.subject, 'Re: 회의 안내');
    assert.match(m.headers.to, /lee@example\.test/);
    const plainPart = m.leaves.find((l) => /text\/plain/i.test(l.type)).text;
    assert.match(plainPart, /참석하겠습니다\./);
    assert.match(plainPart, /회의는 3시입니다\./);
    assert.match(m.leaves.find((l) => /text\/html/i.test(l.type)).text, /<blockquote/);
    await waitFor(async () => !(await windows()).includes(c), { what: 'the compose window closing itself' });
  });

  test('the compose window keeps its mail: Escape in a dialog, a reply for the open window, no stale draft', async () => {
    const w = 'mail_page_window';
    const c = 'mail_compose_window';
    const escape = (target) => `(() => { const t = ${target}; t.focus(); t.dispatchEvent(new KeyboardEvent('keydown',
      { key: 'Escape', keyCode: 27, which: 27, bubbles: true, cancelable: true })); return true; })()`;
    await probe(w, `(showCompose(), true)`);
    await until(c, `document.getElementById('cmp-send') && !document.getElementById('cmp-send').disabled`, 'the compose window');
    await countCloses(c);
    // Escape in the link dialog closes the dialog, not the window.
    await probe(c, `(jQuery('#cmp-body').summernote('linkDialog.show'), true)`);
    await until(c, `!!document.querySelector('.note-modal.open')`, 'the link dialog');
    await probe(c, escape(`document.querySelector('.note-modal.open input') || document.querySelector('.note-modal.open')`));
    assert.equal(await probe(c, `window.__closesAsked`), 0, 'Escape in the dialog asks no close');
    assert.ok((await windows()).includes(c));
    assert.equal(await probe(c, `!!document.querySelector('.note-modal.open')`), false);
    // Something written: Escape asks, and "계속 작성" keeps it.
    await probe(c, `(document.getElementById('cmp-subject').value = '쓰던 메일', true)`);
    await probe(c, escape(`document.getElementById('cmp-subject')`));
    await until(c, `document.getElementById('cmp-confirm').classList.contains('is-open')`, 'the close question');
    assert.equal(await probe(c, `document.getElementById('cmp-confirm-text').textContent`), '작성 중인 메일을 닫을까요?');
    await shot('compose-close', '메일 쓰기 — BRIMTALK Mail');
    await probe(c, `(document.getElementById('cmp-confirm-keep').click(), true)`);
    assert.equal(await probe(c, `window.__closesAsked`), 0, '"계속 작성" asks no close');
    assert.ok((await windows()).includes(c));

    // A reply while the window is open and written in: it asks, and "바꾸기" takes the reply.
    await openBySubject('회의 안내');
    await until(w, `document.getElementById('mw-detail-from').textContent.includes('lee@example.test')`, 'the message');
    await probe(w, `(document.getElementById('mw-reply-btn').click(), true)`);
    await until(c, `document.getElementById('cmp-confirm').classList.contains('is-open')`, 'the replace question');
    assert.equal(await probe(c, `document.getElementById('cmp-subject').value`), '쓰던 메일');
    await probe(c, `(document.getElementById('cmp-confirm-go').click(), true)`);
    await until(c, `document.getElementById('cmp-to').value === 'lee@example.test'`, 'the reply in the open window');
    assert.equal(await probe(c, `document.getElementById('cmp-subject').value`), 'Re: 회의 안내');
    // Untouched since: the next reply is taken at once.
    await probe(w, `showInbox()`);
    await openBySubject('HTML only');
    await until(w, `document.getElementById('mw-detail-body').textContent.includes('HTML 본문입니다.')`, 'the HTML message');
    await probe(w, `(document.getElementById('mw-reply-btn').click(), true)`);
    await until(c, `document.getElementById('cmp-to').value === 'sender@example.test'`, 'the second reply');
    assert.equal(await probe(c, `document.getElementById('cmp-confirm').classList.contains('is-open')`), false);
    assert.equal(await probe(w, `localStorage.getItem('mail_compose_draft')`), null);

    // Closed, then a plain "메일 쓰기": an empty form, never the reply.
    await probe(c, `(cmpCloseWindow(), true)`);
    await until(c, `document.getElementById('cmp-confirm').classList.contains('is-open')`, 'the close question');
    await probe(c, `(setTimeout(() => document.getElementById('cmp-confirm-go').click(), 50), true)`);
    await waitFor(async () => !(await windows()).includes(c), { what: 'the compose window closed' });
    await probe(w, `(document.querySelector('.mw-compose').click(), true)`);
    await until(c, `document.getElementById('cmp-send') && !document.getElementById('cmp-send').disabled`, 'a new compose window');
    await until(c, `localStorage.getItem('mail_compose_draft') === null`, 'its own draft taken');
    assert.deepEqual(await probe(c, `['cmp-to', 'cmp-subject'].map((id) => document.getElementById(id).value)`), ['', '']);
    await probe(w, `showInbox()`);
  });

  test('a small file goes inline, a 12 MiB file to the object store and as a link in the mail', async () => {
    await probe('mail_page_window', `(showCompose(), true)`);
    const c = 'mail_compose_window';
    await until(c, `document.getElementById('cmp-send') && !document.getElementById('cmp-send').disabled`, 'the compose window');
    await probe(c, `(() => {
      const big = new Uint8Array(12 * 1024 * 1024); for (let i = 0; i < big.length; i++) big[i] = (i * 7) & 255;
      const dt = new DataTransfer();
      dt.items.add(new File(['작은 첨부 파일'], 'note.txt', { type: 'text/plain' }));
      dt.items.add(new File([big], 'big.bin'));
      const input = document.getElementById('cmp-file-input'); input.files = dt.files; input.dispatchEvent(new Event('change'));
      document.getElementById('cmp-to').value = 'bob@example.test';
      document.getElementById('cmp-subject').value = '첨부 파일';
      jQuery('#cmp-body').summernote('code', '<p>파일 두 개를 보냅니다.</p>');
      return [...document.querySelectorAll('.cmp-file-pill')].map((p) => p.textContent); })()`);
    assert.deepEqual(await probe(c, `[...document.querySelectorAll('.cmp-file')].map((r) => r.querySelector('.cmp-file-name').textContent + ' ' + r.querySelector('.cmp-file-pill').textContent)`),
      ['note.txt 일반 첨부', 'big.bin 대용량 링크']);
    // With files listed the page still keeps to its window: the send button needs no scrolling.
    assert.deepEqual(await probe(c, `[document.documentElement.scrollHeight <= innerHeight, innerHeight]`), [true, 820]);
    await probe(c, `(document.getElementById('cmp-form').requestSubmit(), true)`);
    await waitFor(() => readdirSync(smtpOut).filter((n) => n.endsWith('.eml')).length === 2, { what: 'the mail with files', timeout: 120000 });
    const name = readdirSync(smtpOut).filter((n) => n.endsWith('.eml')).sort()[1];
    const m = parseMail(readFileSync(path.join(smtpOut, name)));
    assert.equal(m.headers.subject, '첨부 파일');
    const note = m.leaves.find((l) => l.text === '작은 첨부 파일');
    assert.ok(note, JSON.stringify(m.leaves.map((l) => l.headers)));
    assert.match(JSON.stringify(note.headers), /note\.txt/);
    assert.equal(m.leaves.some((l) => /big\.bin/.test(JSON.stringify(l.headers))), false);
    // The link notice names the file and its download link.
    const plainPart = m.leaves.map((l) => l.text).find((t) => /big\.bin/.test(t) && /http:\/\/127\.0\.0\.1/.test(t));
    assert.ok(plainPart, JSON.stringify(m.leaves.map((l) => [l.type, l.text.slice(0, 300)])));
    const link = /(http:\/\/127\.0\.0\.1:\d+\/[^\s"<>]+)/.exec(plainPart)[1];
    const res = await fetch(link.replace(/&amp;/g, '&'));
    assert.equal(res.status, 200, link + '\n' + plainPart);
    const got = Buffer.from(await res.arrayBuffer());
    const want = Buffer.alloc(12 * 1024 * 1024);
    for (let i = 0; i < want.length; i++) want[i] = (i * 7) & 255;
    assert.equal(createHash('sha256').update(got).digest('hex'), createHash('sha256').update(want).digest('hex'));
  });

  test('deletion moves the selected message to the trash', async () => {
    const w = 'mail_page_window';
    await probe(w, `showInbox()`);
    await probe(w, `loadCurrentFolder()`);
    await probe(w, `(() => { window.confirm = () => true; const r = [...document.querySelectorAll('#mw-list .mw-row')]
      .find((x) => x.querySelector('.mw-subject').textContent === 'wrong label'); r.querySelector('.mw-row-check input').click(); return true; })()`);
    assert.equal(await probe(w, `document.getElementById('mw-select-count').textContent`), '1');
    await probe(w, `deleteSelectedMails()`);
    await waitFor(() => maildirFiles('Trash', 'wrong label').length === 1, { what: 'the message in the trash' });
    assert.equal(maildirFiles('', 'wrong label').filter((f) => !f.flags.includes('T')).length, 0);
    const r = await rows();
    assert.equal(r.length, 30);
    assert.equal(r.some(([, subject]) => subject === 'wrong label'), false);
    assert.equal(r[0][0], 102);
    await probe(w, `selectFolder('Trash')`);
    assert.deepEqual((await rows()).map((x) => x[1]), ['wrong label']);
    await probe(w, `selectFolder('INBOX')`);
  });

  test('a message delivered by LMTP raises a toast whose click opens the mail page showing it', async () => {
    // The page's window goes; the owner's watcher on the host stays.
    await probe('mail_page_window', `(setTimeout(() => __HOST__.window.getCurrentWindow().close(), 50), true)`);
    await waitFor(async () => !(await windows()).includes('mail_page_window'), { what: 'the mail window closed' });
    const delivered = await ask({ op: 'deliver', user: 'alice', b64: message('실시간 새 메일', '방금 도착했습니다.\r\n').toString('base64') });
    assert.equal(delivered.ok, true);
    const toasts = await waitFor(async () => {
      const list = await invoke('get_chat_toast_data', { label: 'toast_host' });
      return Array.isArray(list) && list.some((t) => t.target === 'mail_page') ? list : null;
    }, { what: 'the new-mail toast', timeout: 60000, interval: 500 });
    const toast = toasts.find((t) => t.target === 'mail_page');
    assert.equal(toast.channel, '메일');
    assert.equal(toast.body, '새 메일이 도착했습니다.');
    // The toast host: the app's undecorated 380 px wide window in the screen corner.
    const pids = programsWithHome(s.home);
    const host = await waitFor(() => {
      for (const pid of pids) {
        for (const id of xdotool('search', '--onlyvisible', '--pid', String(pid), '--name', '.*').split('\n').filter(Boolean)) {
          if (xdotool('getwindowname', id) !== 'BRIMTALK 알림') continue;
          const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
          if (Number(g.WIDTH) === 380 && Number(g.X) < 1280 && Number(g.HEIGHT) > 100) return { x: Number(g.X), y: Number(g.Y), h: Number(g.HEIGHT) };
        }
      }
      return null;
    }, { what: 'the toast host on screen', timeout: 20000 });
    // The card where it comes to rest, clicked like a person: the pointer moves onto it first.
    const card = await until('toast_host', `(async () => { const c = document.querySelector('.toast[data-label="${toast.label}"]');
      if (!c) return null; await Promise.all(c.getAnimations().map((a) => a.finished)); const r = c.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2]; })()`, 'the toast card');
    const [px, py] = [host.x + Math.round(card[0]), host.y + Math.round(card[1])];
    xdotool('mousemove', String(px - 20), String(py - 10));
    await until('toast_host', `document.querySelector('.toast[data-label="${toast.label}"]').matches(':hover')`, 'the pointer on the card');
    // The X server hands the next motion and the click over in order, after that one.
    xdotool('mousemove', String(px), String(py));
    xdotool('click', '1');
    await waitFor(async () => (await windows()).includes('mail_page_window'), { what: 'the mail page window from the toast', timeout: 20000 });
    await until('mail_page_window', `[...document.querySelectorAll('#mw-list .mw-row .mw-subject')].some((e) => e.textContent === '실시간 새 메일')`,
      'the new message in the list', 30000);
    const top = (await rows())[0];
    assert.deepEqual(top.slice(1), ['실시간 새 메일', true]);
  });
});
