// The room window's timeline, mention list and bubbles in jsdom against the tenant fixture's
// REST routes: the messages a long timeline lets go of, mentions of names with blanks, the
// list's place over the text area, and what stands in for pictures and videos that fail.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { JSDOM } from 'jsdom';
import { FakeApp, plain, repoRoot } from '../harness/harness.mjs';
import { startRestTenant } from '../rooms/rest_tenant.mjs';

const ME = { user_idx: 5, user_nm: '나', user_rank: '대리', user_position: '', user_img: '' };
const KIM = { user_idx: 9, user_nm: '김철수' };
const ROOM = 7;

let t;
const apps = [];
before(async () => {
  t = await startRestTenant();
  t.addRoom('acme', { ch_idx: ROOM, ch_nm: '개발팀', ch_type: 'GRP', sts_cd: 1, ch_users: [ME, KIM], last_msg_date: '2026-01-05 10:00:00' });
});
after(async () => { await t.stop(); });
afterEach(async () => { while (apps.length) await apps.pop().close(); });

async function room(commands = {}) {
  const app = new FakeApp({
    tenant: t.origin, local: t.signIn(ME),
    commands: { brimtalk_is_connected: () => true, brimtalk_fetch_channels: () => ({ count: 0, data: [] }), ...commands },
  });
  apps.push(app);
  const page = await app.open('desktop/i_chat.html', { label: `chat_${ROOM}` });
  const w = page.window;
  w.Swal.fire = async () => ({ isConfirmed: true });
  await page.waitFor(() => w.ch_info && w.ch_info.ch_idx !== undefined && w.ChatMessage._load.ok, { what: 'server load' });
  const bubbles = () => [...w.document.querySelectorAll('.chatappend > li[id^="ch_msg_"]')].map((li) => li.id.slice(7));
  return { app, page, w, doc: w.document, bubbles };
}
const text = (i) => ({ msg_idx: i, channel: ROOM, sender: KIM.user_idx, name: KIM.user_nm, msg: `m${i}`, type: 'text', reg_date: '2026-01-05 10:00:00' });

describe('a long timeline', () => {
  test('what the timeline stops drawing stays held: exported, brought back from the top, the room\'s start still reached', async () => {
    const writes = [];
    const r = await room({ 'plugin:dialog|save': () => '/tmp/out.txt', write_file_bytes: (a) => { writes.push(a); return null; } });
    const { w } = r;
    w.msg_list = Array.from({ length: 600 }, (_, i) => text(i + 1));
    w.has_more_msg = false;  // the room's first message is held
    w.ChatMessage.viewMsgList();
    r.app.emit('receive_msg', { ...text(1001), channel: String(ROOM), msg: 'live' });
    await r.page.waitFor(() => w.msg_list.length === 500, { what: 'the trim' });
    assert.equal(r.bubbles()[0], '102');
    assert.equal(w.has_more_msg, false, 'the start of the room stays reached');
    r.app.emit('receive_delete_msg', { msg_idx: 3, ch_idx: ROOM });

    await w.exportChat('txt');
    const lines = Buffer.from(writes[0].data).toString('utf8').split('\r\n').slice(2);
    assert.equal(lines.length, 601, 'every message of the window, drawn or not');
    assert.deepEqual([lines[0], lines[2], lines[600]], ['[2026-01-05 10:00:00] 김철수 : m1',
      '[2026-01-05 10:00:00] 김철수 : 삭제된 메시지입니다', '[2026-01-05 10:00:00] 김철수 : live']);

    // The top of the view brings them back a page at a time, from the window itself.
    const asked = () => r.page.commands('sync_get_before').length + t.requests('/brim/chat/msg/list/prev').length;
    const asked0 = asked();
    await w.ChatMessage.loadPreviousMessages();
    assert.equal(r.bubbles()[0], '82');
    assert.equal(w.min_msg_idx, 82);
    let pages = 1;
    while (w.ChatMessage.hasOlder()) { await w.ChatMessage.loadPreviousMessages(); pages++; }
    assert.equal(pages, 6);
    assert.deepEqual(r.bubbles(), [...Array.from({ length: 600 }, (_, i) => String(i + 1)), '1001']);
    assert.equal(r.doc.querySelector('#ch_msg_3 .deleted-message').textContent, '삭제된 메시지입니다');
    assert.equal(asked(), asked0, 'neither the cache nor the server was asked');
    assert.equal(w.has_more_msg, false);
  });

  test('a window left open on a busy room holds a bounded list; the export reads what it let go of from the cache', async () => {
    const writes = [];
    const cached = Array.from({ length: 1700 }, (_, i) => ({ msg_idx: i + 1, ch_idx: ROOM, sender: KIM.user_idx, name: KIM.user_nm,
      msg: `m${i + 1}`, msg_type: 'text', reg_date: '2026-01-05 10:00:00', rev: 1 }));
    const r = await room({
      'plugin:dialog|save': () => '/tmp/out.txt', write_file_bytes: (a) => { writes.push(a); return null; },
      sync_get_before: ({ beforeIdx, limit }) => cached.filter((m) => m.msg_idx < beforeIdx).slice(-limit),
    });
    const { w } = r;
    w.msg_list = Array.from({ length: 1600 }, (_, i) => text(i + 1));
    w.has_more_msg = false;
    w.ChatMessage.viewMsgList();
    const trimmed = w.ChatMessage._state.trimmed;
    r.app.emit('receive_msg', { ...text(1601), channel: String(ROOM), msg: 'live' });
    await r.page.waitFor(() => w.msg_list.length === 500, { what: 'the trim' });
    assert.equal(w.ChatMessage._state.trimmed, trimmed, 'appended in place');
    assert.equal(trimmed.length, 1000, 'at most the bound stays held');
    assert.equal(trimmed[0].msg_idx, 102);
    assert.equal(w.has_more_msg, true, 'what was let go of is before the held list again');

    await w.exportChat('txt');
    const lines = Buffer.from(writes[0].data).toString('utf8').split('\r\n').slice(2);
    assert.equal(lines.length, 1601, 'every message since the window opened');
    assert.deepEqual([lines[0], lines[101], lines[1600]], ['[2026-01-05 10:00:00] 김철수 : m1',
      '[2026-01-05 10:00:00] 김철수 : m102', '[2026-01-05 10:00:00] 김철수 : live']);
    assert.deepEqual(plain(r.page.commands('sync_get_before').at(-1).args), { chIdx: ROOM, beforeIdx: 102, limit: 101 });
  });
});

describe('mentions', () => {
  const MEMBERS = [ME, { user_idx: 21, user_nm: 'Sarah Kim', user_rank: '매니저', logo: 'http://127.0.0.1:9/nope.png' },
    { user_idx: 22, user_nm: 'Sarah Lee' }, { user_idx: 900, user_nm: 'AI 봇', is_bot: 1 }, KIM];
  async function composer() {
    const r = await room();
    r.w.ch_user_list = MEMBERS.map((m) => ({ ...m }));
    const ta = r.doc.getElementById('setemoj');
    const typed = (value) => {
      ta.value = value;
      ta.setSelectionRange(value.length, value.length);
      ta.dispatchEvent(new r.w.Event('input', { bubbles: true }));
    };
    const dd = r.doc.getElementById('mention-dropdown');
    const shown = () => (dd.style.display === 'block' ? [...dd.querySelectorAll('.mention-item')].map((i) => i.getAttribute('data-user-nm')) : null);
    return { ...r, ta, typed, dd, shown };
  }

  test('the query runs from the at sign to the caret, blanks included; nothing matching closes the list', async () => {
    const c = await composer();
    const cases = [
      ['@', ['Sarah Kim', 'Sarah Lee', 'AI 봇', '김철수']],
      ['@sarah', ['Sarah Kim', 'Sarah Lee']],
      ['@sarah k', ['Sarah Kim']],
      ['hi @AI 봇', ['AI 봇']],
      ['line\n@ai ', ['AI 봇']],
      ['@sarah x', null],
      ['@Sarah Kim 안녕', null],
      ['mail@sarah', null],
    ];
    for (const [value, names] of cases) {
      c.typed(value);
      assert.deepEqual(c.shown(), names, JSON.stringify(value));
      assert.equal(c.w.ChatMessage._mentionState.active, names !== null, JSON.stringify(value));
    }
    c.typed('안녕 @sarah k');
    assert.equal(c.dd.querySelector('.mention-item.active .mention-hl').textContent, 'Sarah K');
    c.ta.dispatchEvent(new c.w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    assert.equal(c.ta.value, '안녕 @Sarah Kim ');
    assert.equal(c.shown(), null);
    assert.deepEqual(plain(c.w.ChatMessage.extractMentions(c.ta.value)), [{ user_idx: 21, user_nm: 'Sarah Kim' }]);
  });

  test('the list stands on the text area\'s left edge, 8 px above it; a picture that fails gives the letter', async () => {
    const c = await composer();
    const rect = (left, top, width, height) => () => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top });
    c.doc.querySelector('.input-bar').getBoundingClientRect = rect(0, 600, 450, 57);
    c.ta.getBoundingClientRect = rect(52, 608, 300, 40);
    c.typed('@sarah');
    assert.equal(c.dd.style.left, '52px');
    assert.equal(c.dd.style.bottom, `${657 - 608 + 8}px`);
    // The text area grown to two lines: the list moves up with its top.
    c.ta.getBoundingClientRect = rect(52, 584, 300, 64);
    c.typed('@sarah k');
    assert.equal(c.dd.style.bottom, `${657 - 584 + 8}px`);

    const avatar = c.dd.querySelector('.mention-item[data-user-idx="21"] .mention-avatar');
    const img = avatar.querySelector('img.mention-logo');
    assert.ok(img, 'a member with a picture shows it');
    img.dispatchEvent(new c.w.Event('error'));
    assert.equal(avatar.querySelector('img'), null);
    assert.equal(avatar.textContent, 'S');
    assert.match(avatar.getAttribute('style'), /background:\s*#/, 'on the palette colour');
  });
});

describe('bubbles', () => {
  test('a video that cannot be loaded gives way to the grey box with the placeholder picture, saying so and naming the file', async () => {
    const r = await room();
    r.w.ChatMessage.eventbus_callback(null, { body: { gubun: 'attach', data: {
      msg_idx: 7001, channel: ROOM, sender: KIM.user_idx, name: KIM.user_nm, type: 'attach', reg_date: '2026-01-05 10:00:00',
      video: [{ idx: 1, msg_idx: 7001, src: '/brim/chat/file/get?idx=404', o_filename: '시연 <1>.mp4' },
        { idx: 2, msg_idx: 7001, src: 'javascript:alert(1)' }],
    } } });
    const li = r.doc.getElementById('ch_msg_7001');
    const video = li.querySelector('video.bt-media-video');
    assert.ok(video);
    assert.equal(li.querySelectorAll('.bt-video-fallback').length, 1, 'a video without a usable address shows the box at once');
    video.dispatchEvent(new r.w.Event('error'));
    video.dispatchEvent(new r.w.Event('error'));
    assert.equal(video.style.display, 'none');
    const boxes = li.querySelectorAll('.bt-video-fallback');
    assert.equal(boxes.length, 2, 'one box per video, once');
    assert.equal(video.nextElementSibling, boxes[0]);
    assert.ok([...boxes].every((b) => b.querySelector('img').getAttribute('src') === './img/renewal/perror.svg'));
    assert.deepEqual([...boxes].map((b) => b.textContent), ['동영상을 불러오지 못했습니다시연 <1>.mp4', '동영상을 불러오지 못했습니다']);
  });

  test('looks of the style sheet: the collapsed bot block and its fade, the grey video box', () => {
    const css = readFileSync(join(repoRoot, 'web', 'desktop', 'css', 'chat.css'), 'utf8');
    const doc = new JSDOM(`<!DOCTYPE html><style>${css}</style>`).window.document;
    const rule = (sel) => [...doc.styleSheets[0].cssRules].find((r) => r.selectorText === sel);
    const prop = (r, names) => names.map((n) => r.style.getPropertyValue(n));
    const block = rule('.bot-msg-content.collapsed');
    assert.deepEqual(prop(block, ['max-height', 'overflow', 'position']), ['400px', 'hidden', 'relative']);
    const fade = rule('.bot-msg-content.collapsed::after');
    assert.ok(fade, 'a fade at the foot');
    assert.deepEqual(prop(fade, ['position', 'bottom', 'height']), ['absolute', '0', '50px']);
    assert.match(fade.style.getPropertyValue('background'), /linear-gradient\(to bottom, transparent, var\(--ds-surface\)\)/);
    const box = rule('.bt-video-fallback');
    assert.equal(box.style.getPropertyValue('min-height'), '150px');
    assert.match(box.style.getPropertyValue('background'), /^var\(--ds-/);
  });
});

describe('keys and names', () => {
  const press = (w, key, opts = {}) => w.document.activeElement.dispatchEvent(new w.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...opts }));
  const closes = (r) => r.app.windowOps.filter(([op, label]) => op === 'close' && label === `chat_${ROOM}`).length;

  test('Escape closes what is open first and gives the focus back to its button; then it closes the window, as Ctrl+W does', async () => {
    const r = await room();
    const { w, doc } = r;
    assert.equal(doc.getElementById('chat-people-btn').getAttribute('aria-label'), '대화참여자 2명');
    // The member list, opened from its button: Escape closes it, the focus returns to the button.
    doc.getElementById('chat-people-btn').focus();
    doc.getElementById('chat-people-btn').click();
    doc.querySelector('#memberListModal .member-search').focus();
    press(w, 'Escape');
    assert.equal(doc.getElementById('memberListModal').style.display, 'none');
    assert.equal(doc.activeElement.id, 'chat-people-btn');
    // The side panel takes the focus; Escape closes it and gives it back to "메뉴".
    w.fnSlideMenu();
    assert.ok(doc.getElementById('slide-menu').contains(doc.activeElement));
    press(w, 'Escape');
    assert.equal(doc.body.classList.contains('menu-active'), false);
    assert.equal(doc.activeElement.getAttribute('aria-label'), '메뉴');
    // The mention list takes the Escape in the message field.
    doc.getElementById('mention-dropdown').style.display = 'block';
    doc.getElementById('setemoj').focus();
    press(w, 'Escape');
    await new Promise((done) => setTimeout(done, 20));
    assert.equal(closes(r), 0, 'nothing closed the window yet');
    doc.getElementById('mention-dropdown').style.display = 'none';
    press(w, 'Escape');
    await r.page.waitFor(() => closes(r) === 1, { what: 'the window closed' });
  });

  test('Ctrl+W closes the window whatever is open', async () => {
    const r = await room();
    r.w.fnSlideMenu();
    press(r.w, 'w', { ctrlKey: true });
    await r.page.waitFor(() => closes(r) === 1, { what: 'the window closed' });
  });
});
