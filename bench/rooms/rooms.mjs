// Room window drawing in the real app. A room holds 5,000 messages in the local cache.
//   first draw   renderLocalFirst: the cache read of the newest page and its media, drawn,
//                against the same 5,000 texts drawn as plain list items in the same page
//   live         100 live messages received one by one (onReceiveMsg, as from the socket) by a
//                timeline that holds the 5,000 bubbles, until the frame that has scrolled to the end, against
//                100 plain items appended to 5,000 plain items and scrolled to the end in the
//                next frame. The timeline draws a burst in the task after the calls and scrolls in
//                the next frame; the bubbles of it that lie above the fold are drawn in the task
//                after that frame, and "all drawn"
//                (for information) goes on until they are and another frame has run. While the
//                view is at the end the timeline keeps the newest 500 messages drawn, so the
//                first run meets 5,000 bubbles and the later ones 500 (the runs are printed with
//                BENCH_VERBOSE=1)
// Target at most 3x each. For information also: the whole held list of 5,000 drawn as bubbles
// (viewMsgList) and measured for collapse.
// The main window's room list has a bench of its own (bench/roomlist).
// Ends non-zero when a figure misses its target.
//
// Both sides of a figure are measured the same way: from the first call until the tasks it
// queued and the next frame have run and the page is laid out (the live figures: until the
// first frame after the calls has run and the page is laid out), with the page idle before each
// (every task and frame the previous step left has run). Each figure is the median of
// BENCH_RUNS runs (9), the two sides of a figure interleaved; the whole list is drawn 3 times. The runs go on inside the page; the bench only polls for
// the result with short scripts, so no WebDriver script limit bounds a slow machine.
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// What a live message costs (measured in the page with `performance.now()` around forced style and
// layout reads, in a room holding 5,000 bubbles): not its own script (about 5 ms for 100) but
// style, layout and the frame, and two things made every append pay for the whole timeline: -
// nothing inside a bubble may make a layer of its own (`position` other than static, `overflow`
// other than visible, opacity, transform, `contain`): each text part was `position: relative` and
// each name clipped its text, 6,000-8,000 layers that every layout and compositing pass walked
// (`contain: layout style` per bubble, tried, made it ten times worse for the same reason). Only a
// name longer than 12 characters with its rank clips, with its ellipsis (`name-clip`); - no
// `::before`/`::after` rule may match inside the timeline without need: the universal box-sizing
// rule (ours and Bootstrap's) made each element's style resolve both pseudo-elements, nearly
// doubling each bubble's style work. Ours covers pseudo-elements outside `.chatappend` only, and
// the copy step rewrites Bootstrap's minified reboot rule to `*` alone (`cmake/web_vendor.tsv`,
// `replace=`); 100 new bubbles restyle in 6 ms instead of 11-13 ms. The timeline is a block
// container (no flex relayout of its children), its selectors use no `:has()` or positional
// pseudo-classes, scroll-to-end runs once per frame and the collapse test once per burst. What is
// left is in proportion to the boxes drawn: a bubble has eight elements against a plain item's one
// (turning its flex wrappers into blocks saved nothing measurable). Bench figures, the builds
// before and after run in turn (load about 1): 100 live messages 75-79 ms before, 30-32 ms after;
// the plain items 28-29 ms before (the pseudo-element rule cost them a frame too), 8-9 ms after,
// so the ratio reads 2.7x before and 3.6-3.8x after; first draw 0.22-0.26x. The live side still
// spans about two frames where the plain side takes one: after the burst's script (about 7 ms) and
// its style and layout (about 10 ms), the next rendering update starts 10-15 ms later. Tried
// without gain: flex wrappers as blocks, no positional selectors, no bubble shadow or radius,
// `overflow: clip` for names (a layer too). What brought it under 3x: each layout walks every
// bubble the timeline holds (appending one plain item to 5,000 bubbles took 7 ms of style and
// layout, to 100 bubbles 1-2 ms), and drawing a burst per message laid it out per message. Drawn
// at once, only what can be in view, into a timeline of 500: 100 live messages 8-11 ms against 7-9
// ms for the plain items (1.1-1.6x); until the older part is drawn too and another frame has run,
// 32-40 ms against 16-17 ms. Drawing in a `requestAnimationFrame` callback instead cost a frame:
// WebKit runs the next rendering update about 5 ms after a change to the document but waits for
// the display's tick (14 ms after the bench's idle step) when only a callback is asked for, so the
// same work read 20-22 ms.
import http from 'node:http';

import { startSession, stopSession, waitFor } from '../../tests/fixtures/webdriver/driver.mjs';

const COUNT = Number(process.env.BENCH_ROOM_MESSAGES || 5000);
const RUNS = Number(process.env.BENCH_RUNS || 9);
const VERBOSE = process.env.BENCH_VERBOSE === '1';
let missed = false;
const check = (ok, text) => { if (!ok) missed = true; return ok ? text : `${text} MISSED`; };

const srv = http.createServer((req, res) => {
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify({ result: 'success', messages: [], images: [], video: [], audio: [], files: [], users: [], chInfo: { ch_nm: 'bench', ch_type: 'GRP' } }));
});
await new Promise((r) => srv.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${srv.address().port}`;

// Runs `body` (an async function body) in the page without holding a WebDriver script open:
// it starts there, and short scripts ask for its answer until it has one.
async function inPage(s, body, { what, timeout = 20 * 60 * 1000 } = {}) {
  await s.run(`window.__benchAnswer = null;
    (async () => { ${body} })().then((v) => { window.__benchAnswer = { ok: v }; }, (e) => { window.__benchAnswer = { error: String(e && e.stack || e) }; });
    return true;`);
  let answer = null, said = '';
  await waitFor(async () => {
    const got = await s.run('return { answer: window.__benchAnswer, step: window.__benchStep || "" }');
    if (VERBOSE && got.step !== said) console.log(`rooms    ... ${(said = got.step)}`);
    return (answer = got.answer) !== null;
  }, { timeout, interval: 500, what });
  if (answer.error) throw new Error(`${what}: ${answer.error}`);
  return answer.ok;
}

const s = await startSession();
try {
  // A long script may still be needed on a loaded machine (the cache fill): allow minutes.
  await s.cmd('POST', '/timeouts', { script: 10 * 60 * 1000 });
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  await s.run(`localStorage.setItem('BRIMTALK_DEV_ORIGIN', ${JSON.stringify(origin)}); localStorage.setItem('tenant_code', 'bench');
    localStorage.setItem('login_user', JSON.stringify({ user_idx: 5, user_nm: '나' })); return true;`);
  await inPage(s, `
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
    return true;`, { what: 'the cache fill' });
  await s.navigate('app://localhost/desktop/i_chat.html?ch_idx=1');
  await waitFor(async () => (await s.run(`return document.querySelectorAll('.chatappend > li[id^="ch_msg_"]').length`)) === 20,
    { what: 'the first cached page' });

  const r = await inPage(s, `
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const task = () => new Promise((r) => setTimeout(r, 0));
    const flush = () => document.body.offsetHeight;
    // Idle: the frames and tasks the last step left behind have run.
    const settle = async () => { for (let i = 0; i < 3; i++) { await frame(); await task(); } await new Promise((r) => setTimeout(r, 50)); };
    // One measured step: from its first call until the tasks it queued and the next frame have run
    // and the page is laid out.
    const note = (name, t) => {
      out[name].push(t);
      window.__benchStep = name + ' ' + t.toFixed(1) + ' ms (run ' + (out[name].length) + ')';
    };
    const timed = async (name, work) => {
      await settle();
      const t0 = performance.now();
      await work(); await task(); await frame(); flush();
      note(name, performance.now() - t0);
    };
    // A live step: until the first frame after the calls, then until every task it left and one
    // more frame have run (\`all\`).
    const timedLive = async (name, all, work) => {
      await settle();
      const t0 = performance.now();
      work(); await frame(); flush();
      note(name, performance.now() - t0);
      await task(); await frame(); flush();
      note(all, performance.now() - t0);
    };
    const out = { first: [], plain: [], whole: [], live: [], plainLive: [], liveAll: [], plainLiveAll: [] };
    const box = document.querySelector('.chatappend');
    const plainList = (list, texts) => { list.textContent = ''; const frag = document.createDocumentFragment();
      for (const t of texts) { const li = document.createElement('li'); li.textContent = t; frag.appendChild(li); } list.appendChild(frag); };
    const rows = await __HOST__.core.invoke('sync_get_recent', { chIdx: 1, limit: ${COUNT} });
    const records = rows.map(SyncCore.localMessageToRender);
    const texts = records.map((r) => r.msg);
    // First draw: the newest page from the cache against the whole list as plain items.
    for (let run = 0; run < ${RUNS}; run++) {
      await timed('first', () => ChatMessage.renderLocalFirst(1));
      await timed('plain', () => plainList(box, texts));
    }
    // Live: the timeline holds the 5,000 bubbles; the plain items sit in a list of their own in
    // the same scroll region, shown in its place for their turn, so neither side is redrawn
    // between runs.
    for (let run = 0; run < 3; run++) await timed('whole', () => { window.msg_list = records.map((r) => Object.assign({}, r)); ChatMessage.viewMsgList(); });
    const other = document.createElement('ul');
    other.className = 'chatappend-plain';
    other.style.cssText = 'list-style:none;margin:0;padding:8px 16px;display:none';
    box.after(other);
    plainList(other, texts);
    const show = async (list) => { box.style.display = list === box ? '' : 'none'; other.style.display = list === other ? '' : 'none'; ChatUtils.chatScroll(); };
    for (let run = 0; run < ${RUNS}; run++) {
      await show(box);
      await timedLive('live', 'liveAll', () => {
        for (let i = 0; i < 100; i++) {
          ChatMessage.onReceiveMsg({ msg_idx: 900000 + run * 1000 + i, channel: '1', sender: 9,
            name: '김철수', msg: '실시간 ' + i, type: 'text', reg_date: '2026-01-20 09:00:00' });
        }
      });
      await show(other);
      // 100 plain items appended, scrolled to the end in the next frame.
      await timedLive('plainLive', 'plainLiveAll', () => {
        for (let i = 0; i < 100; i++) { const li = document.createElement('li'); li.textContent = '실시간 ' + i; other.appendChild(li); }
        requestAnimationFrame(() => ChatUtils.chatScroll());
      });
    }
    const m = {};
    for (const k of Object.keys(out)) m[k] = median(out[k]);
    return { median: m, runs: out };`, { what: 'the room drawing runs' });
  const { first, plain, whole, live, plainLive, liveAll, plainLiveAll } = r.median;
  const ms = (x) => `${x.toFixed(1)} ms`;
  if (VERBOSE) for (const [k, v] of Object.entries(r.runs)) console.log(`rooms    runs ${k}: ${v.map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`rooms    ${COUNT} plain items ${ms(plain)}; first draw from a ${COUNT}-message cache ${ms(first)}: ` +
    check(first / plain <= 3, `ratio ${(first / plain).toFixed(2)}x (target <= 3x)`));
  console.log(`rooms    100 plain items appended and scrolled to the end ${ms(plainLive)}; 100 live messages ${ms(live)}: ` +
    check(live / plainLive <= 3, `ratio ${(live / plainLive).toFixed(2)}x (target <= 3x)`));
  console.log(`rooms    (info) until all 100 are drawn and another frame has run: live ${ms(liveAll)}, plain ${ms(plainLiveAll)}`);
  console.log(`rooms    (info) whole list of ${COUNT} as bubbles ${ms(whole)}: ${(whole / plain).toFixed(2)}x the plain items`);

} finally {
  await stopSession(s);
  srv.close();
}
if (missed) process.exitCode = 1;
