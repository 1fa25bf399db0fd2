// The mail page against scripted mail commands: whose account it uses, the pager and its
// `beforeSeq`, the reply draft, the settings cache, `mail-new`, deletion and the message body.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp, MemoryStorage, plain } from '../harness/harness.mjs';

const SETTINGS = {
  ownerUserId: '7', email: 'kim@example.test', displayName: '김민지', imapHost: 'imap.example.test', imapPort: 993,
  imapTls: true, smtpHost: 'smtp.example.test', smtpPort: 587, smtpTls: true, username: 'kim', password: 'pw-secret',
};

// A mailbox of `total` messages, seq 1..total, the newest first as the host answers.
function mailbox(total, { unseen = () => false, uid = (s) => 1000 + s } = {}) {
  return ({ limit, beforeSeq }) => {
    const end = beforeSeq ? beforeSeq - 1 : total;
    const out = [];
    for (let s = end; s > 0 && out.length < limit; s--) {
      out.push({ seq: s, uid: uid(s), subject: `제목 ${s}`, from: `보낸이 ${s} <s${s}@example.test>`, to: 'kim@example.test',
        date: 'Mon, 14 Dec 2026 09:00:00 +0900', preview: `미리보기 ${s}`, seen: !unseen(s) });
    }
    return out;
  };
}

function configuredApp({ total = 5, folders, commands = {}, local = {} } = {}) {
  return new FakeApp({
    local: { login_user: JSON.stringify({ user_idx: 7 }), ...local },
    commands: {
      mail_settings_get: () => ({ configured: true, settings: { ...SETTINGS } }),
      mail_list_folders: () => folders || [
        { name: 'INBOX', displayName: '받은편지함', unread: 2, total, selectable: true, trash: false },
        { name: 'Trash', displayName: '휴지통', unread: 0, total: 0, selectable: true, trash: true },
      ],
      mail_fetch_inbox: mailbox(total),
      ...commands,
    },
  });
}

async function openMail(app, opts = {}) {
  const page = await app.open('desktop/i_mail.html', { label: 'mail_page_window', ...opts });
  page.window.confirm = () => true;
  page.alerts = [];
  page.window.alert = (t) => page.alerts.push(String(t));
  return page;
}

const rows = (page) => [...page.document.querySelectorAll('#mw-list .mw-row')].map((r) => Number(r.dataset.seq));
const numbers = (page) => [...page.document.querySelectorAll('#mw-pagination .mw-page-btn')]
  .map((b) => b.textContent).filter((t) => /^\d+$/.test(t)).map(Number);

test('owner, one rule for the mail and compose pages: login user index, its id, stored user_idx, session user_idx, the last owner, then the local key', async () => {
  const cases = [
    [{ login_user: JSON.stringify({ user_idx: 42, user_id: 'kim' }) }, {}, '42'],
    [{ login_user: JSON.stringify({ user_idx: '  ', user_id: ' kim ' }) }, {}, 'kim'],
    [{ login_user: JSON.stringify({ user_idx: null }), user_idx: ' 9 ' }, {}, '9'],
    [{ login_user: '{broken', mail_owner_user_id: 'old' }, { user_idx: '11' }, '11'],
    [{ mail_owner_user_id: ' old ' }, {}, 'old'],
    [{}, {}, '__local_mail__'],
  ];
  for (const [local, session, owner] of cases) {
    for (const path of ['desktop/i_mail.html', 'desktop/i_mail_compose.html']) {
      const app = new FakeApp({ local, commands: { mail_settings_get: () => ({ configured: false, settings: null }) } });
      const page = await app.open(path, { label: 'mail_owner_window', session: new MemoryStorage(session) });
      await page.waitFor(() => page.commands('mail_settings_get').length);
      assert.equal(page.commands('mail_settings_get')[0].args.ownerUserId, owner, `${path} ${JSON.stringify(local)}`);
      assert.equal(app.local.getItem('mail_owner_user_id'), owner, path);
      await app.close();
    }
  }
});

test('unconfigured: the settings view with its prompt, no list call, and the owner the host answers is taken', async () => {
  const app = new FakeApp({ commands: { mail_settings_get: () => ({ configured: false, settings: null }) } });
  const page = await openMail(app);
  await page.waitFor(() => page.document.getElementById('mail-settings-status').textContent);
  assert.ok(page.document.getElementById('mw-view-settings').classList.contains('active'));
  assert.equal(page.document.getElementById('mail-settings-status').textContent, '메일을 사용하려면 IMAP/SMTP 설정을 먼저 저장해주세요.');
  await page.window.goMailPage(2);
  await page.window.loadCurrentFolder();
  assert.equal(page.commands('mail_fetch_inbox').length, 0);
  assert.equal(page.commands('mail_start_watcher').length, 0);
  await app.close();

  const app2 = new FakeApp({ commands: { mail_settings_get: () => ({ configured: true, settings: { ...SETTINGS, ownerUserId: '__local_mail__' } }),
    mail_list_folders: () => [], mail_fetch_inbox: () => [] } });
  const page2 = await openMail(app2);
  await page2.waitFor(() => page2.commands('mail_fetch_inbox').length);
  assert.equal(page2.commands('mail_start_watcher')[0].args.ownerUserId, '__local_mail__');
  assert.deepEqual(plain(page2.commands('mail_list_folders')[0].args), { ownerUserId: '__local_mail__', includeStatus: true });
  await app2.close();
});

test('pager: beforeSeq of a page, the ten numbers around it, and the current page does not reload', async () => {
  const app = configuredApp({ total: 95 });
  const page = await openMail(app);
  await page.waitFor(() => rows(page).length === 30);
  assert.deepEqual(rows(page).slice(0, 2), [95, 94]);
  assert.equal(page.commands('mail_fetch_inbox')[0].args.beforeSeq, undefined);
  await page.window.goMailPage(3);
  assert.equal(page.commands('mail_fetch_inbox').at(-1).args.beforeSeq, 36);
  assert.deepEqual([rows(page)[0], rows(page).at(-1)], [35, 6]);
  await page.window.goMailPage(4);
  assert.deepEqual(rows(page), [5, 4, 3, 2, 1]);
  assert.equal(page.document.querySelector('.mw-page-summary').textContent, '4 / 4');
  const calls = page.commands('mail_fetch_inbox').length;
  await page.window.goMailPage(4);
  assert.equal(page.commands('mail_fetch_inbox').length, calls);
  await app.close();

  // 600 messages, 30 a page: 20 pages.
  const app2 = configuredApp({ total: 600 });
  const p2 = await openMail(app2);
  await p2.waitFor(() => rows(p2).length === 30);
  assert.deepEqual(numbers(p2), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  const buttons = [...p2.document.querySelectorAll('.mw-page-btn')];
  assert.deepEqual(buttons.slice(0, 3).map((b) => [b.textContent, b.disabled]), [['<<', true], ['-10', true], ['<', true]]);
  await p2.window.goMailPage(12);
  assert.deepEqual(numbers(p2), [8, 9, 10, 11, 12, 13, 14, 15, 16, 17]);
  assert.equal(p2.document.querySelector('.mw-page-btn.active').textContent, '12');
  assert.equal(p2.commands('mail_fetch_inbox').at(-1).args.beforeSeq, 600 - 11 * 30 + 1);
  await p2.window.goMailPage(99);
  assert.deepEqual(numbers(p2), [11, 12, 13, 14, 15, 16, 17, 18, 19, 20]);
  assert.deepEqual(rows(p2), Array.from({ length: 30 }, (_, i) => 30 - i));
  // A stored page size of 25 is not offered: 30. Choosing 100 stores it and reloads page 1.
  await p2.window.changeMailPageSize('100');
  assert.equal(app2.local.getItem('mail_page_size'), '100');
  assert.deepEqual(plain(p2.commands('mail_fetch_inbox').at(-1).args), { ownerUserId: '7', folder: 'INBOX', limit: 100 });
  await app2.close();

  const app3 = configuredApp({ total: 10, local: { mail_page_size: '25' } });
  const p3 = await openMail(app3);
  await p3.waitFor(() => rows(p3).length === 10);
  assert.equal(p3.commands('mail_fetch_inbox')[0].args.limit, 30);
  assert.equal(p3.document.getElementById('mw-pagination').hidden, true);
  await app3.close();
});

test('reply: recipient from the sender, "Re:" once, the quote as text, handed to the compose window', async () => {
  const cases = [
    ['김민지 <kim@example.test>', '회의 안내', 'kim@example.test', 'Re: 회의 안내'],
    ['"Lee, J" < lee@example.test >', 'RE: 회의', 'lee@example.test', 'RE: 회의'],
    ['연락처 park.j+x@mail.example.co.kr 입니다', '  답장 : 자료  ', 'park.j+x@mail.example.co.kr', '답장 : 자료'],
    ['  nobody  ', '', 'nobody', 'Re: '],
    ['Bob <not an address>', 'Reports', 'Bob <not an address>', 'Re: Reports'],
  ];
  for (const [from, subject, to, replySubject] of cases) {
    const app = configuredApp({ commands: { mail_fetch_detail: ({ seq }) => ({ seq, uid: 1000 + seq, subject, from,
      to: 'kim@example.test', date: '2026-03-04T05:06:00', textBody: '첫 줄 <b>\n둘째 줄', htmlBody: null }) } });
    const page = await openMail(app);
    await page.waitFor(() => rows(page).length);
    await page.window.eval('null');
    page.document.querySelector('.mw-row[data-seq="3"] .mw-subject').click();
    await page.waitFor(() => page.document.getElementById('mw-detail-from').textContent === from);
    await page.window.replyCurrentMail();
    const draft = JSON.parse(app.local.getItem('mail_compose_draft'));
    assert.equal(draft.to, to, from);
    assert.equal(draft.subject, replySubject, subject);
    assert.equal(draft.kind, 'reply');
    assert.equal(draft.inReplyToSeq, 3);
    assert.ok(Math.abs(draft.ts - Date.now()) < 5000);
    const header = `2026-03-04 05:06, ${from} 작성:`;
    assert.equal(draft.bodyText, `\n\n${header}\n> 첫 줄 <b>\n> 둘째 줄`);
    assert.ok(draft.bodyHtml.includes('첫 줄 &lt;b&gt;<br>둘째 줄'), draft.bodyHtml);
    assert.ok(!draft.bodyHtml.includes('<b>'));
    assert.equal(page.commands('open_mail_compose_window').length, 1);
    // markSeen with the message's UID.
    assert.deepEqual(plain(page.commands('mail_fetch_detail')[0].args), { ownerUserId: '7', folder: 'INBOX', seq: 3, markSeen: true, uid: 1003 });
    await app.close();
  }
  const app = configuredApp();
  const page = await openMail(app);
  await page.window.replyCurrentMail();
  assert.deepEqual(page.alerts, ['답장할 메일을 먼저 선택해주세요.']);
  await app.close();
});

test('settings cache: never the password, read only under the current owner, no owner adopted from it', async () => {
  // Saving writes the display copy without the password.
  const app = new FakeApp({ local: { login_user: JSON.stringify({ user_idx: 7 }) },
    commands: { mail_settings_get: () => ({ configured: false, settings: null }), mail_list_folders: () => [], mail_fetch_inbox: () => [] } });
  const page = await openMail(app);
  await page.waitFor(() => page.commands('mail_settings_get').length);
  const d = page.document;
  const fill = { 'mail-email': 'kim@example.test', 'mail-username': 'kim', 'mail-password': ' pw with spaces ',
    'mail-imap-host': ' imap.example.test ', 'mail-smtp-host': 'smtp.example.test' };
  for (const [id, v] of Object.entries(fill)) d.getElementById(id).value = v;
  await page.window.saveMailSettings(new page.window.Event('submit'));
  const sent = plain(page.commands('mail_settings_set')[0].args.settings);
  assert.deepEqual(Object.keys(sent), ['ownerUserId', 'email', 'displayName', 'imapHost', 'imapPort', 'imapTls', 'smtpHost', 'smtpPort', 'smtpTls', 'username', 'password']);
  assert.equal(sent.password, ' pw with spaces ');
  assert.equal(sent.imapHost, 'imap.example.test');
  for (const key of ['mail_settings_cache:7', 'mail_settings_cache:latest']) {
    const cached = JSON.parse(app.local.getItem(key));
    assert.equal(cached.password, undefined, key);
    assert.equal(cached.email, 'kim@example.test');
  }
  assert.equal(d.getElementById('mail-settings-status').textContent, '저장되었습니다.');
  assert.equal(page.commands('mail_start_watcher').length, 1);
  await app.close();

  // The host fails: this owner's copy fills the form (empty password) and the page works.
  const local = new MemoryStorage({ login_user: JSON.stringify({ user_idx: 7 }),
    'mail_settings_cache:7': JSON.stringify({ ...SETTINGS, password: undefined }) });
  const app2 = new FakeApp({ local, commands: { mail_settings_get: () => { throw '데이터베이스 오류'; }, mail_list_folders: () => [], mail_fetch_inbox: () => [] } });
  const p2 = await openMail(app2);
  await p2.waitFor(() => p2.commands('mail_fetch_inbox').length);
  assert.equal(p2.document.getElementById('mail-email').value, 'kim@example.test');
  assert.equal(p2.document.getElementById('mail-password').value, '');
  assert.equal(p2.document.getElementById('mw-foot-email').textContent, 'kim@example.test');
  await app2.close();

  // Another owner's copy (under "latest" or its own key) is not used, and the owner stays.
  const other = JSON.stringify({ ...SETTINGS, ownerUserId: '99', email: 'other@example.test' });
  const app3 = new FakeApp({ local: { login_user: JSON.stringify({ user_idx: 7 }), 'mail_settings_cache:latest': other, 'mail_settings_cache:7': other },
    commands: { mail_settings_get: () => ({ configured: false, settings: null }) } });
  const p3 = await openMail(app3);
  await p3.waitFor(() => p3.document.getElementById('mail-settings-status').textContent);
  assert.notEqual(p3.document.getElementById('mail-email').value, 'other@example.test');
  assert.equal(app3.local.getItem('mail_owner_user_id'), '7');
  assert.equal(p3.commands('mail_fetch_inbox').length, 0);
  assert.ok(p3.document.getElementById('mw-view-settings').classList.contains('active'));
  await app3.close();
});

test('mail-new: another owner is ignored; one without a numeric unread keeps the count and reloads', async () => {
  const app = configuredApp({ total: 3 });
  const page = await openMail(app);
  await page.waitFor(() => rows(page).length === 3);
  const count = () => page.document.querySelector('.mw-folder[data-folder="INBOX"] .mw-folder-count');
  const lists = () => page.commands('mail_fetch_inbox').length;
  const before = lists();
  app.emit('mail-new', { ownerUserId: '99', folder: 'INBOX', newCount: 1, unread: 50, total: 4, uidNext: 9 });
  await app.idle();
  assert.equal(lists(), before);
  assert.equal(count().hidden, true);  // the page's count (no unseen on the page)

  app.emit('mail-new', { ownerUserId: '7', folder: 'INBOX', newCount: 1, unread: 120, total: 4, uidNext: 9 });
  await page.waitFor(() => lists() === before + 1);
  assert.equal(page.commands('mail_list_folders').length, 2);

  // The list never answers here, so only the events and the folder loads set the count.
  let listed = 2;
  const app2 = configuredApp({ total: 3, commands: { mail_fetch_inbox: () => new Promise(() => {}),
    mail_list_folders: () => [{ name: 'INBOX', displayName: '받은편지함', unread: listed, total: 3, selectable: true }] } });
  const p2 = await openMail(app2);
  await p2.waitFor(() => p2.commands('mail_fetch_inbox').length);
  const c2 = () => p2.document.querySelector('.mw-folder[data-folder="INBOX"] .mw-folder-count');
  assert.equal(c2().textContent, '2');
  app2.emit('mail-new', { ownerUserId: '7', folder: 'INBOX', unread: 120 });
  assert.equal(c2().textContent, '99+');
  await p2.waitFor(() => c2().textContent === '2');
  // From the chat connection: no owner, no unread: the count stays, the folders reload.
  listed = 5;
  app2.emit('mail-new', { newCount: 1, folder: 'INBOX', subject: '안녕', sender: 'x' });
  assert.equal(c2().textContent, '2');
  assert.equal(c2().hidden, false);
  await p2.waitFor(() => c2().textContent === '5');
  await app.close();
  await app2.close();
});

test('an HTML-only mail shows its text; its script, handlers, pictures and form never enter the page', async () => {
  const html = '<html><head><style>p{color:red}</style><script>window.parent.__ran = 1</script></head><body>' +
    '<p>안녕하세요,</p><img src="http://127.0.0.1:9/pic.png" onerror="window.__ran = 2">' +
    '<form action="http://127.0.0.1:9/f"><input name="q" value="x"><button>보내기</button></form>' +
    '<div>두 번째 줄 <b>굵게</b></div><script>window.__ran = 3</script></body></html>';
  const app = configuredApp({ commands: { mail_fetch_detail: ({ seq }) => ({ seq, uid: 1, subject: 'HTML', from: 'a <a@example.test>',
    to: 'kim@example.test', date: '', textBody: '', htmlBody: html }) } });
  const page = await openMail(app);
  await page.waitFor(() => rows(page).length);
  page.document.querySelector('.mw-row .mw-from').click();
  const body = page.document.getElementById('mw-detail-body');
  await page.waitFor(() => body.textContent.includes('굵게'));
  assert.equal(body.textContent, '안녕하세요,\n\n보내기\n\n두 번째 줄 굵게');
  assert.equal(body.children.length, 0);
  assert.equal(page.document.images.length, 0);
  assert.equal(page.document.querySelectorAll('#mw-view-detail *:is(form, input, script, style)').length, 0);
  await app.idle();
  assert.equal(page.window.__ran, undefined);
  await app.close();
});

test('seen toggle and deletion name messages by UID; a refused deletion keeps the selection and says why', async () => {
  let refuse = '휴지통 폴더를 찾을 수 없습니다.';
  const app = configuredApp({ total: 4, commands: {
    mail_fetch_inbox: mailbox(4, { unseen: (s) => s === 4 }),
    mail_fetch_detail: ({ seq }) => ({ seq, uid: 1000 + seq, subject: 's', from: 'f', to: 't', date: '', textBody: 'x', htmlBody: null }),
    mail_delete: () => { if (refuse) throw refuse; return { movedTo: 'Trash', permanentlyDeleted: false, count: 2 }; },
  } });
  const page = await openMail(app);
  await page.waitFor(() => rows(page).length === 4);
  const d = page.document;
  assert.ok(d.querySelector('.mw-row[data-seq="4"]').classList.contains('unread'));
  d.querySelector('.mw-row[data-seq="4"] .mw-subject').click();
  await page.waitFor(() => d.getElementById('mw-detail-body').textContent === 'x');
  assert.equal(d.getElementById('mw-toggle-seen').dataset.seen, '1');
  assert.ok(!d.querySelector('.mw-row[data-seq="4"]').classList.contains('unread'));
  assert.equal(d.getElementById('mw-toggle-seen').textContent, '안읽음으로 표시');
  await page.window.toggleCurrentSeen();
  assert.deepEqual(plain(page.commands('mail_set_seen')[0].args.request), { ownerUserId: '7', folder: 'INBOX', seq: 4, seen: false, uid: 1004 });
  assert.equal(d.getElementById('mw-toggle-seen').textContent, '읽음으로 표시');
  assert.ok(d.querySelector('.mw-row[data-seq="4"]').classList.contains('unread'));
  page.window.showInbox();

  // A click in the check cell selects and never opens.
  const details = page.commands('mail_fetch_detail').length;
  for (const s of ['2', '3']) d.querySelector(`.mw-row[data-seq="${s}"] .mw-row-check input`).click();
  d.querySelector('.mw-row[data-seq="1"] .mw-row-check').click();
  d.querySelector('.mw-row[data-seq="1"] .mw-row-check input').click();
  assert.equal(page.commands('mail_fetch_detail').length, details);
  assert.equal(d.getElementById('mw-select-count').textContent, '2');
  assert.equal(d.getElementById('mw-list-select-all').indeterminate, true);
  await page.window.deleteSelectedMails();
  assert.deepEqual(plain(page.commands('mail_delete')[0].args.request), { ownerUserId: '7', folder: 'INBOX', seqs: [2, 3], uids: [1002, 1003] });
  assert.deepEqual(page.alerts, ['삭제 실패: 휴지통 폴더를 찾을 수 없습니다.']);
  assert.equal(d.getElementById('mw-select-count').textContent, '2');
  assert.equal(d.getElementById('mw-select-delete-btn').disabled, false);
  refuse = '';
  await page.window.deleteSelectedMails();
  assert.equal(d.getElementById('mw-select-count').textContent, '0');
  assert.ok(page.logs.some((l) => l.text === '[mail] 2개를 휴지통(Trash)으로 이동했습니다.'));
  await app.close();
});

test('the question follows the folder the host takes for the trash; for good only after the permanent question', async () => {
  const MOVE = '선택한 1개 메일을 휴지통으로 이동하시겠습니까?';
  const FOR_GOOD = '선택한 1개 메일을 영구 삭제하시겠습니까?\n휴지통에서 삭제하면 복구할 수 없습니다.';
  const folder = (name, trash) => ({ name, displayName: name, unread: 0, total: 3, selectable: true, trash });
  const cases = [
    { what: 'outside the trash', folders: [folder('INBOX', false), folder('Trash', true)], open: 'INBOX', ask: MOVE, permanent: false },
    { what: 'a localised trash flagged by the server', folders: [folder('INBOX', false), folder('휴지통', true)], open: '휴지통', ask: FOR_GOOD, permanent: true },
    { what: 'an account without a trash', folders: [folder('INBOX', false), folder('Archive', false)], open: 'INBOX', ask: FOR_GOOD, permanent: true },
    { what: 'no folder list: the host decides', folders: null, fail: true, open: 'INBOX', ask: MOVE, permanent: false },
  ];
  for (const c of cases) {
    const app = configuredApp({ total: 3, commands: {
      mail_list_folders: () => { if (c.fail) throw new Error('LIST 실패'); return c.folders; },
      mail_delete: ({ request }) => ({ movedTo: request.permanent ? null : 'Trash', permanentlyDeleted: !!request.permanent, count: 1 }),
    } });
    const page = await openMail(app);
    await page.waitFor(() => rows(page).length === 3);
    if (c.open !== 'INBOX') {
      await page.window.selectFolder(c.open);
      await page.waitFor(() => page.commands('mail_fetch_inbox').some((x) => x.args.folder === c.open));
    }
    const asked = [];
    let agree = false;
    page.window.confirm = (q) => { asked.push(q); return agree; };
    page.document.querySelector('.mw-row[data-seq="2"] .mw-row-check input').click();
    await page.window.deleteSelectedMails();
    assert.deepEqual(asked, [c.ask], c.what);
    assert.equal(page.commands('mail_delete').length, 0, `${c.what}: nothing deleted without a yes`);
    agree = true;
    await page.window.deleteSelectedMails();
    const request = plain(page.commands('mail_delete')[0].args.request);
    assert.equal(request.folder, c.open, c.what);
    assert.equal(request.permanent === true, c.permanent, c.what);
    await app.close();
  }
});

test('the account field follows an address typed key by key until the user writes their own', async () => {
  const app = new FakeApp({ commands: { mail_settings_get: () => ({ configured: false, settings: null }) } });
  const page = await openMail(app);
  await page.waitFor(() => page.commands('mail_settings_get').length);
  const d = page.document;
  const email = d.getElementById('mail-email');
  const user = d.getElementById('mail-username');
  const type = (field, text) => {
    for (const ch of text) { field.value += ch; field.dispatchEvent(new page.window.Event('input')); }
  };
  type(email, 'pat@example.test');
  assert.equal(user.value, 'pat@example.test');
  // Corrected in the e-mail field (a deletion, then more keys): the account follows.
  email.value = 'pat@example.tes';
  email.dispatchEvent(new page.window.Event('input'));
  type(email, 'ts');
  assert.equal(user.value, 'pat@example.tests');
  // Once the user writes their own account name it stays; emptied, it follows again.
  user.value = 'pat';
  type(email, 'x');
  assert.equal(user.value, 'pat');
  user.value = '  ';
  type(email, 'y');
  assert.equal(user.value, 'pat@example.testsxy');
  await app.close();
});

test('folders are buttons the keyboard reaches, before and after the folder load', async () => {
  const folderTags = (d) => [...d.querySelectorAll('.mw-folder')].map((f) => `${f.tagName}:${f.type}:${f.tabIndex}`);
  // Unconfigured: the four fixed folders and "계정 설정" stay.
  const first = new FakeApp({ commands: { mail_settings_get: () => ({ configured: false, settings: null }) } });
  const fixed = await openMail(first);
  assert.deepEqual(folderTags(fixed.document), Array(5).fill('BUTTON:button:0'));
  await first.close();
  const app = configuredApp();
  const page = await openMail(app);
  const d = page.document;
  await page.waitFor(() => rows(page).length);
  assert.deepEqual(folderTags(d), Array(3).fill('BUTTON:button:0'));
  d.querySelector('.mw-folder[data-folder="Trash"]').click();
  await page.waitFor(() => page.commands('mail_fetch_inbox').some((c) => c.args.folder === 'Trash'));
  assert.equal(d.getElementById('mw-title').textContent, '휴지통');
  await app.close();
});

test('"메일 쓰기" replaces a reply draft nobody took with an empty one', async () => {
  const stale = JSON.stringify({ kind: 'reply', to: 'someone@example.test', subject: 'Re: x', ts: Date.now() });
  const app = configuredApp({ local: { mail_compose_draft: stale } });
  const page = await openMail(app);
  await page.window.showCompose();
  const draft = JSON.parse(app.local.getItem('mail_compose_draft'));
  assert.deepEqual(Object.keys(draft), ['kind', 'ts']);
  assert.equal(draft.kind, 'new');
  assert.equal(page.commands('open_mail_compose_window').length, 1);
  await app.close();
});

test('new mail reloads the page without emptying it: the rows, a focused row and a click on one outlive the reload', async () => {
  let total = 3, hold = null;
  const base = mailbox(5);
  const app = configuredApp({ total: 3, commands: { mail_fetch_detail: () => ({ subject: '제목 2', from: 'x' }), mail_fetch_inbox: (args) => {
    const answer = base({ ...args, beforeSeq: total + 1 });
    if (!hold) return answer;
    return new Promise((resolve) => { hold.push(() => resolve(answer)); });
  } } });
  const page = await openMail(app);
  await page.waitFor(() => rows(page).length === 3);
  const d = page.document;
  const focused = d.querySelector('.mw-row[data-seq="2"]');
  focused.focus();
  hold = [];
  total = 4;
  app.emit('mail-new', { ownerUserId: '7', folder: 'INBOX', unread: 3 });
  await page.waitFor(() => hold.length === 1);
  // While the new page is on its way the old rows stay, named, and take a click.
  assert.deepEqual(rows(page), [3, 2, 1]);
  assert.equal(d.getElementById('mw-list').getAttribute('aria-busy'), 'true');
  assert.equal(d.activeElement, focused);
  hold.shift()();
  await page.waitFor(() => rows(page).length === 4);
  assert.deepEqual(rows(page), [4, 3, 2, 1]);
  assert.equal(d.activeElement, focused, 'the focused row is the same element, still focused');
  assert.equal(d.querySelector('.mw-row[data-seq="2"]'), focused);
  assert.equal(d.getElementById('mw-list').getAttribute('role'), 'grid');
  assert.equal(focused.getAttribute('role'), 'row');
  assert.match(focused.getAttribute('aria-label'), /^보낸이 2 <s2@example\.test>, 제목 2, /);
  assert.equal(d.getElementById('mw-list').hasAttribute('aria-busy'), false);
  hold = null;
  focused.querySelector('.mw-subject').click();
  await page.waitFor(() => page.commands('mail_fetch_detail').some((c) => c.args.seq === 2));
  await app.idle();
  await app.close();
});
