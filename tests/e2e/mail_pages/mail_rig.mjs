// What the mail page suites share: messages as a mail program writes them, the fixtures'
// child processes, and probes into the app's other windows.
//
// WebDriver drives the main window; a window such as `mail_page_window` is reached with
// eval_js_in_window: a probe script there emits `test-probe` with its answer, which the main
// window collects.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

import { waitFor } from '../../fixtures/webdriver/driver.mjs';

// One message. `subject` and `body` are text (written as UTF-8) or bytes as they stand.
export function message(subject, body, { from = '보낸이 <sender@example.test>', headers = '', date = 'Mon, 14 Dec 2026 09:00:00 +0900' } = {}) {
  const bytes = (v) => (Buffer.isBuffer(v) ? v : Buffer.from(v));
  return Buffer.concat([
    bytes(`From: ${from}\r\nTo: alice@example.test\r\nSubject: `), bytes(subject),
    bytes(`\r\nDate: ${date}\r\nMessage-ID: <${Math.random().toString(36).slice(2)}@example.test>\r\nMIME-Version: 1.0\r\n${headers}\r\n`),
    bytes(body),
  ]);
}

// A child process that prints one line (JSON, or "READY <port>") once it is up.
export function startChild(cmd, args) {
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const queue = [];
  let waiting = null;
  lines.on('line', (l) => { if (waiting) { const w = waiting; waiting = null; w(l); } else queue.push(l); });
  child.nextLine = () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => { waiting = r; }));
  return child;
}

// One request to the mail fixture started by startChild (mail_servers: deliver, put, ...) and
// its answer.
export async function askServers(mail, request) {
  mail.stdin.write(JSON.stringify(request) + '\n');
  return JSON.parse(await mail.nextLine());
}

// Commands and probes through the session that `session()` answers.
export function windowProbes(session) {
  let probes = 0;
  const invoke = (cmd, args) => session().run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);
  const listeners = () => session().run(`if (!window.__probe) { window.__probe = {};
      await HostAPI.listen('test-probe', (e) => { window.__probe[e.payload.id] = e.payload; }); } return true;`);
  // Evaluates `expr` (an expression, may await) in the window `label`; answers its value.
  const probe = async (label, expr, timeout = 20000) => {
    const id = ++probes;
    await listeners();
    await invoke('eval_js_in_window', { label, script: `(async () => { let value, error = null;
      try { value = await (async () => (${expr}))(); } catch (e) { error = String(e && e.message || e); }
      await __HOST__.event.emit('test-probe', { id: ${id}, value: value === undefined ? null : value, error }); })();` });
    const got = await waitFor(() => session().run(`return window.__probe[${id}] || null`), { what: `probe ${id}`, timeout });
    if (got.error) throw new Error(got.error);
    return got.value;
  };
  const until = (label, expr, what, timeout = 30000) => waitFor(async () => {
    try { return await probe(label, expr); } catch { return false; }
  }, { what, timeout, interval: 250 });
  return { invoke, probe, until };
}

// The start page, then the mail page with alice's account entered and saved on it (IMAP on
// `imapPort`); answers once the page has saved it.
export async function openMailAccount(s, { invoke, probe, until }, imapPort) {
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html') &&
    (await s.run('return document.readyState')) === 'complete', { what: 'the start page' });
  await invoke('open_mail_page_window');
  await until('mail_page_window', `document.getElementById('mail-settings-status').textContent`, 'the settings prompt');
  await probe('mail_page_window', `(() => { const fields = { 'mail-email': 'alice@example.test', 'mail-password': 'secret',
    'mail-imap-host': 'localhost', 'mail-imap-port': ${imapPort}, 'mail-smtp-host': 'localhost', 'mail-smtp-port': 2525 };
    for (const [id, value] of Object.entries(fields)) document.getElementById(id).value = value;
    document.getElementById('mail-email').dispatchEvent(new Event('input'));
    document.getElementById('mail-username').value = 'alice';
    document.querySelector('form.mw-settings').requestSubmit(); return true; })()`);
}
