// What a screen reader gets: the real program under Xvfb with its own session and
// accessibility bus (the accessibility bridge on, unlike the other suites), read through
// Debian's python3-pyatspi (atspi_probe.py). CONTROLS is what each main control of the main
// window, a room window, the mail page, compose and a toast must give on the bus (role, name,
// states); a control the bus does not carry fails. Then the events a reader acts on: Tab moves
// a named focus; a new message is added to the room's log; the connection pill's text comes
// inside its own live region; a redraw of the history happens only while the log says it is
// busy; a new toast is added in the toast window, named.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { enterAccount, mailReady } from '../../screenshots/shots/70-mail.mjs';
import { signedIn } from './signed_in.mjs';

const PROBE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'atspi_probe.py');
const PY = '/usr/bin/python3';
const theApp = signedIn({ env: { NO_AT_BRIDGE: '0' } });
const app = new Proxy({}, { get: (_, k) => theApp()[k] });

// where: the window's page, by its document's name; role and name as the bus gives them;
// states that must be set; parent: the role of the control's container.
const CONTROLS = [
  { where: 'room list', doc: /^BRIMTALK/, role: 'list box', name: /^채팅방 목록$/ },
  { where: 'room list', doc: /^BRIMTALK/, role: 'list item', name: /^개발팀, .+, 참여자 \d+명/, states: ['focusable'], parent: 'list box',
    why: 'a room row: an option named with the room, its unread count, last message and time' },
  { where: 'room list', doc: /^BRIMTALK/, role: 'list item', name: /, 안읽은 메시지 \d+\+?개, /, parent: 'list box', why: 'a row with unread messages says how many' },
  { where: 'room list', doc: /^BRIMTALK/, role: 'push button', name: /^서비스 런처$/, states: ['focusable'] },
  { where: 'search', doc: /^BRIMTALK/, role: 'list box', name: /^메시지 검색 결과$/ },
  { where: 'search', doc: /^BRIMTALK/, role: 'list item', name: /^.+, .+, .+, .*회의/, states: ['focusable'], parent: 'list box',
    why: 'a search hit: an option named with the sender, the room, the date and the words found' },
  { where: 'room', doc: /^개발팀$/, role: 'entry', name: /^메시지 입력$/, states: ['focusable', 'editable'] },
  { where: 'room', doc: /^개발팀$/, role: 'push button', name: /^전송$/, states: ['focusable'] },
  { where: 'room', doc: /^개발팀$/, role: 'push button', name: /^메뉴$/, states: ['focusable'] },
  { where: 'room', doc: /^개발팀$/, role: 'push button', name: /^대화참여자 \d+명$/, states: ['focusable'] },
  { where: 'room', doc: /^개발팀$/, role: 'log', name: /^대화 내용$/, states: ['focusable'] },
  { where: 'room', doc: /^개발팀$/, role: 'status bar', name: /^$/, why: 'the connection pill: a live region there before its first text' },
  { where: 'mail', doc: /Mail$/, role: 'table', name: /^메일 목록$/ },
  { where: 'mail', doc: /Mail$/, role: 'table row', name: /^.+, .+, .+/, states: ['focusable'], parent: 'table',
    why: 'a mail row: named with the sender, subject and date; its tick is its selection' },
  { where: 'mail', doc: /Mail$/, role: 'entry', name: /^메일 검색$/, states: ['focusable'] },
  { where: 'compose', doc: /메일 쓰기/, role: 'entry', name: /^받는 사람$/, states: ['focusable', 'editable'] },
  { where: 'compose', doc: /메일 쓰기/, role: 'entry', name: /^제목$/, states: ['focusable', 'editable'] },
  { where: 'compose', doc: /메일 쓰기/, role: 'push button', name: /보내기/, states: ['focusable'] },
  { where: 'toast', frame: /^BRIMTALK 알림$/, role: /^(notification|alert)$/, name: /^박민수, #개발팀, 배포 점검/, why: 'the toast window is named, its toast too' },
  { where: 'toast', frame: /^BRIMTALK 알림$/, role: 'push button', name: /^열기$/, states: ['focusable'] },
];
// What the room's log must not hold: a heading for every message and sender.
const NOT_IN_LOG = ['heading'];

function tree() {
  const out = execFileSync(PY, [PROBE, 'tree'], { encoding: 'utf8', timeout: 60000, maxBuffer: 64 << 20 });
  return out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}
const like = (want, got) => (want instanceof RegExp ? want.test(got) : want === got);

function checkControls(nodes, where) {
  const missing = [];
  for (const c of CONTROLS.filter((x) => x.where === where)) {
    const place = (n) => (c.doc ? like(c.doc, n.doc) : true) && (c.frame ? like(c.frame, n.frame) : true);
    const hits = nodes.filter((n) => place(n) && like(c.role, n.role) && c.name.test(n.name) &&
      (c.states || []).every((s) => n.states.includes(s)) && (!c.parent || n.parents[n.parents.length - 1] === c.parent));
    if (hits.length) continue;
    const near = nodes.filter((n) => place(n) && like(c.role, n.role)).slice(0, 4).map((n) => `${JSON.stringify(n.name)} [${n.states}] in ${n.parents.at(-1)}`);
    missing.push(`${where}: ${c.role} ${c.name}${c.states ? ' ' + c.states : ''}${c.why ? ' (' + c.why + ')' : ''}; the bus has ${near.length ? near.join('; ') : 'nothing of that role'}`);
  }
  return missing;
}

// The events of the bus, as they come.
function listener() {
  const child = spawn(PY, [PROBE, 'listen'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const events = [];
  let ready;
  const isReady = new Promise((r) => { ready = r; });
  createInterface({ input: child.stdout }).on('line', (l) => {
    let v;
    try { v = JSON.parse(l); } catch { return; }
    if (v === 'ready') ready();
    else events.push(v);
  });
  return { events, ready: isReady, stop: () => child.kill('SIGTERM') };
}

test('the accessibility bus carries the main controls and the events a reader needs', { timeout: 420000 }, async (t) => {
  const bus = listener();
  const failures = [];
  try {
    await bus.ready;
    const ch = app.demo.rooms.dev;
    await app.run(`BtSearch.open(); const i = document.querySelector('#btSearchOverlay input'); i.value = '회의';
      i.dispatchEvent(new Event('input')); return true;`);
    await app.waitFor(async () => await app.run(`const o = document.getElementById('btSearchOverlay');
      return !o.querySelector('.btm-sk.show') && !!o.querySelector('.btm-sec.show li')`), { what: 'the search hits' });
    await app.sleep(500);
    failures.push(...checkControls(tree(), 'search'));
    await app.run(`BtSearch.close(); return true;`);
    const room = await app.openRoom(ch);
    await app.sleep(1500);
    failures.push(...checkControls(tree(), 'room list'));
    const nodes = tree();
    failures.push(...checkControls(nodes, 'room'));
    const headings = nodes.filter((n) => /^개발팀$/.test(n.doc) && n.parents.includes('log') && NOT_IN_LOG.includes(n.role));
    if (headings.length) failures.push(`room: ${headings.length} headings in the log (${headings.slice(0, 2).map((n) => JSON.stringify(n.name)).join(', ')})`);

    // Tab from the message field: the focus lands, named, on "전송".
    const w = await app.xwindow(room);
    execFileSync('xdotool', ['windowfocus', '--sync', w.id]);
    await app.probe(room, `(document.getElementById('setemoj').focus(), true)`);
    await app.sleep(300);
    let from = bus.events.length;
    execFileSync('xdotool', ['key', 'Tab']);
    await app.sleep(1200);
    const focused = bus.events.slice(from).filter((e) => e.type === 'object:state-changed:focused' && e.detail1 === 1);
    if (!focused.some((e) => e.role === 'push button' && e.name === '전송')) {
      failures.push(`Tab: no focus event on the named button "전송" (${focused.map((e) => `${e.role} ${JSON.stringify(e.name)}`).join('; ') || 'none'})`);
    }

    // A new message from another member: added to the log, which is not busy.
    from = bus.events.length;
    const text = `버스로 온 새 소식 ${Date.now()}`;
    await app.t.pushRoom(ch, ({ msg_idx: 990001, ch_idx: ch, channel: ch,
      sender: 39, name: '박민수', msg: text, type: 'text', reg_date: new Date().toISOString().slice(0, 19).replace('T', ' ') }));
    await app.until(room, `document.getElementById('chating').textContent.includes(${JSON.stringify(text)})`, 'the new message drawn', 15000);
    await app.sleep(1200);
    const added = bus.events.slice(from).filter((e) => e.type === 'object:children-changed:add' && e.region && e.region.role === 'log');
    if (!added.length) failures.push('a new message: nothing added to the log on the bus');
    else if (added.every((e) => e.region.busy)) failures.push('a new message: added while the log said it was busy');

    // The pill: its text changes inside the live region that was there before.
    from = bus.events.length;
    await app.probe(room, `(window.dispatchEvent(new Event('offline')), true)`);
    await app.sleep(1500);
    const pill = bus.events.slice(from).filter((e) => e.region && e.region.role === 'status bar' &&
      (e.type === 'object:text-changed:insert' || e.type === 'object:children-changed:add'));
    if (!pill.length) {
      const any = bus.events.slice(from).map((e) => `${e.type} ${e.role}${e.child ? ' +' + e.child.role : ''}`).slice(0, 6);
      failures.push(`the pill: no change inside its status region (events: ${any.join('; ') || 'none'})`);
    }

    // A reconnect redraws the history: only while the log says it is busy. When every addition
    // came before the log's busy change, the engine may have sent that change after the
    // additions it covers, which a reader this quick sees as not busy: asked once more. A page
    // that redraws without saying it is busy, or says so only afterwards, fails both times.
    const redraw = async () => {
      const start = bus.events.length;
      await app.run(`await HostAPI.emit('socket-status-changed', { status: 'connected' }); return true;`);
      await app.sleep(3000);
      const after = bus.events.slice(start);
      const busyOn = after.findIndex((e) => e.type === 'object:state-changed:busy' && e.detail1 === 1 && e.role === 'log');
      const busyOff = after.findIndex((e, i) => i > busyOn && e.type === 'object:state-changed:busy' && e.detail1 === 0 && e.role === 'log');
      const inLog = after.map((e, i) => ({ e, i })).filter(({ e }) => e.type === 'object:children-changed:add' && e.region && e.region.role === 'log');
      // An addition is quiet when the log said it was busy as the reader took the event.
      const loud = inLog.filter(({ e }) => !e.region.busy);
      t.diagnostic(`the redraw: ${inLog.length} additions in the log (${inLog.filter(({ e }) => e.region.busy).length} while busy), busy ${busyOn >= 0 ? 'from event ' + busyOn : 'never'}${busyOff >= 0 ? ' to ' + busyOff : ''} of ${after.length}`);
      const engineOrder = loud.length > 0 && busyOn >= 0 && loud.every(({ i }) => i < busyOn);
      return { inLog, loud, engineOrder };
    };
    let drawn = await redraw();
    if (drawn.engineOrder) drawn = await redraw();
    if (!drawn.inLog.length) failures.push('the redraw: no addition in the log on the bus (nothing to judge)');
    else if (drawn.loud.length) failures.push(`the redraw: ${drawn.loud.length} of ${drawn.inLog.length} additions to the log while it was not busy`);
    await app.closeRoom(ch);

    // A toast: its window and its card, named, and its arrival on the bus (a reader has read
    // the window before, as the engine sends events only for what a reader has seen).
    tree();
    from = bus.events.length;
    await app.invoke('show_chat_toast', { input: { title: '박민수', body: '배포 점검 결과 공유드립니다.', channel: '개발팀',
      avatar_color: '#0ea5e9', initial: '박', is_bot: false, ch_idx: ch, timestamp: '10:52' } });
    await app.until('toast_host', `document.querySelectorAll('.toast').length === 1`, 'the toast');
    await app.sleep(1200);
    failures.push(...checkControls(tree(), 'toast'));
    const came = bus.events.slice(from).filter((e) => e.frame === 'BRIMTALK 알림' && e.type === 'object:children-changed:add' &&
      e.child && /^(notification|alert)$/.test(e.child.role));
    if (!came.length) failures.push('a toast: no toast added in a window named "BRIMTALK 알림"');

    // The mail page and compose.
    if (mailReady()) {
      await enterAccount(app);
      await app.sleep(1000);
      failures.push(...checkControls(tree(), 'mail'));
      await app.run('await HostAPI.openMailComposeWindow(); return true;');
      await app.until('mail_compose_window', `!!window.cmpCloseWindow && !!document.querySelector('.note-editable')`, 'the compose window');
      await app.sleep(1000);
      failures.push(...checkControls(tree(), 'compose'));
    } else {
      t.diagnostic('the mail page and compose: skipped, Dovecot is not installed');
    }
  } finally {
    bus.stop();
  }
  assert.deepEqual(failures, [], `what the bus does not carry:\n  ${failures.join('\n  ')}`);
});
