// Room window drawing in the real app. A room holds 5,000 messages in the local cache; the
// baseline is the same 5,000 texts drawn as plain list items in the same page:
//   first draw   renderLocalFirst: the cache read of the newest page and its media, drawn
//   live         100 live messages appended one by one (eventbus_callback) to a timeline
//                that holds the 5,000 bubbles, until the next frame has scrolled to the end
// The first draw against 5,000 plain list items, the live messages against 100 plain items
// appended to the same 5,000 and scrolled to the end; target at most 3x each. For information
// also: the whole held list of 5,000 drawn as bubbles (viewMsgList).
// Each figure is the median of several runs, layout included.
import http from 'node:http';

import { startSession, stopSession, waitFor } from '../../tests/fixtures/webdriver/driver.mjs';

const COUNT = Number(process.env.BENCH_ROOM_MESSAGES || 5000);
const RUNS = Number(process.env.BENCH_RUNS || 5);
const srv = http.createServer((req, res) => {
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify({ result: 'success', messages: [], images: [], video: [], audio: [], files: [], users: [], chInfo: { ch_nm: 'bench', ch_type: 'GRP' } }));
});
await new Promise((r) => srv.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${srv.address().port}`;

const s = await startSession();
try {
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  await s.run(`localStorage.setItem('BRIMTALK_DEV_ORIGIN', ${JSON.stringify(origin)}); localStorage.setItem('tenant_code', 'bench');
    localStorage.setItem('login_user', JSON.stringify({ user_idx: 5, user_nm: '나' })); return true;`);
  await s.run(`
    const words = ['회의', '일정', 'report', '확인 부탁드립니다', 'https://example.com/a?b=1&c=2', '@김철수', '점심', 'ok'];
    for (let from = 0; from < ${COUNT}; from += 1000) {
      const rows = [];
      for (let i = from; i < Math.min(${COUNT}, from + 1000); i++) {
        const day = String(1 + Math.floor(i / 500)).padStart(2, '0');
        rows.push({ msg_idx: 100000 + i, ch_idx: 1, sender: i % 3 === 0 ? 5 : 9, name: i % 3 === 0 ? '나' : '김철수', user_rank: '과장',
          user_position: '', msg: words[i % 8] + ' ' + i + (i % 7 === 0 ? '\\n둘째 줄' : ''), msg_type: 'text',
          reg_date: '2026-01-' + day + ' 10:' + String(i % 60).padStart(2, '0') + ':00', rev: i + 1, logo: '', is_bot: i % 50 === 0 ? 1 : 0 });
      }
      await __HOST__.core.invoke('sync_upsert_messages', { rows });
    }
    return true;`);
  await s.navigate('app://localhost/desktop/i_chat.html?ch_idx=1');
  await waitFor(async () => (await s.run(`return document.querySelectorAll('.chatappend > li[id^="ch_msg_"]').length`)) === 20,
    { what: 'the first cached page' });

  const [first, whole, plainList, live, plainLive] = await s.run(`
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const flush = () => document.body.offsetHeight;
    const box = document.querySelector('.chatappend');
    const firsts = [], wholes = [], plains = [], lives = [], plainLives = [];
    const rows = await __HOST__.core.invoke('sync_get_recent', { chIdx: 1, limit: ${COUNT} });
    const records = rows.map(SyncCore.localMessageToRender);
    for (let run = 0; run < ${RUNS}; run++) {
      let t0 = performance.now();
      await ChatMessage.renderLocalFirst(1);
      flush();
      firsts.push(performance.now() - t0);

      t0 = performance.now();
      window.msg_list = records.map((r) => Object.assign({}, r));
      ChatMessage.viewMsgList();
      flush();
      wholes.push(performance.now() - t0);

      t0 = performance.now();
      for (let i = 0; i < 100; i++) {
        ChatMessage.eventbus_callback(null, { body: { gubun: 'text', data: { msg_idx: 900000 + run * 1000 + i, channel: '1', sender: 9,
          name: '김철수', msg: '실시간 ' + i, type: 'text', reg_date: '2026-01-20 09:00:00' } } });
      }
      await new Promise((r) => requestAnimationFrame(() => r()));
      flush();
      lives.push(performance.now() - t0);

      t0 = performance.now();
      box.textContent = '';
      const frag = document.createDocumentFragment();
      for (const r of records) { const li = document.createElement('li'); li.textContent = r.msg; frag.appendChild(li); }
      box.appendChild(frag);
      flush();
      plains.push(performance.now() - t0);

      t0 = performance.now();
      for (let i = 0; i < 100; i++) { const li = document.createElement('li'); li.textContent = '실시간 ' + i; box.appendChild(li); }
      await new Promise((r) => requestAnimationFrame(() => r()));
      ChatUtils.chatScroll();
      flush();
      plainLives.push(performance.now() - t0);
    }
    return [median(firsts), median(wholes), median(plains), median(lives), median(plainLives)];`);
  const ms = (x) => `${x.toFixed(1)} ms`;
  console.log(`rooms    ${COUNT} plain items ${ms(plainList)}; first draw from a ${COUNT}-message cache ${ms(first)}: ` +
    `ratio ${(first / plainList).toFixed(2)}x (target <= 3x)`);
  console.log(`rooms    100 plain items appended and scrolled to the end ${ms(plainLive)}; 100 live messages ${ms(live)}: ` +
    `ratio ${(live / plainLive).toFixed(2)}x (target <= 3x)`);
  console.log(`rooms    (info) whole list of ${COUNT} as bubbles ${ms(whole)}: ${(whole / plainList).toFixed(2)}x the plain items`);
} finally {
  await stopSession(s);
  srv.close();
}
