// The main window's room list under load, in the real app signed in to the tenant fixture.
//
//   draw       viewChList of 2,000 and of 10,000 rooms, against the same rooms' texts (name and
//              last message) drawn as plain list items in the same page; target at most 3x
//   filter     the name filter typed into its field (a key release each) and cleared again:
//              a name letter by letter, deleted letter by letter down to the empty field (the
//              keystroke that shows every room again), typed again and cleared at once. A
//              keystroke is its handler and the style and layout it leaves, until the page is
//              laid out. Each keystroke of the sequence counts by the median of its runs; the
//              worst keystroke of the sequence at 2,000 and at 10,000 rooms, against one frame of
//              the same page (the median time between two frames); target at most 1x (every
//              keystroke within a frame). The median keystroke and the slowest single one (a
//              busy machine's pauses included) are printed as well.
//   burst      1,000 messages of a member pushed over the chat socket into one room, with the main
//              window in the background (so each message counts), until the frame in which the
//              room list's preview shows the last and the tray has taken the count of all of them
//              (`set_tray_unread_count` answered), whichever comes later, with the room list's
//              message sound as it is, against the same burst with the sound element stubbed
//              out (as with no sound); target at most 2x. The page is loaded afresh before every
//              run of either side, so each run makes its sound element anew.
// Each figure is the median of BENCH_RUNS runs (5; the bursts 3), the two sides interleaved.
// The runs go on inside the page; the bench only polls for the result with short scripts.
// Ends non-zero when a figure misses its target.
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// 2,000 and 10,000 rooms drawn in 0.25x and 0.05x the time of as many plain items; the worst
// filter keystroke of a typed-and-cleared sequence (each by the median of its runs) 12-14 ms at
// 2,000 and 14-15 ms at 10,000 rooms against a 16 ms frame on a busy machine (before the filter
// kept its matches: 137-544 ms for the clearing one at 2,000); 1,000 messages of a member taken in
// 0.9-1.7x the time of the same burst with the sound stubbed out (before one Audio element per
// sound: minutes).
import { startTenant } from '../../tests/fixtures/tenant/tenant.mjs';
import { APP, logIn } from '../../tests/fixtures/webdriver/app_steps.mjs';
import { buildDir, startSession, stopSession, waitFor } from '../../tests/fixtures/webdriver/driver.mjs';

const SIZES = (process.env.BENCH_ROOM_LISTS || '2000,10000').split(',').map(Number);
const RUNS = Number(process.env.BENCH_RUNS || 5);
const BURSTS = Number(process.env.BENCH_BURSTS || 3);
const BURST = 1000;
const VERBOSE = process.env.BENCH_VERBOSE === '1';
const ME = { user_idx: 5, user_nm: '나' };
const LEE = { user_idx: 38, user_nm: '이영희' };
const ROOM = 17;

let missed = false;
const check = (ok, text) => { if (!ok) missed = true; return ok ? text : `${text} MISSED`; };
const ms = (x) => `${x.toFixed(1)} ms`;
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Runs `body` (an async function body) in the page without holding a WebDriver script open.
async function inPage(s, body, { what, timeout = 20 * 60 * 1000 } = {}) {
  await s.run(`window.__benchAnswer = null;
    (async () => { ${body} })().then((v) => { window.__benchAnswer = { ok: v }; }, (e) => { window.__benchAnswer = { error: String(e && e.stack || e) }; });
    return true;`);
  let answer = null;
  await waitFor(async () => (answer = await s.run('return window.__benchAnswer')) !== null, { timeout, interval: 200, what });
  if (answer.error) throw new Error(`${what}: ${answer.error}`);
  return answer.ok;
}

// In the page: idle (the frames and tasks the last step left have run).
const HELPERS = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const task = () => new Promise((r) => setTimeout(r, 0));
  const settle = async () => { for (let i = 0; i < 3; i++) { await frame(); await task(); } await new Promise((r) => setTimeout(r, 50)); };
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];`;

const t = await startTenant({ buildDir });
const s = await startSession();
try {
  await s.cmd('POST', '/timeouts', { script: 10 * 60 * 1000 });
  // Drawing and the filter first, signed out: no list from the server comes in between.
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  await s.run(`localStorage.setItem('BRIMTALK_DEV_ORIGIN', ${JSON.stringify(t.origin)}); localStorage.setItem('tenant_code', 'acme');
    localStorage.setItem('login_user', JSON.stringify(${JSON.stringify(ME)})); return true;`);

  // ---- drawing and the name filter ------------------------------------------------------------------
  for (const size of SIZES) {
    await s.navigate(APP + 'i_channel.html');
    await waitFor(async () => (await s.run(`return typeof viewChList === 'function'`)), { what: 'the room list page' });
    await new Promise((r) => setTimeout(r, 3000));  // the page's own start-up has settled
    const l = await inPage(s, `${HELPERS}
      const names = ['김철수', '이영희', '박민수', '최지원', '정다은', '강호동', '윤서연', '한지민'];
      const rooms = [];
      for (let i = 0; i < ${size}; i++) {
        const n = i % 5 === 0 ? 2 : 3 + (i % 6);
        const users = [{ user_idx: 5, user_nm: '나' }];
        for (let k = 1; k < n; k++) users.push({ user_idx: 100 + ((i + k) % 40), user_nm: names[(i + k) % 8] + k });
        const day = String(1 + (i % 28)).padStart(2, '0');
        rooms.push({ ch_idx: 1000 + i, name: n === 2 ? '' : names[i % 8] + ' 팀 대화방 ' + i, ch_nm: '대화방 ' + i,
          ch_type: n === 2 ? 'DM' : 'GRP', sts_cd: n === 2 ? 9 : 1, ch_users: JSON.stringify(users),
          last_msg: '마지막 메시지 ' + i + ': 내일 회의 자료 확인 부탁드립니다', last_msg_date: '2026-01-' + day + ' 10:' + String(i % 60).padStart(2, '0') + ':00',
          reg_date: '2025-12-01 09:00:00' });
      }
      const flush = () => document.body.offsetHeight;
      const timed = async (work) => { await settle(); const t0 = performance.now(); work(); await task(); await frame(); flush(); return performance.now() - t0; };
      const ul = document.getElementById('brim_chat_list');
      const plain = document.createElement('ul');
      plain.style.cssText = 'list-style:none;margin:0;padding:0;display:none';
      document.querySelector('.ch-main').appendChild(plain);
      const texts = rooms.map((r) => (r.name || r.ch_nm) + ' ' + r.last_msg);
      const spacer = document.getElementById('ch-list-spacer');
      const show = (list) => { spacer.style.display = list === ul ? '' : 'none'; plain.style.display = list === plain ? '' : 'none'; };
      const out = { draw: [], plain: [], key: [], frame: [] };
      for (let run = 0; run < ${RUNS}; run++) {
        show(ul);
        out.draw.push(await timed(() => { window.ch_list = rooms.map((r) => Object.assign({}, r)); viewChList(); }));
        show(plain);
        out.plain.push(await timed(() => { plain.textContent = ''; const f = document.createDocumentFragment();
          for (const t of texts) { const li = document.createElement('li'); li.textContent = t; f.appendChild(li); } plain.appendChild(f); }));
      }
      show(ul);
      plain.remove();
      // One frame of this page: the time between two frames, idle.
      await settle();
      let at = await new Promise((r) => requestAnimationFrame(r));
      for (let i = 0; i < 60; i++) { const now = await new Promise((r) => requestAnimationFrame(r)); out.frame.push(now - at); at = now; }
      fnSearchOn();
      const input = document.getElementById('ch-search-input');
      const key = async (text) => {
        await settle();
        const t0 = performance.now();
        input.value = text;
        input.dispatchEvent(new KeyboardEvent('keyup', { key: 'a', bubbles: true }));
        flush();
        return performance.now() - t0;
      };
      const word = '김철수 팀 대화방 1';
      const sequence = [];
      for (let i = 1; i <= word.length; i++) sequence.push(word.slice(0, i));
      for (let i = word.length - 1; i >= 0; i--) sequence.push(word.slice(0, i));
      for (let i = 1; i <= word.length; i++) sequence.push(word.slice(0, i));
      sequence.push('');
      const runs = [];
      for (let run = 0; run < ${RUNS}; run++) {
        const times = [];
        for (const text of sequence) times.push(await key(text));
        runs.push(times);
        out.key.push(...times);
      }
      // Each keystroke of the sequence by the median of its runs; the worst of them.
      const each = sequence.map((_, i) => median(runs.map((r) => r[i])));
      const shown = () => Number((document.querySelector('#brim_chat_list > li') || { getAttribute: () => 0 }).getAttribute('aria-setsize'));
      const all = shown();
      input.value = word; input.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true }));
      const some = shown();
      fnSearchClose();
      return { runs: out, draw: median(out.draw), plain: median(out.plain), frame: median(out.frame), key: median(each),
        worst: Math.max(...each), worstAt: JSON.stringify(sequence[each.indexOf(Math.max(...each))]), slowest: Math.max(...out.key), rooms: window.ch_list.length, all, some, rows: ul.children.length };`, { what: `the room list of ${size}` });
    if (VERBOSE) for (const [k, v] of Object.entries(l.runs)) console.log(`roomlist runs ${size} ${k}: ${v.map((x) => x.toFixed(1)).join(' ')}`);
    if (l.rooms !== size || l.all !== size) throw new Error(`the room list holds ${l.rooms} rooms and shows ${l.all}, not ${size}`);
    if (!(l.some > 0 && l.some < size)) throw new Error(`the filter shows ${l.some} of ${size} rooms`);
    console.log(`roomlist ${size} plain items ${ms(l.plain)}; room list of ${size} rooms ${ms(l.draw)} (${l.rows} row elements): ` +
      check(l.draw / l.plain <= 3, `ratio ${(l.draw / l.plain).toFixed(2)}x (target <= 3x)`));
    console.log(`roomlist one frame ${ms(l.frame)}; name filter keystroke at ${size} rooms: worst ${ms(l.worst)} at ${l.worstAt} (median ${ms(l.key)}, slowest single run ${ms(l.slowest)}): ` +
      check(l.worst / l.frame <= 1, `ratio ${(l.worst / l.frame).toFixed(2)}x (target <= 1x)`));
  }
  t.addUser('acme', { user_id: 'me', user_pw: 'Passw0rd!', ...ME });
  t.addUser('acme', { user_id: 'lee', user_pw: 'Passw0rd!', ...LEE });
  for (let i = 0; i < 40; i++) {
    t.addRoom('acme', { ch_idx: ROOM + i, ch_nm: `방 ${i}`, name: `방 ${i}`, ch_type: 'GRP', sts_cd: 1, ch_users: [ME, LEE],
      last_msg: `글 ${i}`, last_msg_date: `2026-01-0${1 + (i % 9)} 10:00:00` });
  }
  await logIn(s, { tenant: 'acme', userId: 'me', password: 'Passw0rd!' });
  const roomsDrawn = async () => {
    await waitFor(async () => (await s.run(`return typeof viewChList === 'function' && window.ch_list.length === 40`)),
      { what: 'the rooms', timeout: 30000 });
    await waitFor(async () => (await t.socketLive()).length > 0, { what: 'the live socket', timeout: 30000 });
  };
  await roomsDrawn();

  // ---- the burst ------------------------------------------------------------------------------------
  const burst = { sound: [], quiet: [] };
  let next = 500000;
  for (let run = 0; run < BURSTS; run++) {
    for (const side of ['sound', 'quiet']) {
      await s.navigate(APP + 'i_channel.html');
      await roomsDrawn();
      const last = `마지막 ${side} ${run}`;
      await s.run(`${HELPERS}
        ${side === 'quiet' ? `window.Audio = class { constructor() { this.currentTime = 0; } play() { return Promise.resolve(); } pause() {} };` : ''}
        window.__burst = { first: 0, done: 0, shown: 0, counted: 0 };
        await HostAPI.listen('receive_msg', () => { if (!window.__burst.first) window.__burst.first = performance.now(); });
        // The main window in the background, as when the member reads elsewhere: every message counts.
        HostAPI.currentWindow = () => ({ label: 'main', isFocused: () => Promise.resolve(false) });
        const ownInvoke = HostAPI.invoke;
        const end = () => { const b = window.__burst; if (b.shown && b.counted && !b.done) b.done = Math.max(b.shown, b.counted); };
        HostAPI.invoke = (name, args) => {
          const p = ownInvoke(name, args);
          if (name === 'set_tray_unread_count' && args && args.count >= ${BURST}) {
            p.then(() => { if (!window.__burst.counted) window.__burst.counted = performance.now(); end(); }, () => {});
          }
          return p;
        };
        await settle();
        const preview = () => { const p = document.querySelector('#ch_list_${ROOM} .ch-last'); return p && p.textContent; };
        (function look() {
          if (preview() === ${JSON.stringify(last)}) { window.__burst.shown = performance.now(); end(); return; }
          requestAnimationFrame(look);
        })();
        return true;`);
      const msg = (text) => ({ msg_idx: ++next, ch_idx: ROOM, channel: ROOM, sender: LEE.user_idx, name: LEE.user_nm, msg: text, type: 'text',
        reg_date: '2026-01-20 09:00:00' });
      await t.pushRepeated({ roomId: `room_${ROOM}`, type: 'message', message: JSON.stringify(msg('같은 글')) }, BURST - 1);
      await t.pushRoom(ROOM, msg(last));
      const got = await waitFor(async () => { const b = await s.run('return window.__burst'); return b.done ? b : null; },
        { what: `the last message (${side})`, timeout: 10 * 60 * 1000, interval: 200 });
      burst[side].push(got.done - got.first);
      if (VERBOSE) console.log(`roomlist ... burst ${side} ${run}: ${ms(got.done - got.first)}`);
    }
  }
  const sound = median(burst.sound), quiet = median(burst.quiet);
  console.log(`roomlist ${BURST} messages of a member with the sound stubbed out ${ms(quiet)}; with the sound ${ms(sound)}: ` +
    check(sound / quiet <= 2, `ratio ${(sound / quiet).toFixed(2)}x (target <= 2x)`));

} finally {
  await stopSession(s);
  await t.stop();
}
if (missed) process.exitCode = 1;
