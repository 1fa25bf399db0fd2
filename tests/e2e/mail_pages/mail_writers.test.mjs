// Mail as writers split and label it, through the mail page of the real app against Dovecot:
// a Greek name in two base64 words (the first padded) and a name of two padded words show
// whole in the list and the detail; an unlabelled 8-bit HTML body beside a text attachment is
// the message in the list's preview and in the detail; a base64 body without its padding
// reads as text.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startKeyring } from '../../fixtures/mail/keyring.mjs';
import { buildDir, startSession, stopSession } from '../../fixtures/webdriver/driver.mjs';
import { askServers, message, openMailAccount, startChild, windowProbes } from './mail_rig.mjs';

const W = 'mail_page_window';
const GREEK_FROM = '=?utf-8?B?zpPOuc+Oz4HOs86/z4I=?= =?utf-8?B?IM6gzrHPgM6xzrTPjM+Azr/Phc67zr/Pgg==?= <g@example.test>';
const ALICE_FROM = '=?utf-8?B?QWxpY2U=?= =?utf-8?B?U21pdGg=?= <alice.smith@example.test>';
const BESIDE_ATTACHMENT = Buffer.concat([
  Buffer.from('--XX\r\nContent-Type: text/html\r\n\r\n<p>'),
  Buffer.from('Caf\xe9 cr\xe8me, ol\xe9 amigos', 'latin1'),
  Buffer.from('</p>\r\n--XX\r\nContent-Type: text/plain; charset=utf-8; name=notes.txt\r\n' +
    'Content-Disposition: attachment; filename=notes.txt\r\n\r\nattached notes\r\n--XX--\r\n'),
]);
// A text of 43 bytes (one short of a whole group of three) in base64, its "=" dropped.
const UNPADDED_TEXT = 'A padding-less base64 body reads as text.';
const UNPADDED = Buffer.from(`${UNPADDED_TEXT}\r\n`).toString('base64').replace(/=+$/, '');

describe('mail as writers split and label it, through the mail page', () => {
  let s, mail, keyring, home, servers;
  const { invoke, probe, until } = windowProbes(() => s);
  const deliver = async (msg) => {
    const answer = await askServers(mail, { op: 'deliver', user: 'alice', b64: msg.toString('base64') });
    assert.equal(answer.ok, true, JSON.stringify(answer));
  };
  const row = (subject) => probe(W, `(() => { const r = [...document.querySelectorAll('#mw-list .mw-row')]
    .find((r) => r.querySelector('.mw-subject').textContent === ${JSON.stringify(subject)});
    return r ? { from: r.querySelector('.mw-from').textContent, preview: r.querySelector('.mw-preview').textContent } : null; })()`);
  const detail = async (subject) => {
    await probe(W, `showInbox()`);
    await until(W, `document.querySelectorAll('#mw-list .mw-row').length === 4`, 'the INBOX list');
    await probe(W, `(() => { [...document.querySelectorAll('#mw-list .mw-row')]
      .find((r) => r.querySelector('.mw-subject').textContent === ${JSON.stringify(subject)})
      .querySelector('.mw-from').click(); return true; })()`);
    await until(W, `document.getElementById('mw-detail-subject').textContent === ${JSON.stringify(subject)} &&
      document.getElementById('mw-detail-body').textContent.trim() !== ''`, `the message ${subject}`);
    return probe(W, `({ from: document.getElementById('mw-detail-from').textContent,
      body: document.getElementById('mw-detail-body').textContent })`);
  };

  before(async () => {
    home = mkdtempSync(path.join(os.tmpdir(), 'bt-mail-writers-e2e-'));
    mkdirSync(path.join(home, 'kr', 'data'), { recursive: true });
    mail = startChild(path.join(buildDir, 'tests', 'fixtures', 'mail', 'mail_servers'), ['alice:inbox=0']);
    servers = JSON.parse(await mail.nextLine());
    if (servers.error) throw new Error(servers.error);
    const plain = 'Content-Type: text/plain; charset=utf-8\r\n';
    await deliver(message('그리스 이름', '본문\r\n', { from: GREEK_FROM, headers: plain }));
    await deliver(message('두 낱말 이름', '본문\r\n', { from: ALICE_FROM, headers: plain }));
    await deliver(message('첨부 옆의 본문', BESIDE_ATTACHMENT,
      { headers: 'Content-Type: multipart/mixed; boundary=XX\r\n' }));
    await deliver(message('채움 없는 base64', `${UNPADDED}\r\n`,
      { headers: `${plain}Content-Transfer-Encoding: base64\r\n` }));
    keyring = await startKeyring(path.join(home, 'kr'));
    s = await startSession({ env: { SSL_CERT_FILE: servers.ca } });
    await openMailAccount(s, { invoke, probe, until }, servers.imaps);
    await until(W, `document.querySelectorAll('#mw-list .mw-row').length === 4`, 'the INBOX list');
  });
  after(async () => {
    await stopSession(s);
    for (const c of [mail, keyring]) if (c && c.exitCode === null) c.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  });

  test('a name in several encoded words shows whole in the list and the detail', async () => {
    for (const [subject, name] of [['그리스 이름', 'Γιώργος Παπαδόπουλος <g@example.test>'],
      ['두 낱말 이름', 'AliceSmith <alice.smith@example.test>']]) {
      assert.equal((await row(subject)).from, name, subject);
      assert.ok((await detail(subject)).from.includes(name), subject);
    }
  });

  test('an unlabelled HTML body beside a text attachment is the message in the list and the detail', async () => {
    await probe(W, `showInbox()`);
    await until(W, `document.querySelectorAll('#mw-list .mw-row').length === 4`, 'the INBOX list');
    const listed = await row('첨부 옆의 본문');
    assert.ok(listed.preview.includes('Café crème, olé amigos'), listed.preview);
    const shown = await detail('첨부 옆의 본문');
    assert.equal(shown.body.trim(), 'Café crème, olé amigos');
  });

  test('a base64 body without its padding reads as text', async () => {
    await probe(W, `showInbox()`);
    await until(W, `document.querySelectorAll('#mw-list .mw-row').length === 4`, 'the INBOX list');
    assert.ok(Buffer.from(`${UNPADDED_TEXT}\r\n`).length % 3 !== 0, 'the base64 needs padding');
    assert.ok((await row('채움 없는 base64')).preview.includes(UNPADDED_TEXT));
    assert.equal((await detail('채움 없는 base64')).body.trim(), UNPADDED_TEXT);
  });
});
