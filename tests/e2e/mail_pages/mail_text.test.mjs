// Mail text as old and Korean mail programs and other servers write it, through the mail page
// of the real app against Dovecot as a server that names the header fields of a FETCH section
// back quoted (mail_servers --quoting): the list shows every subject, sender and date; an HTML
// mail that leaves a tag open on every one of its 400 lines shows its last line; a Subject of
// raw EUC-KR bytes reads as Hangul in the list and the detail; a message with an mbox envelope
// line among its fields shows its subject in both; and an HTML mail whose markup makes the HTML
// parser abort is listed and opens while the program goes on; a folder whose STATUS answer
// cannot be read shows no count while the others keep theirs; a mail of 64 costly file names
// opens within its budget while a list asked meanwhile answers; a windows-1251 mail that names
// no charset anywhere (raw Subject, raw sender name, unlabelled body) reads as Cyrillic in both.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startKeyring } from '../../fixtures/mail/keyring.mjs';
import { buildDir, startSession, stopSession } from '../../fixtures/webdriver/driver.mjs';
import { askServers, message, openMailAccount, startChild, windowProbes } from './mail_rig.mjs';

const W = 'mail_page_window';
const KOREAN_SUBJECT = Buffer.from('c7d1b1db20c1a6b8f1', 'hex');  // 한글 제목 in EUC-KR, no encoded word
const KOREAN_BODY = Buffer.from('bbe7b3bb20b0f8c1f6c0d4b4cfb4d9', 'hex');  // 사내 공지입니다
const MBOX_MAIL = Buffer.from('X-List: dev@example.test\r\nFrom dev-bounces@example.test Wed Oct  9 10:55:17 2002\r\n' +
  'From: 목록 <list@example.test>\r\nTo: alice@example.test\r\nSubject: 목록의 메일\r\n' +
  'Date: Wed, 09 Oct 2002 10:55:17 +0900\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n목록 본문\r\n');

// A date as the list shows it (the page's rule: the time today, the day this year, else the
// whole date), in this process's time zone, which the app shares.
function shownDate(text) {
  const d = new Date(text), now = new Date(), pad = (n) => String(n).padStart(2, '0');
  if (d.toDateString() === now.toDateString()) return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  if (d.getFullYear() === now.getFullYear()) return `${d.getMonth() + 1}월 ${d.getDate()}일`;
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
// 64 attachments, each named by 8,000 unfinished encoded words (GMime looks for each one's end
// to the end of its field): minutes to open before a message's header fields had a budget.
const COSTLY_MAIL = (() => {
  const words = '=?x?B?a '.repeat(8000);
  let raw = 'From: 보낸이 <sender@example.test>\r\nTo: alice@example.test\r\nSubject: 첨부 64개\r\n' +
    'Date: Mon, 14 Dec 2026 09:00:00 +0900\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b1"\r\n\r\n' +
    '--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n첨부를 보냅니다\r\n';
  for (let i = 0; i < 64; i++) {
    raw += `--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="${words}"\r\n\r\nx\r\n`;
  }
  return Buffer.from(raw + '--b1--\r\n');
})();
// Отчёт за март, Иван Петров and a greeting with a line, all in windows-1251 with no label.
const CYRILLIC_MAIL = Buffer.concat([
  Buffer.from('From: '), Buffer.from('c8e2e0ed20cfe5f2f0eee2', 'hex'), Buffer.from(' <ivan@example.test>\r\nTo: alice@example.test\r\nSubject: '),
  Buffer.from('cef2f7b8f220e7e020ece0f0f2', 'hex'),
  Buffer.from('\r\nDate: Mon, 14 Dec 2026 09:00:00 +0900\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n' +
    'Content-Transfer-Encoding: 8bit\r\n\r\n'),
  Buffer.from('c7e4f0e0e2f1f2e2f3e9f2e52c20c8e2e0ed20cfe5f2f0eee2210d0a0d0acef2eff0e0e2ebfffe20e2e0ec20eef2f7b8f220e7e020eff0eef8ebfbe920ece5f1fff62e0d0a', 'hex'),
]);
const ABORTS_THE_PARSER = '<table><caption><math><select><mi><table><table>';

describe('mail text through the mail page', () => {
  let s, mail, keyring, home, servers;
  const { invoke, probe, until } = windowProbes(() => s);
  const deliver = async (msg) => {
    const answer = await askServers(mail, { op: 'deliver', user: 'alice', b64: msg.toString('base64') });
    assert.equal(answer.ok, true, JSON.stringify(answer));
  };
  const put = async (folder, msg) => {
    assert.equal((await askServers(mail, { op: 'put', user: 'alice', folder, b64: msg.toString('base64') })).ok, true);
  };
  const subjects = () => probe(W, `[...document.querySelectorAll('#mw-list .mw-row .mw-subject')].map((e) => e.textContent)`);
  const rows = () => probe(W, `[...document.querySelectorAll('#mw-list .mw-row')].map((r) => ({
    subject: r.querySelector('.mw-subject').textContent, from: r.querySelector('.mw-from').textContent,
    date: r.querySelector('.mw-date').textContent }))`);
  const open = (subject) => probe(W, `(() => { const row = [...document.querySelectorAll('#mw-list .mw-row')]
    .find((r) => r.querySelector('.mw-subject').textContent === ${JSON.stringify(subject)});
    row.querySelector('.mw-from').click(); return true; })()`);

  before(async () => {
    home = mkdtempSync(path.join(os.tmpdir(), 'bt-mail-text-e2e-'));
    mkdirSync(path.join(home, 'kr', 'data'), { recursive: true });
    mail = startChild(path.join(buildDir, 'tests', 'fixtures', 'mail', 'mail_servers'),
      ['--quoting', 'alice:inbox=2:folders=Team A,Old Unreadable,Zeta']);
    servers = JSON.parse(await mail.nextLine());
    if (servers.error) throw new Error(servers.error);
    await put('Team A', COSTLY_MAIL);
    await put('Old Unreadable', message('읽을 수 없는 상태', '본문\r\n'));
    await put('Zeta', message('제타', '본문\r\n'));
    let lines = '';
    for (let i = 1; i <= 400; i++) lines += `<font face="굴림" color="#000080">line ${i}<br>\r\n`;
    await deliver(message('오래된 메일 프로그램', `<html><body>${lines}끝</body></html>\r\n`,
      { headers: 'Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n' }));
    await deliver(message(KOREAN_SUBJECT, KOREAN_BODY, { from: 'hong@example.test',
      headers: 'Content-Type: text/plain; charset=euc-kr\r\nContent-Transfer-Encoding: 8bit\r\n' }));
    await deliver(MBOX_MAIL);
    await deliver(CYRILLIC_MAIL);
    await deliver(message('파서를 멈추는 메일', `<p>hello</p>${ABORTS_THE_PARSER}`,
      { headers: 'Content-Type: text/html; charset=utf-8\r\n' }));
    keyring = await startKeyring(path.join(home, 'kr'));
    s = await startSession({ env: { SSL_CERT_FILE: servers.ca } });
    await openMailAccount(s, { invoke, probe, until }, servers.imaps_quoting);
    await until(W, `document.querySelectorAll('#mw-list .mw-row').length === 7`, 'the INBOX list');
  });
  after(async () => {
    await stopSession(s);
    for (const c of [mail, keyring]) if (c && c.exitCode === null) c.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  });

  test('on a server that quotes the header names it answers, the list shows each subject, sender and date', async () => {
    assert.ok((await askServers(mail, { op: 'quoted' })).sections >= 5, 'the list read quoted sections');
    const seen = (await rows()).sort((a, b) => a.subject.localeCompare(b.subject));
    const tuesday = shownDate('2024-03-05T14:22:10+09:00'), monday = shownDate('2026-12-14T09:00:00+09:00');
    assert.deepEqual(seen, [
      { subject: 'Message number 1', from: 'Sender <sender@example.test>', date: tuesday },
      { subject: 'Message number 2', from: 'Sender <sender@example.test>', date: tuesday },
      { subject: '목록의 메일', from: '목록 <list@example.test>', date: shownDate('2002-10-09T10:55:17+09:00') },
      { subject: '오래된 메일 프로그램', from: '보낸이 <sender@example.test>', date: monday },
      { subject: '파서를 멈추는 메일', from: '보낸이 <sender@example.test>', date: monday },
      { subject: '한글 제목', from: 'hong@example.test', date: monday },
      { subject: 'Отчёт за март', from: 'Иван Петров <ivan@example.test>', date: monday },
    ].sort((a, b) => a.subject.localeCompare(b.subject)));
  });

  test('a message with an mbox line among its fields shows its subject in the list and the detail', async () => {
    assert.ok((await subjects()).includes('목록의 메일'));
    await open('목록의 메일');
    await until(W, `document.getElementById('mw-detail-body').textContent.trim() === '목록 본문'`, 'the message');
    assert.equal(await probe(W, `document.getElementById('mw-detail-subject').textContent`), '목록의 메일');
    await probe(W, `showInbox()`);
  });

  test('a raw EUC-KR Subject reads as Hangul in the list and in the detail', async () => {
    assert.deepEqual((await subjects()).sort(),
      ['Message number 1', 'Message number 2', 'Отчёт за март', '목록의 메일', '오래된 메일 프로그램', '파서를 멈추는 메일',
        '한글 제목'].sort());
    await open('한글 제목');
    await until(W, `document.getElementById('mw-detail-body').textContent.trim() === '사내 공지입니다'`, 'the message');
    assert.equal(await probe(W, `document.getElementById('mw-detail-subject').textContent`), '한글 제목');
  });

  test('a windows-1251 mail that names no charset reads as Cyrillic in the list and in the detail', async () => {
    await probe(W, `showInbox()`);
    const row = await probe(W, `(() => { const r = [...document.querySelectorAll('#mw-list .mw-row')]
      .find((e) => e.querySelector('.mw-subject').textContent === 'Отчёт за март');
      return r ? { from: r.querySelector('.mw-from').textContent, text: r.textContent } : null; })()`);
    assert.ok(row, 'the row by its Cyrillic subject');
    assert.equal(row.from, 'Иван Петров <ivan@example.test>');
    assert.ok(row.text.includes('Здравствуйте, Иван Петров!'), row.text);
    await open('Отчёт за март');
    await until(W, `document.getElementById('mw-detail-body').textContent.includes('Здравствуйте')`, 'the message');
    assert.equal((await probe(W, `document.getElementById('mw-detail-body').textContent`)).replace(/\r/g, '').trim(),
      'Здравствуйте, Иван Петров!\n\nОтправляю вам отчёт за прошлый месяц.');
    assert.equal(await probe(W, `document.getElementById('mw-detail-subject').textContent`), 'Отчёт за март');
    assert.ok((await probe(W, `document.getElementById('mw-detail-from').textContent`)).includes('Иван Петров'));
  });

  test('an HTML mail with a tag left open on each of its 400 lines shows every line', async () => {
    await probe(W, `showInbox()`);
    await open('오래된 메일 프로그램');
    await until(W, `document.getElementById('mw-detail-body').textContent.includes('line 1')`, 'the message');
    const body = await probe(W, `document.getElementById('mw-detail-body').textContent`);
    for (const line of ['line 1', 'line 200', 'line 201', 'line 399', 'line 400', '끝']) assert.ok(body.includes(line), line);
  });

  test('a folder whose STATUS answer cannot be read shows no count; the others keep theirs', async () => {
    const listed = await invoke('mail_list_folders', { ownerUserId: 'alice', includeStatus: true });
    const byName = Object.fromEntries(listed.map((f) => [f.name, [f.unread, f.total]]));
    assert.deepEqual([byName['Team A'], byName['Old Unreadable'], byName.Zeta], [[1, 1], [null, null], [1, 1]]);
    const counts = await probe(W, `Object.fromEntries([...document.querySelectorAll('.mw-folder[data-folder]')].map((f) =>
      [f.getAttribute('data-folder'), f.querySelector('.mw-folder-count').hidden ? '' : f.querySelector('.mw-folder-count').textContent]))`);
    assert.equal(counts['Team A'], '1');
    assert.equal(counts['Old Unreadable'], '');
    assert.equal(counts.Zeta, '1');
  });

  test('a mail of 64 costly file names opens within its budget, and a list asked meanwhile answers at once', async () => {
    await probe(W, `(document.querySelector('.mw-folder[data-folder="Team A"]').click(), true)`);
    await until(W, `document.querySelectorAll('#mw-list .mw-row').length === 1`, 'the Team A list');
    const t0 = Date.now();
    await open('첨부 64개');
    const listed = await invoke('mail_fetch_inbox', { ownerUserId: 'alice', folder: 'INBOX', limit: 3 });
    const listMs = Date.now() - t0;
    await until(W, `document.getElementById('mw-detail-body').textContent.includes('첨부를 보냅니다')`, 'the costly mail');
    const openMs = Date.now() - t0;
    console.log(`64-filename mail opened in ${openMs} ms; a 3-message list asked meanwhile answered in ${listMs} ms`);
    assert.equal(listed.length, 3);
    // Before the budget the open took 39-45 s and the list waited behind it.
    assert.ok(openMs < 15000, `opened in ${openMs} ms`);
    assert.ok(listMs < 5000, `the list answered in ${listMs} ms`);
    await probe(W, `(document.querySelector('.mw-folder[data-folder="INBOX"]').click(), true)`);
    await until(W, `document.querySelectorAll('#mw-list .mw-row').length === 7`, 'the INBOX list back');
  });

  test('an HTML mail that makes the HTML parser abort is listed, opens with its text, and the program goes on', async () => {
    await probe(W, `showInbox()`);
    await until(W, `document.querySelectorAll('#mw-list .mw-row').length === 7`, 'the INBOX list again');
    const preview = await probe(W, `[...document.querySelectorAll('#mw-list .mw-row')]
      .find((r) => r.querySelector('.mw-subject').textContent === '파서를 멈추는 메일').textContent`);
    assert.ok(preview.includes('hello'), preview);
    await open('파서를 멈추는 메일');
    await until(W, `document.getElementById('mw-detail-body').textContent.trim() === 'hello'`, 'the message');
    assert.equal(await invoke('get_app_version'), '1.0.2');
  });
});
