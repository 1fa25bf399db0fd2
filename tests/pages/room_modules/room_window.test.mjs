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
// A message as the cache holds it.
const cacheRow = (i, ch = ROOM) => ({ msg_idx: i, ch_idx: ch, sender: KIM.user_idx, name: KIM.user_nm, msg: `m${i}`, msg_type: 'text',
  reg_date: '2026-01-05 10:00:00', rev: 1 });
const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => String(from + i));
// A promise the test lets go of.
const gate = () => { let open; const opened = new Promise((r) => { open = r; }); return { opened, open }; };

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

  test('no trim while an older page is on its way: the page comes in above the message it was asked for', async () => {
    const files = gate();
    let asked = false;
    const cached = Array.from({ length: 100 }, (_, i) => cacheRow(i + 1));
    const r = await room({
      sync_get_before: ({ beforeIdx, limit }) => cached.filter((m) => m.msg_idx < beforeIdx).slice(-limit),
      sync_get_files: ({ msgIdxList }) => (msgIdxList[0] === 81 ? ((asked = true), files.opened.then(() => [])) : []),
    });
    const { w } = r;
    w.msg_list = Array.from({ length: 600 }, (_, i) => text(i + 101));
    w.min_msg_idx = 101;
    w.ChatMessage.viewMsgList();
    const older = w.ChatMessage.loadPreviousMessages();
    await r.page.waitFor(() => asked, { what: 'the older page\'s files read' });
    r.app.emit('receive_msg', { ...text(1001), channel: String(ROOM), msg: 'live' });
    await r.page.waitFor(() => r.doc.getElementById('ch_msg_1001'), { what: 'the live bubble' });
    // The trim's turn, the task after the next frame, is over.
    await new Promise((done) => w.ChatUtils.nextFrame(() => w.setTimeout(done, 0)));
    files.open();
    await older;
    assert.deepEqual(r.bubbles(), [...range(81, 700), '1001']);
  });
});

describe('loads that overlap', () => {
  // A room of 70 messages; the server's page is the newest 50.
  const LOADS = 8;
  let ids, page50;
  before(() => {
    t.addRoom('acme', { ch_idx: LOADS, ch_nm: '이력', ch_type: 'GRP', sts_cd: 1, ch_users: [ME, KIM], last_msg_date: '2026-01-05 10:00:00' });
    t.seedMessages('acme', { rooms: [LOADS], count: 70, sender: KIM.user_idx, name: KIM.user_nm });
    ids = t.data('acme').messages.filter((m) => m.ch_idx === LOADS).map((m) => m.msg_idx);
    page50 = ids.slice(-50).map(String);
  });
  const row = (i) => cacheRow(i, LOADS);
  // A tenant route whose answers are each held until the test sends them (the answer as the
  // server had it when asked, or the one given).
  const holds = [];
  function holdRoute(path) {
    const key = `GET ${path}`, own = t.routes.get(key), held = [];
    t.route('GET', path, (ctx) => { const answer = own(ctx); return new Promise((go) => held.push((other) => go(other || answer))); });
    const h = { held, restore: () => { t.routes.set(key, own); held.forEach((go) => go()); } };
    holds.push(h);
    return h;
  }
  afterEach(() => { while (holds.length) holds.pop().restore(); });
  // A window on the room whose cache holds `rows`; `files(ids)` may answer a files read later.
  async function open(rows, { files = () => [], recent } = {}) {
    const cache = {
      sync_get_recent: ({ limit }) => rows.slice(-limit),
      sync_get_before: ({ beforeIdx, limit }) => rows.filter((m) => m.msg_idx < beforeIdx).slice(-limit),
      sync_get_files: ({ msgIdxList }) => files(msgIdxList), sync_backfill_get: () => null,
    };
    const app = new FakeApp({ tenant: t.origin, local: t.signIn(ME), commands: { brimtalk_is_connected: () => true,
      brimtalk_fetch_channels: () => ({ count: 0, data: [] }), ...cache, ...(recent ? { sync_get_recent: recent(cache.sync_get_recent) } : {}) } });
    apps.push(app);
    const page = await app.open('desktop/i_chat.html', { label: `chat_${LOADS}` });
    const w = page.window;
    const bubbles = () => [...w.document.querySelectorAll('.chatappend > li[id^="ch_msg_"]')].map((li) => li.id.slice(7));
    return { app, page, w, bubbles, until: (fn, what) => page.waitFor(fn, { what }) };
  }

  test('an older page that answers after the whole list was drawn again draws only what still goes above it', async () => {
    const all = () => ids.map(String);
    // How the whole list is drawn again while the older page is on its way.
    const redraws = {
      // The server's first page (the older page was asked for from the cache's first page).
      server: async (r, list) => {
        await r.until(() => list.held.length === 1, 'the server\'s page asked for');
        list.held[0]();
        await r.until(() => r.w.ChatMessage._load.ok, 'the server\'s page');
      },
      // A refresh merges the cache into the list.
      refresh: async (r) => assert.equal(await r.w.ChatMessage.refreshFromLocal(), true),
      // A reconnect draws the same page again.
      reconnect: async (r) => {
        const n = t.requests('/brim/chat/msg/list').length;
        r.app.emit('socket-status-changed', { status: 'connected' });
        await r.until(() => t.requests('/brim/chat/msg/list').length > n, 'the reload');
        await r.app.idle();
      },
    };
    const cases = [
      // The cache held only a newer message (a live one the room list stored): its older page
      // comes from the server, after the server's own page.
      { what: 'the server\'s older page, asked from the cache\'s first page', rows: () => [row(50001)], redraw: 'server', want: () => page50 },
      { what: 'the cache\'s older page, its files read after the server\'s page', rows: () => ids.map(row), older: 30, redraw: 'server', want: () => page50 },
      // A cache page older than the server's: nothing before it, but the server's page has more.
      { what: 'the server\'s empty older page, asked from an old cache page', rows: () => ids.slice(0, 10).map(row), redraw: 'server', want: () => page50, more: true },
      { what: 'the cache\'s older page, after a refresh from the cache drew it', rows: () => ids.map(row), older: 0, redraw: 'refresh', want: all },
      { what: 'the cache\'s older page, after a reconnect drew the same page', rows: () => ids.map(row), older: 0, redraw: 'reconnect', want: all },
    ];
    for (const c of cases) {
      const list = c.redraw === 'server' ? holdRoute('/brim/chat/msg/list') : null;
      const prev = holdRoute('/brim/chat/msg/list/prev');
      const files = gate();
      let filesAsked = false;
      const olderFiles = (l) => c.older !== undefined && l.length === 20 && l[0] === ids[c.older];
      const r = await open(c.rows(), { files: (l) => (olderFiles(l) ? ((filesAsked = true), files.opened.then(() => [])) : []) });
      if (list) await r.until(() => r.w.ChatMessage._state.localFirstRendered, 'the cache\'s first page');
      else await r.until(() => r.w.ChatMessage._load.ok && r.bubbles().length === 50, 'the server\'s page');
      const older = r.w.ChatMessage.loadPreviousMessages();
      await r.until(() => prev.held.length === 1 || filesAsked, 'the older page asked for');
      await redraws[c.redraw](r, list);
      prev.held.forEach((go) => go());
      files.open();
      await older;
      await r.app.idle();
      assert.deepEqual(r.bubbles(), c.want(), c.what);
      if (c.more) assert.equal(r.w.ChatMessage.hasOlder(), true, c.what);
      while (holds.length) holds.pop().restore();
    }
  });

  test('whole lists that overlap: the cache\'s page never covers the server\'s, an older server answer never the newer one', async () => {
    const recent = gate();
    let asked = 0;
    const r = await open(ids.map(row), { recent: (own) => (a) => (asked++ ? own(a) : recent.opened.then(() => own(a))) });
    await r.until(() => asked === 1, 'the cache asked');
    // The socket connects before the cache answers: its load draws the server's page first.
    r.app.emit('socket-status-changed', { status: 'connected' });
    await r.until(() => r.w.ChatMessage._load.ok, 'the server\'s page');
    const list = holdRoute('/brim/chat/msg/list');
    recent.open();
    await r.until(() => list.held.length === 1, 'the load after the cache\'s page');
    assert.deepEqual(r.bubbles(), page50, 'the cache\'s first page came too late to be drawn');

    // A message arrives on the server between two loads; the later load answers first.
    const arrive = (msg) => t.addMessages('acme', [{ ch_idx: LOADS, sender: KIM.user_idx, name: KIM.user_nm, msg, reg_date: '2026-01-05 10:01:00' }])[0];
    const added = [arrive('new')];
    const last = () => r.bubbles().at(-1);
    r.app.emit('socket-status-changed', { status: 'connected' });
    await r.until(() => list.held.length === 2, 'the second load');
    list.held[1]();
    await r.until(() => last() === String(added[0].msg_idx), 'the newer page');
    list.held[0]();
    await r.app.idle();
    assert.deepEqual(r.bubbles(), [...page50.slice(1), String(added[0].msg_idx)], 'the older answer came too late to be drawn');
    // ... and a load that fails (the host could not reach the server) after a later one was
    // drawn says nothing.
    let fail = null;
    r.app.commands.http_proxy = (a) => (!fail && a.request.url.includes('/brim/chat/msg/list?')
      ? new Promise((_, no) => { fail = () => no('connection refused'); }) : r.app.track(r.app.proxy(a.request)));
    r.app.emit('socket-status-changed', { status: 'connected' });
    await r.until(() => fail, 'a load on its way');
    added.push(arrive('newer'));
    r.app.emit('socket-status-changed', { status: 'connected' });
    await r.until(() => list.held.length === 3, 'a later load');
    list.held[2]();
    await r.until(() => last() === String(added[1].msg_idx), 'the later load\'s page');
    fail();
    await r.app.idle();
    delete r.app.commands.http_proxy;
    const failed = r.w.document.getElementById('chat-load-error');
    assert.ok(!failed || failed.style.display === 'none', 'no failure shown over the drawn list');
    for (const m of added) t.data('acme').messages.splice(t.data('acme').messages.indexOf(m), 1);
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
