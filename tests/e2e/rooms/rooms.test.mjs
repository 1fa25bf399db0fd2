// The room list and a room window in the real app against the tenant fixture: rooms from
// the cache then the server with unread badges, one window per room, history from the
// cache then the server, older pages keeping the view, live messages once, deletion, bot
// typing and streaming, read marks reaching the room list, a peer's message shaped like the
// page API's byte references cached as it is, sending (stored, relayed to the chat server)
// and deleting one's own message.
//
// WebDriver drives the main window (the room list). The room window `chat_1` is reached
// with eval_js_in_window: a probe script there emits `test-probe` with its answer, which
// the room list page collects.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { APP, invoker, signInThroughLoginPage, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
const KIM = { user_idx: 37, user_nm: '김철수' };
const LEE = { user_idx: 38, user_nm: '이영희' };

describe('room list and room window', () => {
  let s, t, invoke, probe, until;
  // The live message of the first test is in the cache too; a refresh from the cache may add it.
  const withoutLive = (ids) => ids.filter((id) => id !== '50001');
  // The server's page, in order, within what the window shows (a refresh from the cache may
  // merge in older cached messages); the window's bubbles ascend.
  const assertServerPage = (ids, server) => {
    const set = new Set(server);
    assert.deepEqual(ids.filter((id) => set.has(id)), server);
    assert.deepEqual(ids.map(Number), ids.map(Number).slice().sort((a, b) => a - b));
  };
  const bubbles = (label) => probe(label, `[...document.querySelectorAll('.chatappend > li[id^="ch_msg_"]')].map((li) => li.id.slice(7))`);
  // A route held until the test lets it answer.
  const gate = (method, path) => {
    const key = `${method} ${path}`;
    const prev = t.routes.get(key);
    let open;
    const opened = new Promise((r) => { open = r; });
    t.route(method, path, async (ctx) => { await opened; return prev ? prev(ctx) : t.builtin(key, ctx); });
    return () => {
      if (prev) t.routes.set(key, prev); else t.routes.delete(key);
      open();
    };
  };

  before(async () => {
    t = await startTenant({ buildDir });
    t.addUser('acme', { user_id: 'kim', user_pw: 'Passw0rd!', ...KIM });
    t.addUser('acme', { user_id: 'lee', user_pw: 'Passw0rd!', ...LEE });
    t.addRoom('acme', { ch_idx: 1, ch_nm: '개발팀', name: '개발팀', ch_type: 'GRP', sts_cd: 1, ch_users: [KIM, LEE], last_msg_date: '2026-01-05 10:00:00' });
    t.addRoom('acme', { ch_idx: 2, ch_nm: '기획', name: '기획', ch_type: 'GRP', sts_cd: 1, ch_users: [KIM, LEE], last_msg_date: '2026-01-04 10:00:00' });
    t.seedMessages('acme', { rooms: [1], count: 70, sender: LEE.user_idx, name: LEE.user_nm, prefix: 'hist' });
    s = await startSession();
    invoke = invoker(s);
    ({ probe, until } = windowProbes(s));
    await signInThroughLoginPage(s, { origin: t.origin, tenant: 'acme', userId: 'kim', password: 'Passw0rd!' });
  });
  after(async () => {
    await stopSession(s);
    await t.stop();
  });

  const names = () => s.run(`return [...document.querySelectorAll('#brim_chat_list .ch-name')].map((e) => e.textContent)`);

  test('the room list: server rooms, then the cache first on the next visit, with unread badges', async () => {
    await waitFor(async () => (await names()).length === 2, { what: 'the server room list' });
    assert.deepEqual(await names(), ['개발팀', '기획']);
    await waitFor(async () => (await invoke('sync_get_channels')).length === 2, { what: 'the cached room list' });

    const release = gate('GET', '/brim/chat/ch/list');
    await s.navigate(APP + 'i_channel.html');
    await waitFor(async () => (await names()).length === 2, { what: 'the list from the cache' });
    release();
    await invoke('sync_set_last_read', { chIdx: 1, userIdx: KIM.user_idx, date: new Date().toISOString() });
    await waitFor(async () => (await t.socketLive()).length > 0, { what: 'the live socket' });
    await t.pushRoom(1, { msg_idx: 50001, ch_idx: 1, sender: LEE.user_idx, name: LEE.user_nm, msg: '새 소식', type: 'text', reg_date: '2026-01-05 11:00:00' });
    await waitFor(async () => (await s.run(`return document.querySelector('#ch_list_1 .btm-unread').textContent`)) === '1', { what: 'the unread badge' });
    assert.equal(await s.run(`return document.querySelector('#ch_list_1 .ch-last').textContent`), '새 소식');
  });

  test('opening a room twice shows one window; the room shows the cache, then the server', async () => {
    // The cache holds only the live message: the window shows it alone, its top in view asks
    // for the page before it (as the top's observer does), and that page answers after the
    // server's page was drawn.
    await waitFor(async () => (await invoke('sync_get_recent', { chIdx: 1, limit: 5 })).some((m) => Number(m.msg_idx) === 50001),
      { what: 'the live message cached' });
    const prevAsked = t.requests('/brim/chat/msg/list/prev').length;
    const releaseList = gate('GET', '/brim/chat/msg/list');
    const releasePrev = gate('GET', '/brim/chat/msg/list/prev');
    await s.run(`routeChattingRoom(1); return true;`);
    assert.equal(await s.run(`return document.querySelector('#ch_list_1 .btm-unread').style.display`), 'none', 'the badge clears at once');
    await waitFor(async () => (await invoke('plugin:window|get_all_windows')).includes('chat_1'), { what: 'the room window' });
    await s.run(`routeChattingRoom(1); return true;`);
    assert.equal(await invoke('open_child_window', { chIdx: 1, urlParams: 'ignored' }), null);
    assert.equal((await invoke('plugin:window|get_all_windows')).filter((l) => l === 'chat_1').length, 1);
    // The top's observer may have asked already (then this call does nothing).
    await until('chat_1', `ChatMessage._state.localFirstRendered && (ChatMessage.loadPreviousMessages(), true)`, 'the cached page');
    await waitFor(async () => t.requests('/brim/chat/msg/list/prev').length > prevAsked, { what: 'the older page asked for' });
    const server = t.data('acme').messages.filter((m) => m.ch_idx === 1).map((m) => String(m.msg_idx)).slice(-50);
    releaseList();
    await until('chat_1', `${JSON.stringify(server)}.every((id) => document.getElementById('ch_msg_' + id))`, 'the server page');
    releasePrev();
    await until('chat_1', `!BtRoom.loadingPrev`, 'the older page answered');
    assertServerPage(await bubbles('chat_1'), server);
    assert.equal(await probe('chat_1', `document.title`), '개발팀');
    // The server page went into the cache: a new window draws from it before the server answers.
    await waitFor(async () => (await invoke('sync_get_recent', { chIdx: 1, limit: 100 })).length >= 50, { what: 'the written-back history' });
    assert.equal(await invoke('close_child_window', { chIdx: 1 }), null);
    await waitFor(async () => !(await invoke('plugin:window|get_all_windows')).includes('chat_1'), { what: 'the closed window' });
    const release = gate('GET', '/brim/chat/msg/list');
    await invoke('open_child_window', { chIdx: 1, urlParams: '' });
    await until('chat_1', `document.querySelectorAll('.chatappend > li[id^="ch_msg_"]').length === 20 && ChatMessage._state.localFirstRendered`, 'the cached page');
    release();
    await until('chat_1', `${JSON.stringify(server)}.every((id) => document.getElementById('ch_msg_' + id))`, 'the server page again');
    assertServerPage(await bubbles('chat_1'), server);
  });

  test('older pages come in above and keep the view in place', async () => {
    const moved = await probe('chat_1', `(async () => {
      const region = document.querySelector('.contact-chat');
      // The first bubble itself (its name and avatar go when the older page ends with its sender).
      const first = document.querySelector('.chatappend > li[id^="ch_msg_"] .msg-box');
      const before = first.getBoundingClientRect().top;
      await ChatMessage.loadPreviousMessages();
      return [first.getBoundingClientRect().top - before, region.scrollTop > 0];
    })()`);
    assert.ok(Math.abs(moved[0]) < 2, `the first bubble moved by ${moved[0]} px`);
    assert.equal(moved[1], true);
    assert.equal(withoutLive(await bubbles('chat_1')).length, 70);
  });

  test('live messages append once, follow deletion, bot typing and streaming', async () => {
    const live = { msg_idx: 60001, ch_idx: 1, sender: LEE.user_idx, name: LEE.user_nm, msg: '실시간 <b>글</b>', type: 'text', reg_date: '2026-01-05 12:00:00' };
    await t.pushRoom(1, live);
    await t.pushRoom(1, live);
    await until('chat_1', `!!document.getElementById('ch_msg_60001')`, 'the live bubble');
    assert.equal(await probe('chat_1', `document.querySelector('#ch_msg_60001 .collapsible-text').textContent`), '실시간 <b>글</b>');

    // The deletion comes after the repeated frame on the same socket: once it shows, the repeat was handled too.
    await t.pushRoom(1, { type: 'delete', ch_idx: 1, msg_idx: 60001, deleted_by: LEE.user_idx });
    await until('chat_1', `!!document.querySelector('#ch_msg_60001 .deleted-message')`, 'the deleted marker');
    assert.equal(await probe('chat_1', `document.querySelectorAll('#ch_msg_60001').length`), 1, 'the repeated frame drew no second bubble');

    await t.pushRoom(1, { type: 'bot_typing', botName: '도우미' });
    await until('chat_1', `document.querySelector('#botTypingIndicator .bot-typing-name')?.textContent === '도우미'`, 'bot typing');
    await t.pushRoom(1, { type: 'bot_stream', name: '도우미', msg: '생각' });
    await t.pushRoom(1, { type: 'bot_stream', name: '도우미', msg: '생각 중' });
    await until('chat_1', `document.querySelector('#bot_stream_active .bot-stream-content')?.textContent === '생각 중'`, 'bot streaming');
    assert.equal(await probe('chat_1', `document.getElementById('botTypingIndicator')`), null);
    await t.pushRoom(1, { user_idx: 99, type: 'normal', msg: '**최종** 답' });
    await until('chat_1', `!document.getElementById('bot_stream_active') && !!document.querySelector('li.bot-message[id^="ch_msg_bot_"] strong')`, 'the bot answer');
  });

  test('a read mark while focused clears the badge in the room list', async () => {
    await t.pushRoom(1, { msg_idx: 60010, ch_idx: 1, sender: LEE.user_idx, name: LEE.user_nm, msg: '읽을 글', type: 'text' });
    await until('chat_1', `!!document.getElementById('ch_msg_60010')`, 'the message');
    await waitFor(async () => (await invoke('sync_get_recent', { chIdx: 1, limit: 3 })).some((r) => r.msg_idx === 60010), { what: 'the cached row' });
    await waitFor(async () => (await invoke('sync_unread_counts', { chIdxList: [1], userIdx: KIM.user_idx }))['1'] > 0
      || (await probe('chat_1', 'document.hasFocus()')), { what: 'unread, unless the room has the focus' });
    await probe('chat_1', `(window.dispatchEvent(new Event('focus')), true)`);
    await waitFor(async () => {
      const counts = await invoke('sync_unread_counts', { chIdxList: [1], userIdx: KIM.user_idx });
      return !counts['1'];  // a room read to its end has no count
    }, { what: 'the read mark' });
    await waitFor(async () => (await s.run(`return document.querySelector('#ch_list_1 .btm-unread').style.display`)) === 'none', { what: 'the cleared badge' });
  });

  test('a relayed message holding objects shaped like byte references is cached as sent', async () => {
    const shaped = { __host_bytes: '0123456789abcdef0123456789abcdef' };
    const odd = { msg_idx: 60020, ch_idx: 1, sender: LEE.user_idx, name: LEE.user_nm, msg: '참조 모양', type: 'text',
      reg_date: '2026-01-05 12:30:00', logo: shaped, extra: [{ __host_bytes: 'x' }] };
    await t.pushRoom(1, odd);
    const row = await waitFor(async () => (await invoke('sync_get_recent', { chIdx: 1, limit: 5 })).find((r) => r.msg_idx === 60020),
      { what: 'the cached row' });
    assert.equal(row.msg, '참조 모양');
    assert.deepEqual(JSON.parse(row.logo), shaped);
  });

  test('a burst of live messages: each drawn once, in order, the newest last', async () => {
    for (let i = 0; i < 60; i++) {
      await t.pushRoom(1, { msg_idx: 60100 + i, ch_idx: 1, sender: LEE.user_idx, name: LEE.user_nm, msg: `묶음 ${i}`, type: 'text', reg_date: '2026-01-05 12:01:00' });
    }
    const ids = `[...document.querySelectorAll('.chatappend > li[id^="ch_msg_601"]')].map((li) => li.id)`;
    await until('chat_1', `${ids}.length === 60`, 'the whole burst');
    assert.deepEqual(await probe('chat_1', ids), Array.from({ length: 60 }, (_, i) => `ch_msg_${60100 + i}`));
    assert.equal(await probe('chat_1', `document.querySelector('.chatappend').lastElementChild.id`), 'ch_msg_60159');
  });

  test('sending stores the text and relays it; the relay draws it once; deleting one\'s own message', async () => {
    const before = (await t.socketTexts()).length;
    await probe('chat_1', `(() => { const ta = document.getElementById('setemoj'); ta.value = '보낸 글';
      ta.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); return true; })()`);
    const stored = await waitFor(() => t.data('acme').messages.find((m) => m.msg === '보낸 글'), { what: 'the stored message' });
    assert.equal(stored.sender, KIM.user_idx);
    const insert = t.requests('/brim/chat/msg/insert').at(-1);
    assert.match(insert.headers.authorization, /^Bearer at-acme-37-/);
    assert.equal(insert.headers['x-tenant-code'], 'acme');
    const relayed = await waitFor(async () => (await t.socketTexts()).slice(before).map((x) => JSON.parse(x))
      .find((e) => e.type === 'message' && e.roomId === 'room_1' && JSON.parse(e.message).msg_idx === stored.msg_idx), { what: 'the relay frame' });
    assert.equal(JSON.parse(relayed.message).msg, '보낸 글');
    assert.equal(await probe('chat_1', `document.getElementById('setemoj').value`), '');

    // The chat server hands the stored message to every member, the sender included.
    await t.pushRoom(1, JSON.parse(relayed.message));
    await until('chat_1', `document.querySelector('#ch_msg_${stored.msg_idx}.replies') !== null`, 'the own bubble');

    await probe('chat_1', `(async () => { Swal.fire = async () => ({ isConfirmed: true });
      await ChatMessage.deleteMessage(${stored.msg_idx}, 1); return true; })()`);
    assert.notEqual(await probe('chat_1', `document.querySelector('#ch_msg_${stored.msg_idx} .deleted-message')`), null);
    await waitFor(async () => (await t.socketTexts()).slice(before).some((x) => {
      const e = JSON.parse(x);
      return e.type === 'delete' || (e.message && JSON.parse(e.message).type === 'delete' && JSON.parse(e.message).msg_idx === stored.msg_idx)
        || (e.msg_idx === stored.msg_idx);
    }), { what: 'the delete frame' });
  });

  test('a message list that cannot be loaded: the room list\'s title and count, the failure and "다시 시도" under the cached lines', async () => {
    const faults = [['a 500', { status: 500 }], ['malformed JSON', { status: 200, body: Buffer.from('{"messages": [{"msg_idx": 1,') }]];
    for (const [what, fault] of faults) {
      assert.equal(await invoke('close_child_window', { chIdx: 1 }), null);
      await waitFor(async () => !(await invoke('plugin:window|get_all_windows')).includes('chat_1'), { what: 'the closed window' });
      t.failNext('GET', '/brim/chat/msg/list', fault);
      await invoke('open_child_window', { chIdx: 1, urlParams: '' });
      await until('chat_1', `!!document.getElementById('chat-load-error') && getComputedStyle(document.getElementById('chat-load-error')).display !== 'none'`, `${what}: the failure`);
      const m = await probe('chat_1', `(() => {
        const box = document.getElementById('chat-load-error'), r = box.getBoundingClientRect();
        return { title: document.getElementById('chatting_title').textContent, count: document.getElementById('chatuser').textContent,
          text: box.textContent, shown: r.height > 0, cached: document.querySelectorAll('.chatappend > li[id^="ch_msg_"]').length,
          input: document.getElementById('setemoj').disabled, send: document.getElementById('send-msg').disabled };
      })()`);
      assert.deepEqual([m.title, m.count], ['개발팀', '2'], what);
      assert.match(m.text, /메시지를 불러오지 못했습니다.*다시 시도/, what);
      assert.ok(m.shown && m.cached >= 20, `${what}: ${JSON.stringify(m)}`);
      assert.deepEqual([m.input, m.send], [true, true], `${what}: no input before the room loads`);
      await probe('chat_1', `(document.querySelector('#chat-load-error .chat-load-retry').click(), true)`);
      await until('chat_1', `ChatMessage._load.ok && getComputedStyle(document.getElementById('chat-load-error')).display === 'none'`, `${what}: the retry`);
      assert.equal(await probe('chat_1', `document.getElementById('setemoj').disabled`), false);
    }
  });

  test('a sent message the chat server does not echo: pending, then drawn from the stored answer once; with the echo, drawn from it', async () => {
    const send = (text) => probe('chat_1', `(() => { const ta = document.getElementById('setemoj'); ta.value = ${JSON.stringify(text)};
      ta.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); return true; })()`);
    const count = (idx) => probe('chat_1', `document.querySelectorAll('#ch_msg_${idx}').length`);
    await until('chat_1', `!!window.ChatMessage && ChatMessage._load.ok`, 'the room loaded');
    await send('메아리 없는 글');
    const stored = await waitFor(() => t.data('acme').messages.find((m) => m.msg === '메아리 없는 글'), { what: 'the stored message' });
    await until('chat_1', `!!document.querySelector('#chat-sending > li.send-pending')`, 'the pending mark', 5000);
    assert.equal(await count(stored.msg_idx), 0, 'not drawn before the wait is over');
    await until('chat_1', `!document.querySelector('#chat-sending > li') && !!document.querySelector('#ch_msg_${stored.msg_idx}.replies')`,
      'drawn from the stored answer', 10000);
    const frame = (await t.socketTexts()).map((x) => JSON.parse(x)).find((e) => e.type === 'message' && JSON.parse(e.message).msg_idx === stored.msg_idx);
    await t.pushRoom(1, JSON.parse(frame.message));
    await t.pushRoom(1, { msg_idx: 60900, ch_idx: 1, sender: LEE.user_idx, name: LEE.user_nm, msg: '뒤의 글', type: 'text', reg_date: '2026-01-05 12:09:00' });
    await until('chat_1', `!!document.getElementById('ch_msg_60900')`, 'a later message');
    assert.equal(await count(stored.msg_idx), 1, 'the late echo draws nothing new');

    await t.chat({ op: 'echo', on: true });
    try {
      await send('메아리 있는 글');
      const echoed = await waitFor(() => t.data('acme').messages.find((m) => m.msg === '메아리 있는 글'), { what: 'the second message' });
      await until('chat_1', `!!document.querySelector('#ch_msg_${echoed.msg_idx}.replies') && !document.querySelector('#chat-sending > li')`, 'the echo drawn');
      assert.equal(await count(echoed.msg_idx), 1);
    } finally {
      await t.chat({ op: 'echo', on: false });
    }
  });

  test('links others post: 400 lookups against a tenant whose lookup stalls hold none of the member\'s calls', async () => {
    const release = gate('GET', '/brim/chat/url/meta');
    try {
      const seen = t.requests('/brim/chat/url/meta').length;
      for (let i = 0; i < 400; i++) {
        await t.pushRoom(1, { msg_idx: 61000 + i, ch_idx: 1, sender: LEE.user_idx, name: LEE.user_nm, msg: `링크 https://links.example/p/${i}`,
          type: 'text', reg_date: '2026-01-05 12:10:00' });
      }
      await until('chat_1', `!!document.getElementById('ch_msg_61399')`, 'the 400 messages');
      await waitFor(() => t.requests('/brim/chat/url/meta').length > seen, { what: 'the first lookups' });
      // Meanwhile the member's own calls: a history load and a token refresh.
      const own = await probe('chat_1', `(async () => {
        const t0 = performance.now();
        const list = await HostAPI.httpGet(webServerURL + '/brim/chat/msg/list?user_idx=37&ch_idx=1&agen_cd=');
        const token = await HostAPI.refreshAccessOnce();
        return [list.status, Array.isArray(list.data && list.data.messages), !!token, performance.now() - t0];
      })()`, 25000);
      assert.deepEqual(own.slice(0, 3), [200, true, true]);
      assert.ok(own[3] < 10000, `the member's calls took ${own[3]} ms`);
      assert.ok(t.requests('/brim/chat/url/meta').length - seen <= 4, 'a few lookups at a time');
    } finally {
      release();
    }
  });

  test('close_child_window closes the room window', async () => {
    assert.equal(await invoke('close_child_window', { chIdx: 1 }), null);
    await waitFor(async () => !(await invoke('plugin:window|get_all_windows')).includes('chat_1'), { what: 'the closed window' });
    assert.equal(await invoke('close_child_window', { chIdx: -3 }), null, 'no window: null');
    const missing = await s.run(`try { await __HOST__.core.invoke('open_child_window', { chIdx: 3 }); return 'opened'; } catch (e) { return String(e); }`);
    assert.match(missing, /^invalid args `urlParams` for command `open_child_window`/);
    assert.equal(await invoke('open_child_window', { chIdx: -3, urlParams: '' }), null);
    await waitFor(async () => (await invoke('plugin:window|get_all_windows')).includes('chat_-3'), { what: 'the window of room -3' });
    assert.equal(await invoke('close_child_window', { chIdx: -3 }), null);
    await waitFor(async () => !(await invoke('plugin:window|get_all_windows')).includes('chat_-3'), { what: 'room -3 closed' });
  });
});
