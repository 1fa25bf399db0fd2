// The people, settings and profile pages against the tenant fixture's REST routes (real
// HTTP on 127.0.0.1 through the harness's http_proxy); the chat socket and the windows are
// the harness's scripted host.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp, plain } from '../harness/harness.mjs';
import { Tenant, startRest } from '../../fixtures/tenant/tenant.mjs';
import rooms from '../../fixtures/tenant/routes/rooms.mjs';
import people from '../../fixtures/tenant/routes/people.mjs';
import roomModules from '../../fixtures/tenant/routes/room_modules.mjs';

const ME = { user_idx: 5, user_id: 'me@acme.kr', user_nm: '나', user_rank: '대리', user_position: '', user_img: '' };
const KIM = { user_idx: 9, user_id: 'kim@acme.kr', user_nm: '김철수', user_rank: '과장', user_position: '팀장', ch_idx: '1,2,3' };
const LEE = { user_idx: 10, user_id: 'lee@acme.kr', user_nm: '이영희', user_rank: '', user_position: '연구원' };
const BOT = { user_idx: 50, user_id: 'bot', user_nm: '비서봇', is_bot: 1, bot_desc: '' };
const NOPE = { user_idx: 51, user_id: 'nope', user_nm: '잠긴봇', is_bot: 1, bot_denied: true };

async function startPeopleRest() {
  const t = new Tenant();
  people(t);
  roomModules(t);
  rooms(t);
  return startRest(t);
}

let t;
const apps = [];
before(async () => {
  t = await startPeopleRest();
  for (const u of [ME, KIM, LEE, BOT, NOPE]) t.addUser('acme', { user_pw: 'pw', ...u });
});
after(async () => { await t.stop(); });
afterEach(async () => { while (apps.length) await apps.pop().close(); t.faults.clear(); });

function storage(user = ME) {
  const { token } = t.issueTokens('acme', user);
  return {
    atoken: token, rtoken: 'R', atoken_exp: String(Date.now() + 3600e3), tenant_code: 'acme',
    BRIMTALK_DEV_ORIGIN: t.origin, login_user: JSON.stringify(user),
  };
}

// A page of the main window; `push` is the deployment's push token (none: the page settings
// hold an empty one).
async function open(path, { commands = {}, push = null, local = storage() } = {}) {
  const sent = [];
  const app = new FakeApp({
    tenant: t.origin, local,
    pushToken: push === null ? '' : push,
    commands: {
      brimtalk_send_to_user: (a) => { sent.push(a); return null; },
      brimtalk_join_room: () => null,
      get_app_version: () => '1.0.2',
      ...commands,
    },
  });
  apps.push(app);
  const page = await app.open(path, { label: 'main' });
  // jsdom has no innerText, which the dialogs use for their titles: as text, like a browser.
  Object.defineProperty(page.window.HTMLElement.prototype, 'innerText', {
    configurable: true, get() { return this.textContent; }, set(v) { this.textContent = v; },
  });
  return { app, page, w: page.window, d: page.window.document, sent };
}
const proxied = (page, pathPart) => page.commands('http_proxy').filter((c) => c.args.request.url.includes(pathPart));
const swalText = (d) => (d.querySelector('.swal2-html-container')?.textContent || '') + '|' + (d.querySelector('.swal2-validation-message')?.textContent || '');
const swalTitle = (d) => d.querySelector('.swal2-title')?.textContent || '';

async function usersPage(opts) {
  const r = await open('desktop/i_users.html', opts);
  await r.page.waitFor(() => r.d.querySelector('#brim_user_list .us-item, #brim_user_list .us-state:not(.us-loading)'), { what: 'the directory', timeout: 15000 });
  return r;
}

describe('directory', () => {
  test('every user but the signed-in one, bots tagged, rooms counted, texts as text', async () => {
    t.addUser('acme', { user_id: 'mark', user_pw: 'pw', user_idx: 12, user_nm: '<img src=x onerror=alert(1)>' });
    const { d } = await usersPage();
    const rows = [...d.querySelectorAll('#brim_user_list .us-item')];
    assert.deepEqual(rows.map((r) => r.id), ['us_list_9', 'us_list_10', 'us_list_50', 'us_list_51', 'us_list_12']);
    const kim = d.getElementById('us_list_9');
    assert.equal(kim.querySelector('.us-role').textContent, '과장 / 팀장');
    assert.equal(kim.querySelector('.us-rooms-count').textContent, '+3');
    assert.equal(kim.querySelector('img').getAttribute('src'), './img/renewal/user04.jpg');   // 9 % 6 + 1
    assert.equal(d.querySelector('#us_list_10 .us-role').textContent, '연구원');
    assert.equal(d.querySelector('#us_list_10 .us-rooms-count').textContent, '+0');
    const bot = d.getElementById('us_list_50');
    assert.equal(bot.querySelector('.us-bot-tag').textContent, 'BOT');
    assert.equal(bot.querySelector('.us-role').textContent, 'AI 봇');
    assert.match(bot.querySelector('.us-avatar').style.background, /linear-gradient/);
    assert.equal(d.querySelector('#us_list_12 .us-nm').textContent, '<img src=x onerror=alert(1)>');
    assert.equal(d.querySelector('#us_list_12 .us-nm img'), null);
    t.data('acme').users.delete('mark');
  });

  test('a status other than 200, or no array under data, shows the error view; retry loads again', async () => {
    for (const fault of [{ status: 201, body: { result: 'success', data: [] } }, { status: 200, body: { result: 'success', data: {} } }]) {
      t.failNext('GET', '/brim/user/list', fault);
      const { page, d } = await usersPage();
      assert.equal(d.querySelector('.us-state-main').textContent, '사용자 목록을 불러오지 못했습니다');
      const retry = d.querySelector('.us-retry');
      assert.equal(retry.textContent, '다시 시도');
      retry.click();
      await page.waitFor(() => d.querySelectorAll('#brim_user_list .us-item').length === 4, { what: 'the reloaded list', timeout: 15000 });
      while (apps.length) await apps.pop().close();
    }
  });

  test('an empty directory says so; the filter is a case-sensitive substring of the name', async () => {
    t.failNext('GET', '/brim/user/list', { status: 200, body: { result: 'success', data: [] } });
    const empty = await usersPage();
    assert.deepEqual([...empty.d.querySelectorAll('.us-state div')].map((e) => e.textContent), ['👥', '등록된 사용자가 없습니다', '사용자를 초대해보세요']);

    const { w, d } = await usersPage();
    const input = d.getElementById('user-search-input');
    const visible = () => [...d.querySelectorAll('.us-item')].filter((li) => li.style.display !== 'none').map((li) => li.id);
    input.value = '봇';
    w.searchUserText(input);
    assert.deepEqual(visible(), ['us_list_50', 'us_list_51']);
    w.fnSearchClose();
    assert.equal(visible().length, 4);
  });
});

describe('user card and rooms', () => {
  test('the 1:1 check: the last two-member 1:1 room is the conversation, a three-member one is not', async () => {
    const base = t.data('acme').rooms.length;
    t.addRoom('acme', { ch_idx: 31, ch_type: 'DM', sts_cd: 9, ch_users: [ME, KIM] });
    t.addRoom('acme', { ch_idx: 32, ch_type: 'GRP', sts_cd: 9, ch_users: [ME, KIM] });
    t.addRoom('acme', { ch_idx: 33, ch_type: 'DM', sts_cd: 9, ch_users: [ME, KIM, LEE] });
    const { page, w, d, app } = await usersPage();
    w.fnUserPopup(9);
    assert.equal(d.getElementById('user_popup').classList.contains('active'), true);
    assert.equal(d.getElementById('user_popup_name').textContent, '김철수');
    assert.equal(d.getElementById('user_popup_email').textContent, 'kim@acme.kr');
    await page.waitFor(() => w.BtPeople.state().chatReady, { what: 'the 1:1 check' });
    d.getElementById('user_popup_chat').click();
    await page.waitFor(() => app.created.length, { what: 'the room window' });
    assert.equal(app.created[0].label, 'chat_32');
    assert.equal(proxied(page, '/brim/chat/ch/create').length, 0);
    t.data('acme').rooms.length = base;
  });

  test('a 1:1 check that is no 2xx success says so with "다시 시도" and never makes a second room', async () => {
    const base = t.data('acme').rooms.length;
    t.addRoom('acme', { ch_idx: 41, ch_type: 'DM', sts_cd: 9, ch_users: [ME, KIM] });
    const { page, w, d, app } = await usersPage();
    const check = d.getElementById('user_popup_check');
    for (const fault of [
      { status: 500, body: { result: 'fail' } },
      { status: 200, body: { result: 'fail', data: [] } },
      { status: 200, body: { result: 'success' } },
      { status: 200, body: '<html>gateway</html>' },
    ]) {
      t.failNext('GET', '/brim/chat/1n1/check', fault);
      w.fnUserPopup(9);
      await page.waitFor(() => !check.hidden, { what: `the failed check ${JSON.stringify(fault)}` });
      assert.equal(check.querySelector('.user-card-check-text').textContent, '채팅방을 확인하지 못했습니다');
      assert.equal(w.BtPeople.state().chatReady, false);
      d.getElementById('user_popup_chat').click();
      await app.idle();
      assert.equal(proxied(page, '/brim/chat/ch/create').length, 0, JSON.stringify(fault));
      assert.equal(app.created.length, 0);

      const retry = check.querySelector('button');
      assert.equal(retry.textContent, '다시 시도');
      retry.click();
      await page.waitFor(() => w.BtPeople.state().chatReady, { what: 'the check again' });
      assert.equal(check.hidden, true);
      d.getElementById('user_popup_chat').click();
      await page.waitFor(() => app.created.length, { what: 'the room window' });
      assert.equal(app.created.pop().label, 'chat_41');
    }
    assert.equal(proxied(page, '/brim/chat/ch/create').length, 0);
    t.data('acme').rooms.length = base;
  });

  test('a direct room is made once however often it is asked for, announced and pushed', async () => {
    const { page, w, d, app, sent } = await usersPage({ push: 'push-secret' });
    t.pushToken = 'push-secret';
    w.fnUserPopup(10);
    await page.waitFor(() => w.BtPeople.state().chatReady, { what: 'the 1:1 check' });
    const chat = d.getElementById('user_popup_chat');
    chat.click();
    chat.click();
    w.fnChannelAdd(10, 9);
    await page.waitFor(() => app.created.length && t.peopleState('acme').pushes.length, { what: 'room and push' });
    await app.idle();
    const creates = proxied(page, '/brim/chat/ch/create');
    assert.equal(creates.length, 1);
    assert.deepEqual(JSON.parse(creates[0].args.request.body), { ch_nm: '이영희', ch_users: [5, 10], sts_cd: 9, ch_type: 'DM' });
    const room = t.data('acme').rooms.at(-1);
    assert.equal(app.created[0].label, `chat_${room.ch_idx}`);
    assert.deepEqual(sent.map((s) => s.userIdx), [10, 5]);
    const record = JSON.parse(sent[0].payload.value);
    assert.equal(sent[0].payload.state, 'create');
    assert.deepEqual(Object.keys(record), ['reg_date', 'last_msg_date', 'ch_idx', 'user_cnt', 'name', 'ch_users', 'online',
      'sts_cd', 'ch_type', 'creator', 'last_msg', 'img', 'profile', 'profile_tag', 'agen_nm', 'status']);
    assert.equal(record.user_cnt, 2);
    assert.equal(record.creator, 5);
    assert.match(record.reg_date, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    const push = t.peopleState('acme').pushes.at(-1);
    assert.equal(push.authorization, 'Bearer push-secret');
    assert.deepEqual({ ...push, authorization: undefined }, { authorization: undefined, userId: 10, title: '채팅방 개설 알림', message: '나님이 대화를 요청했습니다.', url: '/' });
    assert.equal(d.getElementById('user_popup').classList.contains('active'), false);
    t.pushToken = null;
  });

  test('an empty push token sends no push request and says so once in the log', async () => {
    const { page, w, app } = await usersPage();
    const before = t.peopleState('acme').pushes.length;
    w.fnUserPopup(9);
    await page.waitFor(() => w.BtPeople.state().chatReady);
    await w.fnChannelAdd(9, 9);
    await page.waitFor(() => app.created.length);
    await app.idle();
    assert.equal(t.peopleState('acme').pushes.length, before);
    assert.equal(proxied(page, '/brim/push/').length, 0);
    assert.equal(page.logs.filter((l) => l.text.includes('푸시 토큰이 설정되지 않아')).length, 1);
  });

  test('bot rooms: success opens the room, 403 without a message shows the default text and closes the card', async () => {
    const { page, w, d, app } = await usersPage();
    w.fnUserPopup(50);
    await page.waitFor(() => w.BtPeople.state().chatReady);
    d.getElementById('user_popup_chat').click();
    await page.waitFor(() => app.created.length);
    assert.match(app.created[0].label, /^chat_\d+$/);
    assert.deepEqual(JSON.parse(proxied(page, '/brim/bot/dm/start')[0].args.request.body), { bot_user_idx: 50 });

    w.fnUserPopup(51);
    await page.waitFor(() => w.BtPeople.state().chatReady && w.BtPeople.state().check_user.user_idx === 51);
    d.getElementById('user_popup_chat').click();
    await page.waitFor(() => d.querySelector('.swal2-html-container'), { what: 'the alert' });
    assert.equal(swalText(d), '이 봇에 대한 접근 권한이 없습니다.|');
    assert.equal(d.getElementById('user_popup').classList.contains('active'), false);

    t.failNext('POST', '/brim/bot/dm/start', { status: 500, body: { result: 'fail', message: '<b>점검 중</b>' } });
    w.Swal.close();
    w.fnUserPopup(50);
    await w.fnChannelAdd(50, 9);
    assert.equal(d.querySelector('.swal2-html-container').textContent, '<b>점검 중</b>');
    assert.equal(d.querySelector('.swal2-html-container b'), null);
  });

  test('a note: a blank subject goes as "(제목 없음)"; no receiver and blank content are refused', async () => {
    const { page, w, d } = await usersPage();
    w.fnUserPopup(9);
    w.fnOpenMessagePopup();
    await page.waitFor(() => d.querySelector('.swal-note-content'));
    assert.equal(swalTitle(d), '쪽지 쓰기');
    const subject = d.querySelector('.swal-note-subject');
    assert.equal(subject.maxLength, 50);
    subject.value = 'x'.repeat(50);
    subject.dispatchEvent(new w.Event('input'));
    assert.equal(d.querySelector('.bt-counter').textContent, '50/50');
    assert.ok(d.querySelector('.bt-counter').classList.contains('is-full'), 'the counter at its limit is marked full');
    subject.value = '  ';
    d.querySelector('.swal2-confirm').click();
    await page.waitFor(() => d.querySelector('.swal2-validation-message')?.textContent);
    assert.equal(d.querySelector('.swal2-validation-message').textContent, '내용을 입력해주세요');
    d.querySelector('.swal-note-content').value = '회의 자료 보내드립니다';
    d.querySelector('.swal2-confirm').click();
    await page.waitFor(() => t.peopleState('acme').notes.length, { what: 'the sent note', timeout: 15000 });
    assert.deepEqual(t.peopleState('acme').notes.at(-1), { senderIdx: 5, receiverIdx: [9], subject: '(제목 없음)', content: '회의 자료 보내드립니다' });
    await page.waitFor(() => swalTitle(d) === '전송 완료', { what: 'the answer of the first note' });

    // The answers, each in its own dialog (server texts as text).
    for (const [fault, title, text] of [
      [null, '전송 완료', '쪽지가 성공적으로 전송되었습니다.'],
      [{ status: 200, body: { result: 'fail', message: '<b>수신 거부</b>' } }, '전송 실패', '<b>수신 거부</b>'],
      [{ status: 500, body: { result: 'fail' } }, '전송 실패', '쪽지 전송에 실패했습니다.'],
    ]) {
      w.Swal.close();
      if (fault) t.failNext('POST', '/brim/message/send', fault);
      w.sendDirectMessage(' 안건 ', '본문', [9]);
      await page.waitFor(() => swalTitle(d) === title, { what: title, timeout: 10000 });
      assert.equal(d.querySelector('.swal2-html-container').textContent, text);
    }
    assert.equal(t.peopleState('acme').notes.at(-1).subject, '안건');

    w.Swal.close();
    w.fnUserPopup(9);
    w.fnOpenMessagePopup();
    await page.waitFor(() => d.querySelector('.bt-tag-x'));
    d.querySelector('.bt-tag-x').click();
    d.querySelector('.swal-note-content').value = '내용';
    d.querySelector('.swal2-confirm').click();
    await page.waitFor(() => d.querySelector('.swal2-validation-message')?.textContent === '받는 사람을 선택해주세요');
  });
});

describe('organisation chart', () => {
  const member = (id, unitId, userId, userName, extra = {}) => ({ id, unitId, userId, userName, userLogin: `u${userId}`, userRank: '', userPosition: '', ...extra });

  test('chart data to tree nodes', async () => {
    const { w } = await usersPage();
    const cases = [
      {
        what: 'members first, then sub-units; a missing parent makes a top node; a missing unit drops its member',
        units: [{ id: 1, name: '본사' }, { id: 2, name: '개발팀', parentId: 1 }, { id: 3, name: '외부', parentId: 99 }],
        members: [member(10, 2, 9, '김철수'), member(11, 1, 10, '이영희'), member(12, 77, 5, '유령')],
        want: [['unit_1', '본사', [['member_11', '이영희'], ['unit_2', '개발팀', [['member_10', '김철수']]]]], ['unit_3', '외부', []]],
      },
      {
        what: 'one node per membership id; a nameless member falls back to the login, then to "Unknown"',
        units: [{ id: 1, name: 'A' }],
        members: [member(10, 1, 9, '김철수'), member(10, 1, 9, '김철수'), member(11, 1, 10, ''), { id: 12, unitId: 1, userId: 11 }],
        want: [['unit_1', 'A', [['member_10', '김철수'], ['member_11', 'u10'], ['member_12', 'Unknown']]]],
      },
      {
        what: 'a parent chain that comes back to itself is cut into top nodes, not a loop',
        units: [{ id: 1, name: 'A', parentId: 2 }, { id: 2, name: 'B', parentId: 1 }, { id: 3, name: 'C', parentId: 3 }],
        members: [],
        want: [['unit_2', 'B', [['unit_1', 'A', []]]], ['unit_3', 'C', []]],
      },
      { what: 'no units', units: [], members: [member(1, 1, 1, 'x')], want: [] },
    ];
    const shape = (nodes) => nodes.map((n) => (n.type === 'unit' ? [n.id, n.text, shape(n.children)] : [n.id, n.text]));
    for (const c of cases) assert.deepEqual(shape(plain(w.buildJsTreeData(c.units, c.members))), c.want, c.what);
    const leaf = plain(w.buildJsTreeData([{ id: 1, name: 'A' }], [member(10, 1, 9, '김철수', { userRank: '과장', userPosition: '팀장' })]))[0].children[0];
    assert.deepEqual(leaf.data, { userId: 9, userName: '김철수', userRank: '과장', userPosition: '팀장' });
    assert.equal(leaf.type, 'member');
  });

  test('tabs, the drawn tree with literal unit names, selection and a group room with an intro notice', async () => {
    t.setOrgCharts('acme', [
      { chart: { id: 'c1', name: '<i>기본</i> 조직도' }, units: [
        { id: 1, name: '<b>본사</b>', members: [member(21, 1, 10, '이영희')] },
        { id: 2, name: '개발팀', parentId: 1, members: [member(20, 2, 9, '김철수'), member(22, 2, 5, '나')] },
        { id: 3, name: '고아', parentId: 42, members: [] },
      ] },
      { chart: { id: 'c2', name: '프로젝트' }, units: [] },
    ]);
    t.pushToken = 'tok';
    const { page, w, d, app, sent } = await usersPage({ push: 'tok' });
    await page.waitFor(() => d.querySelectorAll('#dynamic-tab-nav .bt-tab').length === 3, { what: 'the chart tabs' });
    const tabs = [...d.querySelectorAll('#dynamic-tab-nav .bt-tab')];
    assert.deepEqual(tabs.map((b) => b.textContent), ['사용자', '<i>기본</i> 조직도', '프로젝트']);
    assert.equal(tabs[1].getAttribute('data-chart-id'), 'c1');

    tabs[2].click();
    await page.waitFor(() => d.querySelector('#org_tree_state .org-state-text')?.textContent === '조직이 없습니다', { what: 'the empty chart' });
    // The page clears the tree's selection a moment after it has loaded: jsTree's deselect_all.
    const tree3 = w.jQuery.jstree.core.prototype;
    const deselectAll = tree3.deselect_all;
    let resets = 0;
    tree3.deselect_all = function (...a) { resets += 1; return deselectAll.apply(this, a); };
    tabs[1].click();
    assert.deepEqual(tabs.map((b) => b.classList.contains('active')), [false, true, false], 'the active tab is drawn by its class');
    assert.equal(d.getElementById('pane-org').classList.contains('active'), true);
    await page.waitFor(() => d.querySelectorAll('#org_tree .jstree-anchor').length === 6, { what: 'the drawn tree' });
    const anchors = [...d.querySelectorAll('#org_tree .jstree-anchor')];
    assert.deepEqual(anchors.map((a) => a.textContent), ['<b>본사</b>', '이영희', '개발팀', '김철수', '나', '고아']);
    assert.equal(d.querySelector('#org_tree .jstree-anchor b'), null);
    await page.waitFor(() => resets, { what: 'the selection cleared after loading' });
    assert.deepEqual(plain(w.BtPeople.state().selectedUsers), ['5']);

    const tree = w.jQuery('#org_tree').jstree(true);
    tree.select_node('unit_2');
    assert.deepEqual(plain(w.BtPeople.state().selectedUsers), ['5', '9']);
    tree.select_node('member_21');
    assert.deepEqual(plain(w.BtPeople.state().selectedUsers), ['5', '9', '10']);

    w.ch_name_create();
    await page.waitFor(() => d.querySelector('.swal-room-name'));
    assert.equal(swalTitle(d), '새 채팅방 만들기');
    const name = d.querySelector('.swal-room-name');
    assert.equal(name.maxLength, 30);
    name.value = '가'.repeat(31);   // pasted past the field's limit
    d.querySelector('.swal2-confirm').click();
    await page.waitFor(() => d.querySelector('.swal2-validation-message')?.textContent === '채팅방 이름은 30자 이내로 입력해주세요.');
    name.value = '   ';
    d.querySelector('.swal2-confirm').click();
    await page.waitFor(() => d.querySelector('.swal2-validation-message')?.textContent === '채팅방 이름을 입력해주세요.');
    const tag = d.querySelector('.swal-room-tag');
    for (const v of ['긴급', '긴급', '  ', '공지', '세번째']) {
      tag.value = v;
      tag.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    }
    assert.deepEqual([...d.querySelectorAll('.bt-room-form .bt-tag')].map((x) => x.firstChild.textContent), ['긴급', '공지']);
    assert.equal(tag.style.display, 'none');
    name.value = ' 신규 프로젝트 ';
    d.querySelector('.swal-room-intro').value = '  일정과 산출물 공유  ';
    d.querySelector('.swal2-confirm').click();
    await page.waitFor(() => app.created.length && t.roomModules('acme').notices.length && t.peopleState('acme').pushes.length >= 2,
      { what: 'the group room' });
    const create = JSON.parse(proxied(page, '/brim/chat/ch/create').at(-1).args.request.body);
    assert.deepEqual(create, { ch_nm: '신규 프로젝트', ch_users: [5, 9, 10], sts_cd: 1, ch_type: 'GRP' });
    const room = t.data('acme').rooms.at(-1);
    assert.equal(app.created[0].label, `chat_${room.ch_idx}`);
    const notice = t.roomModules('acme').notices.at(-1);
    assert.deepEqual([notice.ch_idx, notice.user_idx, notice.msg], [room.ch_idx, 5, '일정과 산출물 공유']);
    assert.deepEqual(sent.map((s) => s.userIdx), [9, 10, 5]);
    assert.equal(JSON.parse(sent[0].payload.value).user_cnt, 3);
    assert.deepEqual(t.peopleState('acme').pushes.slice(-2).map((p) => p.userId).sort(), [10, 9].sort());
    t.pushToken = null;
  });

  test('a group with nothing ticked is a room of the user alone, with no push', async () => {
    const { page, w, app } = await usersPage({ push: 'tok' });
    const before = t.peopleState('acme').pushes.length;
    await w.fnGroupChAdd(['5', 'x', null], '혼자', '');
    await page.waitFor(() => app.created.length);
    assert.deepEqual(JSON.parse(proxied(page, '/brim/chat/ch/create').at(-1).args.request.body).ch_users, [5]);
    assert.equal(t.peopleState('acme').pushes.length, before);
    t.failNext('POST', '/brim/chat/ch/create', { status: 500, body: { result: 'fail' } });
    await w.fnGroupChAdd(['5'], '둘째', '');
    assert.equal(w.document.querySelector('.swal2-html-container').textContent, '서버 오류가 발생했습니다.');
  });
});

describe('settings page', () => {
  test('the user with "-" for empty values, the panels and the host\'s version', async () => {
    const { page, w, d } = await open('desktop/i_setting.html', { commands: { get_app_version: () => '1.0.7' } });
    assert.equal(d.getElementById('brim_user_name').textContent, '나');
    assert.equal(d.getElementById('brim_user_rank').textContent, '대리');
    assert.equal(d.getElementById('brim_user_position').textContent, '-');
    assert.equal(d.getElementById('brim_user_img').getAttribute('src'), './img/renewal/user01.jpg');
    assert.equal(d.getElementById('brim_profile_edit').getAttribute('href'), 'i_user_update.html');
    await page.waitFor(() => d.getElementById('app_version_label').textContent === 'v1.0.7');
    w.fnBoardList('version');
    assert.equal(d.getElementById('brim_board_title').textContent, '버전 정보');
    assert.equal(d.querySelector('.board-item-version').textContent, 'Version 1.0.7');
    assert.equal(d.querySelector('.board-item-date').textContent, '2023-12-22');
    w.fnBoardList('agreement');
    assert.equal(d.getElementById('brim_board_title').textContent, '이용약관');
    assert.ok(d.querySelector('pre.board-item-text').textContent.length > 20);
    w.fnpopClose();
    assert.equal(d.getElementById('brim_board_wrap').classList.contains('active'), false);
  });

  test('sign-out ends the session: the member\'s windows, watcher, socket, toasts and service web data go, every key too', async () => {
    const order = [];
    const { app, page, w } = await open('desktop/i_setting.html', {
      commands: {
        logout: () => { order.push('logout'); throw 'ws gone'; },
        close_child_window: ({ chIdx }) => { order.push(`close ${chIdx}`); return null; },
        mail_stop_watcher: ({ ownerUserId }) => { order.push(`stop watcher ${ownerUserId}`); throw 'no watcher'; },
        get_chat_toast_data: () => [{ label: 'toast_7' }, { label: 'toast_8' }],
        close_chat_toast: ({ label }) => { order.push(`close ${label}`); return null; },
        clear_service_data: ({ origins }) => { order.push(`clear ${origins.join(' ')}`); return null; },
      },
    });
    const others = ['ai_chat_window', 'voice_window', 'cards_window', 'form_window', 'mail_window', 'mail_page_window',
      'mail_compose_window', 'pm_window', 'gitea_window', 'admin', 'bot_task', 'chat_-999'];
    app.windows.push('chat_3', 'chat_12', 'toast_host', 'toast_4', ...others);
    t.failNext('POST', '/brim/logout', { status: 500 });
    app.local.setItem('bt_mute_rooms', '[3]');
    await w.logoutEventHandle();
    // The watcher and the socket first, the windows next, the toasts and the web data last.
    assert.deepEqual(order.slice(0, 2).sort(), ['logout', `stop watcher ${ME.user_idx}`]);
    assert.deepEqual(order.slice(2, 5).sort(), ['close -999', 'close 12', 'close 3']);
    assert.deepEqual(order.slice(5), ['close toast_7', 'close toast_8', `clear ${t.origin}`]);
    assert.deepEqual(app.windowOps.filter(([op]) => op === 'close').map(([, label]) => label).sort(),
      others.filter((l) => !l.startsWith('chat_')).sort(), 'the main window and the toast host stay');
    assert.equal(proxied(page, '/brim/logout').length, 1, 'the server is told');
    assert.equal(app.local.length, 0);
    assert.ok(page.logs.some((l) => l.level === 'navigation'), 'the window goes to the start page');
  });
});

describe('profile page', () => {
  const fill = (d, values) => { for (const [id, v] of Object.entries(values)) d.getElementById(id).value = v; };
  const confirm = async (page, d) => {
    await page.waitFor(() => d.querySelector('.swal2-confirm') && swalTitle(d) === '수정 하시겠습니까?');
    d.querySelector('.swal2-confirm').click();
  };

  test('a mismatched password is refused; both empty sends no user_pw; a good answer stores the user', async () => {
    t.addUser('acme', { user_id: 'prof', user_pw: 'old', user_idx: 77, user_nm: '프로', user_rank: '사원', user_position: '' });
    const user = { user_idx: 77, user_id: 'prof', user_nm: '프로', user_rank: '사원', user_position: '' };
    const { page, w, d, app } = await open('desktop/i_user_update.html', { local: storage(user) });
    assert.equal(d.getElementById('brim_userinfo_name').value, '프로');
    assert.equal(d.getElementById('brim_userinfo_id').textContent, 'prof');
    fill(d, { newPass: 'abc', newPass1_1: '' });
    w.onSubmitUserInfo();
    await page.waitFor(() => swalTitle(d) === '비밀번호 불일치');
    assert.equal(d.querySelector('.swal2-html-container').textContent, '새 비밀번호와 확인 값이 일치하지 않습니다.');
    assert.equal(proxied(page, '/brim/user/update').length, 0);
    w.Swal.close();

    fill(d, { newPass: '', newPass1_1: '', brim_userinfo_name: '', brim_userinfo_position: ' 팀장 ' });
    const saved = w.onSubmitUserInfo();
    await confirm(page, d);
    assert.equal(await saved, true);
    assert.deepEqual(t.peopleState('acme').updates.at(-1), { user_id: 'prof', user_idx: 77, user_nm: '', user_position: '팀장', user_rank: '사원' });
    assert.equal(JSON.parse(app.local.getItem('login_user')).user_nm, '');
    assert.equal(JSON.parse(app.local.getItem('login_user')).user_position, '팀장');
  });

  test('a 2xx answer without a result, or with "success", is taken; a refusal keeps the form and the stored user and shows the server\'s text', async () => {
    for (const answer of [{ status: 200, body: {} }, { status: 204, body: '' }, { status: 200, body: { result: 'success' } }]) {
      const { page, w, d, app } = await open('desktop/i_user_update.html');
      fill(d, { brim_userinfo_name: `이름${answer.status}` });
      t.failNext('POST', '/brim/user/update', answer);
      const saved = w.onSubmitUserInfo();
      await confirm(page, d);
      assert.equal(await saved, true, JSON.stringify(answer));
      assert.equal(JSON.parse(app.local.getItem('login_user')).user_nm, `이름${answer.status}`);
      assert.notEqual(swalTitle(d), '수정 실패');
      assert.ok(page.logs.some((l) => l.level === 'navigation'), 'the page reloads');
    }

    // Refusals: a status outside 2xx, or a 2xx whose result is not "success".
    for (const [answer, text] of [
      [{ status: 409, body: { result: 'fail', message: '<b>이름 중복</b>' } }, '<b>이름 중복</b>'],
      [{ status: 200, body: { result: 'fail', message: '권한이 없습니다' } }, '권한이 없습니다'],
      [{ status: 200, body: { result: 'error' } }, '프로필을 수정하지 못했습니다.'],
    ]) {
      const { page, w, d, app } = await open('desktop/i_user_update.html');
      const stored = app.local.getItem('login_user');
      fill(d, { brim_userinfo_name: '새이름', newPass: 'pw2', newPass1_1: 'pw2' });
      t.failNext('POST', '/brim/user/update', answer);
      const saved = w.onSubmitUserInfo();
      await confirm(page, d);
      assert.equal(await saved, false, JSON.stringify(answer));
      assert.equal(JSON.parse(t.requests('/brim/user/update').at(-1).body).user_pw, 'pw2');
      assert.equal(app.local.getItem('login_user'), stored);
      assert.equal(d.getElementById('brim_userinfo_name').value, '새이름');
      assert.equal(swalTitle(d), '수정 실패');
      assert.equal(d.querySelector('.swal2-html-container').textContent, text);
      assert.equal(page.logs.filter((l) => l.level === 'navigation').length, 0, 'the page is not reloaded');
    }
  });

  test('the picture goes through file_upload with the parts "files" and "user_idx" and the token of that moment', async () => {
    let request = null;
    const { w, d, app } = await open('desktop/i_user_update.html', {
      commands: { file_upload: ({ request: r }) => { request = r; return { status: 200, body: JSON.stringify({ result: 'success', data: ['/brim/file/profile/5.png'] }) }; } },
    });
    app.local.setItem('atoken', 'fresh-token');
    const file = new w.File([new Uint8Array([137, 80, 78, 71])], 'me.png', { type: 'image/png' });
    w.URL.createObjectURL = () => 'blob:preview';
    const ok = await w.onChangeImage({ files: [file] });
    assert.equal(ok, true);
    assert.deepEqual(plain(request), {
      url: `${t.origin}/brim/user/img/update`,
      headers: { Authorization: 'Bearer fresh-token', 'X-Tenant-Code': 'acme' },
      files: [{ name: 'me.png', data: [137, 80, 78, 71], part_name: 'files' }],
      fields: { user_idx: '5' },
    });
    assert.equal(JSON.parse(app.local.getItem('login_user')).user_img, `${t.origin}/brim/file/profile/5.png`);
    assert.equal(swalTitle(d), '변경 완료');

    const before = app.local.getItem('login_user');
    app.commands.file_upload = () => ({ status: 502, body: '<html>bad gateway</html>' });
    assert.equal(await w.onChangeImage({ files: [file] }), false);
    assert.equal(app.local.getItem('login_user'), before);
    assert.equal(d.getElementById('brim_userinfo_img').getAttribute('src'), 'blob:preview');
    assert.equal(await w.onChangeImage({ files: [] }), false);
  });

  test('a picture upload answered 401 refreshes the token once and goes again; a refused refresh ends the session', async () => {
    for (const refreshes of [true, false]) {
      const local = storage();
      if (refreshes) local.rtoken = t.issueTokens('acme', ME).refresh_token;
      const sent = [];
      const { w, app } = await open('desktop/i_user_update.html', { local, commands: {
        file_upload: ({ request: r }) => {
          sent.push(r.headers.Authorization);
          return sent.length === 1 ? { status: 401, body: '{"result":"fail"}' }
            : { status: 200, body: JSON.stringify({ result: 'success', data: ['/brim/file/profile/5.png'] }) };
        },
      } });
      w.URL.createObjectURL = () => 'blob:preview';
      const file = new w.File([new Uint8Array([1])], 'me.png', { type: 'image/png' });
      assert.equal(await w.onChangeImage({ files: [file] }), refreshes);
      if (refreshes) {
        assert.deepEqual(sent, [`Bearer ${local.atoken}`, `Bearer ${app.local.getItem('atoken')}`]);
        assert.notEqual(app.local.getItem('atoken'), local.atoken);
      } else {
        assert.equal(sent.length, 1, 'no second upload');
        assert.equal(app.local.getItem('atoken'), null, 'the session ended');
        assert.equal(app.callsOf('mail_stop_watcher').length, 1);
      }
    }
  });
});
