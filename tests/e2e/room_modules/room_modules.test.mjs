// The room window's modules in the real app: two members (two app processes) in one room
// against the tenant fixture, whose chat socket relays every room message to every live
// socket and every user message to that user's sockets (a pump below plays the chat
// server). Files by the picker and by a real drop from another program,
// save-as byte for byte and the open buttons, the gallery, export read back, notices seen
// by the other member, an invitation with its system message, the share sheet in both
// formats, and leaving.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { invoker, signInThroughLoginPage, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { geometry, screenshot, windowsNamed, xdotool } from '../tray/x11.mjs';

const require = createRequire(import.meta.url);
const XLSX = require('xlsx');
const here = path.dirname(new URL(import.meta.url).pathname);
const KIM = { user_idx: 37, user_nm: '김철수' };
const LEE = { user_idx: 38, user_nm: '이영희' };
const PARK = { user_idx: 39, user_nm: '박민수' };
// A 2x2 PNG (red) and one of another colour.
const PNG = (rgb) => {
  const zlib = require('node:zlib');
  const crc = (buf) => { let c = ~0; for (const b of buf) { c ^= b; for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1)); } return ~c >>> 0; };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.from([0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0]);
  const row = Buffer.from([0, ...rgb, ...rgb]);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat([row, row]))), chunk('IEND', Buffer.alloc(0))]);
};

describe('room modules, two members', () => {
  let t, dir, kim, lee, pumping = true, pumpDone, source, dragEnds = 0;
  const files = {};

  // The chat server: room messages to every live socket, user messages to that user's.
  async function pump() {
    let seen = 0;
    while (pumping) {
      try {
        const st = await t.chat({ op: 'state' });
        const fresh = st.frames.slice(seen);
        seen = st.frames.length;
        for (const f of fresh) {
          let e;
          try { e = JSON.parse(f.text); } catch { continue; }
          if (!e || e.type !== 'message' || typeof e.roomId !== 'string') continue;
          const frame = { roomId: e.roomId, type: 'message', message: e.message };
          const to = /^chat\.to\.user\.(\d+)$/.exec(e.roomId);
          if (!to) { await t.push(frame); continue; }
          const conns = st.handshakes.filter((h) => h.target.includes(`at-acme-${to[1]}-`) && st.live.includes(h.conn)).map((h) => h.conn);
          for (const conn of conns) await t.chat({ op: 'send_json', conn, value: frame });
        }
      } catch { /* the fixture is stopping */ }
      await sleep(100);
    }
  }

  // One member: an app process of its own, signed in, with its room window open.
  async function member(user, name) {
    const save = path.join(dir, `${name}-saved`);
    const opened = path.join(dir, `${name}-opened.txt`);
    const opener = path.join(dir, `${name}-opener.sh`);
    writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(opener, 0o755);
    const s = await startSession({ env: { BRIMTALK_TEST_DIALOG_PATH: save, BRIMTALK_OPENER: opener } });
    await signInThroughLoginPage(s, { origin: t.origin, tenant: 'acme', userId: name, password: 'Passw0rd!' });
    const m = { s, name, save, opened, user };
    m.invoke = invoker(s);
    const room = windowProbes(s, { event: `test-probe-${name}` });
    m.probe = (expr) => room.probe('chat_1', expr);
    m.until = (expr, what) => room.until('chat_1', expr, `${name}: ${what}`);
    await waitFor(async () => (await t.socketLive()).length > 0, { what: 'a live socket' });
    await s.run(`routeChattingRoom(1); return true;`);
    await m.until(`window.ch_info && ch_info.ch_idx === 1 && document.getElementById('ch_users_cnt').textContent === '2'`, 'the room loaded');
    // Dialogs of the room window answer at once; the last ones are kept.
    await m.probe(`(window.__dialogs = [], Swal.fire = async (o) => { __dialogs.push({ titleText: o.titleText, text: o.text });
      return { isConfirmed: true, value: window.__answer !== undefined ? window.__answer : o.inputValue }; }, true)`);
    // The window gets a title of its own, so the X tools can tell the two apps apart.
    await m.probe(`(__HOST__.window.getCurrentWindow().setTitle('room-${name}'), true)`);
    m.xid = await waitFor(() => windowsNamed(`^room-${name}$`)[0], { what: `${name}'s room window` });
    return m;
  }
  const readSaved = (m) => readFileSync(m.save);

  before(async () => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'bt-room-modules-'));
    files.pick = path.join(dir, '골라서 보낸.txt');
    writeFileSync(files.pick, '고른 파일\r\n');
    files.bin = path.join(dir, 'blob.bin');
    writeFileSync(files.bin, Buffer.from(Array.from({ length: 256 }, (_, i) => i)));
    files.red = path.join(dir, 'red.png');
    writeFileSync(files.red, PNG([255, 0, 0]));
    files.blue = path.join(dir, 'blue.png');
    writeFileSync(files.blue, PNG([0, 0, 255]));
    t = await startTenant({ buildDir });
    for (const [u, id] of [[KIM, 'kim'], [LEE, 'lee'], [PARK, 'park']]) t.addUser('acme', { user_id: id, user_pw: 'Passw0rd!', ...u });
    t.addRoom('acme', { ch_idx: 1, ch_nm: '개발팀', name: '개발팀', ch_type: 'GRP', sts_cd: 1, ch_users: [{ ...KIM }, { ...LEE }], last_msg_date: '2026-01-05 10:00:00' });
    t.seedMessages('acme', { rooms: [1], count: 3, sender: LEE.user_idx, name: LEE.user_nm, prefix: '<b>안녕</b>' });
    pumpDone = pump();
    kim = await member(KIM, 'kim');
    lee = await member(LEE, 'lee');
    xdotool('windowmove', kim.xid, '0', '0');
    xdotool('windowmove', lee.xid, '830', '0');
    await waitFor(() => geometry(kim.xid).x === 0 && geometry(lee.xid).x === 830, { what: 'the two room windows side by side' });
  });
  after(async () => {
    pumping = false;
    if (source) source.kill();
    await pumpDone;
    await stopSession(kim && kim.s);
    await stopSession(lee && lee.s);
    await t.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  const lastUpload = () => t.roomModules('acme').uploads.at(-1);
  const cardCount = (m) => m.probe(`document.querySelectorAll('.file-attachment').length`);

  test('upload by the picker: the chosen file reaches the picker, the bubble for both members', async () => {
    // The system's file chooser is the one part played here: the file's real bytes go into
    // the page's picker, whose change starts the page's own upload.
    await kim.probe(`(async () => {
      const bytes = await __HOST__.core.invoke('read_file_bytes', { path: ${JSON.stringify(files.pick)} });
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], '골라서 보낸.txt', { type: 'text/plain' }));
      const input = document.getElementById('chat-file-input');
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
      return true; })()`);
    await waitFor(() => t.roomModules('acme').uploads.length === 1, { what: 'the picked upload', timeout: 30000 });
    const up = lastUpload();
    assert.deepEqual(up.files.map((f) => f.name), ['골라서 보낸.txt']);
    assert.deepEqual(up.files[0].bytes, readFileSync(files.pick));
    assert.equal(up.fields.channel, '1');
    for (const m of [kim, lee]) await m.until(`[...document.querySelectorAll('.file-attachment .file-name')].some((e) => e.textContent === '골라서 보낸.txt')`, 'the picked file bubble');
    assert.equal(await kim.probe(`document.querySelector('.file-attachment').closest('li[id^="ch_msg_"]').classList.contains('replies')`), true);
    assert.equal(await lee.probe(`document.querySelector('.file-attachment').closest('li[id^="ch_msg_"]').classList.contains('sent')`), true);
  });

  test('upload by a real drop from another program: a file and two pictures', async () => {
    source = spawn('/usr/bin/python3', [path.join(here, '..', 'drop', 'drag_source.py'), '620', '600', files.bin, files.red, files.blue],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    source.stdout.on('data', (d) => { dragEnds += (String(d).match(/drag-end/g) || []).length; });
    const sid = await waitFor(() => windowsNamed('^bt-drag-source$')[0], { what: 'the drag source window' });
    const g = geometry(sid), room = geometry(kim.xid);
    const from = { x: g.x + 60, y: g.y + 60 }, to = { x: room.x + 220, y: room.y + 320 };
    const ends = dragEnds, before = t.roomModules('acme').uploads.length;
    xdotool('mousemove', String(from.x), String(from.y));
    await sleep(150);
    xdotool('mousedown', '1');
    await sleep(150);
    for (let i = 1; i <= 10; ++i) {
      xdotool('mousemove', String(Math.round(from.x + ((to.x - from.x) * i) / 10)), String(Math.round(from.y + ((to.y - from.y) * i) / 10)));
      await sleep(60);
    }
    await sleep(300);
    xdotool('mouseup', '1');
    await waitFor(() => dragEnds > ends, { what: 'the end of the drag' });
    await waitFor(() => t.roomModules('acme').uploads.length === before + 1, { what: 'the dropped upload', timeout: 30000 });
    const up = lastUpload();
    assert.deepEqual(up.files.map((f) => f.name), ['blob.bin', 'red.png', 'blue.png']);
    assert.deepEqual(up.files[0].bytes, readFileSync(files.bin));
    for (const m of [kim, lee]) {
      await m.until(`document.querySelectorAll('.file-attachment').length === 2 && document.querySelectorAll('.auto-gallery [data-gallery]').length === 2`, 'the dropped bubble');
    }
    assert.equal(await lee.probe(`document.getElementById('ch_media_cnt').textContent`), '2');
    assert.equal(await kim.probe(`document.getElementById('dropOverlay').style.display`), 'none');
    source.kill();
    source = null;
  });

  test('save as writes the file byte for byte; open and open folder follow', async () => {
    await lee.probe(`(() => { const card = [...document.querySelectorAll('.file-attachment')].find((c) => c.querySelector('.file-name').textContent === 'blob.bin');
      card.querySelector('button.fileDownLoadBtn').click(); return true; })()`);
    await lee.until(`[...document.querySelectorAll('.file-attachment')].some((c) => c.querySelector('.file-open-pair').style.display === '')`, 'the open buttons');
    assert.deepEqual(readSaved(lee), readFileSync(files.bin));
    const get = t.requests('/brim/chat/file/get').at(-1);
    assert.match(get.headers.authorization, /^Bearer at-acme-38-/, 'the tenant origin gets the token');
    await lee.probe(`(() => { const pair = [...document.querySelectorAll('.file-open-pair')].find((p) => p.style.display === '');
      pair.querySelector('.openBtn').click(); pair.querySelector('.openFolderBtn').click(); return true; })()`);
    await waitFor(() => existsSync(lee.opened) && readFileSync(lee.opened, 'utf8').split('\n').length >= 3, { what: 'the opener' });
    assert.deepEqual(readFileSync(lee.opened, 'utf8').trim().split('\n').sort(), [path.dirname(lee.save), lee.save].sort());
  });

  test('the gallery steps through the pictures and saves one', async () => {
    await lee.probe(`(document.querySelector('.auto-gallery [data-gallery]').click(), true)`);
    assert.equal(await lee.probe(`document.querySelector('#imageGalleryModal .gallery-counter').textContent`), '1 / 2');
    await lee.probe(`(document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })), true)`);
    assert.equal(await lee.probe(`document.querySelector('#imageGalleryModal .gallery-counter').textContent`), '2 / 2');
    await lee.probe(`(document.querySelector('#imageGalleryModal .gallery-rotate').click(), true)`);
    assert.equal(await lee.probe(`document.querySelector('#imageGalleryModal .gallery-image').style.transform`), 'rotate(90deg)');
    await lee.until(`document.querySelector('#imageGalleryModal .gallery-image').complete && document.querySelector('#imageGalleryModal .gallery-image').naturalWidth === 2`, 'the picture');
    await lee.probe(`(document.querySelector('#imageGalleryModal .gallery-download').click(), true)`);
    await waitFor(() => readSaved(lee).equals(readFileSync(files.blue)), { what: 'the saved picture' });
    screenshot('room_modules-gallery.png');
    await lee.probe(`(document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), true)`);
    assert.equal(await lee.probe(`document.getElementById('imageGalleryModal').style.display`), 'none');
  });

  test('export to xlsx and to text, read back', async () => {
    await kim.probe(`exportChat('xlsx')`);
    await kim.until(`__dialogs.some((d) => d.titleText === '저장 완료')`, 'the xlsx export');
    const wb = XLSX.read(readSaved(kim), { type: 'buffer', cellStyles: true });
    assert.deepEqual(wb.SheetNames, ['대화내용']);
    const ws = wb.Sheets['대화내용'];
    const rows = XLSX.utils.sheet_to_json(ws, { header: 1 });
    assert.deepEqual(rows[0], ['날짜', '보낸사람', '내용']);
    assert.equal(rows[1][2], '안녕 0', 'tags removed');
    assert.ok(rows.some((r) => r[2] === '[첨부파일] 골라서 보낸.txt'), 'live attachments are in');
    assert.ok(rows.some((r) => r[2] === '[첨부파일] blob.bin, red.png, blue.png'));
    assert.deepEqual(ws['!cols'].map((c) => c.wch), [20, 14, 80]);
    await kim.probe(`(__dialogs = [], exportChat('txt'))`);
    await kim.until(`__dialogs.some((d) => d.titleText === '저장 완료')`, 'the text export');
    const txt = readSaved(kim);
    assert.deepEqual([...txt.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = txt.subarray(3).toString('utf8').split('\r\n');
    assert.equal(lines[0], '개발팀 대화내용');
    assert.equal(lines[1], '');
    assert.match(lines[2], /^\[2026-01-05 09:00:00\] 이영희 : 안녕 0$/);
    assert.ok(!txt.subarray(3).toString('utf8').replace(/\r\n/g, '').includes('\n'), 'CR LF only');
  });

  test('notices: added, edited, re-pinned and deleted, as the other member sees them', async () => {
    const bannerOf = (m) => m.probe(`document.getElementById('notice-bar').style.display === 'none' ? null : document.querySelector('#notice-bar .notice-text').textContent`);
    await kim.probe(`ChatNotice.registerNotice(null, '회의는 <3시>').then(() => true)`);
    await lee.until(`document.querySelector('#notice-bar .notice-text').textContent === '회의는 <3시>' && document.getElementById('notice-bar').style.display === 'flex'`, 'the new notice');
    await kim.probe(`(window.__answer = '회의는 4시', ChatNotice.handleEditNotice().then(() => true))`);
    await lee.until(`document.querySelector('#notice-bar .notice-text').textContent === '회의는 4시'`, 'the edited notice');
    await kim.probe(`ChatNotice.registerNotice(null, '두 번째 공지').then(() => true)`);
    await lee.until(`document.querySelector('#notice-bar .notice-text').textContent === '두 번째 공지'`, 'the second notice');
    await kim.probe(`ChatNotice.handleReAnnounce(ChatNotice.getNoticeList()[0])`);
    await lee.until(`document.querySelector('#notice-bar .notice-text').textContent === '회의는 4시'`, 'the re-pinned notice');
    assert.equal(await bannerOf(kim), '회의는 4시');
    screenshot('room_modules-notice.png');
    await kim.probe(`ChatNotice.handleDeleteNotice(ChatNotice.getNoticeList()[0])`);
    await lee.until(`ChatNotice.getNoticeList().length === 1 && document.querySelector('#notice-bar .notice-text').textContent === '두 번째 공지'`, 'the deletion');
    assert.deepEqual(t.roomModules('acme').notices.map((n) => n.msg), ['두 번째 공지']);
  });

  test('inviting a member: the system message in both windows', async () => {
    await kim.probe(`(fnUserAdd(), true)`);
    await kim.until(`!!document.querySelector('#chatUserList li[data-user-idx="${PARK.user_idx}"]')`, 'the candidate');
    assert.equal(await kim.probe(`!!document.querySelector('#chatUserList li[data-user-idx="${LEE.user_idx}"]')`), false, 'members are no candidates');
    screenshot('room_modules-invite.png');
    await kim.probe(`(chatUserAdd(${PARK.user_idx}), saveChatUserList().then(() => true))`);
    for (const m of [kim, lee]) {
      await m.until(`[...document.querySelectorAll('.system-message .system-text')].some((e) => e.textContent === '박민수님이 초대되었습니다.')`, 'the system message');
    }
    await lee.until(`document.getElementById('ch_users_cnt').textContent === '3'`, 'the member update');
    assert.ok(t.data('acme').rooms[0].ch_users.some((u) => u.user_idx === PARK.user_idx));
  });

  test('the share sheet sends both formats into the room', async () => {
    const s = lee.s;
    await s.run(`await new Promise((resolve, reject) => { const el = document.createElement('script'); el.src = 'js/share-sheet.js';
      el.onload = resolve; el.onerror = reject; document.head.appendChild(el); }); return true;`);
    await s.run(`window.__picked = null; BtShareSheet.open('설문 A', (room, name) => { window.__picked = { room, name }; }); return true;`);
    await waitFor(() => s.run(`return document.querySelectorAll('#btssList .btss-room').length > 0`), { what: 'the room lines' });
    const shot = screenshot('room_modules-share-sheet.png');
    assert.ok(existsSync(shot));
    await s.run(`[...document.querySelectorAll('#btssList .btss-room')].find((b) => b.textContent.includes('개발팀')).click(); return true;`);
    const picked = await waitFor(() => s.run(`return window.__picked`), { what: 'the picked room' });
    assert.equal(picked.name, '개발팀');
    await s.run(`await BtShareSheet.sendText(window.__picked.room, window.__picked.name, BtShareSheet.formText('설문 A', 'https://forms.example.com/f/1'));
      await BtShareSheet.sendText(window.__picked.room, window.__picked.name, BtShareSheet.cardText({ name: '이영희', company: '브림', phones: ['010-1234-5678'], emails: ['lee@example.com'] }));
      BtShareSheet.showResult(window.__picked.room.ch_idx, window.__picked.name); return true;`);
    await kim.until(`!!document.querySelector('.bt-share-survey') && !!document.querySelector('.bt-share-namecard')`, 'both share cards');
    assert.equal(await s.run(`return document.getElementById('btssResult').style.display`), 'flex');
  });

  test('a picture pasted with Ctrl+V from the X clipboard asks first, then goes to both members', async () => {
    const clip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', files.red], { stdio: 'ignore' });
    try {
      await waitFor(() => {
        try { return execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS']).toString().includes('image/png'); } catch { return false; }
      }, { what: 'the picture on the clipboard' });
      const before = t.roomModules('acme').uploads.length;
      const pictures = await kim.probe(`document.querySelectorAll('.auto-gallery [data-gallery]').length`);
      await kim.probe(`(document.getElementById('setemoj').value = '', document.getElementById('setemoj').focus(), true)`);
      xdotool('windowfocus', '--sync', kim.xid);
      await sleep(200);
      xdotool('key', '--window', kim.xid, 'ctrl+v');
      await kim.until(`getComputedStyle(document.getElementById('image-preview-modal') || document.body).display === 'flex' &&
        document.querySelector('#image-preview-modal .image-preview-img').naturalWidth === 2`, 'the preview of the pasted picture');
      assert.equal(await kim.probe(`document.querySelector('#image-preview-modal .ds-modal-head').textContent`), '아래의 이미지를 전송하시겠습니까?');
      assert.equal(await kim.probe(`document.getElementById('setemoj').value`), '', 'nothing pasted as text');
      screenshot('room_modules-paste.png');
      await kim.probe(`(document.querySelector('#image-preview-modal .image-preview-send').click(), true)`);
      await waitFor(() => t.roomModules('acme').uploads.length === before + 1, { what: 'the pasted upload', timeout: 30000 });
      const png = lastUpload().files[0].bytes;
      assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'a PNG file');
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [2, 2], 'of the 2x2 picture');
      for (const m of [kim, lee]) {
        await m.until(`document.querySelectorAll('.auto-gallery [data-gallery]').length === ${pictures + 1}`, 'the pasted picture\'s bubble');
      }
    } finally {
      clip.kill();
    }
  });

  test('leaving the room closes the window and stores the exit', async () => {
    screenshot('room_modules-room.png');
    await lee.probe(`(fnSlideMenu(), true)`);
    await sleep(400);
    screenshot('room_modules-panel.png');
    await lee.probe(`(leaveChatRoom(), true)`);
    await waitFor(async () => !(await lee.invoke('plugin:window|get_all_windows')).includes('chat_1'), { what: 'the closed window', timeout: 30000 });
    assert.ok(!t.data('acme').rooms[0].ch_users.some((u) => u.user_idx === LEE.user_idx));
    assert.ok(t.data('acme').messages.some((m) => m.msg === '이영희님이 퇴장하였습니다.' && m.type === 'system'));
    await waitFor(async () => (await t.socketTexts()).some((x) => { const e = JSON.parse(x); return e.type === 'leaveRoom' && e.roomId === 'room_1'; }),
      { what: 'the leave frame' });
  });
});
