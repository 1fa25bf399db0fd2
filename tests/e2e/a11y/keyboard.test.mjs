// The keyboard journey through the real app, by real key events (xdotool) alone: the room
// list → a room (the caret waits in the message field) → send → a message's menu by
// Shift+F10 and the context-menu key → the side panel and Escape →
// close the room with Escape → the service launcher (Escape gives the focus back to its
// button; the mail tile opens the web mail) → the mail page from the settings → Down to the
// next message → open it → reply → close the draft → back to the list (the focus on the row
// read) → Ctrl+W → the room list again → a toast by Alt+Shift+N, Tab and Escape. With no window manager on the display, the test gives each new window the X focus
// (`xdotool windowfocus`) as a window manager would; where the focus goes inside a window is
// the app's own doing and is what the test checks.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { enterAccount, mailReady } from '../../screenshots/shots/70-mail.mjs';
import { signedIn } from './signed_in.mjs';

const MAIL = 'mail_page_window';
const COMPOSE = 'mail_compose_window';

const theApp = signedIn();
// The app, once the suite's hook has started it.
const app = new Proxy({}, { get: (_, k) => theApp()[k] });

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });
// The X focus to the window `label` (what a window manager does for a window that opens).
async function focusWindow(label) {
  const w = await app.xwindow(label);
  xdo('windowfocus', '--sync', w.id);
  return w;
}
const key = (...keys) => xdo('key', '--delay', '60', ...keys);
const active = (label) => app.probe(label, `(() => { const a = document.activeElement;
  return !a || a === document.body ? 'body' : a.id || a.getAttribute('data-bt-tile') && 'tile ' + a.getAttribute('data-bt-tile') || a.className; })()`);
// Tab (or `back`: Shift+Tab) until the focus is on what `expr` (about `a`, the focused
// element) says; answers its id.
async function tabTo(label, expr, what, { back = false, max = 60 } = {}) {
  for (let i = 0; i < max; i++) {
    const hit = await app.probe(label, `(() => { const a = document.activeElement; return !!a && a !== document.body && (${expr}); })()`);
    if (hit) return active(label);
    key(back ? 'shift+Tab' : 'Tab');
  }
  throw new Error(`Tab never reached ${what} in ${label} (the focus is on ${await active(label)})`);
}
const windows = () => app.invoke('plugin:window|get_all_windows');
const gone = (label) => app.waitFor(async () => !(await windows()).includes(label), { what: `${label} closed`, timeout: 15000 });
const opened = (label) => app.waitFor(async () => (await windows()).includes(label), { what: label, timeout: 20000 });

test('room list → room → send → launcher → mail → open → reply → back, by keys alone', async (t) => {
  if (!mailReady()) return t.skip('Dovecot is not installed (scripts/install-deps installs dovecot-imapd)');
  // The account is entered once, as in the gallery; the journey opens the window itself.
  await enterAccount(app);
  await app.invoke('plugin:window|close', { label: MAIL });
  await gone(MAIL);

  // The room list: Tab reaches a room's row, Enter opens it.
  await focusWindow('main');
  const ch = app.demo.rooms.dev;
  await tabTo('main', `a.id === 'ch_list_${ch}'`, 'the row of the team room');
  key('Return');
  const room = `chat_${ch}`;
  await opened(room);
  await app.until(room, `!!window.ChatMessage && document.querySelectorAll('.chatappend > li').length > 0`, 'the room\'s messages');
  await focusWindow(room);
  // The caret waits in the message field: typing and Enter send.
  await app.until(room, `document.activeElement && document.activeElement.id === 'setemoj'`, 'the caret in the message field', 10000);
  xdo('type', '--delay', '40', 'sent by keys alone');
  await app.until(room, `document.getElementById('setemoj').value === 'sent by keys alone'`, 'the typed text in the field', 10000);
  key('Return');
  // Stored by the server and handed to the chat connection: the field is empty again.
  await app.waitFor(() => app.t.requests('/brim/chat/msg/insert').some((r) => String(r.body).includes('sent by keys alone')),
    { what: 'the message stored', timeout: 20000 });
  await app.until(room, `document.getElementById('setemoj').value === ''`, 'the field emptied after the send', 10000);
  // A message's menu by keys: the conversation takes the focus, Up walks to a message, Shift+F10
  // and the context-menu key open its menu on its first item, Escape closes it onto the message.
  await tabTo(room, `a.id === 'chating'`, 'the conversation', { back: true });
  key('Up');
  await app.until(room, `document.activeElement.matches('li.replies, li.sent')`, 'a message with the focus');
  for (const opener of ['shift+F10', 'Menu']) {
    key(opener);
    await app.until(room, `document.getElementById('long-press-menu').style.display === 'block' &&
      document.activeElement.getAttribute('data-action') === 'copy'`, `the menu by ${opener}, on 복사`);
    key('Down');
    assert.equal(await app.probe(room, `document.activeElement.getAttribute('data-action')`), 'notice');
    key('Escape');
    await app.until(room, `document.getElementById('long-press-menu').style.display === 'none' &&
      document.activeElement.matches('li.replies, li.sent')`, 'the focus back on the message');
  }
  assert.ok((await windows()).includes(room), 'Escape closed only the menu');
  // The side panel takes the focus; Escape closes it first and gives the focus back to "메뉴".
  await tabTo(room, `a.classList.contains('chat-menu-btn')`, '메뉴', { back: true });
  key('Return');
  await app.until(room, `document.body.classList.contains('menu-active') && document.getElementById('slide-menu').contains(document.activeElement)`, 'the panel with the focus');
  key('Escape');
  await app.until(room, `!document.body.classList.contains('menu-active') && document.activeElement.classList.contains('chat-menu-btn')`, 'the focus back on 메뉴');
  assert.ok((await windows()).includes(room), 'the first Escape closed only the panel');
  // Nothing open any more: Escape closes the room window.
  key('Escape');
  await gone(room);

  // The launcher: its button opens it with the focus on the first tile; Escape closes it and
  // gives the focus back to the button; Tab and Enter open the mail tile.
  await focusWindow('main');
  await tabTo('main', `a.classList.contains('bt-fab')`, 'the launcher button');
  key('Return');
  await app.until('main', `document.body.classList.contains('bt-launcher-open') && document.activeElement.getAttribute('data-bt-tile') === '0'`, 'the launcher with its first tile focused');
  key('Escape');
  await app.until('main', `!document.body.classList.contains('bt-launcher-open') && document.activeElement.classList.contains('bt-fab')`, 'the focus back on the launcher button');
  key('space');
  await app.until('main', `document.activeElement.getAttribute('data-bt-tile') === '0'`, 'the launcher open again');
  key('Tab');
  assert.equal(await app.probe('main', `document.activeElement.querySelector('.bt-svc-name').textContent`), '메일');
  key('Return');
  // The tile opens the tenant's web mail (a site of the tenant, in its own window).
  await opened('mail_window');
  assert.equal(await app.probe('main', `document.body.classList.contains('bt-launcher-open')`), false, 'the launcher closed behind the tile');
  await app.invoke('plugin:window|close', { label: 'mail_window' });
  await gone('mail_window');
  // The app's own mail page: the bar's "설정", then "메일함" on the settings page.
  await focusWindow('main');
  await tabTo('main', `a.getAttribute('data-bt-slot') === '3'`, 'the bar\'s 설정');
  key('Return');
  await app.waitFor(async () => (await app.s.url()).endsWith('/i_setting.html'), { what: 'the settings page' });
  await app.until('main', `document.readyState === 'complete' && !!document.querySelector('.bt-quickbar')`, 'the settings page drawn');
  await tabTo('main', `a.id === 'set_mail'`, '메일함');
  key('Return');
  await opened(MAIL);
  await app.until(MAIL, `document.querySelectorAll('#mw-list .mw-row').length > 1 && document.getElementById('mw-loading').hidden`, 'the message list');

  // Mail: Tab to the first row, Down to the next, Enter opens it.
  await focusWindow(MAIL);
  await tabTo(MAIL, `a.classList.contains('mw-row')`, 'a message row');
  assert.equal(await app.probe(MAIL, `document.activeElement === document.querySelector('#mw-list .mw-row')`), true, 'the first row');
  key('Down');
  await app.until(MAIL, `document.activeElement === document.querySelectorAll('#mw-list .mw-row')[1]`, 'the second row');
  const seq = await app.probe(MAIL, `document.activeElement.getAttribute('data-seq')`);
  const subject = await app.probe(MAIL, `document.activeElement.querySelector('.mw-subject').textContent`);
  key('Return');
  await app.until(MAIL, `document.getElementById('mw-detail-subject').textContent === ${JSON.stringify(subject)}`, 'the message');
  assert.equal(await app.probe(MAIL, `document.activeElement.textContent.trim()`), '목록으로', 'the view\'s first button has the focus');
  key('Tab');
  assert.equal(await app.probe(MAIL, `document.activeElement.id`), 'mw-reply-btn');
  key('Return');

  // The reply draft; Escape asks before it closes, Tab and Enter answer "닫기".
  await opened(COMPOSE);
  await app.until(COMPOSE, `!!document.getElementById('cmp-to') && document.getElementById('cmp-to').value.includes('@')`, 'the reply draft');
  await focusWindow(COMPOSE);
  key('Escape');
  await app.until(COMPOSE, `document.getElementById('cmp-confirm').classList.contains('is-open') && document.activeElement.id === 'cmp-confirm-keep'`, 'the close question');
  key('Tab');
  assert.equal(await app.probe(COMPOSE, `document.activeElement.id`), 'cmp-confirm-go');
  key('Return');
  await gone(COMPOSE);

  // Back in the mail window: "목록으로" gives the list with the focus on the row read, and
  // Ctrl+W closes the window.
  await focusWindow(MAIL);
  key('shift+Tab');
  assert.equal(await app.probe(MAIL, `document.activeElement.textContent.trim()`), '목록으로');
  key('Return');
  await app.until(MAIL, `document.getElementById('mw-view-list').classList.contains('active') &&
    document.activeElement.classList.contains('mw-row') && document.activeElement.getAttribute('data-seq') === ${JSON.stringify(seq)}`, 'the row read, focused');
  key('ctrl+w');
  await gone(MAIL);
  // Back on the main window: its bar's "채팅" leads back to the room list.
  await focusWindow('main');
  await tabTo('main', `a.getAttribute('data-bt-slot') === '0'`, 'the bar\'s 채팅');
  key('Return');
  await app.waitRoomList();

  // A toast by keys: Alt+Shift+N from the main window gives the toast window the focus on the
  // newest toast's "열기"; Tab reaches "닫기"; Escape closes the toast.
  await app.invoke('show_chat_toast', { input: { title: '박민수', body: '키로 닿는 알림', channel: '개발팀', ch_idx: ch, timestamp: '10:52' } });
  await app.until('toast_host', `document.querySelectorAll('.toast').length === 1 && document.body.classList.contains('is-ready')`, 'the toast');
  await focusWindow('main');
  key('alt+shift+n');
  await app.until('toast_host', `document.hasFocus() && document.activeElement.matches('.toast .actions .primary')`, 'the focus on the toast\'s 열기');
  key('Tab');
  assert.equal(await app.probe('toast_host', `document.activeElement.textContent`), '닫기');
  key('Escape');
  await app.waitFor(async () => (await app.invoke('get_chat_toast_data', { label: 'toast_host' })).length === 0, { what: 'the toast closed by Escape' });
});
