// No key throws away what a member typed: in every window with a text field, text typed by real
// keys (xdotool) outlives Escape and Ctrl+W pressed in that field. Either the window stays with
// the text in the field, or a question was asked (answered "계속 작성" by Escape, the text is
// still there), or the window closed and its text is there again when it opens next (the room's
// draft), or the window only hid (the main window). With no window manager on the display, the
// test gives each window the X focus as a window manager would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { enterAccount, mailReady } from '../../screenshots/shots/70-mail.mjs';
import { signedIn } from './signed_in.mjs';

const TYPED = 'kept text';
const MAIL = 'mail_page_window';

const theApp = signedIn();
// The app, once the suite's hook has started it.
const app = new Proxy({}, { get: (_, k) => theApp()[k] });

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });
const windows = () => app.invoke('plugin:window|get_all_windows');
const QUESTION = `!!document.querySelector('.bt-close-question') || !!document.querySelector('#cmp-confirm.is-open')`;
const valueOf = (sel) => `(document.querySelector(${JSON.stringify(sel)}) || {}).value`;

// Every window with a text field: how it opens, its field (and what opens the layer the field
// is in), and how it opens again after a key closed it.
const room = () => app.demo.rooms.dev;
const CASES = [
  { what: 'the room list\'s name filter', label: 'main', field: '#ch-search-input', prepare: `(fnSearchOn(), true)` },
  { what: 'a room\'s message field', label: () => `chat_${room()}`, field: '#setemoj',
    open: () => app.openRoom(room()), reopen: () => app.openRoom(room()) },
  { what: 'a room\'s text filter', label: () => `chat_${room()}`, field: '#chat-search-input', prepare: `(searchFormHandle(), true)`,
    open: () => app.openRoom(room()) },
  { what: 'a room\'s member search', label: () => `chat_${room()}`, field: '#memberListModal .member-search',
    prepare: `(openMemberModal(), new Promise((ok) => setTimeout(() => ok(true), 400)))`, open: () => app.openRoom(room()) },
  { what: 'the mail page\'s search', label: MAIL, field: '#mw-search', mail: true, open: () => openMail() },
  { what: 'the mail page\'s account form', label: MAIL, field: '#mail-display-name', mail: true, open: () => openMail(),
    prepare: `(showSettings(), true)` },
  { what: 'the compose window', label: 'mail_compose_window', field: '#cmp-subject', mail: true,
    open: async () => {
      await app.run('await HostAPI.openMailComposeWindow(); return true;');
      await app.until('mail_compose_window', `!!document.getElementById('cmp-subject') && !!window.cmpCloseWindow`, 'the compose window');
    } },
  { what: 'the AI chat', label: 'ai_chat_window', field: '#aInput',
    open: async () => {
      await app.run(`HostAPI.openPageWindow('ai_chat_window', 'ai-chat.html', 'AI챗봇', 900, 760); return true;`);
      await app.until('ai_chat_window', `document.readyState === 'complete' && !!document.getElementById('aInput')`, 'the AI chat');
    } },
];

let accountEntered = false;
async function openMail() {
  if (!accountEntered) { await enterAccount(app); accountEntered = true; return; }
  await app.invoke('open_mail_page_window');
  await app.until(MAIL, `document.querySelectorAll('#mw-list .mw-row').length > 0`, 'the mail list');
}

async function focusField(label, c) {
  const w = await app.xwindow(label);
  xdo('windowfocus', '--sync', w.id);
  const sel = JSON.stringify(c.field);
  if (c.prepare && !(await app.probe(label, `document.querySelector(${sel}).getClientRects().length > 0`))) await app.probe(label, c.prepare);
  await app.probe(label, `(document.querySelector(${sel}).focus(), true)`);
  await app.until(label, `document.activeElement === document.querySelector(${sel})`, `the focus in ${c.field}`, 10000);
  // A layer that empties its field when it opens (the member search) is typed into again.
  if ((await app.probe(label, valueOf(c.field))) !== TYPED) {
    await app.probe(label, `(() => { document.querySelector(${sel}).value = ''; return true; })()`);
    xdo('type', '--delay', '40', TYPED);
    await app.until(label, `${valueOf(c.field)} === ${JSON.stringify(TYPED)}`, `the typed text in ${c.what}`, 10000);
  }
}

// What one key did to the typed text: answers how the text was kept, or throws.
async function pressKeeps(c, label, keys) {
  await focusField(label, c);
  xdo('key', '--delay', '60', keys);
  await app.sleep(900);
  if (!(await windows()).includes(label)) {
    assert.ok(c.reopen, `${keys} in ${c.what} closed ${label} and took the text with it`);
    await c.reopen();
    const again = await app.probe(label, valueOf(c.field));
    assert.equal(again, TYPED, `${keys} in ${c.what} closed ${label}; opened again, its field holds ${JSON.stringify(again)}`);
    return 'kept for the next window';
  }
  if (label === 'main' && !(await app.probe('main', 'document.hasFocus()')) && keys === 'ctrl+w') {
    await app.invoke('plugin:window|show', { label: 'main' });
  }
  let how = 'stayed';
  if (await app.probe(label, QUESTION)) {
    how = 'asked';
    xdo('key', 'Escape');
    await app.until(label, `!(${QUESTION})`, 'the question answered "계속 작성"', 5000);
  }
  assert.ok((await windows()).includes(label), `${label} closed after the question was kept`);
  const now = await app.probe(label, valueOf(c.field));
  assert.equal(now, TYPED, `${keys} in ${c.what}: the field holds ${JSON.stringify(now)}`);
  return how;
}

test('Escape and Ctrl+W in a field that holds typed text never lose it, in every window with a text field', { timeout: 600000 }, async (t) => {
  const seen = [], lost = [];
  for (const c of CASES) {
    if (c.mail && !mailReady()) { t.diagnostic(`${c.what}: skipped, Dovecot is not installed`); continue; }
    const label = typeof c.label === 'function' ? c.label() : c.label;
    if (c.open && !(await windows()).includes(label)) await c.open();
    const results = [];
    try {
      for (const keys of ['Escape', 'ctrl+w']) results.push(`${keys}: ${await pressKeeps(c, label, keys)}`);
      seen.push(`${c.what} (${label}): ${results.join(', ')}`);
    } catch (e) {
      lost.push(e.message.split('\n')[0]);
    }
    // Leave no draft or question behind for the next case.
    if (!(await windows()).includes(label)) { if (c.open) await c.open(); else continue; }
    await app.probe(label, `(() => { const f = document.querySelector(${JSON.stringify(c.field)}); f.value = '';
      f.dispatchEvent(new Event('input', { bubbles: true })); if (BtPage.forgetTyped) BtPage.forgetTyped();
      const q = document.querySelector('.bt-close-question'); if (q) q.remove(); return true; })()`);
    if (label !== 'main') {
      await app.invoke('plugin:window|close', { label });
      await app.waitFor(async () => !(await windows()).includes(label), { what: `${label} closed`, timeout: 15000 });
    } else {
      await app.invoke('plugin:window|show', { label: 'main' });
      await app.probe('main', `(fnSearchClose(), true)`);
    }
  }
  t.diagnostic(seen.join('\n'));
  assert.deepEqual(lost, [], 'typed text lost');
  assert.ok(seen.length >= 5, `only ${seen.length} windows were tried`);
});
