// The mail page of the real app when a server step fails or another client changes a folder:
// a deletion whose copy into the trash the server refuses leaves every later mail command
// answering, and a folder another client deleted and made again lists and opens its new mail.
//
// Dovecot (tests/fixtures/mail's mail_servers) refuses, by an ACL, anything copied or moved
// into bob's Trash. "Another client" is a plain IMAP connection of this suite.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import tls from 'node:tls';
import { after, before, describe, test } from 'node:test';

import { startKeyring } from '../../fixtures/mail/keyring.mjs';
import { buildDir, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

const W = 'mail_page_window';

function message(subject, body) {
  return Buffer.from(`From: 보낸이 <sender@example.test>\r\nTo: bob@example.test\r\nSubject: ${subject}\r\n` +
    `Date: Mon, 14 Dec 2026 09:00:00 +0900\r\nMessage-ID: <${Math.random().toString(36).slice(2)}@example.test>\r\n` +
    `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}`);
}

// Logs in as `user`, runs `commands` one after the other and logs out; answers every line the
// server sent. A command the server refuses rejects.
function otherClient(port, ca, user, commands) {
  return new Promise((resolve, reject) => {
    const sock = tls.connect({ host: '127.0.0.1', port, ca, servername: 'localhost' });
    const lines = [];
    const queue = [`LOGIN ${user} secret`, ...commands, 'LOGOUT'];
    let tag = 0;
    const next = () => { tag += 1; sock.write(`c${tag} ${queue[tag - 1]}\r\n`); };
    sock.on('error', reject);
    readline.createInterface({ input: sock }).on('line', (line) => {
      lines.push(line);
      if (tag === 0 && line.startsWith('* OK')) return next();
      const done = new RegExp(`^c${tag} (OK|NO|BAD)`).exec(line);
      if (!done) return;
      if (done[1] !== 'OK') { sock.destroy(); reject(new Error(`${queue[tag - 1]}: ${line}`)); return; }
      if (tag < queue.length) next();
      else { sock.end(); resolve(lines); }
    });
  });
}

describe('mail page when a step fails or the folder changed elsewhere', () => {
  let s, mail, keyring, home, servers, probes = 0;
  const invoke = (cmd, args) => s.run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);
  // Evaluates `expr` (an expression, may await) in the mail window; answers its value.
  const probe = async (expr, timeout = 20000) => {
    const id = ++probes;
    await s.run(`if (!window.__probe) { window.__probe = {};
      await HostAPI.listen('test-probe', (e) => { window.__probe[e.payload.id] = e.payload; }); } return true;`);
    await invoke('eval_js_in_window', { label: W, script: `(async () => { let value, error = null;
      try { value = await (async () => (${expr}))(); } catch (e) { error = String(e && e.message || e); }
      await __HOST__.event.emit('test-probe', { id: ${id}, value: value === undefined ? null : value, error }); })();` });
    const got = await waitFor(() => s.run(`return window.__probe[${id}] || null`), { what: `probe ${id}`, timeout });
    if (got.error) throw new Error(got.error);
    return got.value;
  };
  const until = (expr, what, timeout = 30000) => waitFor(async () => {
    try { return await probe(expr); } catch { return false; }
  }, { what, timeout, interval: 250 });
  const ask = async (req) => {
    mail.stdin.write(JSON.stringify(req) + '\n');
    return JSON.parse(await mail.nextLine());
  };
  const put = (msg, folder = '') => ask({ op: 'put', user: 'bob', folder, seen: false, b64: msg.toString('base64') });
  const other = (commands) => otherClient(servers.imaps, readFileSync(servers.ca), 'bob', commands);
  const subjects = () => probe(`[...document.querySelectorAll('#mw-list .mw-row .mw-subject')].map((e) => e.textContent)`);
  const listed = async (folder) => {
    await probe(`selectFolder(${JSON.stringify(folder)})`, 30000);
    return subjects();
  };
  const open = async (subject) => {
    await probe(`([...document.querySelectorAll('#mw-list .mw-row')].find((x) => x.querySelector('.mw-subject').textContent
      === ${JSON.stringify(subject)}).querySelector('.mw-from').click(), true)`);
    return until(`document.getElementById('mw-detail-subject') && document.getElementById('mw-detail-subject').textContent
      === ${JSON.stringify(subject)} && document.getElementById('mw-detail-body').textContent`, `the message ${subject}`);
  };

  before(async () => {
    home = mkdtempSync(path.join(os.tmpdir(), 'bt-mail-sessions-e2e-'));
    mail = spawn(path.join(buildDir, 'tests', 'fixtures', 'mail', 'mail_servers'), ['bob:noinsert=Trash:folders=Archive'],
      { stdio: ['pipe', 'pipe', 'inherit'] });
    const out = readline.createInterface({ input: mail.stdout });
    const waiting = [];
    out.on('line', (l) => waiting.shift()(l));
    mail.nextLine = () => new Promise((r) => waiting.push(r));
    servers = JSON.parse(await mail.nextLine());
    if (servers.error) throw new Error(servers.error);
    await put(message('지울 수 없는 메일', '휴지통이 받지 않습니다.\r\n'));
    await put(message('남는 메일', '그대로 있습니다.\r\n'));
    for (const n of [1, 2]) await put(message(`보관 ${n}`, `보관함 ${n}\r\n`), 'Archive');
    keyring = await startKeyring(path.join(home, 'kr'));
    s = await startSession({ env: { SSL_CERT_FILE: servers.ca } });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html') &&
      (await s.run('return document.readyState')) === 'complete', { what: 'the start page' });
    assert.equal(await invoke('mail_settings_set', { settings: { ownerUserId: '__local_mail__', email: 'bob@example.test',
      displayName: '밥', imapHost: 'localhost', imapPort: servers.imaps, imapTls: true, smtpHost: 'localhost', smtpPort: 465,
      smtpTls: true, username: 'bob', password: 'secret' } }), null);
    await invoke('open_mail_page_window');
    await until(`document.querySelectorAll('#mw-list .mw-row').length === 2`, 'the INBOX list', 60000);
  });
  after(async () => {
    await stopSession(s);
    for (const c of [mail, keyring]) if (c && c.exitCode === null) c.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  });

  test('a deletion whose copy into the trash is refused says so, and the next commands answer', async () => {
    await probe(`(window.confirm = () => true, window.alert = (t) => { (window.__alerts = window.__alerts || []).push(t); }, true)`);
    for (const round of [1, 2, 3]) {
      await probe(`([...document.querySelectorAll('#mw-list .mw-row')].find((x) => x.querySelector('.mw-subject').textContent
        === '지울 수 없는 메일').querySelector('.mw-row-check input').click(), true)`);
      await probe(`deleteSelectedMails()`, 60000);
      const alerts = await until(`window.__alerts && window.__alerts.length === ${round} && window.__alerts`, 'the failure');
      assert.match(alerts.at(-1), /^삭제 실패: 휴지통 복사 실패: NO \[NOPERM\] /);
      await probe(`(clearMailSelection(), true)`);
      // The next commands of the page answer: the folder list, the list, a message.
      assert.deepEqual(await probe(`(await __HOST__.core.invoke('mail_list_folders', { ownerUserId: '__local_mail__',
        includeStatus: true })).map((f) => f.name + ' ' + f.total)`, 30000), ['INBOX 2', 'Archive 2', 'Trash 0']);
      assert.deepEqual(await listed('INBOX'), ['남는 메일', '지울 수 없는 메일']);
      assert.match(await open('남는 메일'), /그대로 있습니다\./);
      await probe(`showInbox()`);
    }
  });

  test('a folder another client deleted and made again lists its new messages, which open', async () => {
    assert.deepEqual(await listed('Archive'), ['보관 2', '보관 1']);
    await other(['DELETE Archive', 'CREATE Archive']);
    for (const n of [1, 2, 3]) await put(message(`새 보관 ${n}`, `다시 만든 보관함 ${n}\r\n`), 'Archive');
    await probe(`showInbox()`);
    assert.deepEqual(await listed('Archive'), ['새 보관 3', '새 보관 2', '새 보관 1']);
    assert.match(await open('새 보관 3'), /다시 만든 보관함 3/);
  });
});
