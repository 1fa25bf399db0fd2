// The room window's modules in jsdom against the tenant fixture's REST routes: uploads and
// their failure paths, drops, file and picture saving (the token only to the tenant), the
// gallery, export, notices, members and invitations, and the share sheet.
//
// Every step waits on what the page shows or sent, never on a fixed delay.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { FakeApp, plain } from '../harness/harness.mjs';
import { startRestTenant } from '../rooms/rest_tenant.mjs';
import roomModules from '../../fixtures/tenant/routes/room_modules.mjs';

const require = createRequire(import.meta.url);
const XLSX = require('xlsx');

const ME = { user_idx: 5, user_nm: '나', user_id: 'me', user_rank: '대리', user_position: '', user_img: '' };
const KIM = { user_idx: 9, user_nm: '김<b>철수</b>', user_id: 'kim' };
const PARK = { user_idx: 11, user_nm: '박영수', user_id: 'park' };
const ROOM = 7;

let t;
const apps = [];
before(async () => {
  t = await startRestTenant({ routes: [roomModules] });
  t.addUser('acme', { ...KIM, user_pw: 'x' });
  t.addUser('acme', { ...PARK, user_pw: 'x' });
  t.addUser('acme', { user_idx: 13, user_nm: '😀 웃음', user_id: 'smile', user_pw: 'x' });
  t.addRoom('acme', { ch_idx: ROOM, ch_nm: '개발<i>팀</i>', ch_type: 'GRP', sts_cd: 1, ch_users: [ME, KIM], last_msg_date: '2026-01-05 10:00:00' });
  t.addRoom('acme', { ch_idx: 12, ch_nm: '1:1', ch_type: 'DM', sts_cd: 9, ch_users: [ME, KIM] });
});
after(async () => { await t.stop(); });
afterEach(async () => { t.faults.clear(); while (apps.length) await apps.pop().close(); });

// The first bytes of a PNG file (enough for the page, which never decodes it).
const PNG_BYTES = Uint8Array.from([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13]);
const ok = (data) => ({ status: 200, body: JSON.stringify({ result: 'success', data }) });

async function room({ commands = {}, label = `chat_${ROOM}` } = {}) {
  const sent = [], notices = [], toUser = [], dialogs = [];
  let noticeLoads = 0;  // notice lists the page has been answered
  const app = new FakeApp({
    tenant: t.origin, local: t.signIn(ME),
    commands: {
      http_proxy: async ({ request }) => {
        const res = await app.proxy(request);
        if (request.url.includes('/brim/notice/list')) noticeLoads += 1;
        return res;
      },
      brimtalk_send_msg: (a) => { sent.push(a); return null; },
      brimtalk_send_notice: (a) => { notices.push(a); return null; },
      brimtalk_send_to_user: (a) => { toUser.push(a); return null; },
      brimtalk_is_connected: () => true, brimtalk_fetch_channels: () => ({ count: 0, data: [] }),
      ...commands,
    },
  });
  apps.push(app);
  const page = await app.open('desktop/i_chat.html', { label });
  const w = page.window;
  // Dialogs answer at once; what they said is kept.
  let answer = () => ({ isConfirmed: true });
  w.Swal.fire = async (o) => { dialogs.push(o); return answer(o); };
  // jsdom lays nothing out: the content region gets the window's size.
  w.document.getElementById('content').getBoundingClientRect = () => ({ left: 0, top: 50, right: 450, bottom: 690 });
  await page.waitFor(() => w.ch_info && w.ch_info.ch_idx !== undefined, { what: 'server load', timeout: 20000 }).catch((e) => {
    process.stderr.write(JSON.stringify([page.logs.slice(-20), page.errors.map(String), page.calls.map((c) => c.cmd + ' ' + (c.args.request ? c.args.request.url : ''))]) + '\n');
    throw e;
  });
  // The first notice list is answered (its answer is applied in the same turn), so it
  // cannot land on top of what a test does next.
  await page.waitFor(() => noticeLoads > 0, { what: 'notice load', timeout: 20000 });
  await page.waitFor(() => true);
  return { app, page, w, doc: w.document, sent, notices, toUser, dialogs, answerWith: (fn) => { answer = fn; } };
}
const uploadCalls = (r) => r.page.commands('file_upload');

describe('uploads', () => {
  const stored = { msg_idx: 4001, channel: ROOM, ch_idx: ROOM, type: 'attach', images: [], video: [], audio: [],
    files: [{ idx: 1, msg_idx: 4001, file_type: 'application/pdf', src: '/brim/chat/file/get?idx=1', o_filename: 'a.pdf' }] };
  const outcomes = [
    ['2xx with a stored message', () => ok(stored), true],
    ['a 500 with a message body', () => ({ status: 500, body: JSON.stringify({ result: 'success', data: stored }) }), false],
    ['2xx without msg_idx', () => ok({ ...stored, msg_idx: undefined }), false],
    ['2xx with a text msg_idx', () => ok({ ...stored, msg_idx: 'x1' }), false],
    ['2xx and result fail', () => ({ status: 200, body: JSON.stringify({ result: 'fail', data: stored }) }), false],
    ['a body that is no JSON', () => ({ status: 200, body: '<html>' }), false],
    ['a transport failure', () => { throw 'error sending request'; }, false],
  ];
  test('dropped files: only a 2xx answer with a numeric msg_idx is an upload', async () => {
    let reply = null;
    const r = await room({ commands: { file_upload: (a) => reply(a), read_file_bytes: () => [104, 105] } });
    for (const [name, answer, success] of outcomes) {
      reply = answer;
      r.sent.length = 0;
      r.doc.querySelectorAll('.chatappend > li').forEach((li) => li.remove());
      const calls = uploadCalls(r).length;
      r.app.emit('host://drag-drop', { paths: ['/tmp/x/보고서.txt'], position: { x: 5, y: 60 } }, { target: r.page.label });
      await r.page.waitFor(() => uploadCalls(r).length === calls + 1, { what: name });
      const req = plain(uploadCalls(r)[calls].args.request);
      assert.equal(req.url, `${t.origin}/brim/chat/file/upload`);
      assert.match(req.headers.Authorization, /^Bearer at-acme-5-/);
      assert.deepEqual(req.files, [{ name: '보고서.txt', data: [104, 105] }]);
      assert.equal(req.fields.channel, String(ROOM));
      assert.equal(req.fields.msg, '파일을 전송하였습니다');
      if (success) {
        await r.page.waitFor(() => r.doc.getElementById('ch_msg_4001'), { what: name });
        assert.equal(r.sent.length, 1);
        assert.equal(r.sent[0].payload.type, 'attach');
        assert.equal(r.sent[0].payload.sender, ME.user_idx);
        assert.ok(r.doc.querySelector('#ch_msg_4001 .file-attachment'));
        assert.equal(r.doc.getElementById('ch_files_cnt').textContent, '1');
      } else {
        const ph = await r.page.waitFor(() => r.doc.querySelector('li.upload-failed'), { what: name });
        assert.equal(ph.querySelector('.collapsible-text').textContent, '📎 보고서.txt');
        assert.match(ph.querySelector('.msg-status-indicator.failed').textContent, /전송 실패 · 다시 보내기/);
        assert.equal(r.sent.length, 0, `${name}: nothing is relayed`);
      }
    }
  });

  test('a failed upload and a retry that succeeds: the placeholder becomes the bubble', async () => {
    let n = 0;
    const r = await room({ commands: { file_upload: () => (++n === 1 ? { status: 502, body: '' } : ok(stored)), read_file_bytes: () => [1] } });
    await r.w.ChatFileUpload.handleDroppedFiles([{ name: 'a.pdf', data: [1, 2] }]);
    const ph = await r.page.waitFor(() => r.doc.querySelector('li.upload-failed'));
    ph.querySelector('.file-retry-btn').click();
    await r.page.waitFor(() => r.doc.getElementById('ch_msg_4001'));
    assert.equal(r.doc.querySelector('li.upload-failed'), null);
    assert.deepEqual(plain(uploadCalls(r)[1].args.request.files), [{ name: 'a.pdf', data: [1, 2] }]);
    // The relay's echo draws nothing more.
    r.app.emit('receive_msg', { ...r.sent[0].payload });
    assert.equal(r.doc.querySelectorAll('#ch_msg_4001').length, 1);
  });

  test('drops: outside the content region nothing; unreadable paths are skipped; the overlay follows the drag', async () => {
    const reads = [];
    const r = await room({ commands: {
      file_upload: () => ok(stored),
      read_file_bytes: ({ path }) => { reads.push(path); if (path.includes('gone')) throw 'No such file'; return [7]; },
    } });
    const drop = (p) => r.app.emit('host://drag-drop', p, { target: r.page.label });
    r.app.emit('host://drag-enter', { paths: ['/a'], position: { x: 10, y: 100 } }, { target: r.page.label });
    await r.page.waitFor(() => r.doc.getElementById('dropOverlay').style.display === 'flex');
    r.app.emit('host://drag-leave', null, { target: r.page.label });
    await r.page.waitFor(() => r.doc.getElementById('dropOverlay').style.display === 'none');
    drop({ paths: ['/tmp/out.txt'], position: { x: 10, y: 20 } });
    drop({ paths: ['/tmp/gone.txt', '/tmp/dir/', '/tmp/b.txt'], position: { x: 10, y: 100 } });
    await r.page.waitFor(() => uploadCalls(r).length === 1);
    assert.deepEqual(reads, ['/tmp/gone.txt', '/tmp/dir/', '/tmp/b.txt'], 'the outside drop reads nothing');
    assert.deepEqual(plain(uploadCalls(r)[0].args.request.files).map((f) => f.name), ['dir', 'b.txt']);
    assert.ok(r.page.logs.some((l) => l.text.startsWith('[drop] 파일 읽기 실패: /tmp/gone.txt')));
  });

  test('every drop hides the overlay, wherever it lands and whatever it carries', async () => {
    const r = await room({ commands: { file_upload: () => ok(stored), read_file_bytes: () => [7] } });
    const overlay = () => r.doc.getElementById('dropOverlay').style.display;
    const send = (event, p) => r.app.emit(`host://${event}`, p, { target: r.page.label });
    const IN = { x: 10, y: 100 }, HEADER = { x: 10, y: 20 }, INPUT = { x: 10, y: 700 };
    const drags = [
      ['files dropped on the header', ['/tmp/a.txt'], [['drag-drop', { paths: ['/tmp/a.txt'], position: HEADER }]]],
      ['files dropped on the input bar', ['/tmp/a.txt'], [['drag-over', { position: INPUT }], ['drag-drop', { paths: ['/tmp/a.txt'], position: INPUT }]]],
      ['a drop without local paths', ['/tmp/a.txt'], [['drag-drop', { paths: [], position: IN }]]],
      ['a link from a browser', [], [['drag-drop', { paths: [], position: IN }]]],
    ];
    for (const [what, paths, steps] of drags) {
      send('drag-enter', { paths, position: IN });
      await r.page.waitFor(() => true);
      assert.equal(overlay(), paths.length ? 'flex' : 'none', `${what}: the enter`);
      for (const [event, p] of steps) send(event, p);
      await r.page.waitFor(() => overlay() === 'none', { what });
    }
    assert.equal(uploadCalls(r).length, 0, 'none of them uploads');
  });

  test('a picture the web view does not hand over is read from the host clipboard', async () => {
    const png = [...PNG_BYTES];
    let clip = { width: 2, height: 2, png };
    const r = await room({ commands: { file_upload: () => ok(stored),
      'plugin:clipboard-manager|read_image': (a) => { if (!clip) throw 'the clipboard holds no image'; return a.format === 'png' ? clip : null; } } });
    const ta = r.doc.getElementById('setemoj');
    const modal = () => r.doc.getElementById('image-preview-modal');
    const paste = (clipboardData) => {
      const ev = new r.w.Event('paste', { bubbles: true, cancelable: true });
      ev.clipboardData = clipboardData;
      ta.dispatchEvent(ev);
      return ev;
    };
    const reads = () => r.page.commands('plugin:clipboard-manager|read_image').length;
    paste({ items: [{ kind: 'string', type: 'text/plain' }], types: ['text/plain'] });
    assert.equal(reads(), 0, 'text pastes as text');
    clip = null;
    paste({ items: [], types: [] });
    await r.page.waitFor(() => reads() === 1);
    await r.app.idle();
    assert.ok(!modal() || modal().style.display !== 'flex', 'no picture, no preview');
    clip = { width: 2, height: 2, png };
    paste({ items: [], types: [] });
    await r.page.waitFor(() => modal() && modal().style.display === 'flex', { what: 'the preview' });
    assert.deepEqual(plain(r.page.commands('plugin:clipboard-manager|read_image').at(-1).args), { format: 'png' });
    modal().querySelector('.image-preview-send').click();
    await r.page.waitFor(() => uploadCalls(r).length === 1);
    assert.deepEqual(plain(uploadCalls(r)[0].args.request.files), [{ name: 'image.png', data: png }]);
  });

  test('a pasted picture asks first; cancel forgets it, send uploads it', async () => {
    const r = await room({ commands: { file_upload: () => ok(stored) } });
    const ta = r.doc.getElementById('setemoj');
    const paste = (file) => {
      const ev = new r.w.Event('paste', { bubbles: true, cancelable: true });
      ev.clipboardData = { items: [{ kind: 'file', type: file.type, getAsFile: () => file }] };
      ta.dispatchEvent(ev);
      return ev;
    };
    const text = paste(new r.w.File(['x'], 'a.txt', { type: 'text/plain' }));
    assert.equal(text.defaultPrevented, false, 'a file that is no picture pastes normally');
    const ev = paste(new r.w.File([new Uint8Array([137, 80])], 'p.png', { type: 'image/png' }));
    assert.equal(ev.defaultPrevented, true);
    const modal = r.doc.getElementById('image-preview-modal');
    assert.equal(modal.style.display, 'flex');
    modal.querySelector('.image-preview-cancel').click();
    paste(new r.w.File([new Uint8Array([137, 80])], 'p.png', { type: 'image/png' }));
    modal.querySelector('.image-preview-send').click();
    await r.page.waitFor(() => uploadCalls(r).length === 1);
    assert.deepEqual(plain(uploadCalls(r)[0].args.request.files), [{ name: 'p.png', data: [137, 80] }]);
  });
});

describe('saving files and pictures', () => {
  const files = (origin) => [
    { idx: 1, msg_idx: 5001, file_type: 'application/pdf', src: `${origin}/brim/chat/file/get?idx=1`, o_filename: '계획.pdf' },
    { idx: 2, msg_idx: 5001, file_type: 'text/plain', src: 'http://files.example.net/ext/file?idx=2', o_filename: 'b.txt' },
  ];
  test('the token goes only to the tenant origin; a saved file shows its open buttons', async () => {
    const downloads = [], opened = [];
    const r = await room({ commands: {
      'plugin:dialog|save': ({ options }) => `/home/me/${options.defaultPath}`,
      download_file: ({ request }) => { downloads.push(request); return request.save_path; },
      open_path: ({ path }) => { opened.push(path); return null; },
    } });
    const list = files(t.origin);
    r.w.ChatMessage.eventbus_callback(null, { body: { gubun: 'attach', data: { msg_idx: 5001, channel: ROOM, type: 'attach', sender: KIM.user_idx, files: list } } });
    r.w.ChatMessage.drawLive();
    const cards = r.doc.querySelectorAll('#ch_msg_5001 .file-attachment');
    assert.equal(cards.length, 2);
    cards[0].querySelector('button.fileDownLoadBtn').click();
    await r.page.waitFor(() => downloads.length === 1);
    cards[1].querySelector('button.fileDownLoadBtn').click();
    await r.page.waitFor(() => downloads.length === 2);
    assert.match(downloads[0].headers.Authorization, /^Bearer at-acme-5-/);
    assert.equal(downloads[1].headers, null, 'another host gets no token');
    assert.equal(downloads[0].save_path, '/home/me/계획.pdf');
    await r.page.waitFor(() => cards[0].querySelector('.file-open-pair').style.display === '');
    assert.equal(cards[0].querySelector('button.fileDownLoadBtn').style.display, 'none');
    cards[0].querySelector('.openBtn').click();
    cards[0].querySelector('.openFolderBtn').click();
    await r.page.waitFor(() => opened.length === 2);
    assert.deepEqual(opened, ['/home/me/계획.pdf', '/home/me']);

    // Shared documents: buttons through the same save flow, never links.
    const shared = r.doc.querySelectorAll('#ch_files .shared-doc');
    assert.equal(shared.length, 2);
    assert.equal(r.doc.querySelector('#ch_files a[href]'), null);
    shared[1].click();
    await r.page.waitFor(() => downloads.length === 3);
    assert.equal(downloads[2].headers, null);
  });

  test('pictures: names from the query and type; the gallery steps, rotates and closes', async () => {
    const saves = [], downloads = [];
    const r = await room({ commands: {
      'plugin:dialog|save': ({ options }) => { saves.push(options); return '/tmp/p'; },
      download_file: ({ request }) => { downloads.push(request); return request.save_path; },
    } });
    const G = r.w.ChatGallery;
    const names = [
      [{ o_filename: 'a:b?.png', src: 'x' }, 'a_b_.png'],
      [{ src: 'http://h/x/pic?o_filename=%EC%82%AC%EC%A7%84+1.gif' }, '사진 1.gif'],
      [{ src: 'http://h/x/photo.jpeg?v=1#f' }, 'photo.jpeg'],
      [{ src: 'http://h/x/' }, 'image.jpg'],
      [{ o_filename: 'noext. ' }, 'noext.jpg'],
    ];
    for (const [entry, want] of names) assert.equal(G.fileNameOf(entry), want, JSON.stringify(entry));
    assert.equal(G.saveName('http://h/f?content_type=image/png', 'shot.jpg'), 'shot.png');
    assert.equal(G.saveName('http://h/f?content_type=image/png', 'shot'), 'shot.png');
    assert.equal(G.saveName('http://h/f', 'shot'), 'shot.jpg');

    r.w.img_list = [
      { idx: 1, msg_idx: 1, src: `${t.origin}/brim/chat/file/get?idx=1`, o_filename: 'one.png' },
      { idx: 2, msg_idx: 1, src: 'http://cdn.example.org/two.png', o_filename: 'two.png' },
      { idx: 3, msg_idx: 2, src: `${t.origin}/brim/chat/file/get?idx=3`, o_filename: 'three.png' },
    ];
    r.w.openGallery(7);
    const m = r.doc.getElementById('imageGalleryModal');
    const counter = () => m.querySelector('.gallery-counter').textContent;
    assert.equal(counter(), '3 / 3', 'the position is clamped');
    assert.equal(m.querySelector('.gallery-next').disabled, true);
    assert.equal(r.doc.body.style.overflow, 'hidden');
    r.doc.dispatchEvent(new r.w.KeyboardEvent('keydown', { key: 'ArrowLeft' }));
    assert.equal(counter(), '2 / 3');
    m.querySelector('.gallery-rotate').click();
    m.querySelector('.gallery-rotate').click();
    assert.equal(m.querySelector('.gallery-image').style.transform, 'rotate(180deg)');
    m.querySelector('.gallery-download').click();
    await r.page.waitFor(() => downloads.length === 1);
    assert.equal(downloads[0].headers, null, 'a picture on another host gets no token');
    assert.deepEqual(plain(saves[0].filters), [{ name: '이미지', extensions: ['png'] }]);
    m.querySelectorAll('.gallery-thumb')[0].click();
    assert.equal(counter(), '1 / 3');
    assert.equal(m.querySelector('.gallery-image').style.transform, 'rotate(0deg)');
    assert.equal(m.querySelector('.gallery-prev').disabled, true);
    m.querySelector('.gallery-download').click();
    await r.page.waitFor(() => downloads.length === 2);
    assert.match(downloads[1].headers.Authorization, /^Bearer /);
    r.doc.dispatchEvent(new r.w.KeyboardEvent('keydown', { key: 'Escape' }));
    assert.equal(m.style.display, 'none');
    assert.equal(r.doc.body.style.overflow, '');
  });
});

test('a failed save of a file or a picture says "저장 실패" with the reason; a cancelled one says nothing', async () => {
  let dialogAnswer = '/tmp/kept';
  const r = await room({ commands: {
    'plugin:dialog|save': () => dialogAnswer,
    download_file: () => { throw 'HTTP error: 404 Not Found'; },
  } });
  r.w.ChatMessage.eventbus_callback(null, { body: { gubun: 'attach', data: { msg_idx: 5101, channel: ROOM, type: 'attach', sender: KIM.user_idx,
    files: [{ idx: 1, msg_idx: 5101, file_type: 'application/pdf', src: `${t.origin}/brim/chat/file/get?idx=1`, o_filename: '계획.pdf' }] } } });
  r.w.ChatMessage.drawLive();
  const card = r.doc.querySelector('#ch_msg_5101 .file-attachment');
  const saves = [
    ['file', () => card.querySelector('button.fileDownLoadBtn').click()],
    ['picture', () => r.w.ChatGallery.savePicture(`${t.origin}/brim/chat/file/get?idx=3`, 'three.png')],
  ];
  for (const [what, save] of saves) {
    const before = r.dialogs.length;
    save();
    await r.page.waitFor(() => r.dialogs.length === before + 1, { what });
    assert.deepEqual([r.dialogs.at(-1).titleText, r.dialogs.at(-1).text, r.dialogs.at(-1).icon], ['저장 실패', 'HTTP error: 404 Not Found', 'error'], what);
  }
  assert.equal(card.querySelector('button.fileDownLoadBtn').style.display, '', 'a failed save shows no open buttons');
  dialogAnswer = null;
  const before = r.dialogs.length;
  assert.equal(await r.w.ChatFileUpload.saveAs(`${t.origin}/brim/chat/file/get?idx=1`, '계획.pdf'), null);
  assert.equal(await r.w.ChatGallery.savePicture(`${t.origin}/brim/chat/file/get?idx=3`, 'three.png'), null);
  assert.equal(r.dialogs.length, before, 'cancelled: no dialog');
});

describe('export', () => {
  async function exported(format, msgs, roomName) {
    const writes = [], saves = [];
    const r = await room({ commands: {
      'plugin:dialog|save': ({ options }) => { saves.push(options); return '/tmp/out'; },
      write_file_bytes: (a) => { writes.push(a); return null; },
    } });
    r.w.msg_list = msgs;
    r.w.ch_info.ch_nm = roomName;
    assert.equal(r.w.XLSX, undefined, 'the spreadsheet library loads only for an export');
    await r.w.exportChat(format);
    return { r, bytes: Buffer.from(writes[0].data), save: saves[0] };
  }
  const msgs = [
    { msg_idx: 1, reg_date: '2026-01-05 10:00:00', name: '김', msg: '<b>굵게</b> 글', type: 'text' },
    { msg_idx: 2, reg_date: '2026-01-05 10:01:00', name: '김', msg: '=HYPERLINK("http://x")', type: 'text' },
    { msg_idx: 3, reg_date: '2026-01-05 10:02:00', name: '김', msg: '', type: 'deleted' },
    { msg_idx: 4, reg_date: '2026-01-05 10:03:00', sender: 0, type: 'system', msg: '박님이 초대되었습니다.' },
    { msg_idx: 5, reg_date: '2026-01-05 10:04:00', user_nm: '나', type: 'attach', files: [{ name: 'a.pdf' }], images: [{ file_nm: 'b.png' }] },
  ];
  const d = new Date();
  const today = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

  test('xlsx: one sheet of text cells, header and widths; the local date in the name', async () => {
    const { r, bytes, save } = await exported('xlsx', msgs, '팀/기획');
    assert.equal(save.defaultPath, `BRIMTALK_팀_기획_${today}.xlsx`);
    assert.deepEqual(plain(save.filters), [{ name: 'Excel 파일', extensions: ['xlsx'] }]);
    const wb = XLSX.read(bytes, { type: 'buffer', cellFormula: true, cellStyles: true });
    assert.deepEqual(wb.SheetNames, ['대화내용']);
    const ws = wb.Sheets['대화내용'];
    const rows = XLSX.utils.sheet_to_json(ws, { header: 1 });
    assert.deepEqual(rows, [
      ['날짜', '보낸사람', '내용'],
      ['2026-01-05 10:00:00', '김', '굵게 글'],
      ['2026-01-05 10:01:00', '김', '=HYPERLINK("http://x")'],
      ['2026-01-05 10:02:00', '김', '삭제된 메시지입니다'],
      ['2026-01-05 10:03:00', '알림', '박님이 초대되었습니다.'],
      ['2026-01-05 10:04:00', '나', '[첨부파일] a.pdf, b.png'],
    ]);
    assert.equal(ws.C3.t, 's');
    assert.equal(ws.C3.f, undefined, 'a text is never a formula');
    assert.deepEqual(ws['!cols'].map((c) => c.wch), [20, 14, 80]);
    assert.equal(r.dialogs.at(-1).titleText, '저장 완료');
  });

  test('text: BOM, CRLF, a room without a name; live messages are in', async () => {
    const { r, bytes, save } = await exported('txt', msgs.slice(0, 1), '');
    assert.equal(save.defaultPath, `BRIMTALK_대화내용_${today}.txt`);
    r.app.emit('receive_msg', { msg_idx: 9, channel: String(ROOM), sender: 9, name: '김', msg: '방금', type: 'text', reg_date: '2026-01-05 11:00:00' });
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    assert.equal(bytes.subarray(3).toString('utf8'), '대화내용 대화내용\r\n\r\n[2026-01-05 10:00:00] 김 : 굵게 글');
    const writes = [];
    r.app.commands.write_file_bytes = (a) => { writes.push(a); return null; };
    await r.w.exportChat('txt');
    assert.match(Buffer.from(writes[0].data).toString('utf8'), /\r\n\[2026-01-05 11:00:00\] 김 : 방금$/);
  });

  test('nothing to export, a failed write, no spreadsheet library', async () => {
    const r = await room({ commands: { 'plugin:dialog|save': () => '/tmp/x', write_file_bytes: () => { throw 'Permission denied'; } } });
    r.w.msg_list = [];
    await r.w.exportChat('txt');
    assert.equal(r.dialogs.at(-1).text, '내보낼 대화 내용이 없습니다.');
    r.w.msg_list = msgs.slice(0, 1);
    await r.w.exportChat('txt');
    assert.deepEqual([r.dialogs.at(-1).titleText, r.dialogs.at(-1).text], ['저장 실패', 'Permission denied']);
    // The library's script ran but published nothing.
    await r.w.ChatExport.loadSpreadsheetLibrary();
    r.w.XLSX = undefined;
    await r.w.exportChat('xlsx');
    assert.equal(r.dialogs.at(-1).text, '엑셀 라이브러리(XLSX)가 로드되지 않았습니다.');
  });
});

describe('notices', () => {
  const seed = (rows) => { t.roomModules('acme').notices = rows.map((n) => ({ ch_idx: ROOM, reg_date: '2026-01-05 09:00:00', user_idx: KIM.user_idx, ...n })); };
  const banner = (r) => r.doc.querySelector('#notice-bar .notice-text').textContent;
  const loaded = (r, n) => r.page.waitFor(() => r.w.ChatNotice.getNoticeList().length === n, { what: `${n} notices` });

  test('the server list replaces the stored one; markup in a notice stays text; authors outside the room', async () => {
    seed([{ notice_idx: 1, msg: '<img src=x onerror="window.hit=1">첫 공지', pinned: 1 }, { notice_idx: 2, msg: '둘', pinned: 0, user_idx: 77 }]);
    const r = await room();
    await loaded(r, 2);
    assert.equal(banner(r), '<img src=x onerror="window.hit=1">첫 공지');
    assert.equal(r.doc.querySelector('#notice-bar img'), null);
    r.w.noticeOpen();
    const items = [...r.doc.querySelectorAll('#noticeModalList .notice-item')];
    assert.deepEqual(items.map((li) => li.querySelector('.notice-item__author').textContent), ['사용자77', KIM.user_nm]);
    assert.equal(r.doc.querySelector('#noticeModalList img'), null);
    assert.equal(r.w.hit, undefined);
    assert.deepEqual(JSON.parse(r.w.localStorage.getItem(`noticeData_${ROOM}`)).map((n) => n.notice_idx), [1, 2]);
    // A member who is not the author sees no edit button, but may re-announce and delete.
    assert.equal(items[1].querySelector('.notice-edit'), null);
    assert.ok(items[0].querySelector('.notice-repin') && items[0].querySelector('.notice-delete'));
  });

  // Refused answers: the local list, banner and choices come back, and nothing is relayed.
  const refusals = [
    ['a 500', { status: 500, body: { result: 'success' } }],
    ['result fail', { status: 200, body: { result: 'fail' } }],
  ];
  for (const [why, reply] of refusals) {
    test(`re-pin and delete refused (${why}) are rolled back; no relay`, async () => {
      seed([{ notice_idx: 1, msg: '하나', pinned: 1, user_idx: ME.user_idx }, { notice_idx: 2, msg: '둘', pinned: 0 }]);
      const r = await room();
      await loaded(r, 2);
      r.w.localStorage.setItem(`noticeClosed_${ROOM}`, 'true');
      const N = r.w.ChatNotice;
      t.failNext('POST', '/brim/notice/repin', { ...reply });
      assert.equal(await N.handleReAnnounce(N.getNoticeList()[1]), false);
      assert.equal(N.getCurrentActiveNoticeId(), 1);
      assert.deepEqual(plain(N.getNoticeList().map((n) => n.pinned)), [1, 0]);
      assert.equal(r.w.localStorage.getItem(`noticeClosed_${ROOM}`), 'true', 'the close choice is back');
      t.failNext('POST', '/brim/notice/delete', { ...reply });
      assert.equal(await N.handleDeleteNotice(N.getNoticeList()[0]), false);
      assert.deepEqual(plain(N.getNoticeList().map((n) => n.notice_idx)), [1, 2]);
      assert.deepEqual(JSON.parse(r.w.localStorage.getItem(`noticeData_${ROOM}`)).map((n) => n.notice_idx), [1, 2]);
      t.failNext('POST', '/brim/notice/update', { ...reply });
      r.answerWith(() => ({ isConfirmed: true, value: '고친 글' }));
      await N.handleEditNotice(N.getNoticeList()[0]);
      assert.equal(N.getNoticeList()[0].message, '하나');
      assert.equal(r.dialogs.at(-1).titleText, '수정 실패');
      t.failNext('POST', '/brim/notice/insert', { ...reply });
      assert.equal(await N.registerNotice(null, '새 글'), null);
      assert.equal(N.getNoticeList().length, 2);
      assert.deepEqual(r.notices, [], 'nothing reached the socket');
    });
  }

  test('register, edit (prefilled as text), re-pin and delete: each relayed after the server took it', async () => {
    seed([]);
    const r = await room();
    const N = r.w.ChatNotice;
    r.w.localStorage.setItem(`noticeClosed_${ROOM}`, 'true');
    const n = await N.registerNotice(123, '긴급 <공지>', '김', '2026-01-05');
    assert.equal(n.msgId, 123);
    assert.equal(banner(r), '긴급 <공지>');
    assert.equal(r.doc.getElementById('notice-bar').style.display, 'flex', 'registering shows the banner again');
    await N.registerNotice(123, '긴급 <공지>');
    assert.equal(r.dialogs.at(-1).text, '이미 등록된 공지사항입니다.');
    r.answerWith((o) => ({ isConfirmed: true, value: `${o.inputValue}!` }));
    await N.handleEditNotice();
    assert.equal(r.dialogs.at(-1).inputValue, '긴급 <공지>');
    assert.equal(banner(r), '긴급 <공지>!');
    await N.registerNotice(null, '두번째');
    assert.equal(await N.handleReAnnounce(N.getNoticeList()[0]), true);
    assert.equal(banner(r), '긴급 <공지>!');
    assert.equal(await N.handleDeleteNotice(N.getNoticeList()[0]), true);
    assert.equal(r.doc.getElementById('notice-bar').style.display, 'none');
    assert.deepEqual(r.notices.map((x) => x.payload.type), ['notice', 'notice_update', 'notice', 'notice_repin', 'notice_delete']);
    // A list the server wrote before a local deletion, answered after it, is stale: the
    // deleted notice does not come back.
    const key = 'GET /brim/notice/list';
    const route = t.routes.get(key);
    let release, asked = false;
    const held = new Promise((res) => { release = res; });
    t.route('GET', '/brim/notice/list', async (ctx) => { const answer = route(ctx); asked = true; await held; return answer; });
    try {
      const pending = N.loadNoticesFromServer();
      await r.page.waitFor(() => asked);
      assert.equal(await N.handleDeleteNotice(N.getNoticeList()[0]), true);
      release();
      await pending;
      assert.deepEqual(plain(N.getNoticeList()), []);
    } finally { t.routes.set(key, route); }
    assert.ok(r.notices.every((x) => x.chIdx === ROOM));
    assert.equal(r.notices[1].payload.channel, String(ROOM));
  });

  test('relays of other members, as receive_notice and as receive_msg; other rooms and own ones ignored', async () => {
    seed([{ notice_idx: 1, msg: '하나', pinned: 1 }]);
    const r = await room();
    await loaded(r, 1);
    const N = r.w.ChatNotice;
    r.app.emit('receive_notice', { type: 'notice', channel: '8', msg: '남의 방', sender: 9, notice_idx: 50 });
    r.app.emit('receive_notice', { type: 'notice', channel: String(ROOM), msg: '내 것', sender: ME.user_idx, notice_idx: 51 });
    r.app.emit('receive_notice', { type: 'notice', channel: String(ROOM), msg: '📋 폼 참여 요청\n설문 A\nhttps://forms.example.com/f/1', sender: 9, userName: '김', notice_idx: 52 });
    await r.page.waitFor(() => N.getNoticeList().length === 2);
    assert.equal(r.doc.querySelector('#notice-bar .notice-card__title').textContent, '설문 A');
    assert.ok(r.doc.querySelector('#notice-bar .notice-card__go'));
    r.app.emit('receive_msg', { type: 'notice_repin', channel: String(ROOM), sender: 9, notice_idx: 1, msg: '하나' });
    await r.page.waitFor(() => banner(r) === '하나');
    r.app.emit('receive_notice_update', { type: 'notice_update', channel: String(ROOM), sender: 9, notice_idx: 1, msg: '하나 고침' });
    await r.page.waitFor(() => banner(r) === '하나 고침');
    r.app.emit('receive_msg', { type: 'notice_delete', channel: String(ROOM), sender: 9, notice_idx: 1 });
    await r.page.waitFor(() => N.getNoticeList().length === 1);
    assert.equal(N.getCurrentActiveNoticeId(), 52, 'the remaining notice shows');
    assert.equal(r.doc.querySelectorAll('.chatappend > li[id^="ch_msg_"]').length, 0, 'notice relays draw no bubble');
  });

  test('long notices open the viewer; fold and close choices', async () => {
    seed([{ notice_idx: 1, msg: 'x'.repeat(121), pinned: 1 }]);
    const r = await room();
    await loaded(r, 1);
    r.doc.getElementById('spanbtn').click();
    assert.equal(r.doc.getElementById('noticeViewer').style.display, 'flex');
    assert.equal(r.doc.querySelector('#noticeViewer .nv-body').textContent, 'x'.repeat(121));
    r.doc.querySelector('#noticeViewer .nv-fold').click();
    assert.equal(r.doc.getElementById('notice-bar').style.display, 'none');
    assert.equal(r.doc.getElementById('noticeCircleBtn').style.display, '');
    assert.equal(r.w.sessionStorage.getItem(`noticeFolded_${ROOM}`), 'true');
    r.doc.getElementById('noticeCircleBtn').click();
    assert.equal(r.doc.getElementById('notice-bar').style.display, 'flex');
    r.doc.getElementById('close-notice-btn').click();
    assert.equal(r.w.localStorage.getItem(`noticeClosed_${ROOM}`), 'true');
    assert.equal(r.doc.getElementById('noticeCircleBtn').style.display, 'none');
  });
});

describe('members', () => {
  test('the participant list and candidates show names as text; members already in the room are left out each time', async () => {
    const r = await room();
    await r.page.waitFor(() => r.doc.querySelectorAll('#ch_users_list .ch-user').length === 2);
    assert.equal(r.doc.querySelector('#ch_users_list .ch-user:nth-child(2) .user-name').textContent, KIM.user_nm);
    assert.equal(r.doc.querySelector('#ch_users_list b'), null);
    assert.equal(r.doc.getElementById('ch_users_cnt').textContent, '2');
    r.w.fnUserAdd();
    await r.page.waitFor(() => r.doc.querySelector('#chatUserList li[data-user-idx]'));
    const offered = () => [...r.doc.querySelectorAll('#chatUserList li[data-user-idx]')].map((li) => Number(li.getAttribute('data-user-idx')));
    assert.ok(!offered().includes(KIM.user_idx) && !offered().includes(ME.user_idx));
    assert.ok(offered().includes(PARK.user_idx));
    const initial = (idx) => r.doc.querySelector(`#chatUserList li[data-user-idx="${idx}"] .user-avatar`).textContent;
    assert.deepEqual([initial(PARK.user_idx), initial(13)], ['박', '😀'], 'the whole first character, an emoji whole');
    r.w.fnDivPopClose();
    r.w.ch_user_list.push({ user_idx: PARK.user_idx, user_nm: PARK.user_nm });
    r.w.fnUserAdd();
    assert.ok(!offered().includes(PARK.user_idx), 'a member who joined since is no candidate');
  });

  test('the favourite star flips only on a 2xx answer', async () => {
    const r = await room();
    const star = () => r.doc.getElementById('brim_bookmark_btn');
    await r.page.waitFor(() => star().classList.contains('favorite_1'));
    assert.ok(star().classList.contains(`bookmark_btn${ROOM}`));
    t.failNext('POST', '/brim/chat/ch/set/favourite', { status: 503 });
    await r.w.setfavourite(ROOM);
    assert.ok(star().classList.contains('favorite_1'));
    await r.w.setfavourite(ROOM);
    assert.ok(star().classList.contains('favorite_2'));
    assert.ok(t.roomModules('acme').favourites.has(`${ME.user_idx}:${ROOM}`));
    star().click();
    await r.page.waitFor(() => star().classList.contains('favorite_1'));
  });

  test('inviting: relays with the room record, a system message with msg_idx at the top, a channel update; a 403 counts as failed', async () => {
    const r = await room();
    await r.page.waitFor(() => r.w.ChatChannelUsers._state.users.length > 0);
    r.w.fnUserAdd();
    r.w.chatUserAdd(PARK.user_idx);
    assert.equal(r.doc.getElementById('userInviteSelectedCount').textContent, '1');
    await r.w.saveChatUserList();
    assert.equal(r.dialogs.at(-1).titleText, '초대 완료');
    await r.page.waitFor(() => r.sent.length === 2);
    const invite = r.toUser.find((x) => x.userIdx === PARK.user_idx);
    assert.equal(invite.payload.state, 'invite');
    const rec = JSON.parse(invite.payload.value);
    assert.equal(rec.ch_idx, ROOM);
    assert.equal(rec.user_cnt, 3);
    assert.deepEqual(rec.ch_users.map((u) => u.user_idx), [ME.user_idx, KIM.user_idx, PARK.user_idx]);
    const sys = r.sent[0].payload;
    assert.equal(typeof sys.msg_idx, 'number');
    assert.equal(sys.msg, '박영수님이 초대되었습니다.');
    assert.equal(sys.type, 'system');
    assert.deepEqual(plain(r.sent[1].payload.added_user), { user_idx: PARK.user_idx, user_nm: PARK.user_nm, logo: '' });
    assert.equal(r.doc.getElementById('chatuser').textContent, '3');
    // Echoed back: one system bubble.
    r.app.emit('receive_msg', { ...sys, channel: String(ROOM) });
    r.w.ChatMessage.drawLive();
    assert.equal(r.doc.querySelector(`#ch_msg_${sys.msg_idx}.system-message .system-text`).textContent, '박영수님이 초대되었습니다.');

    t.failNext('POST', '/brim/chat/ch/userUpdate', { status: 403, body: { result: 'fail' } });
    r.w.ChatChannelUsers._state.selected = [{ user_idx: 99, user_nm: '누구' }];
    await r.w.saveChatUserList();
    assert.deepEqual([r.dialogs.at(-1).titleText, r.dialogs.at(-1).text], ['초대 실패', '1명 초대 처리에 실패했습니다. 잠시 후 다시 시도해주세요.']);
  });

  test('a 1:1 room: the note, a new group room announced to every member, the name cut', async () => {
    const r = await room({ label: 'chat_12' });
    r.w.fnUserAdd();
    assert.match(r.doc.querySelector('.user-invite-dm-note').textContent, /새 단체 채팅방이 만들어져요/);
    assert.equal(r.doc.querySelector('.user-invite-modal__confirm').textContent, '새 채팅방 만들기');
    assert.equal(r.w.ChatChannelUsers.defaultRoomName([{ user_nm: '가나다라마바사아자' }, { user_nm: '차카타파하가나다라' }, { user_nm: '마바사아자차카' }, { user_nm: '타파하' }]),
      '가나다라마바사아자, 차카타파하가나다라, 마바사아자...');
    r.answerWith(() => ({ isConfirmed: true, value: '새 <방>' }));
    const opened = [];
    r.w.HostAPI.openChatWindow = (i) => { opened.push(i); };
    await r.w.ChatChannelUsers.createGroupFromDm([PARK]);
    const create = t.requests('/brim/chat/ch/create').at(-1).json;
    assert.deepEqual(create, { ch_nm: '새 <방>', ch_users: [ME.user_idx, KIM.user_idx, PARK.user_idx], sts_cd: 1, ch_type: 'GRP' });
    assert.deepEqual(r.toUser.map((x) => x.userIdx), [ME.user_idx, KIM.user_idx, PARK.user_idx]);
    assert.ok(r.toUser.every((x) => x.payload.state === 'create' && JSON.parse(x.payload.value).name === '새 <방>'));
    await r.page.waitFor(() => opened.length === 1);
    assert.equal(r.dialogs.at(-1).text, '"새 <방>" 채팅방에서 대화를 이어가세요.');
  });

  test('leaving: refused keeps the window; accepted stores the exit and asks the adapters to leave', async () => {
    const r = await room();
    t.failNext('POST', '/brim/chat/user/out', { status: 200, body: { result: 'fail' } });
    await r.w.leaveChatRoom();
    assert.equal(r.dialogs.at(-1).text, '퇴장 처리 중 오류가 발생했습니다.');
    await r.w.leaveChatRoom();
    await r.page.waitFor(() => r.app.emitted.some((e) => e.event === 'ipc-req-leave-room'));
    const e = r.app.emitted.find((x) => x.event === 'ipc-req-leave-room');
    assert.equal(e.payload.ch_idx, ROOM);
    await r.page.waitFor(() => t.requests('/brim/chat/msg/insert').some((q) => q.json.msg === '나님이 퇴장하였습니다.'));
    assert.equal(r.sent.length, 0, 'the exit is not relayed');
  });
});

describe('share sheet', () => {
  async function sheet({ rooms, commands = {} } = {}) {
    const app = new FakeApp({ tenant: t.origin, local: t.signIn(ME), commands });
    apps.push(app);
    const html = '<!DOCTYPE html><html><head><script src="js/host-api.js"></script><script src="js/host-session.js"></script><script src="js/brimtalk/config.js"></script>' +
      '<script src="js/brimtalk/page_util.js"></script><script src="js/share-sheet.js"></script></head><body></body></html>';
    const page = await app.open('desktop/share-test.html', { label: 'cards_window', html });
    if (rooms) t.route('GET', '/brim/chat/ch/list', () => rooms);
    return { app, page, w: page.window, doc: page.window.document };
  }
  afterEach(() => { t.routes.delete('GET /brim/chat/ch/list'); });

  test('rooms newest first, named as text; a 1:1 room after its other member', async () => {
    const s = await sheet({ rooms: { result: 'success', data: [
      { ch_idx: 1, name: '오래된 <b>방</b>', last_msg_date: '2026-01-01 10:00:00' },
      { ch_idx: 2, ch_type: 'DM', users: [ME, { user_idx: 9, user_nm: '김철수' }], ch_users: [{ user_idx: 9, user_nm: '다른이' }], name: 'dm', last_msg_date: '2026-01-03 10:00:00' },
      { ch_idx: 3, sts_cd: 9, ch_users: [ME, { user_idx: 8, user_nm: '이영희' }], last_msg_date: '2026-01-02 10:00:00' },
      { ch_idx: 4, sts_cd: '9', ch_users: [ME], name: '😀혼자' },
      { ch_idx: 5 },
    ] } });
    const picked = [];
    s.w.BtShareSheet.open('설문 A', (room, name) => picked.push([room.ch_idx, name]));
    await s.page.waitFor(() => s.doc.querySelectorAll('#btssList .btss-room').length === 5);
    const names = [...s.doc.querySelectorAll('#btssList .btss-name')].map((e) => e.textContent);
    assert.deepEqual(names, ['김철수', '이영희', '오래된 <b>방</b>', '😀혼자', '대화방']);
    assert.deepEqual([...s.doc.querySelectorAll('#btssList .btss-avatar')].map((e) => e.textContent), ['김', '이', '오', '😀', '대']);
    assert.equal(s.doc.querySelector('#btssList b'), null);
    s.doc.querySelectorAll('#btssList .btss-room')[1].click();
    assert.deepEqual(picked, [[3, '이영희']]);
    assert.equal(s.doc.getElementById('btssModal').style.display, 'none');
  });

  const empties = [
    [{ result: 'success' }, '공유할 채팅방이 없습니다.'],
    [{ status: 500, body: { result: 'fail' } }, '채팅방 목록을 불러오지 못했습니다.다시 시도'],
  ];
  for (const [answer, line] of empties) {
    test(`a room list ${JSON.stringify(answer).slice(0, 30)} shows "${line}"`, async () => {
      const s = await sheet({ rooms: answer });
      s.w.BtShareSheet.open('x', () => {});
      await s.page.waitFor(() => s.doc.querySelector('#btssList .btss-note').textContent === line);
    });
  }

  test('a failed room list retries in the open sheet', async () => {
    const s = await sheet();
    t.failNext('GET', '/brim/chat/ch/list', { status: 500 });
    s.w.BtShareSheet.open('x', () => {});
    await s.page.waitFor(() => s.doc.querySelector('#btssList .btss-retry'));
    s.doc.querySelector('#btssList .btss-retry').click();
    await s.page.waitFor(() => s.doc.querySelectorAll('#btssList .btss-room').length > 0);
    assert.equal(s.doc.getElementById('btssModal').style.display, 'flex');
  });

  test('sending: stored then relayed; a refused store rejects and relays nothing; the result card', async () => {
    const sent = [];
    const s = await sheet({ commands: { brimtalk_send_msg: (a) => { sent.push(a); return null; } } });
    const S = s.w.BtShareSheet;
    const text = S.cardText({ name: '김철수', company: '브림', phones: ['010-1', '02-2'], emails: ['k@x.kr'] });
    assert.equal(text, '📇 명함 공유\n김철수\n브림\n☎ 010-1\n☎ 02-2\n✉ k@x.kr');
    assert.equal(S.formText('설문 A', 'https://f.example/1'), '📋 폼 참여 요청\n설문 A\nhttps://f.example/1');
    const stored = await S.sendText({ ch_idx: '7' }, '개발팀', text);
    assert.equal(stored.msg, text);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].chIdx, 7);
    assert.equal(sent[0].payload.msg_idx, stored.msg_idx);
    for (const reply of [{ status: 500, body: { result: 'success', data: { msg_idx: 1 } } }, { status: 200, body: { result: 'fail' } }]) {
      t.failNext('POST', '/brim/chat/msg/insert', reply);
      await assert.rejects(S.sendText({ ch_idx: 7 }, '개발팀', 'x'));
    }
    assert.equal(sent.length, 1, 'a refused store relays nothing');
    // A 2xx answer without `data` stored the message: a success that relays the body.
    t.failNext('POST', '/brim/chat/msg/insert', { status: 200, body: { result: 'success', msg_idx: 77 } });
    assert.deepEqual(plain(await S.sendText({ ch_idx: 7 }, '개발팀', 'y')), { result: 'success', msg_idx: 77 });
    assert.deepEqual(plain(sent[1]), { chIdx: 7, payload: { result: 'success', msg_idx: 77 } });
    S.showFailure('공유에 <b>실패</b>');
    const fail = s.doc.getElementById('btssFail');
    assert.equal(fail.style.display, 'flex');
    assert.equal(s.doc.getElementById('btssFMsg').textContent, '공유에 <b>실패</b>');
    s.doc.getElementById('btssFOk').click();
    assert.equal(fail.style.display, 'none');
    const opened = [];
    s.w.HostAPI.openChatWindow = (i) => opened.push(i);
    S.showResult('12', '<i>팀</i>');
    assert.equal(s.doc.querySelector('#btssRMsg b').textContent, '<i>팀</i>');
    s.doc.getElementById('btssRGo').click();
    S.showResult(undefined, '');
    assert.match(s.doc.getElementById('btssRMsg').textContent, /^채팅방 에공유했습니다\.$/);
    s.doc.getElementById('btssRGo').click();
    assert.deepEqual(opened, [12]);
  });
});
