// The real program on a network that goes away, stalls and comes back: the app reaches the
// tenant server and its chat socket only through a loopback proxy that refuses or stalls
// connections. A start while the network is down comes online by itself; the cached room
// list is the one the user left; a reconnect brings the room list up to date; a room's older
// messages come from the cache while offline; a send into a stalled network says it has not
// gone (a failed bubble looks unlike a delivered one), and one that reached the server after
// all is drawn once instead of sent twice.
//
// WebDriver drives the main window (the room list); room windows are probed with
// eval_js_in_window.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startNetProxy } from '../../fixtures/netproxy/netproxy.mjs';
import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { APP, invoker, signInThroughLoginPage, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

const KIM = { user_idx: 37, user_nm: '김철수' };
const LEE = { user_idx: 38, user_nm: '이영희' };

describe('a network that goes away and comes back', () => {
  let s, t, p, invoke, probe, until;
  const room = (ch) => t.data('acme').rooms.find((r) => r.ch_idx === ch);
  // A peer's message as the server has it: stored, the room's last message, and (with the
  // socket up) pushed live.
  const peerSays = async (ch, msg, date, { push = true } = {}) => {
    const [row] = t.addMessages('acme', [{ ch_idx: ch, channel: ch, sender: LEE.user_idx, user_idx: LEE.user_idx, name: LEE.user_nm, msg, reg_date: date }]);
    Object.assign(room(ch), { last_msg: msg, last_msg_date: date });
    if (push) await t.pushRoom(ch, row);
    return row;
  };
  const rows = () => s.run(`return [...document.querySelectorAll('#brim_chat_list > li')].map((li) => ({ id: li.id,
    last: li.querySelector('.ch-last') && li.querySelector('.ch-last').textContent,
    badge: li.querySelector('.btm-unread') ? li.querySelector('.btm-unread').textContent : '' }))`);
  const liveSocket = () => waitFor(async () => (await t.socketLive()).length > 0, { what: 'the live socket', timeout: 15000 });

  before(async () => {
    t = await startTenant({ buildDir });
    p = await startNetProxy({ port: Number(new URL(t.origin).port) });
    t.addUser('acme', { user_id: 'kim', user_pw: 'Passw0rd!', ...KIM });
    for (const [ch, name, date] of [[1, '개발팀', '2026-01-05 10:00:00'], [2, '기획', '2026-01-04 10:00:00'], [3, '기록', '2026-01-03 10:00:00']]) {
      t.addRoom('acme', { ch_idx: ch, ch_nm: name, name, ch_type: 'GRP', sts_cd: 1, ch_users: [KIM, LEE], last_msg: '', last_msg_date: date });
    }
    t.seedMessages('acme', { rooms: [3], count: 50, sender: LEE.user_idx, name: LEE.user_nm, prefix: 'old' });
    s = await startSession();
    invoke = invoker(s);
    ({ probe, until } = windowProbes(s));
    await signInThroughLoginPage(s, { origin: p.origin, tenant: 'acme', userId: 'kim', password: 'Passw0rd!' });
    await waitFor(async () => (await rows()).length === 3, { what: 'the room list' });
    await waitFor(async () => (await invoke('sync_get_channels')).length === 3, { what: 'the cached room list' });
    await liveSocket();
  });
  after(async () => {
    await stopSession(s);
    if (p) await p.stop();
    if (t) await t.stop();
  });

  // A start of the program while the network is down: no connection in the host, a fresh page.
  const startOffline = async () => {
    await p.refuse();
    await invoke('brimtalk_disconnect');
    await s.navigate(APP + 'i_channel.html');
    await waitFor(async () => (await rows()).length === 3, { what: 'the room list from the cache' });
  };

  test('live messages keep the cached room list, which a start without the network shows', async () => {
    await peerSays(2, '마지막 소식', '2026-01-06 09:00:00');
    // The cache's list follows the live message, so the next start shows it.
    await waitFor(async () => {
      const cached = await invoke('sync_get_channels');
      return cached[0].ch_idx === 2 && cached[0].last_msg === '마지막 소식';
    }, { what: 'the live message in the cached room list', timeout: 5000 });

    // The program starts while the network is down: the list is the one the user left.
    await startOffline();
    assert.deepEqual((await rows()).map((r) => [r.id, r.last]).slice(0, 1), [['ch_list_2', '마지막 소식']]);
  });

  test('a start without the network comes online by itself once the network is back', async () => {
    await startOffline();
    await s.run(`window.__signedIn = 0; await HostAPI.listen('login-success-page', () => { window.__signedIn += 1; }); return true;`);
    await sleep(2500);
    assert.equal(await s.run(`return window.__signedIn`), 0);
    const listsBefore = t.requests('/brim/chat/ch/list').length;

    // The network returns: within 10 s the app is online as after a sign-in.
    await p.flow();
    const back = Date.now();
    await waitFor(async () => (await t.socketLive()).length > 0 && t.requests('/brim/chat/ch/list').length > listsBefore &&
      (await s.run(`return window.__signedIn`)) > 0, { what: 'the socket, the room list and the sign-in after the network came back', timeout: 10000 });
    assert.ok(Date.now() - back <= 10000);
    await waitFor(async () => (await t.socketTexts()).some((x) => x.includes('room_1')), { what: 'the rooms joined', timeout: 5000 });
    await peerSays(1, '다시 연결됨', '2026-01-06 09:10:00');
    await waitFor(async () => {
      const r = await rows();
      return r[0].id === 'ch_list_1' && r[0].last === '다시 연결됨';
    }, { what: 'the live message in the room list', timeout: 5000 });
  });

  test('after a reconnect the room list shows what arrived meanwhile', async () => {
    // Online with a live socket to begin with (a fresh room list page connects).
    if (!(await t.socketLive()).length) {
      await s.navigate(APP + 'i_channel.html');
      await liveSocket();
    }
    const badge = async (ch) => Number((await rows()).find((r) => r.id === `ch_list_${ch}`).badge || 0);
    // Room 3 read to its end: what arrives later counts.
    await invoke('sync_set_last_read', { chIdx: 3, userIdx: KIM.user_idx, date: new Date().toISOString() });
    const before = await badge(3);
    await p.refuse();
    await waitFor(async () => (await t.socketLive()).length === 0, { what: 'the socket gone' });
    for (const [i, date] of ['2026-01-06 10:00:01', '2026-01-06 10:00:02', '2026-01-06 10:00:03'].entries()) {
      await peerSays(3, `그동안 ${i}`, date, { push: false });
    }
    await p.flow();
    await liveSocket();
    const back = Date.now();
    await waitFor(async () => {
      const r = await rows();
      return r[0].id === 'ch_list_3' && r[0].last === '그동안 2' && Number(r[0].badge || 0) === before + 3;
    }, { what: 'the room list after the reconnect', timeout: 5000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await rows())} before ${before}`);
    });
    assert.ok(Date.now() - back <= 5000);
  });

  test('offline, scrolling up draws the older messages the cache holds, even fewer than a page', async () => {
    const bubbles = `document.querySelectorAll('.chatappend > li[id^="ch_msg_"]').length`;
    // Online: the room's newest 50 (of 53) reach the cache.
    await s.run(`routeChattingRoom(3); return true;`);
    await until('chat_3', `ChatMessage._load.ok && ${bubbles} === 50`, 'the room online');
    await waitFor(async () => (await invoke('sync_get_recent', { chIdx: 3, limit: 100 })).length >= 50, { what: 'the room in the cache' });

    await p.refuse();
    try {
      await invoke('eval_js_in_window', { label: 'chat_3', script: 'location.reload()' });
      await until('chat_3', `ChatMessage._state.localFirstRendered && ${bubbles} === 20 && !!document.getElementById('chat-load-error')`, 'the room from the cache');
      // What scrolling to the top runs: a cache page of 20, then the 10 the cache still holds.
      await probe('chat_3', `ChatMessage.loadPreviousMessages().then(() => ${bubbles})`);
      assert.equal(await probe('chat_3', `ChatMessage.loadPreviousMessages().then(() => ${bubbles})`), 50);
      const oldestCached = t.data('acme').messages.filter((m) => m.ch_idx === 3).map((m) => Number(m.msg_idx)).sort((x, y) => x - y).slice(-50)[0];
      assert.equal(await probe('chat_3', `document.querySelector('.chatappend > li[id^="ch_msg_"]').id`), `ch_msg_${oldestCached}`);
    } finally {
      await p.flow();
    }
  });

  test('a send into a stalled network shows it has not gone, then is drawn once; a refused one keeps its text', async () => {
    await s.run(`routeChattingRoom(1); return true;`);
    await until('chat_1', `ChatMessage._load.ok`, 'the room window');
    const stored = (text) => t.data('acme').messages.filter((m) => m.msg === text);
    const type = (text) => probe('chat_1', `(() => { const ta = document.getElementById('setemoj'); ta.value = ${JSON.stringify(text)};
      ta.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); return true; })()`);

    // Stalled: within 5 s a pending bubble and the connection notice.
    await p.stall();
    const sent = Date.now();
    try {
      await type('멈춘 글');
      await until('chat_1', `(() => { const li = document.querySelector('#chat-sending > li.send-pending');
        const bar = document.getElementById('socket-status-bar');
        return !!li && li.textContent.includes('멈춘 글') && getComputedStyle(bar).display !== 'none' && bar.classList.contains('disconnected'); })()`,
      'the pending send', 5000);
      assert.ok(Date.now() - sent <= 5000);
      // A bubble's look: its background and outline, and the note below it in view.
      const look = `(() => { const li = document.querySelector('#chat-sending > li'), cs = getComputedStyle(li.querySelector('.msg-setting-main'));
        const view = document.querySelector('.contact-chat').getBoundingClientRect(), mark = li.querySelector('.send-state').getBoundingClientRect();
        return { back: cs.backgroundColor, line: cs.borderTopStyle, inView: mark.bottom <= view.bottom + 1 }; })()`;
      const pending = await probe('chat_1', look);
      // The request limit passes: the message has not gone, and says so with "다시 시도".
      await until('chat_1', `document.querySelector('#chat-sending > li.send-failed .send-retry')?.textContent === '다시 시도'`, 'the failed mark', 45000);
      const failed = await probe('chat_1', look);
      assert.notEqual(failed.back, pending.back, 'a failed bubble does not take the delivered colour back');
      assert.notEqual(failed.line, 'none', 'it has an outline');
      assert.ok(failed.inView, 'its note is in view');
      assert.equal(await probe('chat_1', `document.getElementById('setemoj').value`), '멈춘 글');
      assert.equal(stored('멈춘 글').length, 0);
    } finally {
      // The network returns and delivers the held request after all.
      await p.flow();
    }
    const [row] = await waitFor(() => (stored('멈춘 글').length ? stored('멈춘 글') : null), { what: 'the held request stored' });
    await probe('chat_1', `(document.querySelector('#chat-sending .send-retry')?.click(), true)`);
    await until('chat_1', `!!document.getElementById('ch_msg_${row.msg_idx}') && !document.querySelector('#chat-sending > li')`, 'the message drawn once');
    assert.equal(await probe('chat_1', `[...document.querySelectorAll('.chatappend > li')].filter((li) => li.textContent.includes('멈춘 글')).length`), 1);
    assert.equal(await probe('chat_1', `document.getElementById('setemoj').value`), '');
    await sleep(500);
    assert.equal(stored('멈춘 글').length, 1, 'stored once');

    // Refused: nothing reached the server, the text stays where it was.
    await p.refuse();
    try {
      await type('거절된 글');
      await until('chat_1', `!ChatMessage._state.sending`, 'the refused send');
      assert.equal(await probe('chat_1', `document.getElementById('setemoj').value`), '거절된 글');
      assert.equal(await probe('chat_1', `document.querySelectorAll('#chat-sending > li').length`), 0);
      assert.equal(stored('거절된 글').length, 0);
    } finally {
      await p.flow();
    }
  });
});
