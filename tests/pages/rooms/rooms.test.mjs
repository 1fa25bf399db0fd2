// The room window and the room list against the tenant fixture's REST routes (real HTTP on
// 127.0.0.1 through the harness's http_proxy), with the local cache played by a small
// in-memory double of the sync_ commands and the chat socket by scripted commands.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp, plain } from '../harness/harness.mjs';
import { startRestTenant } from './rest_tenant.mjs';

const ME = { user_idx: 5, user_nm: '나', user_rank: '대리', user_position: '', user_img: '' };
const KIM = { user_idx: 9, user_nm: '김철수' };
const ROOM = 7;

// The cache commands as the native cache answers them (rows ascending by msg_idx).
class Cache {
  constructor(rows = []) { this.rows = rows; this.files = []; this.backfill = new Set(); this.reads = []; this.channels = []; this.counts = {}; }
  room(ch) { return this.rows.filter((r) => r.ch_idx === ch).sort((a, b) => a.msg_idx - b.msg_idx); }
  commands() {
    return {
      sync_get_recent: ({ chIdx, limit }) => this.room(chIdx).slice(-(limit > 0 ? limit : 50)),
      sync_get_before: ({ chIdx, beforeIdx, limit }) => this.room(chIdx).filter((r) => r.msg_idx < beforeIdx).slice(-limit),
      sync_get_files: ({ msgIdxList }) => this.files.filter((f) => msgIdxList.includes(f.msg_idx)),
      sync_upsert_messages: ({ rows }) => {
        for (const r of rows) { this.rows = this.rows.filter((x) => x.msg_idx !== r.msg_idx); this.rows.push(r); }
        return rows.length;
      },
      sync_upsert_files: ({ rows }) => { this.files.push(...rows); return rows.length; },
      sync_backfill_get: ({ chIdx }) => (this.backfill.has(chIdx) ? true : null),
      sync_backfill_set: ({ chIdx }) => { this.backfill.add(chIdx); return null; },
      sync_set_last_read: (a) => { this.reads.push(a); return null; },
      sync_get_channels: () => this.channels,
      sync_unread_counts: ({ chIdxList }) => Object.fromEntries(chIdxList.filter((c) => c in this.counts).map((c) => [String(c), this.counts[c]])),
    };
  }
}
const row = (i, extra = {}) => ({
  msg_idx: i, ch_idx: ROOM, sender: KIM.user_idx, name: KIM.user_nm, user_rank: '', user_position: '', msg: `m${i}`,
  msg_type: 'text', reg_date: '2026-01-05 10:00:00', rev: i, logo: '', is_bot: 0, ...extra,
});

let t;
const apps = [];
before(async () => {
  t = await startRestTenant();
  t.addRoom('acme', { ch_idx: ROOM, ch_nm: '<b>개발팀</b>', ch_type: 'GRP', sts_cd: 1, ch_users: [ME, KIM], last_msg_date: '2026-01-05 10:00:00' });
  t.addRoom('acme', { ch_idx: 8, ch_nm: '남의 방', ch_type: 'GRP', ch_users: [KIM] });
});
after(async () => { await t.stop(); });
afterEach(async () => { while (apps.length) await apps.pop().close(); });

// `echo`: the chat server sends each relayed message back to the room (receive_msg), as the
// real one does; without it the relay is the last the window hears of a send.
async function room({ cache = new Cache(), commands = {}, label = `chat_${ROOM}`, loadFails = false, echo = true } = {}) {
  const sent = [];
  const app = new FakeApp({
    tenant: t.origin, local: t.signIn(ME),
    commands: {
      ...cache.commands(),
      brimtalk_send_msg: (a) => {
        sent.push(a);
        if (echo) setTimeout(() => app.emit('receive_msg', JSON.parse(JSON.stringify(a.payload))), 0);
        return null;
      },
      brimtalk_delete_msg: (a) => { sent.push({ deleted: a }); return null; },
      brimtalk_is_connected: () => true, brimtalk_fetch_channels: () => ({ count: 0, data: [] }),
      ...commands,
    },
  });
  apps.push(app);
  const page = await app.open('desktop/i_chat.html', { label });
  const w = page.window;
  const bubbles = () => [...w.document.querySelectorAll('.chatappend > li[id^="ch_msg_"]')].map((li) => li.id.slice(7));
  const loaded = () => page.commands('http_proxy').some((c) => c.args.request.url.includes('/brim/chat/msg/list?'));
  await page.waitFor(() => loaded() && (loadFails ? !!w.document.getElementById('chat-load-error')
    : w.ch_info && w.ch_info.ch_idx !== undefined), { what: 'server load' });
  await app.idle();
  return { app, page, w, cache, sent, bubbles };
}

describe('history', () => {
  test('cache first, then the server list replaces it and is written back', async () => {
    t.seedMessages('acme', { rooms: [ROOM], count: 3, sender: KIM.user_idx, name: KIM.user_nm, prefix: 'srv' });
    const cache = new Cache(Array.from({ length: 30 }, (_, i) => row(i + 1)));
    const drawn = [];
    const r = await room({
      cache, commands: { sync_get_recent: (a) => { drawn.push(a); return cache.commands().sync_get_recent(a); } },
    });
    assert.deepEqual(plain(drawn[0]), { chIdx: ROOM, limit: 20 });
    const srv = t.data('acme').messages.filter((m) => m.ch_idx === ROOM).map((m) => String(m.msg_idx));
    assert.deepEqual(r.bubbles(), srv, 'the server list replaced the cache page');
    assert.ok(cache.rows.some((x) => String(x.msg_idx) === srv[0]), 'server rows reach the cache');
    assert.equal(r.w.document.getElementById('chatting_title').textContent, '<b>개발팀</b>', 'the room name is text');
    assert.equal(r.w.document.title, '<b>개발팀</b>');
    assert.equal(r.w.document.getElementById('chatuser').textContent, '2');
    const list = t.requests('/brim/chat/msg/list').pop();
    assert.deepEqual(list.query, { user_idx: '5', ch_idx: String(ROOM), agen_cd: '' });
    assert.equal(list.headers['x-tenant-code'], 'acme');
  });

  test('an empty server answer keeps the cached page; nothing at all shows the placeholder', async () => {
    t.roomState('acme').deleted.clear();
    const only = { ch_idx: 21, ch_nm: '빈 방', ch_type: 'GRP', ch_users: [ME, KIM] };
    t.addRoom('acme', only);
    const cached = new Cache([21, 22].map((i) => row(i, { ch_idx: 21 })));
    const a = await room({ cache: cached, label: 'chat_21' });
    assert.deepEqual(a.bubbles(), ['21', '22']);
    const b = await room({ label: 'chat_21' });
    assert.ok(b.w.document.querySelector('.chat-empty-placeholder'));
    assert.match(b.w.document.querySelector('.chat-empty-placeholder').textContent, /아직 메시지가 없습니다/);
  });

  test('a room the server does not know sends the window to the room list and caches nothing', async () => {
    const cache = new Cache();
    const app = new FakeApp({ tenant: t.origin, local: t.signIn(ME), commands: cache.commands() });
    apps.push(app);
    const page = await app.open('desktop/i_chat.html', { label: 'chat_404' });
    page.window.Swal.fire = async (o) => { page.alerts = [o]; return {}; };
    await page.waitFor(() => page.logs.some((l) => l.level === 'navigation'), { what: 'navigation' });
    assert.equal(cache.rows.length, 0);
  });

  test('older pages: the server when the cache is short, the cache once backfilled, then the end', async () => {
    const mk = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
    t.addRoom('acme', { ch_idx: 30, ch_nm: 'old', ch_type: 'GRP', ch_users: [ME, KIM] });
    const cache = new Cache(mk(1, 39).map((i) => row(i, { ch_idx: 30 })));
    const r = await room({ cache, label: 'chat_30' });
    assert.deepEqual(r.bubbles(), mk(20, 39).map(String), 'the newest 20 from the cache (server has none)');
    // 19 cached rows below 20 and no backfill flag: the server is asked; it has nothing older.
    await r.w.ChatMessage.loadPreviousMessages();
    const prev = t.requests('/brim/chat/msg/list/prev').pop();
    assert.deepEqual(prev.query, { ch_idx: '30', last_msg_idx: '20', limit: '20' });
    assert.ok(cache.backfill.has(30), 'an empty server page marks the room backfilled');
    assert.equal(r.w.has_more_msg, false);
    // A fresh window: flag set, 19 rows -> drawn from the cache, keeping the first shown bubble in view.
    const again = await room({ cache, label: 'chat_30' });
    await again.w.ChatMessage.loadPreviousMessages();
    assert.deepEqual(again.bubbles(), mk(1, 39).map(String));
    assert.equal(again.w.min_msg_idx, 1);
    assert.equal(again.w.document.querySelectorAll('.chatappend > .line').length, 1, 'one separator for one day');
  });

  test('older pages offline: the few the cache holds are drawn; the next page asks the server again', async () => {
    const mk = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
    t.addRoom('acme', { ch_idx: 31, ch_nm: 'offline', ch_type: 'GRP', ch_users: [ME, KIM] });
    const cache = new Cache(mk(1, 29).map((i) => row(i, { ch_idx: 31 })));
    const r = await room({ cache, label: 'chat_31' });
    assert.deepEqual(r.bubbles(), mk(10, 29).map(String));
    r.app.commands.http_proxy = (a) => {
      if (a.request.url.includes('/brim/chat/msg/list/prev')) throw 'error sending request for url (x): Failed to connect to 127.0.0.1 port 9: Couldn\'t connect to server';
      return r.app.proxy(a.request);
    };
    await r.w.ChatMessage.loadPreviousMessages();
    assert.deepEqual(r.bubbles(), mk(1, 29).map(String), 'nine cached rows, fewer than a page');
    assert.equal(r.w.min_msg_idx, 1);
    assert.equal(cache.backfill.has(31), false, 'nothing is marked backfilled');
    const asked = r.page.commands('http_proxy').filter((c) => c.args.request.url.includes('/msg/list/prev')).length;
    await r.w.ChatMessage.loadPreviousMessages();
    assert.equal(r.page.commands('http_proxy').filter((c) => c.args.request.url.includes('/msg/list/prev')).length, asked + 1);
    assert.deepEqual(r.bubbles(), mk(1, 29).map(String));
  });
});

describe('a message list that cannot be loaded', () => {
  // The room as the room list cached it.
  const listed = () => {
    const c = new Cache([1, 2].map((i) => row(i)));
    const rec = { ch_idx: ROOM, ch_nm: '개발팀', name: '개발팀', ch_type: 'GRP', sts_cd: 1, ch_users: [ME, KIM, { user_idx: 12, user_nm: '박' }] };
    c.channels = [{ ch_idx: ROOM, ch_nm: '개발팀', ch_type: 'GRP', last_msg: '', last_msg_date: '2026-01-05 10:00:00', raw: JSON.stringify(rec) }];
    return c;
  };
  const faults = [
    ['a 500', () => t.failNext('GET', '/brim/chat/msg/list', { status: 500 })],
    ['malformed JSON', () => t.failNext('GET', '/brim/chat/msg/list', { status: 200, body: Buffer.from('{"messages": [') })],
    ['no answer', (state) => { state.drop = true; }],
  ];
  for (const [what, fault] of faults) {
    test(`${what}: the known title and count, the failure with "다시 시도" under the cached lines, no input until it loads`, async () => {
      const state = { drop: false };
      fault(state);
      const r = await room({ cache: listed(), loadFails: true, commands: { http_proxy: async ({ request }, page) => {
        if (state.drop && request.url.includes('/brim/chat/msg/list?')) throw 'error sending request: connection refused';
        return page.app.proxy(request);
      } } });
      const doc = r.w.document;
      await r.page.waitFor(() => doc.getElementById('chatting_title').textContent === '개발팀', { what: 'the known title' });
      assert.equal(doc.getElementById('chatuser').textContent, '3');
      const box = doc.getElementById('chat-load-error');
      assert.notEqual(box.style.display, 'none');
      assert.match(box.textContent, /메시지를 불러오지 못했습니다/);
      assert.deepEqual(r.bubbles(), ['1', '2'], 'the cached lines stay');
      assert.equal(doc.querySelector('.chat-empty-placeholder'), null, 'no empty state');
      assert.equal(doc.getElementById('setemoj').disabled, true);
      assert.equal(doc.getElementById('send-msg').disabled, true);
      // A redraw from the cache keeps the word.
      r.w.ChatMessage.viewMsgList();
      assert.notEqual(doc.getElementById('chat-load-error').style.display, 'none');

      state.drop = false;
      box.querySelector('.chat-load-retry').click();
      await r.page.waitFor(() => r.w.ch_info && r.w.ch_info.ch_idx !== undefined, { what: 'the retried load' });
      assert.equal(box.style.display, 'none');
      assert.equal(doc.getElementById('setemoj').disabled, false);
      assert.equal(doc.getElementById('chatuser').textContent, '2', 'the server\'s members');
    });
  }

  test('a failed reload after a good one keeps the room and its input, and says so', async () => {
    const r = await room();
    const doc = r.w.document;
    t.failNext('GET', '/brim/chat/msg/list', { status: 502 });
    r.app.emit('socket-status-changed', { status: 'connected' });
    await r.page.waitFor(() => doc.getElementById('chat-load-error') && doc.getElementById('chat-load-error').style.display !== 'none', { what: 'the failure' });
    assert.equal(doc.getElementById('chatting_title').textContent, '<b>개발팀</b>');
    assert.equal(doc.getElementById('setemoj').disabled, false);
  });
});

describe('failed uploads', () => {
  const stored = { msg_idx: 4001, channel: ROOM, type: 'attach', images: [], video: [], audio: [],
    files: [{ idx: 1, msg_idx: 4001, file_type: 'application/pdf', src: '/brim/chat/file/get?idx=1', o_filename: 'a.pdf' }] };
  test('the placeholder and "다시 보내기" stay through every redraw until sent or dismissed', async () => {
    const cache = new Cache([1, 2].map((i) => row(i)));
    let fail = true;
    const r = await room({ cache, commands: { file_upload: () => (fail ? { status: 500, body: '' }
      : { status: 200, body: JSON.stringify({ result: 'success', data: stored }) }) } });
    const w = r.w, doc = w.document;
    const failed = () => [...doc.querySelectorAll('.chatappend > li.upload-failed')];
    await w.ChatFileUpload.handleDroppedFiles([{ name: 'a.pdf', data: [1] }]);
    await w.ChatFileUpload.handleDroppedFiles([{ name: 'b.pdf', data: [2] }]);
    assert.equal(failed().length, 2);
    const loads = t.requests('/brim/chat/msg/list').length;
    const redraws = [
      ['reconnect', async () => { r.app.emit('socket-status-changed', { status: 'connected' });
        await r.page.waitFor(() => t.requests('/brim/chat/msg/list').length === loads + 1 && w.ChatMessage._load.ok); await r.app.idle(); }],
      ['cache refresh', async () => { cache.rows.push(row(3));
        assert.equal(await w.ChatMessage.refreshFromLocal(), true); }],
      ['an empty list', async () => { w.msg_list = []; w.ChatMessage.viewMsgList(); }],
      ['trim', async () => { w.msg_list = Array.from({ length: 600 }, (_, i) => w.SyncCore.localMessageToRender(row(i + 1)));
        w.ChatMessage.viewMsgList();
        r.app.emit('receive_msg', { msg_idx: 1001, channel: String(ROOM), sender: 42, msg: 'live', type: 'text', reg_date: '2026-01-05 10:01:00' });
        await r.page.waitFor(() => w.msg_list.length === 500, { what: 'the trim' }); }],
    ];
    for (const [what, redraw] of redraws) {
      await redraw();
      assert.equal(failed().length, 2, what);
      assert.deepEqual(failed().map((li) => li.querySelector('.collapsible-text').textContent), ['📎 a.pdf', '📎 b.pdf'], what);
      assert.ok(failed().every((li) => li.querySelector('.msg-status-indicator.failed .file-retry-btn').textContent === '다시 보내기'), what);
      assert.equal(doc.querySelector('.chat-empty-placeholder'), null, `${what}: no empty state beside them`);
    }
    failed()[0].querySelector('.file-dismiss-btn').click();
    assert.deepEqual(failed().map((li) => li.querySelector('.collapsible-text').textContent), ['📎 b.pdf']);
    fail = false;
    failed()[0].querySelector('.file-retry-btn').click();
    await r.page.waitFor(() => doc.getElementById('ch_msg_4001'), { what: 'the sent file' });
    assert.equal(failed().length, 0);
    w.ChatMessage.viewMsgList();
    assert.equal(failed().length, 0, 'sent and dismissed ones do not come back');
  });
});

describe('live', () => {
  test('a message is drawn once and held; other rooms and read events draw nothing', async () => {
    const r = await room();
    const before = r.bubbles().length;
    const live = { msg_idx: 9001, ch_idx: ROOM, sender: KIM.user_idx, name: KIM.user_nm, msg: 'live!', type: 'text', reg_date: '2026-01-06 09:00:00' };
    r.app.emit('receive_msg', { ...live });
    r.app.emit('receive_msg', { ...live, channel: String(ROOM) });
    r.app.emit('receive_msg', { ...live, msg_idx: 9002, channel: '8' });
    r.app.emit('receive_msg', { type: 'READ_EVENT', ch_idx: ROOM, last_msg_idx: 9001, user_idx: 9, channel: String(ROOM) });
    assert.equal(r.bubbles().length, before, 'the socket\'s messages wait for the next task');
    r.w.ChatMessage.drawLive();
    assert.equal(r.bubbles().length, before + 1);
    assert.equal(r.bubbles().at(-1), '9001');
    assert.ok(r.w.msg_list.some((m) => m.msg_idx === 9001), 'a redraw keeps it');
    r.w.ChatMessage.viewMsgList();
    assert.ok(r.bubbles().includes('9001'));
  });

  test('a burst from the socket: the next task draws the newest that fit, the task after the frame the rest; at the end the timeline keeps the newest 500', async () => {
    const r = await room();
    const w = r.w, doc = w.document;
    w.msg_list = Array.from({ length: 600 }, (_, i) => w.SyncCore.localMessageToRender(row(i + 1)));
    w.ChatMessage.viewMsgList();
    const burst = Array.from({ length: 100 }, (_, i) => ({ msg_idx: 1001 + i, channel: String(ROOM), sender: 42, name: '박영수',
      msg: `live ${i}`, type: 'text', reg_date: '2026-01-05 10:01:00' }));
    burst.forEach((m) => r.app.emit('receive_msg', { ...m }));
    r.app.emit('receive_msg', { ...burst[50] });
    assert.equal(r.bubbles().length, 600, 'nothing before the frame');
    w.ChatMessage.drawLive();
    const fit = Math.ceil(w.innerHeight / 36) + 2;
    assert.equal(r.bubbles().length, 600 + fit);
    assert.equal(r.bubbles().at(-1), '1100');
    assert.ok(!doc.getElementById('ch_msg_1001'), 'the older part waits for the frame');
    await r.page.waitFor(() => doc.getElementById('ch_msg_1001'), { what: 'the older part' });
    const ids = r.bubbles().slice(-100);
    assert.deepEqual(ids, burst.map((m) => String(m.msg_idx)), 'all, once, in order');
    const grouped = (id) => doc.getElementById(`ch_msg_${id}`).classList.contains('grouped');
    assert.deepEqual([1001, 1002, 1100 - fit, 1101 - fit, 1100].map(grouped), [false, true, true, true, true]);
    // Then the timeline stops drawing what lies beyond the newest 500; the window still holds them.
    await r.page.waitFor(() => w.msg_list.length === 500, { what: 'the trim' });
    assert.equal(r.bubbles().length, 500);
    assert.equal(r.bubbles()[0], '201');
    const first = doc.querySelector('.chatappend').firstElementChild;
    assert.ok(first.classList.contains('line'), 'a date line opens it');
    assert.ok(!grouped(201) && doc.querySelector('#ch_msg_201 .contact-name'), 'its first bubble shows its sender');
    assert.equal(w.min_msg_idx, 201);
    assert.equal(w.has_more_msg, true);
  });

  test('an export holds what the room holds, also after scrolling back over messages the timeline let go of', async () => {
    // The room's history in the cache from m1 (msg_idx from 100001, clear of the server's
    // rows); the window holds m401 to m2000, then one live message: the timeline keeps 500,
    // holds 1,000 above them and lets the oldest 101 go.
    const m = (n) => row(100000 + n, { msg: `m${n}` });
    const history = Array.from({ length: 2001 }, (_, i) => m(i + 1));
    const cache = new Cache(history.slice());
    const writes = [];
    const r = await room({ cache, commands: {
      'plugin:dialog|save': () => '/tmp/room.txt', write_file_bytes: (a) => { writes.push(a); return null; },
    } });
    const w = r.w;
    w.Swal.fire = async () => ({ isConfirmed: true });
    w.msg_list = history.slice(400, 2000).map((x) => w.SyncCore.localMessageToRender(x));
    w.ChatMessage.viewMsgList();
    r.app.emit('receive_msg', { ...m(2001), channel: String(ROOM), type: 'text' });
    w.ChatMessage.drawLive();
    await r.page.waitFor(() => w.msg_list.length === 500, { what: 'the trim', timeout: 20000 });
    const exported = async () => {
      await w.exportChat('txt');
      const lines = Buffer.from(writes.pop().data).toString('utf8').split('\r\n').slice(2);
      return [lines.length, lines[0].split(' : ')[1], lines.at(-1).split(' : ')[1]];
    };
    assert.deepEqual(await exported(), [1601, 'm401', 'm2001']);
    // Scrolling back: 50 pages of those held above, then pages from the cache, which bring the
    // let-go messages back (m482 to m501, m462 ...), and at last messages from before m401.
    for (const [pages, first] of [[50, 401], [2, 401], [3, 401], [1, 382], [1, 362]]) {
      for (let i = 0; i < pages; i++) await w.ChatMessage.loadPreviousMessages();
      assert.deepEqual(await exported(), [2001 - first + 1, `m${first}`, 'm2001'], `held from ${w.min_msg_idx}`);
    }
  });

  test('deletion, bot typing and streaming, and bot answers in one millisecond', async () => {
    const r = await room();
    const doc = r.w.document;
    r.app.emit('receive_msg', { msg_idx: 9100, channel: String(ROOM), sender: 9, msg: 'secret', type: 'text' });
    r.app.emit('receive_delete_msg', { msg_idx: 9100, ch_idx: ROOM });
    r.w.ChatMessage.drawLive();
    assert.equal(doc.querySelector('#ch_msg_9100 .deleted-message').textContent, '삭제된 메시지입니다');
    assert.ok(!JSON.stringify(plain(r.w.msg_list)).includes('secret'), 'the deleted text leaves the held list');

    r.app.emit('receive_bot_typing', { channel: String(ROOM), botName: '<i>봇</i>' });
    assert.equal(doc.querySelector('#botTypingIndicator .bot-typing-name').textContent, '<i>봇</i>');
    r.app.emit('receive_bot_stream', { channel: String(ROOM), name: '봇', msg: '생각 중' });
    assert.equal(doc.getElementById('botTypingIndicator'), null);
    r.app.emit('receive_bot_stream', { channel: String(ROOM), name: '봇', msg: '생각 중입니다 <b>' });
    assert.equal(doc.querySelector('#bot_stream_active .bot-stream-content').textContent, '생각 중입니다 <b>');
    r.app.emit('receive_bot_typing', { channel: String(ROOM), botName: '봇' });
    assert.equal(doc.getElementById('botTypingIndicator'), null, 'no typing while streaming');

    const realNow = Date.now;
    r.w.Date.now = () => 1700000000000;
    try {
      r.app.emit('receive_msg', { user_idx: 77, type: 'normal', msg: '답 1', channel: String(ROOM) });
      r.app.emit('receive_msg', { user_idx: 77, type: 'normal', msg: '답 2', channel: String(ROOM) });
    } finally { r.w.Date.now = realNow; }
    r.w.ChatMessage.drawLive();
    assert.equal(doc.getElementById('bot_stream_active'), null, 'the final answer ends the stream');
    const bots = r.bubbles().filter((id) => id.startsWith('bot_'));
    assert.equal(bots.length, 2);
    assert.notEqual(bots[0], bots[1]);
    assert.ok(doc.querySelector(`#ch_msg_${bots[0]}`).classList.contains('bot-message'));
  });

  test('read marks on start, focus and focused messages reach the room list', async () => {
    const r = await room();
    const reads = r.cache.reads.length;
    assert.ok(reads >= 1, 'marked at start');
    r.w.document.hasFocus = () => true;
    r.app.emit('receive_msg', { msg_idx: 9200, channel: String(ROOM), sender: 9, msg: 'x', type: 'text' });
    await r.page.waitFor(() => r.cache.reads.length === reads + 1);
    const last = plain(r.cache.reads.at(-1));
    assert.equal(last.chIdx, ROOM);
    assert.equal(last.userIdx, ME.user_idx);
    assert.equal(last.msgIdx, 9200);
    assert.match(last.date, /^\d{4}-\d\d-\d\dT.*Z$/);
    r.w.dispatchEvent(new r.w.Event('focus'));
    await r.page.waitFor(() => r.cache.reads.length === reads + 2);
    assert.equal(r.cache.reads.length, reads + 2);
    assert.ok(!('msgIdx' in r.cache.reads.at(-1)));
    // A burst marks once, with its last message.
    for (let i = 0; i < 5; i++) r.app.emit('receive_msg', { msg_idx: 9301 + i, channel: String(ROOM), sender: 9, msg: 'y', type: 'text' });
    await r.page.waitFor(() => r.cache.reads.length > reads + 2);
    await r.app.idle();
    assert.equal(r.cache.reads.length, reads + 3);
    assert.equal(r.cache.reads.at(-1).msgIdx, 9305);
    assert.ok(r.app.emitted.some((e) => e.event === 'local-read-updated' && e.payload.ch_idx === ROOM));
  });

  test('a focused window marks what a reload or a catch-up draws, after drawing it; one in the background does not', async () => {
    const cache = new Cache();
    let bubbles = () => [];
    const marks = [];
    const r = await room({ cache, commands: { sync_set_last_read: (a) => { marks.push({ ...plain(a), drawn: bubbles() }); return null; } } });
    bubbles = r.bubbles;
    let focused = true;
    r.w.document.hasFocus = () => focused;
    const loads = () => t.requests('/brim/chat/msg/list').length;
    const clock = r.app.startClock();
    for (const [what, bring] of [
      // The chat server came back: the room reloads from the server and draws what it missed.
      ['a reload', async (rows) => {
        t.addMessages('acme', rows);
        const n = loads();
        r.app.emit('socket-status-changed', { status: 'connected' });
        await r.page.waitFor(() => loads() > n && r.bubbles().includes(String(rows.at(-1).msg_idx)), { what: 'the reload' });
      }],
      // The catch-up wrote them into the cache.
      ['a catch-up', async (rows) => {
        cache.rows.push(...rows);
        r.app.emit('local-msg-updated', { ch_idx: ROOM });
        await clock.tick(300);   // the refresh follows the last cache change by 300 ms
        await r.page.waitFor(() => r.bubbles().includes(String(rows.at(-1).msg_idx)), { what: 'the refresh' });
      }],
    ]) {
      for (const on of [false, true]) {
        focused = on;
        const top = Math.max(0, ...t.data('acme').messages.map((m) => m.msg_idx), ...cache.rows.map((m) => m.msg_idx));
        const rows = [row(top + 1, { msg: `${what} 1` }), row(top + 2, { msg: `${what} 2` })];
        const n = marks.length;
        await bring(rows);
        await r.app.idle();
        await clock.tick(20);   // a mark goes in the task after the drawing
        const mark = marks.slice(n);
        if (!on) { assert.deepEqual(mark, [], `${what} in the background`); continue; }
        assert.equal(mark.length, 1, what);
        assert.equal(mark[0].msgIdx, top + 2, `${what}: up to the newest drawn`);
        assert.ok(mark[0].drawn.includes(String(top + 2)), `${what}: after drawing it`);
      }
    }
  });

  test('a cache change for the room refreshes once, 300 ms after the last event', async () => {
    const r = await room();
    const clock = r.app.startClock();
    const calls = () => r.page.commands('sync_get_recent').length;
    const n0 = calls();
    r.app.emit('local-msg-updated', { ch_idx: ROOM });
    await clock.tick(100);
    r.app.emit('local-msg-updated', { ch_idx: ROOM });
    r.app.emit('local-msg-updated', { ch_idx: 999 });
    await clock.tick(299);
    assert.equal(calls(), n0, 'not before 300 ms after the second event');
    await clock.tick(1);
    assert.equal(calls(), n0 + 1);
    await clock.tick(1000);
    assert.equal(calls(), n0 + 1, 'once');
  });
});

describe('sending and deleting', () => {
  const type = (w, text) => { const ta = w.document.getElementById('setemoj'); ta.value = text; return ta; };
  const enter = (w, ta, extra = {}) => ta.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...extra }));

  test('Enter stores the text, relays the stored message and clears the box; a second Enter meanwhile is ignored', async () => {
    const r = await room();
    r.w.ch_user_list = [ME, KIM];
    const ta = type(r.w, '안녕 @김철수 ');
    const inserts = () => t.requests('/brim/chat/msg/insert').length;
    const n0 = inserts();
    enter(r.w, ta);
    enter(r.w, ta);
    await r.page.waitFor(() => r.sent.length === 1, { what: 'relay' });
    assert.equal(inserts(), n0 + 1);
    const body = t.requests('/brim/chat/msg/insert').at(-1);
    assert.equal(body.headers.authorization, `Bearer ${JSON.parse(JSON.stringify(r.app.local.getItem('atoken')))}`);
    assert.deepEqual(Object.keys(body.json), ['channel', 'sender', 'img', 'name', 'user_rank', 'ch_nm', 'user_position', 'reg_date', 'logo', 'type', 'msg', 'mentions']);
    assert.equal(body.json.channel, ROOM);
    assert.equal(body.json.msg, '안녕 @김철수 ');
    assert.deepEqual(body.json.mentions, [{ user_idx: 9, user_nm: '김철수' }]);
    const relay = plain(r.sent[0]);
    assert.equal(relay.chIdx, ROOM);
    assert.equal(relay.payload.msg, '안녕 @김철수 ');
    assert.ok(relay.payload.msg_idx > 0, 'the stored message is relayed');
    assert.equal(ta.value, '');
  });

  test('Ctrl+Enter breaks the line; an empty box sends nothing', async () => {
    const r = await room();
    const n0 = t.requests('/brim/chat/msg/insert').length;
    const ta = type(r.w, 'ab');
    ta.setSelectionRange(1, 1);
    enter(r.w, ta, { ctrlKey: true });
    assert.equal(ta.value, 'a\nb');
    type(r.w, '');
    enter(r.w, ta);
    await r.app.idle();
    assert.equal(t.requests('/brim/chat/msg/insert').length, n0);
  });

  test('a refused insert keeps the text and relays nothing; a failed relay still draws the stored message', async () => {
    const r = await room();
    t.failNext('POST', '/brim/chat/msg/insert', { status: 500, body: { result: 'fail' } });
    const ta = type(r.w, '실패할 글');
    await r.w.ChatMessage.addLiveChatting();
    assert.equal(ta.value, '실패할 글');
    t.failNext('POST', '/brim/chat/msg/insert', { status: 200, body: { result: 'fail', message: 'no' } });
    await r.w.ChatMessage.addLiveChatting();
    assert.equal(ta.value, '실패할 글');
    assert.equal(r.sent.length, 0);

    r.app.commands.brimtalk_send_msg = () => { throw 'ws not connected'; };
    await r.w.ChatMessage.addLiveChatting();
    const stored = t.data('acme').messages.at(-1);
    assert.equal(stored.msg, '실패할 글');
    assert.ok(r.bubbles().includes(String(stored.msg_idx)), 'drawn from the insert answer');
    assert.ok(r.page.logs.some((l) => l.text.startsWith('send_msg 실패:')));
  });

  test('a send that may have reached the server is checked before it goes again; a refused one keeps its text', async () => {
    const r = await room();
    const doc = r.w.document;
    // The insert fails as the host's proxy says it; every other request reaches the tenant.
    const faults = [];
    const tried = [];
    r.app.commands.http_proxy = (a) => {
      if (a.request.url.includes('/brim/chat/msg/insert') && faults.length) { tried.push(JSON.parse(a.request.body)); throw faults.shift(); }
      return r.app.proxy(a.request);
    };
    const TIMED_OUT = 'error sending request for url (http://127.0.0.1:9/brim/chat/msg/insert): Operation timed out after 30000 milliseconds with 0 bytes received';
    const REFUSED = 'error sending request for url (http://127.0.0.1:9/brim/chat/msg/insert): Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server';
    const queue = () => [...doc.querySelectorAll('#chat-sending > li')];
    const inserts = () => t.requests('/brim/chat/msg/insert').length;

    // Refused: nothing reached the server; the box keeps the text, no bubble stays.
    faults.push(REFUSED);
    const ta = type(r.w, '거절된 글');
    await r.w.ChatMessage.addLiveChatting();
    assert.deepEqual([ta.value, queue().length], ['거절된 글', 0]);

    // Timed out, and it did arrive: "다시 시도" finds it, draws it once and clears the box.
    faults.push(TIMED_OUT);
    type(r.w, '늦은 글');
    await r.w.ChatMessage.addLiveChatting();
    assert.equal(queue().length, 1);
    assert.ok(queue()[0].classList.contains('send-failed'));
    assert.equal(queue()[0].querySelector('.send-retry').textContent, '다시 시도');
    assert.equal(ta.value, '늦은 글');
    const held = tried.at(-1);
    const [row] = t.addMessages('acme', [{ ...held, ch_idx: ROOM, user_idx: ME.user_idx }]);
    const n0 = inserts();
    queue()[0].querySelector('.send-retry').click();
    await r.page.waitFor(() => !queue().length && r.bubbles().includes(String(row.msg_idx)), { what: 'the arrived message' });
    assert.equal(inserts(), n0, 'not sent again');
    assert.equal(ta.value, '');
    assert.equal(r.bubbles().filter((id) => id === String(row.msg_idx)).length, 1);
    assert.equal(plain(r.sent.at(-1)).payload.msg_idx, row.msg_idx, 'the chat server is told');

    // Timed out, and it did not arrive: Enter on the same text sends it again, once.
    faults.push(TIMED_OUT);
    type(r.w, '안 간 글');
    await r.w.ChatMessage.addLiveChatting();
    assert.equal(queue().length, 1);
    enter(r.w, ta);
    await r.page.waitFor(() => !queue().length && t.data('acme').messages.some((m) => m.msg === '안 간 글'), { what: 'the second send' });
    assert.equal(t.data('acme').messages.filter((m) => m.msg === '안 간 글').length, 1);
    assert.equal(ta.value, '');
  });

  test('a slow send the server refuses, or that fails on the way, gives the connection pill back to the socket\'s state', async () => {
    const onTheWay = (why) => ({ fails: `error sending request for url (http://127.0.0.1:9/brim/chat/msg/insert): ${why}` });
    for (const [refusal, connected, pillText, marks] of [
      [{ status: 500, body: JSON.stringify({ result: 'fail' }) }, true, '연결 복구됨', 0],
      [{ status: 200, body: JSON.stringify({ result: 'fail', message: 'no' }) }, true, '연결 복구됨', 0],
      [{ status: 503, body: '' }, false, '서버에 연결할 수 없습니다', 0],
      [onTheWay('Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server'), true, '연결 복구됨', 0],
      [onTheWay('Recv failure: Connection reset by peer'), true, '연결 복구됨', 1],
      [onTheWay('Operation timed out after 30000 milliseconds with 0 bytes received'), true, '연결 복구됨', 1],
    ]) {
      let asked = 0;
      const r = await room({ commands: { brimtalk_is_connected: () => { asked++; return connected; } } });
      apps.pop();
      const doc = r.w.document;
      const clock = r.app.startClock();
      let answer;
      r.app.commands.http_proxy = (a) => (a.request.url.includes('/brim/chat/msg/insert')
        ? new Promise((res, rej) => { answer = () => (refusal.fails ? rej(refusal.fails) : res({ headers: {}, ...refusal })); })
        : r.app.proxy(a.request));
      const ta = type(r.w, '늦게 거절될 글');
      const sending = r.w.ChatMessage.addLiveChatting();
      await clock.tick(2000);   // a send unanswered for 2 s shows its pending mark and the notice
      assert.ok(doc.querySelector('#chat-sending > li.send-pending'), 'the pending mark');
      assert.equal(doc.getElementById('socket-status-bar').textContent, '서버에 연결할 수 없습니다');
      const n = asked;
      answer();
      await sending;
      await r.page.waitFor(() => asked > n && doc.getElementById('socket-status-bar').textContent === pillText, { what: `the pill: ${pillText}` });
      // The text stays in the box; a send that may have reached the server keeps its "다시 시도".
      assert.deepEqual([ta.value, doc.querySelectorAll('#chat-sending > li').length], ['늦게 거절될 글', marks]);
      await clock.tick(50);
      assert.equal(doc.getElementById('socket-status-bar').textContent, pillText, 'and stays so');
      await r.app.close();
    }
  });

  test('a stored message the socket does not echo keeps its pending mark, then is drawn from what the tenant stored, once', async () => {
    const r = await room({ echo: false });
    const doc = r.w.document;
    const clock = r.app.startClock();
    const marks = () => [...doc.querySelectorAll('#chat-sending > li')].map((li) => [li.classList.contains('send-pending'), li.querySelector('.send-state').textContent]);
    const drawn = (m) => r.bubbles().filter((id) => id === String(m.msg_idx)).length;
    const ta = type(r.w, '메아리 없는 글');
    await r.w.ChatMessage.addLiveChatting();
    const stored = plain(r.sent.at(-1)).payload;
    assert.equal(ta.value, '', 'stored: the box is cleared');
    await clock.tick(2000);
    assert.deepEqual(marks(), [[true, '전송 중…']], 'pending until the echo');
    assert.equal(drawn(stored), 0);
    await clock.tick(1999);
    assert.equal(drawn(stored), 0);
    await clock.tick(1);
    assert.deepEqual([marks(), drawn(stored)], [[], 1], 'no echo within a few seconds: drawn from the stored answer');
    assert.equal(doc.getElementById(`ch_msg_${stored.msg_idx}`).querySelector('.collapsible-text').textContent, '메아리 없는 글');
    r.app.emit('receive_msg', stored);
    await clock.tick(50);
    assert.equal(drawn(stored), 1, 'the late echo draws nothing new');

    // An echo within the wait takes the mark with it and is the one bubble.
    type(r.w, '늦은 메아리');
    await r.w.ChatMessage.addLiveChatting();
    const late = plain(r.sent.at(-1)).payload;
    await clock.tick(3500);
    assert.equal(marks().length, 1);
    r.app.emit('receive_msg', late);
    await clock.tick(0);
    assert.deepEqual([marks(), drawn(late)], [[], 1]);
    await clock.tick(5000);
    assert.equal(drawn(late), 1);
  });

  test('a failed send brings its mark into view when the user was at the end, and not when scrolled up', async () => {
    const r = await room();
    const doc = r.w.document;
    r.app.commands.http_proxy = (a) => {
      if (a.request.url.includes('/brim/chat/msg/insert')) throw 'error sending request: Operation timed out after 30000 milliseconds';
      return r.app.proxy(a.request);
    };
    // The layout a full room has: a 600 px view over the timeline, the pending sends below it
    // (40 px a bubble) and the failed note on a line of its own (34 px).
    const view = 600;
    const height = () => 1000 + doc.querySelectorAll('#chat-sending > li').length * 40 + doc.querySelectorAll('#chat-sending > li.send-failed').length * 34;
    const region = doc.querySelector('.contact-chat');
    let top = 0;
    Object.defineProperty(region, 'clientHeight', { get: () => view, configurable: true });
    Object.defineProperty(region, 'scrollHeight', { get: height, configurable: true });
    Object.defineProperty(region, 'scrollTop', { get: () => top, set: (v) => { top = Math.max(0, Math.min(v, height() - view)); }, configurable: true });
    const markInView = () => region.scrollTop + view >= height();
    type(r.w, '안 간 글');
    await r.w.ChatMessage.addLiveChatting();
    assert.ok(doc.querySelector('#chat-sending > li.send-failed .send-retry'), 'failed, with "다시 시도"');
    assert.ok(markInView(), 'at the end: the mark in view');

    region.scrollTop = 100;
    await r.w.ChatMessage.addLiveChatting();
    await r.page.waitFor(() => doc.querySelector('#chat-sending > li.send-failed') && !r.w.ChatMessage._state.sending, { what: 'the second failure' });
    assert.equal(region.scrollTop, 100, 'scrolled up: the view stays where the user put it');
  });

  test('the long-press menu deletes only the user\'s own message, and only when the server agrees', async () => {
    const [mine] = t.addMessages('acme', [{ ch_idx: ROOM, channel: ROOM, sender: ME.user_idx, name: ME.user_nm, msg: '내 글' }]);
    const [theirs] = t.addMessages('acme', [{ ch_idx: ROOM, channel: ROOM, sender: KIM.user_idx, name: KIM.user_nm, msg: '남의 글' }]);
    const r = await room();
    const doc = r.w.document;
    r.w.Swal.fire = async (o) => ({ isConfirmed: true, o });
    const menu = doc.getElementById('long-press-menu');
    const del = menu.querySelector('[data-action="delete"]');
    r.w.ChatMessage.openLongPressMenu(doc.getElementById(`ch_msg_${theirs.msg_idx}`), 10, 10);
    assert.equal(del.style.display, 'none', 'no delete on another member\'s bubble');
    r.w.ChatMessage.openLongPressMenu(doc.getElementById(`ch_msg_${mine.msg_idx}`), 10, 10);
    assert.equal(del.style.display, '');
    await r.w.ChatMessage.longPressAction('delete');
    assert.ok(doc.querySelector(`#ch_msg_${mine.msg_idx} .deleted-message`));
    assert.deepEqual(plain(r.sent.at(-1)), { deleted: { chIdx: ROOM, msgIdx: mine.msg_idx } });
    const req = t.requests('/brim/chat/msg/delete').at(-1).json;
    assert.deepEqual(req, { msg_idx: String(mine.msg_idx), ch_idx: String(ROOM), user_idx: ME.user_idx });

    // The server refuses (someone else's message): nothing changes, nothing is relayed.
    const n = r.sent.length;
    await r.w.ChatMessage.deleteMessage(theirs.msg_idx, ROOM);
    assert.equal(doc.querySelector(`#ch_msg_${theirs.msg_idx} .deleted-message`), null);
    assert.equal(r.sent.length, n);
    // A deleted bubble opens no menu.
    menu.style.display = 'none';
    r.w.ChatMessage.openLongPressMenu(doc.getElementById(`ch_msg_${mine.msg_idx}`), 10, 10);
    assert.equal(menu.style.display, 'none');
  });

  test('the long-press menu reads the whole id of page-made bubbles', async () => {
    const r = await room();
    r.app.emit('receive_msg', { user_idx: 77, type: 'normal', msg: '봇 답변', channel: String(ROOM) });
    r.w.ChatMessage.drawLive();
    const li = r.w.document.querySelector('li[id^="ch_msg_bot_"]');
    const seen = [];
    r.w.ChatNotice.registerNotice = async (...a) => { seen.push(a); };
    r.w.ChatMessage.openLongPressMenu(li, 5, 5);
    await r.w.ChatMessage.longPressAction('notice');
    assert.equal(seen.length, 1);
    assert.equal(seen[0][0], li.id.slice('ch_msg_'.length));
    assert.equal(seen[0][1], '봇 답변', 'the held text of a bubble without a text heading');
  });
});

describe('mute store', () => {
  test('stored set, toggling and the server list', async () => {
    const app = new FakeApp({ tenant: t.origin, local: { ...t.signIn(ME), bt_muted_rooms: '5' } });
    apps.push(app);
    const page = await app.open('desktop/i_chat.html', { label: 'chat_7' });
    const M = page.window.BTMute;
    // The load's refresh writes the server's (empty) list; toggling before it lands would race it.
    await page.waitFor(() => app.local.getItem('bt_muted_rooms') === '[]', { what: 'refresh at load' });
    assert.equal(M.isMuted(5), false, 'a stored number is no set');
    assert.equal(await M.toggle(5), true);
    assert.equal(app.local.getItem('bt_muted_rooms'), '[5]');
    assert.equal(M.isMuted('5'), true);
    assert.ok(t.roomState('acme').muted.has(5));
    t.failNext('POST', '/brim/chat/ch/set/notify', { status: 500 });
    await assert.rejects(M.toggle(5));
    assert.equal(M.isMuted(5), true, 'a refused save puts the old state back');
    t.roomState('acme').muted = new Set([3, 4]);
    await M.refresh();
    assert.deepEqual(JSON.parse(app.local.getItem('bt_muted_rooms')), [3, 4]);
  });
});

describe('room list', () => {
  async function list(cache) {
    const app = new FakeApp({
      tenant: t.origin, local: t.signIn(ME),
      commands: { ...cache.commands(), brimtalk_is_connected: () => true, brimtalk_fetch_channels: () => ({ count: 0, data: [] }) },
    });
    apps.push(app);
    const page = await app.open('desktop/i_channel.html', { label: 'main' });
    return { app, page, w: page.window, doc: page.window.document };
  }
  const names = (doc) => [...doc.querySelectorAll('#brim_chat_list .ch-name')].map((e) => e.textContent);

  test('cache first, the server list wins, badges, live messages and opening', async () => {
    const cache = new Cache();
    cache.channels = [{ ch_idx: 3, ch_nm: '캐시 방', ch_type: 'GRP', last_msg: 'old', last_msg_date: '2026-01-01 10:00:00', raw: '' }];
    cache.counts = { 3: 120, 4: 0 };
    const l = await list(cache);
    await l.page.waitFor(() => names(l.doc).length === 1);
    assert.deepEqual(names(l.doc), ['캐시 방']);
    await l.page.waitFor(() => l.doc.querySelector('#ch_list_3 .btm-unread').textContent === '99+');

    l.app.emit('setChList', { success: true, data: [], cached: true });
    assert.deepEqual(names(l.doc), ['캐시 방'], 'an empty cached answer keeps the cache render');
    const users = [ME, { user_idx: 9, user_nm: '김철수', logo: '/brim/k.png' }];
    l.app.emit('setChList', { data: [
      { ch_idx: 4, name: '<img src=x onerror=alert(1)>', ch_type: 'GRP', ch_users: JSON.stringify(users), last_msg: '<b>x</b>', last_msg_date: '2026-01-02 10:00:00' },
      { ch_idx: 3, name: '나', ch_type: 'DM', ch_users: users, last_msg_date: '2026-01-03 10:00:00' },
    ] });
    assert.deepEqual(names(l.doc), ['김철수', '<img src=x onerror=alert(1)>'], 'newest first; a 1:1 room shows the other member');
    assert.equal(l.doc.querySelectorAll('#brim_chat_list img[onerror], #brim_chat_list b').length, 0);
    assert.equal(l.doc.querySelectorAll('#ch_list_3 .ch-tile').length, 1);

    l.w.Audio = class { constructor(src) { l.page.sounds = (l.page.sounds || []).concat(src); } play() { return Promise.resolve(); } pause() {} };
    l.app.emit('receive_msg', { channel: '4', sender: 9, msg: '새 글', ch_idx: 4 });
    l.app.emit('receive_msg', { channel: '4', sender: ME.user_idx, msg: '내 글', ch_idx: 4 });
    assert.deepEqual(names(l.doc)[0], '<img src=x onerror=alert(1)>', 'moved to the top');
    assert.equal(l.doc.querySelector('#ch_list_4 .ch-last').textContent, '내 글');
    assert.deepEqual(l.page.sounds, ['./assets/sounds/sound1.ogg'], 'no sound for one\'s own message');
    l.app.emit('receive_msg', { channel: '4', sender: 9, type: 'file', ch_idx: 4 });
    assert.equal(l.doc.querySelector('#ch_list_4 .ch-last').textContent, '첨부파일이 도착했습니다.');

    l.w.routeChattingRoom(3);
    assert.equal(l.doc.querySelector('#ch_list_3 .btm-unread').style.display, 'none', 'hidden before the window shows');
    await l.page.waitFor(() => l.app.created.some((c) => c.label === 'chat_3'));
    assert.equal(l.app.created.find((c) => c.label === 'chat_3').options.url, 'desktop/i_chat.html');
    assert.ok(cache.reads.some((r) => r.chIdx === 3 && !('msgIdx' in r)));
  });

  test('for the keyboard and the screen reader: Escape closes the name filter onto its button; the icons are decoration, the mute mark an image with its name', async () => {
    const cache = new Cache();
    cache.channels = [{ ch_idx: 3, ch_nm: '캐시 방', ch_type: 'GRP', last_msg: 'old', last_msg_date: '2026-01-01 10:00:00', raw: '' }];
    const l = await list(cache);
    await l.page.waitFor(() => names(l.doc).length === 1);
    const mark = l.doc.querySelector('#ch_list_3 .ch-mute');
    assert.deepEqual([mark.getAttribute('role'), mark.getAttribute('aria-label')], ['img', '알림 꺼짐']);
    assert.equal(l.doc.querySelector('#ch_list_3 img.ch-icon').getAttribute('alt'), '');
    l.w.fnSearchOn();
    const input = l.doc.getElementById('ch-search-input');
    assert.equal(l.doc.activeElement, input);
    input.value = '없는';
    l.w.searchListText(input);
    input.dispatchEvent(new l.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    assert.equal(l.doc.getElementById('ch-search-form').classList.contains('open'), false);
    // The text stays in the closed filter (every room shows); opened again, it filters by it.
    assert.deepEqual([input.value, names(l.doc)], ['없는', ['캐시 방']]);
    assert.equal(l.doc.activeElement.getAttribute('aria-label'), '검색');
    l.w.fnSearchOn();
    assert.deepEqual([input.value, names(l.doc)], ['없는', []]);
  });

  // A list of 92 rooms in a view of 700 px that scrolls (jsdom lays nothing out: the view's
  // height and its scroll position are played here; rows are 68 px).
  async function longList(cache) {
    const l = await list(cache);
    const main = l.doc.querySelector('.ch-main');
    let scrollTop = 0;
    Object.defineProperty(main, 'scrollTop', { get: () => scrollTop, set: (v) => { scrollTop = Math.max(0, v); } });
    Object.defineProperty(main, 'clientHeight', { get: () => 700 });
    l.scrollTo = (y) => { scrollTop = y; main.dispatchEvent(new l.w.Event('scroll')); };
    l.scrollTop = () => scrollTop;
    const rooms = Array.from({ length: 90 }, (_, i) => ({ ch_idx: 1000 + i, name: `방 ${i}`, ch_type: 'GRP', ch_users: [ME, KIM],
      last_msg: `글 ${i}`, last_msg_date: `2026-01-01 ${10 + Math.floor(i / 60)}:${String(i % 60).padStart(2, '0')}:00` }));
    rooms.push({ ch_idx: 2000, ch_type: 'DM', ch_users: [ME, { user_idx: 77, user_nm: '맨끝' }], last_msg_date: '2025-01-01 00:00:00' });
    rooms.push({ ch_idx: 2001, ch_type: 'GRP', ch_users: [ME, KIM], last_msg_date: '2025-01-01 00:00:00' });
    l.rooms = rooms;
    l.app.emit('setChList', { data: rooms });
    // The rows in the list, and the rooms the filter shows: a row's place in all it shows.
    l.ids = () => [...l.doc.querySelectorAll('#brim_chat_list > li')].filter((li) => !li.classList.contains('ch-filtered')).map((li) => li.id);
    l.shownCount = () => { const li = l.doc.querySelector('#brim_chat_list > li:not(.ch-filtered)'); return li ? Number(li.getAttribute('aria-setsize')) : 0; };
    l.drawn = (ch) => !!l.doc.querySelector(`#ch_list_${ch} .ch-name`);
    // The rows further from the view are bound after the frame.
    l.ahead = () => new Promise((r) => l.w.requestAnimationFrame(() => l.w.setTimeout(() => l.w.setTimeout(r, 0), 0)));
    return l;
  }

  test('a long list: a window of rows in and near the view, bound again as it scrolls', async () => {
    const cache = new Cache();
    cache.counts = { 1045: 7 };
    const l = await longList(cache);
    const order = l.w.ch_list.map((r) => `ch_list_${r.ch_idx}`);
    // The view (11 rows) at once, 10 rows below it after the frame, in list order, each with
    // its place in the 92.
    assert.deepEqual(l.ids(), order.slice(0, 11));
    await l.ahead();
    assert.deepEqual(l.ids(), order.slice(0, 21));
    const rows = [...l.doc.querySelectorAll('#brim_chat_list > li')];
    assert.deepEqual(rows.map((li) => [li.getAttribute('aria-posinset'), li.getAttribute('aria-setsize')]),
      rows.map((_, i) => [String(i + 1), '92']));
    for (const li of rows) {
      assert.equal(li.getAttribute('role'), 'option');
      assert.equal(li.querySelector('.ch-name').textContent, `방 ${li.id.slice(8) - 1000}`);
    }
    assert.equal(l.doc.getElementById('ch-list-spacer').style.height, `${92 * 68}px`, 'the spacer holds every room\'s height');
    await l.page.waitFor(() => l.w._unreadCounts[1045] === 7);
    // A count applied while the room is out of view shows when it scrolls in; the rows
    // between stay unbound, and the list stands at its first row's place.
    const at = l.w.ch_list.findIndex((r) => r.ch_idx === 1045);
    assert.equal(l.drawn(1045), false);
    l.scrollTo(at * 68);
    assert.ok(l.drawn(1045));
    assert.equal(l.doc.querySelector('#ch_list_1045 .btm-unread').textContent, '7');
    assert.equal(l.drawn(l.w.ch_list[20].ch_idx), false, 'rows between stay unbound');
    assert.equal(l.ids()[0], order[at]);
    await l.ahead();
    assert.equal(l.ids()[0], order[at - 10]);
    assert.equal(l.doc.getElementById('brim_chat_list').style.transform, `translateY(${(at - 10) * 68}px)`);
    assert.equal(l.doc.querySelectorAll('#brim_chat_list > li').length, 31, 'a pool, not a row per room');
    // A scroll step keeps the rows it already has and binds the ones it brings in.
    const kept = l.doc.getElementById(`ch_list_${order[at]}`);
    l.scrollTo((at + 3) * 68);
    assert.equal(l.doc.getElementById(`ch_list_${order[at]}`), kept);
    assert.equal(l.ids()[0], order[at - 7], 'the rows kept reach 10 above the view');
    // A live message for a room out of view: it comes to the top with its message and dot
    // when the view is back there.
    const far = l.w.ch_list[88].ch_idx;
    l.app.emit('receive_msg', { channel: String(far), sender: 9, msg: '안 보이던 방에 새 글', ch_idx: far, reg_date: '2026-01-02 09:05:00' });
    assert.equal(l.drawn(far), false);
    assert.equal(l.w.ch_list[0].ch_idx, far);
    l.scrollTo(0);
    assert.equal(l.ids()[0], `ch_list_${far}`);
    assert.equal(l.doc.querySelector(`#ch_list_${far} .ch-last`).textContent, '안 보이던 방에 새 글');
    assert.ok(l.doc.querySelector(`#ch_list_${far} .ch-avatar`).classList.contains('online'));
    assert.equal(l.doc.querySelector(`#ch_list_${far} .ch-time`).textContent, '1월 2일');
    // One in view moves up at once.
    const mid = l.w.ch_list[5].ch_idx;
    l.app.emit('receive_msg', { channel: String(mid), sender: 9, msg: '새 글', ch_idx: mid });
    assert.deepEqual(l.ids().slice(0, 2), [`ch_list_${mid}`, `ch_list_${far}`]);
    assert.equal(l.doc.querySelector(`#ch_list_${mid} .ch-last`).textContent, '새 글');
    // Opening by click and by keyboard reaches the room of the row, wherever it is bound.
    l.scrollTo(92 * 68);
    l.doc.getElementById('ch_list_2001').click();
    await l.page.waitFor(() => l.app.created.some((c) => c.label === 'chat_2001'));
    l.doc.getElementById('ch_list_2000').dispatchEvent(new l.w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await l.page.waitFor(() => l.app.created.some((c) => c.label === 'chat_2000'));
  });

  test('the name filter: names matched in script, every keystroke from the top of its matches', async () => {
    const l = await longList(new Cache());
    l.scrollTo(40 * 68);
    // A case-sensitive part of the name; a 1:1 room goes by the other member's name before it
    // was ever drawn; a room without a name never matches; empty shows every room.
    l.w.searchListText({ value: '방 8' });
    assert.equal(l.scrollTop(), 0);
    assert.deepEqual(l.ids().sort(), ['ch_list_1008', ...Array.from({ length: 10 }, (_, i) => `ch_list_${1080 + i}`)].sort());
    assert.equal(l.shownCount(), 11);
    assert.ok(l.ids().every((id) => l.drawn(id.slice(8))));
    assert.equal(l.doc.getElementById('ch-list-spacer').style.height, `${11 * 68}px`);
    l.w.searchListText({ value: '맨끝' });
    assert.deepEqual(l.ids(), ['ch_list_2000']);
    assert.deepEqual([l.doc.querySelector('#ch_list_2000').getAttribute('aria-posinset'), l.shownCount()], ['1', 1]);
    l.w.searchListText({ value: '없는 이름' });
    assert.deepEqual([l.ids(), l.shownCount()], [[], 0]);
    l.w.fnSearchOn();
    l.doc.getElementById('ch-search-input').value = '방';
    l.w.searchListText(l.doc.getElementById('ch-search-input'));
    assert.equal(l.shownCount(), 90);
    l.w.fnSearchClose();
    assert.equal(l.shownCount(), 92);
    assert.deepEqual(l.ids(), l.w.ch_list.slice(0, 11).map((r) => `ch_list_${r.ch_idx}`), 'the keystroke binds the rows in view');
    // A live message for a room the filter leaves out moves it up without showing it.
    l.w.searchListText({ value: '방 8' });
    l.app.emit('receive_msg', { channel: '1003', sender: 9, msg: '새 글', ch_idx: 1003 });
    assert.equal(l.shownCount(), 11);
    assert.equal(l.w.ch_list[0].ch_idx, 1003);
    // Typing on and deleting back keep to the list as it now stands.
    for (const [text, count, top] of [['방', 90, 'ch_list_1003'], ['방 8', 11, 'ch_list_1089'], ['방 80', 1, 'ch_list_1080'], ['방 8', 11, 'ch_list_1089'],
      ['방', 90, 'ch_list_1003']]) {
      l.w.searchListText({ value: text });
      assert.deepEqual([l.shownCount(), l.ids()[0]], [count, top], text);
    }
    l.app.emit('receive_msg', { channel: '1085', sender: 9, msg: '새 글', ch_idx: 1085 });
    assert.equal(l.ids()[0], 'ch_list_1085');
    l.w.searchListText({ value: '방 8' });
    assert.deepEqual([l.shownCount(), l.ids()[0], l.ids()[1]], [11, 'ch_list_1085', 'ch_list_1089']);
  });

  test('every redraw keeps the filter the field reads: a fresh list after a reconnect, a catch-up redraw', async () => {
    const cache = new Cache();
    const l = await longList(cache);
    const eight = ['ch_list_1008', ...Array.from({ length: 10 }, (_, i) => `ch_list_${1080 + i}`)].sort();
    l.w.fnSearchOn();
    const input = l.doc.getElementById('ch-search-input');
    input.value = '방 8';
    l.w.searchListText(input);
    assert.deepEqual(l.ids().sort(), eight);
    // The list fetched again after the socket came back.
    l.app.emit('socket-status-changed', { status: 'disconnected' });
    l.app.emit('socket-status-changed', { status: 'connected' });
    await l.page.waitFor(() => l.page.commands('brimtalk_fetch_channels').length > 0);
    l.app.emit('setChList', { data: l.rooms.map((r) => ({ ...r })) });
    assert.deepEqual(l.ids().sort(), eight, 'after a fresh list');
    // The catch-up wrote a newer message of room 1081: the list is drawn again in order.
    cache.rows.push({ msg_idx: 1, ch_idx: 1081, sender: 9, name: KIM.user_nm, msg: '그동안 온 글', msg_type: 'text', reg_date: '2026-02-01 10:00:00' });
    const clock = l.app.startClock();
    l.app.emit('local-msg-updated', { ch_idx: 1081 });
    await l.page.waitFor(() => l.w.ch_list.find((r) => r.ch_idx === 1081).last_msg_date === '2026-02-01 10:00:00');
    await clock.tick(100);
    assert.equal(l.doc.querySelector('#ch_list_1081 .ch-last').textContent, '그동안 온 글', 'the redraw ran');
    assert.deepEqual(l.ids().sort(), eight, 'after a catch-up redraw');
    assert.equal(l.ids()[0], 'ch_list_1081');
    assert.equal(input.value, '방 8');
  });

  test('a burst of messages: one element per sound, rewound, and one sound per 1,500 ms while they keep coming', async () => {
    const l = await list(new Cache());
    l.app.emit('setChList', { data: [
      { ch_idx: 4, name: '개발', ch_type: 'GRP', ch_users: [ME, KIM], last_msg_date: '2026-01-02 10:00:00' },
      { ch_idx: 6, name: '조용한 방', ch_type: 'GRP', ch_users: [ME, KIM], last_msg_date: '2026-01-01 10:00:00' },
    ] });
    const made = [], log = [];
    l.w.Audio = class {
      constructor(src) { this.src = src; this.currentTime = 0; made.push(this); }
      play() { log.push(['play', made.indexOf(this), this.currentTime]); this.currentTime = 0.4; return Promise.resolve(); }
      pause() { log.push(['pause', made.indexOf(this)]); }
    };
    let now = 1_000_000;
    l.w.Date.now = () => now;
    const say = (ch, sender = 9) => l.app.emit('receive_msg', { channel: String(ch), sender, msg: `글 ${now}`, ch_idx: ch });
    l.w.BTMute.setLocal(6, true);
    say(6);                  // muted: no sound, and the gap is not taken
    say(4, ME.user_idx);     // one's own: the same
    for (let i = 0; i < 200; i++) { say(4); now += 5; }
    assert.equal(made.length, 1, 'one element for the whole burst');
    assert.deepEqual(log, [['play', 0, 0]]);
    assert.equal(l.doc.querySelector('#ch_list_4 .ch-last').textContent, `글 ${now - 5}`, 'the preview shows the last');
    // Messages keep coming, one every 500 ms: one sound per 1,500 ms, each from the start.
    now = 1_000_000 + 1500;
    const played = [];
    for (let i = 0; i < 7; i++) { const before = log.length; say(4); if (log.length > before) played.push(now - 1_000_000); now += 500; }
    assert.deepEqual(played, [1500, 3000, 4500]);
    assert.equal(made.length, 1);
    assert.deepEqual(log.slice(1, 3), [['pause', 0], ['play', 0, 0]], 'the one still playing is stopped and rewound');
    // Another sound name gets its own element; the one playing stops.
    l.w.localStorage.setItem('notificationSettings', JSON.stringify({ sound: 'sound2' }));
    now += 1500;
    say(4);
    assert.deepEqual(made.map((a) => a.src), ['./assets/sounds/sound1.ogg', './assets/sounds/sound2.ogg']);
    assert.deepEqual(log.slice(-2), [['pause', 0], ['play', 1, 0]]);
  });

  test('a fresh server list keeps the dots and badges the list knew', async () => {
    const cache = new Cache();
    const l = await list(cache);
    const rooms = [
      { ch_idx: 3, name: '열어 본 방', ch_type: 'GRP', ch_users: [ME, KIM], last_msg_date: '2026-01-03 10:00:00', online: true },
      { ch_idx: 4, name: '안 열어 본 방', ch_type: 'GRP', ch_users: [ME, KIM], last_msg_date: '2026-01-02 10:00:00' },
      { ch_idx: 5, name: '조용한 방', ch_type: 'GRP', ch_users: [ME, { user_idx: 12, user_nm: '😀웃음' }], last_msg_date: '2026-01-01 10:00:00' },
    ];
    l.app.emit('setChList', { data: rooms });
    const dot = (ch) => l.doc.querySelector(`#ch_list_${ch} .ch-avatar`).classList.contains('online');
    const badge = (ch) => l.doc.querySelector(`#ch_list_${ch} .btm-unread`).textContent;
    cache.counts = { 4: 2 };
    l.app.emit('receive_msg', { channel: '4', sender: 9, msg: '새 글', ch_idx: 4 });
    await l.page.waitFor(() => badge(4) === '2');
    l.w.routeChattingRoom(3);
    // The room window's start fetches the list again: the server's records, without the marks.
    l.app.emit('setChList', { data: rooms.map((r) => ({ ...r })) });
    assert.deepEqual([dot(3), dot(4), dot(5)], [false, true, false]);
    assert.equal(l.doc.querySelector('#ch_list_5 .ch-tile').textContent, '😀', 'a tile shows the whole first character');
    assert.equal(badge(4), '2', 'the count shows at once');
    await l.app.idle();
    assert.equal(badge(4), '2');
  });

  test('an uncached empty server list shows the empty state', async () => {
    const l = await list(new Cache());
    l.app.emit('setChList', { data: [] });
    assert.match(l.doc.getElementById('ch-list-status').textContent, /개설된 채팅방이 없습니다/);
  });
});

describe('room frame', () => {
  test('a 1:1 room is titled by the other member; a window labelled chat_N without a query is room N', async () => {
    t.addRoom('acme', { ch_idx: 42, ch_nm: '나', ch_type: 'DM', sts_cd: 9, ch_users: [ME, KIM] });
    const r = await room({ label: 'chat_42' });
    assert.equal(r.w.ch_idx, '42');
    assert.equal(r.w.document.getElementById('chatting_title').textContent, '김철수');
    assert.equal(r.w.document.getElementById('room-rename-btn').style.display, 'none');
    assert.equal(t.requests('/brim/chat/msg/list').at(-1).query.ch_idx, '42');
  });

  test('the status pill shows the last state; a "connected" reloads the room', async () => {
    const r = await room();
    const clock = r.app.startClock();
    const pill = r.w.document.getElementById('socket-status-bar');
    const loads = () => t.requests('/brim/chat/msg/list').length;
    const n = loads();
    r.app.emit('socket-status-changed', { status: 'disconnected' });
    r.app.emit('socket-status-changed', { status: 'connected' });
    assert.equal(pill.textContent, '연결 복구됨');
    await r.page.waitFor(() => loads() === n + 1, { what: 'the reload' });
    r.app.emit('socket-status-changed', { status: 'disconnected' });
    await clock.tick(2600);
    assert.equal(pill.textContent, '서버에 연결할 수 없습니다');
    assert.notEqual(pill.style.display, 'none', 'the earlier hide timer was cancelled');
  });

  test('the notice list is a named dialog: it takes the focus, Escape closes it alone and gives the focus back', async () => {
    const r = await room();
    const doc = r.w.document;
    r.w.fnSlideMenu();
    const opener = [...doc.querySelectorAll('#slide-menu h6')].find((h) => h.textContent.includes('공지사항'));
    opener.focus();
    opener.click();
    const box = doc.querySelector('#noticeListModal .ds-modal-box');
    assert.equal(box.getAttribute('role'), 'dialog');
    assert.equal(doc.getElementById(box.getAttribute('aria-labelledby')).textContent, '공지사항');
    assert.equal(doc.activeElement.id, 'noticeModalAddBtn');
    doc.activeElement.dispatchEvent(new r.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    assert.equal(doc.getElementById('noticeListModal').style.display, 'none');
    assert.equal(doc.activeElement, opener, 'the focus back on 공지사항');
    assert.ok(doc.body.classList.contains('menu-active'), 'the side panel under it stays open');
  });

  test('a message\'s menu by Shift+F10 and the context-menu key: on its first item, Up and Down walk it, Escape closes it onto the message', async () => {
    const r = await room();
    const doc = r.w.document;
    r.w.msg_list = [{ msg_idx: 1, sender: 9, name: 'k', msg: '첫 글', type: 'text', reg_date: '2026-01-01 10:00:00' }];
    r.w.ChatMessage.viewMsgList();
    const li = doc.getElementById('ch_msg_1');
    assert.equal(li.querySelector('h6'), null, 'a message is no heading');
    const log = doc.getElementById('chating');
    log.focus();
    log.dispatchEvent(new r.w.KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true }));
    assert.equal(doc.activeElement, li);
    const menu = doc.getElementById('long-press-menu');
    for (const key of [{ key: 'F10', shiftKey: true }, { key: 'ContextMenu' }]) {
      li.dispatchEvent(new r.w.KeyboardEvent('keydown', { ...key, bubbles: true, cancelable: true }));
      assert.equal(menu.style.display, 'block');
      assert.equal(doc.activeElement.getAttribute('data-action'), 'copy');
      doc.activeElement.dispatchEvent(new r.w.KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
      assert.equal(doc.activeElement.getAttribute('data-action'), 'notice');
      doc.activeElement.dispatchEvent(new r.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      assert.equal(menu.style.display, 'none');
      assert.equal(doc.activeElement, li);
    }
  });

  test('the text filter is literal and closing shows every bubble', async () => {
    const r = await room();
    r.w.msg_list = [
      { msg_idx: 1, sender: 9, name: 'k', msg: 'a.b', type: 'text', reg_date: '2026-01-01 10:00:00' },
      { msg_idx: 2, sender: 9, name: 'k', msg: 'axb', type: 'text', reg_date: '2026-01-02 10:00:00' },
    ];
    r.w.ChatMessage.viewMsgList();
    const shown = () => [...r.w.document.querySelectorAll('.chatappend > li')].filter((li) => li.style.display !== 'none')
      .map((li) => li.id || 'line');
    r.w.searchFormHandle();
    r.w.searchChannelText({ value: ' a.b ' });
    assert.deepEqual(shown(), ['ch_msg_1']);
    r.w.searchChannelText({ value: '' });
    assert.deepEqual(shown(), ['line', 'ch_msg_1', 'line', 'ch_msg_2']);
    r.w.searchChannelText({ value: 'axb' });
    r.w.searchFormHandle(false);
    assert.equal(shown().length, 4);
    // A match in a bubble that continues a group shows the bubble with its sender too.
    r.w.msg_list = ['첫 줄', '둘째', '셋째 찾기'].map((msg, i) => ({ msg_idx: 10 + i, sender: 9, name: '김철수', msg, type: 'text', reg_date: `2026-01-03 10:0${i}:00` }));
    r.w.ChatMessage.viewMsgList();
    r.w.searchChannelText({ value: '찾기' });
    assert.deepEqual(shown(), ['ch_msg_10', 'ch_msg_12']);
    assert.ok(r.w.document.querySelector('#ch_msg_10 .contact-name'));
  });

  test('display settings pick the text colours from the background', async () => {
    const r = await room();
    const css = (bg) => {
      r.app.local.setItem('chatDisplaySettings', JSON.stringify({ bgColor: bg, font: 'default', fontSize: '15px' }));
      r.w.applyDisplaySettings();
      assert.equal(r.w.document.querySelectorAll('#chat-display-style').length, 1);
      return r.w.document.getElementById('chat-display-style').textContent;
    };
    const dark = css('#202020');
    assert.match(dark, /color:#ffffff/);
    assert.match(dark, /#notice-bar\{background:#333/);
    const light = css('#f5f5f5');
    assert.match(light, /color:#000000/);
    assert.match(light, /border:1px solid #ddd/);
    assert.match(light, /font-size:15px/);
  });

  test('the bell follows the server flag, flips at once and draws back when the save fails', async () => {
    t.roomState('acme').muted = new Set([ROOM]);
    const r = await room();
    const bell = r.w.document.getElementById('bt-notify-toggle');
    await r.page.waitFor(() => bell.classList.contains('bt-muted'), { what: 'the server flag' });
    assert.equal(bell.title, '알림 꺼짐 (무음)');
    await r.w.fnToggleRoomNotify();
    assert.equal(bell.title, '알림 켜짐');
    assert.equal(t.roomState('acme').muted.has(ROOM), false);
    t.failNext('POST', '/brim/chat/ch/set/notify', { status: 500 });
    await r.w.fnToggleRoomNotify();
    assert.equal(bell.title, '알림 켜짐', 'drawn back');
    assert.ok(r.page.logs.some((l) => l.text.startsWith('[notify] 방 알림 설정 저장 실패:')));
  });

  test('renaming stores the trimmed name and relays it; a refused rename keeps the title', async () => {
    t.roomState('acme').renamed.clear();
    const r = await room();
    let dialog = null;
    r.w.Swal.fire = async (o) => { dialog = o; return o.input ? { isConfirmed: true, value: '  새 이름 ' } : {}; };
    await r.w.renameRoom();
    r.w.Swal.fire = async (o) => { dialog = o; return { isConfirmed: false }; };
    await r.w.renameRoom();
    assert.equal(dialog.titleText, '채팅방 이름 수정');
    assert.equal(dialog.inputValidator('   '), '채팅방 이름을 입력해주세요', 'three blanks are refused in the dialog');
    assert.equal(dialog.inputValue, '새 이름');
    r.w.Swal.fire = async (o) => { dialog = o; return o.input ? { isConfirmed: true, value: '  새 이름 ' } : {}; };
    assert.equal(r.w.document.getElementById('chatting_title').textContent, '새 이름');
    assert.deepEqual(t.requests('/brim/chat/ch/update/name').at(-1).json, { ch_idx: String(ROOM), ch_nm: '새 이름' });
    assert.deepEqual(plain(r.sent.at(-1)), { chIdx: ROOM, payload: { type: 'channel_title_update', ch_idx: ROOM, title: '새 이름', sender: ME.user_idx } });
    t.failNext('POST', '/brim/chat/ch/update/name', { status: 500 });
    const n = r.sent.length;
    await r.w.renameRoom();
    assert.equal(dialog.titleText, '수정 실패');
    assert.equal(r.w.document.getElementById('chatting_title').textContent, '새 이름');
    assert.equal(r.sent.length, n);
    r.app.emit('receive_title_update', { ch_idx: ROOM, title: '<i>남이 바꾼 이름</i>' });
    assert.equal(r.w.document.title, '<i>남이 바꾼 이름</i>');
  });
});
