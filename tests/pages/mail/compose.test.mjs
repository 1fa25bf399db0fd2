// The compose page with the real Summernote and DOMPurify: the account, the draft, the
// attachment list and the two-stage send.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp, plain } from '../harness/harness.mjs';

const ACCOUNT = { ownerUserId: '7', email: 'kim@example.test', imapHost: 'i', imapPort: 993, imapTls: true, smtpHost: 's',
  smtpPort: 587, smtpTls: true, username: 'kim', password: 'pw-secret' };

async function openCompose({ commands = {}, local = {} } = {}) {
  const app = new FakeApp({
    local: { login_user: JSON.stringify({ user_idx: 7 }), ...local },
    commands: { mail_settings_get: () => ({ configured: true, settings: { ...ACCOUNT } }), ...commands },
  });
  const page = await app.open('desktop/i_mail_compose.html', { label: 'mail_compose_window' });
  await page.waitFor(() => page.document.getElementById('cmp-account').textContent !== '로그인 계정 확인 중');
  return { app, page };
}

const editorHtml = (page) => page.window.jQuery('#cmp-body').summernote('code');

// A file that says it has `size` bytes and reads as its first few: the size rules are the
// page's, and moving megabytes through the fake bridge would only slow the suite down (the
// end-to-end suite sends a real 12 MiB file).
function file(page, name, size, type = '') {
  const bytes = new Uint8Array(Math.min(size, 16));
  return { name, size, type, arrayBuffer: () => Promise.resolve(bytes.buffer) };
}

function addFiles(page, files) {
  const input = page.document.getElementById('cmp-file-input');
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  input.dispatchEvent(new page.window.Event('change'));
}

test('the account chip, the draft taken once and cleaned, and an old draft ignored', async () => {
  const draft = {
    kind: 'reply', to: 'lee@example.test', subject: 'Re: 회의',
    bodyHtml: '<p>인용</p><img src="http://127.0.0.1:9/x.png" onerror="window.__ran=1"><script>window.__ran=2</script>' +
      '<a href="javascript:window.__ran=3">링크</a><form><input value="x"></form>',
    bodyText: 'plain', ts: Date.now(),
  };
  const { app, page } = await openCompose({ local: { mail_compose_draft: JSON.stringify(draft) } });
  const d = page.document;
  assert.equal(d.getElementById('cmp-account').innerHTML, '보내는 사람 <b>kim@example.test</b>');
  assert.equal(d.getElementById('cmp-notice').hidden, true);
  assert.equal(d.getElementById('cmp-send').disabled, false);
  assert.equal(app.local.getItem('mail_compose_draft'), null);
  assert.equal(d.getElementById('cmp-to').value, 'lee@example.test');
  assert.equal(d.getElementById('cmp-subject').value, 'Re: 회의');
  const html = editorHtml(page);
  assert.ok(html.includes('<p>인용</p>'), html);
  assert.doesNotMatch(html, /onerror|<script|javascript:|<form|<input/);
  await app.idle();
  assert.equal(page.window.__ran, undefined);
  // The display copy of the account, without the password.
  assert.equal(JSON.parse(app.local.getItem('mail_settings_cache:7')).password, undefined);
  await app.close();

  const old = await openCompose({ local: { mail_compose_draft: JSON.stringify({ to: 'x@example.test', ts: Date.now() - 300001 }) } });
  assert.equal(old.page.document.getElementById('cmp-to').value, '');
  assert.equal(old.app.local.getItem('mail_compose_draft'), null);
  await old.app.close();
  const noTs = await openCompose({ local: { mail_compose_draft: JSON.stringify({ to: 'card@example.test' }) } });
  assert.equal(noTs.page.document.getElementById('cmp-to').value, 'card@example.test');
  await noTs.app.close();
});

test('without an account: the notice, "계정 미설정" and no send; another owner\'s copy is not used', async () => {
  const other = JSON.stringify({ ...ACCOUNT, ownerUserId: '99', password: undefined });
  const { app, page } = await openCompose({
    local: { 'mail_settings_cache:latest': other },
    commands: { mail_settings_get: () => { throw '데이터베이스 오류'; } },
  });
  const d = page.document;
  assert.equal(d.getElementById('cmp-account').textContent, '계정 미설정');
  assert.equal(d.getElementById('cmp-notice').hidden, false);
  assert.equal(d.getElementById('cmp-send').disabled, true);
  await page.window.cmpSendMail(new page.window.Event('submit'));
  assert.equal(d.getElementById('cmp-status').textContent, '계정 설정이 필요합니다. 메일함에서 IMAP/SMTP를 먼저 저장해주세요.');
  await app.close();
});

test('attachments: kinds and sizes as text, 10 MiB inline, one byte more as a link; a failed upload is retried', async () => {
  let failSecond = true;
  const uploads = [];
  const { app, page } = await openCompose({ commands: {
    mail_upload_large_attachment: ({ request }) => {
      uploads.push(request.name);
      if (request.name === 'b.zip' && failSecond) throw '업로드 실패: 503';
      return { name: request.name, size: request.data.length, url: `http://127.0.0.1:9/${request.name}`, expiresAt: 'x' };
    },
    mail_send: () => null,
  } });
  const d = page.document;
  const evil = '<img src=x onerror="window.__ran=1">.png';
  addFiles(page, [file(page, 'report.PDF', 1310720), file(page, 'exact.bin', 10485760), file(page, 'a.mp4', 10485761),
    file(page, evil, 1000, 'image/png'), file(page, 'b.zip', 10485761), file(page, 'README', 2048)]);
  const rows = [...d.querySelectorAll('#cmp-attachments .cmp-file')].map((r) => [
    r.querySelector('.cmp-file-badge').textContent, r.dataset.kind, r.querySelector('.cmp-file-name').textContent,
    r.querySelector('.cmp-file-size').textContent, r.querySelector('.cmp-file-pill').textContent]);
  assert.deepEqual(rows, [
    ['PDF', 'pdf', 'report.PDF', '1.3MB', '일반 첨부'],
    ['BIN', 'text', 'exact.bin', '10.0MB', '일반 첨부'],
    ['MP4', 'video', 'a.mp4', '10.0MB', '대용량 링크'],
    ['PNG', 'image', evil, '1000B', '일반 첨부'],
    ['ZIP', 'zip', 'b.zip', '10.0MB', '대용량 링크'],
    ['FILE', 'text', 'README', '2KB', '일반 첨부'],
  ]);
  assert.equal(d.querySelectorAll('#cmp-attachments img').length, 0);
  assert.equal(d.getElementById('cmp-attach-count').textContent, '6개');

  d.getElementById('cmp-to').value = 'lee@example.test';
  d.getElementById('cmp-subject').value = '자료';
  page.window.jQuery('#cmp-body').summernote('code', '<p>첫 줄</p><p>둘째 줄</p>');
  await page.window.cmpSendMail(new page.window.Event('submit'));
  assert.equal(d.getElementById('cmp-status').textContent, '업로드 실패: 503');
  assert.equal(d.getElementById('cmp-send').disabled, false);
  assert.equal(page.commands('mail_send').length, 0);

  failSecond = false;
  await page.window.cmpSendMail(new page.window.Event('submit'));
  assert.deepEqual(uploads, ['a.mp4', 'b.zip', 'a.mp4', 'b.zip']);
  const req = plain(page.commands('mail_send')[0].args.request);
  assert.deepEqual(req.attachments.map((a) => [a.name, a.mime, a.data.length]),
    [['report.PDF', 'application/octet-stream', 16], ['exact.bin', 'application/octet-stream', 16],
      [evil, 'image/png', 16], ['README', 'application/octet-stream', 16]]);
  // The upload's own answer names the link (here its size is what it received).
  assert.deepEqual(req.linkedAttachments, [
    { name: 'a.mp4', size: 16, url: 'http://127.0.0.1:9/a.mp4' }, { name: 'b.zip', size: 16, url: 'http://127.0.0.1:9/b.zip' }]);
  assert.deepEqual([req.ownerUserId, req.to, req.cc, req.subject, req.body], ['7', 'lee@example.test', '', '자료', '첫 줄\n둘째 줄']);
  assert.equal(req.bodyHtml, '<p>첫 줄</p><p>둘째 줄</p>');
  assert.equal(d.getElementById('cmp-status').textContent, '메일을 발송했습니다. 잠시 후 창이 닫힙니다.');
  assert.equal(d.getElementById('cmp-send').disabled, true);
  await page.waitFor(() => app.windowOps.some(([op, label]) => op === 'close' && label === 'mail_compose_window'), { timeout: 3000 });
  await app.close();
});

test('dropped files are read by path; an unreadable one is skipped; an image-only body is refused', async () => {
  const { app, page } = await openCompose({ commands: {
    read_file_bytes: ({ path }) => { if (path.includes('gone')) throw 'No such file'; return [1, 2, 3]; },
  } });
  const d = page.document;
  app.emit('host://drag-enter', { paths: [], position: { x: 1, y: 1 } });
  assert.ok(d.getElementById('cmp-drop-overlay').classList.contains('show'));
  app.emit('host://drag-drop', { paths: ['/tmp/x/보고서.hwp', '/tmp/gone.txt', '/tmp/dir/'], position: { x: 1, y: 1 } });
  assert.ok(!d.getElementById('cmp-drop-overlay').classList.contains('show'));
  await page.waitFor(() => d.querySelectorAll('.cmp-file').length === 2);
  assert.deepEqual([...d.querySelectorAll('.cmp-file-name')].map((e) => e.textContent), ['보고서.hwp', 'dir']);
  assert.ok(page.logs.some((l) => l.text.startsWith('[mail-compose] 파일 읽기 실패: /tmp/gone.txt')));

  d.getElementById('cmp-to').value = 'lee@example.test';
  d.getElementById('cmp-subject').value = '그림';
  page.window.jQuery('#cmp-body').summernote('code', '<p><img src="data:image/png;base64,AA=="></p>');
  await page.window.cmpSendMail(new page.window.Event('submit'));
  assert.equal(d.getElementById('cmp-status').textContent, '받는 사람, 제목, 내용을 입력해주세요.');
  assert.equal(page.commands('mail_send').length, 0);
  await app.close();
});

const key = (page, target = page.document.activeElement || page.document.body) =>
  target.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, which: 27, bubbles: true, cancelable: true }));
const closed = (app) => app.windowOps.some(([op, label]) => op === 'close' && label === 'mail_compose_window');
const dialogOpen = (page) => page.document.getElementById('cmp-confirm').classList.contains('is-open');

test('Escape: an editor dialog or menu takes it; a written mail asks before the window closes', async () => {
  const { app, page } = await openCompose();
  const d = page.document;
  const $ = page.window.jQuery;
  // The link dialog: Escape closes the dialog, not the window.
  $('#cmp-body').summernote('linkDialog.show');
  await page.waitFor(() => d.querySelector('.note-modal.open'));
  key(page, d.querySelector('.note-modal.open .note-link-text') || d.querySelector('.note-modal.open'));
  assert.equal(d.querySelector('.note-modal.open'), null);
  // The table picker (a menu) and the code view keep the window too.
  d.querySelector('.note-table').parentNode.querySelector('.dropdown-toggle').click();
  assert.ok(d.querySelector('.note-btn-group.open'));
  key(page);
  assert.equal(d.querySelector('.note-btn-group.open'), null);
  $('#cmp-body').summernote('codeview.activate');
  key(page, d.querySelector('.note-codable'));
  $('#cmp-body').summernote('codeview.deactivate');
  await app.idle();
  assert.equal(closed(app), false);

  // Something written: Escape asks; "계속 작성" (or Escape again) keeps the mail.
  d.getElementById('cmp-subject').value = '보고서';
  key(page);
  assert.equal(dialogOpen(page), true);
  assert.equal(d.getElementById('cmp-confirm-text').textContent, '작성 중인 메일을 닫을까요?');
  d.getElementById('cmp-confirm-keep').click();
  key(page);
  key(page);
  await app.idle();
  assert.equal(dialogOpen(page), false);
  assert.equal(closed(app), false);
  assert.equal(d.getElementById('cmp-subject').value, '보고서');
  // "닫기" asks the same way; its answer "닫기" closes.
  page.window.cmpCloseWindow();
  d.getElementById('cmp-confirm-go').click();
  await page.waitFor(() => closed(app));
  await app.close();

  // An empty form closes at once.
  const empty = await openCompose();
  key(empty.page);
  await empty.page.waitFor(() => closed(empty.app));
  await empty.app.close();
});

test('a draft for the open window: an untouched form takes it, a touched one asks first; each draft is used once', async () => {
  const { app, page } = await openCompose();
  const d = page.document;
  const send = (draft) => {
    app.local.setItem('mail_compose_draft', JSON.stringify({ ts: Date.now(), ...draft }));
    page.window.dispatchEvent(new page.window.StorageEvent('storage', { key: 'mail_compose_draft', newValue: app.local.getItem('mail_compose_draft') }));
  };
  const fields = () => ['cmp-to', 'cmp-subject'].map((id) => d.getElementById(id).value);
  send({ kind: 'reply', to: 'lee@example.test', subject: 'Re: 회의', bodyText: '인용' });
  await page.waitFor(() => d.getElementById('cmp-to').value);
  assert.deepEqual(fields(), ['lee@example.test', 'Re: 회의']);
  assert.equal(dialogOpen(page), false);
  assert.equal(app.local.getItem('mail_compose_draft'), null);
  // The applied draft is not the user's work: the next one replaces it without a question.
  send({ kind: 'reply', to: 'park@example.test', subject: 'Re: 자료' });
  await page.waitFor(() => d.getElementById('cmp-to').value === 'park@example.test');

  // The user writes; a new mail asks, and "계속 작성" keeps what was written.
  d.getElementById('cmp-subject').value = 'Re: 자료 (수정)';
  send({ kind: 'new' });
  await page.waitFor(() => dialogOpen(page));
  assert.equal(app.local.getItem('mail_compose_draft'), null);
  d.getElementById('cmp-confirm-keep').click();
  await app.idle();
  assert.deepEqual(fields(), ['park@example.test', 'Re: 자료 (수정)']);
  // A reply: "바꾸기" takes it, attachments and all replaced.
  addFiles(page, [file(page, 'a.pdf', 100)]);
  send({ kind: 'reply', to: 'kim@example.test', subject: 'Re: 안내' });
  await page.waitFor(() => dialogOpen(page));
  assert.equal(d.getElementById('cmp-confirm-go').textContent, '바꾸기');
  d.getElementById('cmp-confirm-go').click();
  await page.waitFor(() => d.getElementById('cmp-to').value === 'kim@example.test');
  assert.equal(d.querySelectorAll('.cmp-file').length, 0);
  assert.deepEqual(fields(), ['kim@example.test', 'Re: 안내']);
  await app.close();
});
