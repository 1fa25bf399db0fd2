// The mail page (list, message, settings, narrow layout) and the compose page, against a
// private Dovecot (tests/fixtures/mail's mail_servers) seeded with a handful of demo mails.
// The account is entered through the page's settings form, as a user would. Without Dovecot
// the file says so and takes no pictures.
import { execFileSync, spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { startKeyring } from '../../fixtures/mail/keyring.mjs';
import { buildDir } from '../../fixtures/webdriver/driver.mjs';

const W = 'mail_page_window';
const C = 'mail_compose_window';
let servers = null;

const pad = (n) => String(n).padStart(2, '0');
const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
// An RFC 5322 date in +0900, `hoursAgo` before now.
function mailDate(hoursAgo) {
  const d = new Date(Date.now() - hoursAgo * 3600e3 + 9 * 3600e3);
  return `${DAYS[d.getUTCDay()]}, ${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:00 +0900`;
}

function mail({ from, subject, hoursAgo, text, attachment }) {
  const head = `From: ${from}\r\nTo: 김철수 <demo@keelstone.com>\r\nSubject: ${subject}\r\nDate: ${mailDate(hoursAgo)}\r\n` +
    `Message-ID: <${Math.random().toString(36).slice(2)}@keelstone.test>\r\nMIME-Version: 1.0\r\n`;
  const body = Buffer.from(text.replace(/\n/g, '\r\n')).toString('base64').replace(/.{76}/g, '$&\r\n');
  const textPart = 'Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n' + body + '\r\n';
  if (!attachment) return head + textPart;
  const file = Buffer.alloc(attachment.bytes, 0x25).toString('base64').replace(/.{76}/g, '$&\r\n');
  return head + 'Content-Type: multipart/mixed; boundary="demo-b"\r\n\r\n--demo-b\r\n' + textPart +
    `--demo-b\r\nContent-Type: application/pdf; name="${attachment.name}"\r\nContent-Disposition: attachment; filename="${attachment.name}"\r\n` +
    'Content-Transfer-Encoding: base64\r\n\r\n' + file + '\r\n--demo-b--\r\n';
}

// Oldest first, so the newest has the highest sequence number.
const MAILS = [
  { from: 'Keelstone HR <hr@keelstone.com>', subject: '[공지] 2026년 연말정산 안내', hoursAgo: 96, seen: true,
    text: '임직원 여러분, 올해 연말정산 일정과 제출 서류를 안내드립니다.\n1월 15일까지 홈택스 간소화 자료를 제출해주세요.\n' },
  { from: 'Acme Travel <no-reply@acmetravel.test>', subject: 'Your trip to Busan is confirmed', hoursAgo: 74, seen: true,
    text: 'Hi Chulsoo,\nyour booking ACM-20419 is confirmed: Seoul → Busan, KTX 101, departing 08:00.\nHave a great trip!\n' },
  { from: '최지은 <choi@keelstone.com>', subject: '2026년 1분기 기획 회의록', hoursAgo: 50, seen: true,
    text: '지난 회의 내용 정리해서 공유드립니다.\n- 신규 고객사 온보딩 일정 확정\n- 모바일 앱 2.0 범위 조정\n' },
  { from: 'Build Bot <ci@keelstone.com>', subject: 'Nightly build #1284 passed', hoursAgo: 30, seen: true,
    text: 'All 1,912 tests passed on main (a4c9e1f).\nDuration 14m 02s. Artifacts are kept for 14 days.\n' },
  { from: '한소희 <han@keelstone.com>', subject: 'Re: 신규 고객사 미팅 후기', hoursAgo: 26, seen: true,
    text: '미팅 잘 마쳤습니다. 다음 주에 데모 일정 잡기로 했어요.\n견적서는 제가 정리해서 보내겠습니다.\n' },
  { from: 'Daniel Kim <daniel@partner.test>', subject: 'Contract draft for review', hoursAgo: 9, seen: false,
    text: 'Hello Chulsoo,\nplease find our comments on the service agreement below. Section 4 (support hours) needs a second look.\n' },
  { from: '박민수 <park@keelstone.com>', subject: '서버 점검 일정 안내 (12/18 목)', hoursAgo: 5, seen: false,
    text: '12월 18일 목요일 02:00~04:00 정기 점검이 있습니다.\n점검 중에는 파일 업로드가 잠시 중단됩니다.\n' },
  { from: '정우진 <jung@keelstone.com>', subject: '점심 메뉴 투표 🍜', hoursAgo: 3, seen: true,
    text: '오늘 점심 어디로 갈까요? 쌀국수 / 김치찌개 / 초밥 중에 골라주세요!\n' },
  { from: '이영희 <lee@keelstone.com>', subject: '디자인 시안 v3 검토 요청', hoursAgo: 1, seen: false,
    attachment: { name: '브림톡_디자인_시안_v3.pdf', bytes: 180 * 1024 },
    text: '안녕하세요, 책임님.\n요청하신 메일 화면 시안 v3를 첨부했습니다.\n목록 밀도와 미리보기 길이를 조정했고, 좁은 화면 배치도 함께 넣었습니다.\n\n금요일까지 의견 주시면 반영하겠습니다.\n감사합니다.\n이영희 드림\n' },
];

function installed() {
  try {
    accessSync('/usr/sbin/dovecot', constants.X_OK);
    accessSync(path.join(buildDir, 'tests', 'fixtures', 'mail', 'mail_servers'), constants.X_OK);
    return true;
  } catch { return false; }
}

export async function setup() {
  if (!installed()) return null;
  const home = mkdtempSync(path.join(os.tmpdir(), 'bt-shots-mail-'));
  // A keyring of its own, so the bus never starts one in the user's home; without one the key goes to a file.
  const keyring = await startKeyring(home, { timeout: 10000 }).catch(() => null);
  const child = spawn(path.join(buildDir, 'tests', 'fixtures', 'mail', 'mail_servers'), ['demo:folders=Sent,Drafts,Trash'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => JSON.parse((await lines.next()).value);
  servers = await next();
  if (servers.error) throw new Error(servers.error);
  for (const m of MAILS) {
    child.stdin.write(JSON.stringify({ op: 'put', user: 'demo', folder: '', seen: m.seen, b64: Buffer.from(mail(m)).toString('base64') }) + '\n');
    if (!(await next()).ok) throw new Error('mail_servers: a demo mail was not stored');
  }
  // The app trusts the fixture's certificate authority (the Dovecot certificate names localhost).
  return { env: { SSL_CERT_FILE: servers.ca }, stop: () => {
    child.stdin.end();
    if (keyring && keyring.exitCode === null) keyring.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  } };
}

// Whether setup() started the servers (Dovecot is installed).
export function mailReady() { return !!servers; }

// Opens the mail window and enters the demo account through its settings form, as a user
// would; answers once the list shows the demo mails.
export async function enterAccount(g) {
  await g.invoke('open_mail_page_window');
  await g.until(W, `document.getElementById('mail-settings-status').textContent`, 'the settings prompt');
  await g.probe(W, `(() => { const set = (id, v) => { document.getElementById(id).value = v; };
    set('mail-email', 'demo@keelstone.com'); set('mail-display-name', '김철수'); set('mail-username', 'demo');
    set('mail-password', 'secret'); set('mail-imap-host', 'localhost'); set('mail-imap-port', ${servers.imaps});
    set('mail-smtp-host', 'localhost'); set('mail-smtp-port', 587);
    document.querySelector('form.mw-settings').requestSubmit(); return true; })()`);
  await g.until(W, `document.querySelectorAll('#mw-list .mw-row').length === ${MAILS.length} && document.getElementById('mw-loading').hidden`, 'the message list');
}

export default async function (g) {
  if (!servers) {
    console.log('  skipped: Dovecot is not installed (scripts/install-deps installs dovecot-imapd)');
    return;
  }
  await enterAccount(g);
  await g.sleep(500);
  await g.shot('mail-list', W);
  // Real keys: Down from the first row to the next, Tab into its box: the focus mark on it.
  const list = await g.xwindow(W);
  await g.probe(W, `(document.querySelector('#mw-list .mw-row').focus(), true)`);
  execFileSync('xdotool', ['windowfocus', '--sync', list.id, 'key', '--delay', '80', 'Down', 'Tab']);
  await g.until(W, `document.activeElement === document.querySelectorAll('#mw-list .mw-row input[type=checkbox]')[1]`, 'the second row\'s box focused');
  await g.sleep(300);
  await g.shot('mail-list-keys', W);
  await g.probe(W, `(document.activeElement.blur(), true)`);
  // The lowest row ticked: the selection bar in the list head, no row moved.
  await g.probe(W, `(document.querySelector('#mw-list .mw-row:last-child .mw-row-check input').click(), true)`);
  await g.sleep(300);
  await g.shot('mail-list-ticked', W);
  await g.probe(W, `(clearMailSelection(), true)`);
  // A search typed by real keys, then Escape: the window asks before it closes over it.
  await g.probe(W, `(document.getElementById('mw-search').focus(), true)`);
  execFileSync('xdotool', ['windowfocus', '--sync', list.id, 'type', '--delay', '60', 'v3']);
  await g.until(W, `document.getElementById('mw-search').value === 'v3'`, 'the typed search');
  execFileSync('xdotool', ['key', 'Escape']);
  await g.until(W, `!!document.querySelector('.bt-close-question') && document.activeElement.id === 'bt-close-keep'`, 'the close question');
  await g.sleep(300);
  await g.shot('mail-close-question', W);
  execFileSync('xdotool', ['key', 'Escape']);
  await g.until(W, `!document.querySelector('.bt-close-question') && document.activeElement.id === 'mw-search'`, 'the search kept');
  await g.probe(W, `(() => { const f = document.getElementById('mw-search'); f.value = ''; filterList(); BtPage.forgetTyped(); f.blur(); return true; })()`);

  await g.probe(W, `([...document.querySelectorAll('#mw-list .mw-row')].find((r) => r.querySelector('.mw-subject').textContent === '디자인 시안 v3 검토 요청').querySelector('.mw-from').click(), true)`);
  await g.until(W, `document.getElementById('mw-detail-body').textContent.includes('시안 v3')`, 'the message');
  await g.sleep(400);
  await g.shot('mail-message', W);

  await g.probe(W, `(showSettings(), true)`);
  await g.sleep(400);
  await g.shot('mail-settings', W);
  // The window's own 1180 × 760 with the connection test's result (no SMTP server listens on
  // 587 here): the buttons and the status line at the bottom of the window.
  await g.probe(W, `([...document.querySelectorAll('.mw-form-actions button')].find((b) => b.textContent === '연결 테스트').click(), true)`);
  await g.until(W, `!/중입니다/.test(document.getElementById('mail-settings-status').textContent)`, 'the connection test', 60000);
  await g.sleep(300);
  await g.shot('mail-settings-tested', W);

  // The narrow layout: the window at 820 × 640, the folder column as icons.
  const win = await g.xwindow(W);
  execFileSync('xdotool', ['windowsize', win.id, '820', '640']);
  await g.probe(W, `(showInbox(), true)`);
  await g.until(W, `innerWidth <= 860`, 'the narrow window');
  await g.sleep(600);
  await g.shot('mail-narrow', W);
  execFileSync('xdotool', ['windowsize', win.id, String(win.width), String(win.height)]);
  await g.until(W, `innerWidth > 860`, 'the wide window');

  // A reply in the compose window, with one file of each kind in its list.
  await g.probe(W, `([...document.querySelectorAll('#mw-list .mw-row')].find((r) => r.querySelector('.mw-subject').textContent === '디자인 시안 v3 검토 요청').querySelector('.mw-from').click(), true)`);
  await g.until(W, `document.getElementById('mw-detail-from').textContent.includes('lee@keelstone.com')`, 'the message again');
  await g.probe(W, `(document.getElementById('mw-reply-btn').click(), true)`);
  await g.until(C, `document.getElementById('cmp-to') && document.getElementById('cmp-to').value === 'lee@keelstone.com'`, 'the reply draft');
  await g.probe(C, `(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['검토 의견입니다.'], '검토_의견.txt', { type: 'text/plain' }));
    dt.items.add(new File([new Uint8Array(12 * 1024 * 1024)], '화면_녹화_데모.mp4', { type: 'video/mp4' }));
    const input = document.getElementById('cmp-file-input'); input.files = dt.files; input.dispatchEvent(new Event('change'));
    jQuery('#cmp-body').summernote('code', '<p>시안 잘 받았습니다. 목록 밀도가 훨씬 좋아졌네요.</p><p>의견 정리해서 첨부합니다.</p>' + jQuery('#cmp-body').summernote('code'));
    return true; })()`);
  await g.until(C, `document.querySelectorAll('.cmp-file').length === 2`, 'the attachment list');
  await g.probe(C, `(document.activeElement && document.activeElement.blur(), true)`);
  await g.sleep(600);
  await g.shot('mail-compose', C);
  // Escape with a mail written: the question before the window closes.
  await g.probe(C, `(document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true, cancelable: true })), true)`);
  await g.until(C, `document.getElementById('cmp-confirm').classList.contains('is-open')`, 'the close question');
  await g.sleep(300);
  await g.shot('mail-compose-close', C);

  await g.invoke('plugin:window|close', { label: C });

  // Deleting in the trash asks the permanent-delete question (one mail moved there first). The
  // question is the engine's confirm, drawn by the shell as a dialog of the window in the app's
  // words; it holds the pages and the window's commands while it is open: the window is found
  // before it opens, taken from the screen with the dialog over it, and the question is
  // answered "cancel" with Escape, so nothing is deleted.
  await g.probe(W, `(showInbox(), true)`);
  await g.until(W, `document.querySelectorAll('#mw-list .mw-row').length === ${MAILS.length}`, 'the inbox again');
  await g.probe(W, `(() => { const ask = window.confirm; window.confirm = () => true;
    document.querySelector('#mw-list .mw-row:last-child .mw-row-check input').click();
    return deleteSelectedMails().then(() => { window.confirm = ask; return true; }); })()`);
  await g.probe(W, `(selectFolder('Trash'), true)`);
  await g.until(W, `document.querySelectorAll('#mw-list .mw-row').length === 1 && document.getElementById('mw-loading').hidden`, 'the trash');
  const box = await g.xwindow(W);
  await g.probe(W, `(document.querySelector('#mw-list .mw-row .mw-row-check input').click(), setTimeout(deleteSelectedMails, 500), true)`);
  await g.sleep(1500);
  const capture = g.capture;
  g.capture = async (label, file) => {
    execFileSync('import', ['-window', 'root', '-crop', `${box.width}x${box.height}+${box.x}+${box.y}`, '+repage', file]);
  };
  try {
    await g.shot('mail-delete-for-good', W, { dialog: true });
  } finally {
    g.capture = capture;
  }
  execFileSync('xdotool', ['windowfocus', '--sync', box.id, 'key', 'Escape']);
  await g.until(W, `document.querySelectorAll('#mw-list .mw-row').length === 1`, 'the question answered, the mail kept');
  await g.invoke('plugin:window|close', { label: W });
}
