// The room list of the real program with many rooms: the rows that scroll into view are
// drawn, and the name filter shows exactly the matching rooms; a user in no rooms, as the
// tenant server answers it, sees the empty list. The list is a window of rows onto its
// rooms: a row's aria-setsize is how many rooms the list shows.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { buildDir, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { APP } from '../../fixtures/webdriver/app_steps.mjs';

let s;
before(async () => {
  s = await startSession();
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  // A closed loopback port as the tenant origin: the page's own session must not reach outside.
  await s.run(`localStorage.setItem('login_user', JSON.stringify({ user_idx: 5, user_nm: '나' }));
    localStorage.setItem('BRIMTALK_DEV_ORIGIN', 'http://127.0.0.1:9'); return true;`);
  await s.navigate(APP + 'i_channel.html');
  await waitFor(async () => (await s.run(`return typeof viewChList === 'function'`)), { what: 'the room list page' });
});
after(async () => { await stopSession(s); });

test('rows are drawn as they scroll into view; the filter shows the matching rows', async () => {
  const r = await s.run(`
    const frames = async (n) => { for (let i = 0; i < n; i++) await new Promise((ok) => requestAnimationFrame(ok)); };
    const data = Array.from({ length: 1000 }, (_, i) => ({ ch_idx: 1 + i, name: '방 ' + i, ch_type: 'GRP',
      ch_users: [{ user_idx: 5, user_nm: '나' }, { user_idx: 9, user_nm: '김' }], last_msg: '글 ' + i,
      last_msg_date: '2026-01-01 ' + String(10 + Math.floor(i / 60)).padStart(2, '0') + ':' + String(i % 60).padStart(2, '0') + ':00' }));
    // As the host hands the server's list to every window.
    await __HOST__.event.emit('setChList', { success: true, data });
    const rooms = () => { const li = document.querySelector('#brim_chat_list > li'); return li ? Number(li.getAttribute('aria-setsize')) : 0; };
    for (let i = 0; i < 200 && rooms() < 1000; i++) await frames(1);
    await frames(3);
    const count = rooms();
    let rows = [...document.querySelectorAll('#brim_chat_list > li')];
    const drawn = (li) => !!li.querySelector('.ch-name');
    const first = rows.filter(drawn).length;
    const main = document.querySelector('.ch-main');
    main.scrollTop = main.scrollHeight / 2;
    await frames(4);
    rows = [...document.querySelectorAll('#brim_chat_list > li')];
    const box = main.getBoundingClientRect();
    const inView = rows.filter((li) => { const b = li.getBoundingClientRect(); return b.bottom > box.top && b.top < box.bottom; });
    // The rows in view show the rooms at that place of the list.
    const placed = inView.length > 0 && inView.every((li) => li.id === 'ch_list_' + ch_list[Number(li.getAttribute('aria-posinset')) - 1].ch_idx)
      && Math.abs(Number(inView[0].getAttribute('aria-posinset')) - 1 - Math.floor(main.scrollTop / inView[0].offsetHeight)) <= 1;
    searchListText({ value: '방 99' });
    await frames(4);
    const shown = [...document.querySelectorAll('#brim_chat_list > li')].filter((li) => li.getBoundingClientRect().height > 0);
    return { count, first, placed, inView: inView.length, inViewDrawn: inView.every(drawn), drawnAfter: rows.filter(drawn).length,
      shown: shown.map((li) => li.querySelector('.ch-name') && li.querySelector('.ch-name').textContent) };`);
  assert.equal(r.count, 1000);
  assert.ok(r.first < 1000, `${r.first} rows drawn at once`);
  assert.ok(r.inView > 3 && r.inViewDrawn && r.placed, JSON.stringify(r));
  assert.ok(r.drawnAfter < 1000, `${r.drawnAfter} rows drawn after the scroll`);
  assert.deepEqual(r.shown.sort(), ['방 99', '방 990', '방 991', '방 992', '방 993', '방 994', '방 995', '방 996', '방 997', '방 998', '방 999']);
});

test('a room list answered with a success and no rooms is the empty list, not a failure', async () => {
  const t = await startTenant({ buildDir });
  try {
    t.failNext('GET', '/brim/chat/ch/list', { status: 200, body: { result: 'success' }, count: 100 });
    const { token } = t.issueTokens('acme', { user_idx: 5, user_nm: '나' });
    const storage = { BRIMTALK_DEV_ORIGIN: t.origin, atoken: token, atoken_exp: String(Date.now() + 3600e3), tenant_code: 'acme' };
    await s.run(`for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v); return true;`);
    // The page's own chat session connects to the fixture and fetches the list.
    await s.navigate(APP + 'i_channel.html');
    const status = () => s.run(`const b = document.getElementById('ch-list-status'); return b && b.style.display !== 'none' ? b.textContent : ''`);
    await waitFor(async () => (await status()).includes('개설된 채팅방이 없습니다'), { what: 'the empty room list', timeout: 12000 });
    assert.match(await status(), /채팅을 시작해보세요/);
    assert.ok(t.requests('/brim/chat/ch/list').length >= 1);
  } finally {
    await t.stop();
  }
});
