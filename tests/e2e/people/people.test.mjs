// The people, settings and profile pages in the real app against the tenant fixture: find a
// person and start one direct room however often it is clicked, bot rooms (the 403 text), a
// note, a group room from the organisation chart with its introduction notice, the profile
// (a refused save keeps the stored user, a good one changes it, the picture upload's parts and
// headers), and sign-out (room windows closed, storage cleared, the start page). Screenshots
// of the three pages at the main window's size go to build/screenshots/people/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { APP, signInThroughLoginPage } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const KIM = { user_idx: 37, user_id: 'kim', user_nm: '김철수', user_rank: '과장', user_position: '개발팀장' };
const LEE = { user_idx: 38, user_id: 'lee', user_nm: '이영희', user_rank: '대리', user_position: '' };
const PARK = { user_idx: 39, user_id: 'park', user_nm: '박민수', user_rank: '사원', user_position: '디자이너' };
const BOT = { user_idx: 90, user_id: 'bot', user_nm: '업무 비서', is_bot: 1, bot_desc: '일정과 문서를 도와드려요' };
const LOCKED = { user_idx: 91, user_id: 'locked', user_nm: '보안 봇', is_bot: 1, bot_denied: true };
const shots = path.join(buildDir, 'screenshots', 'people');

describe('people, settings and profile pages', () => {
  let s, t;
  const invoke = (cmd, args) => s.run(`return await __HOST__.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args || {})})`);
  const windows = () => invoke('plugin:window|get_all_windows');
  const find = async (css) => (await s.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
  const click = async (css) => s.cmd('POST', `/element/${await find(css)}/click`, {});
  const text = (css) => s.run(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
  // The main window as X11 shows it (the page title names it); a missing tool only skips the shot.
  const shoot = async (name) => {
    mkdirSync(shots, { recursive: true });
    await sleep(400);
    try {
      const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^BRIMTALK-브림톡$']).toString().trim().split('\n');
      execFileSync('xdotool', ['windowraise', ids[0]]);
      await sleep(300);
      execFileSync('import', ['-window', ids[0], path.join(shots, `${name}.png`)]);
    } catch (e) {
      console.log(`# no screenshot of ${name}: ${e.message}`);
    }
  };
  const swalOpen = (title) => waitFor(async () => (await text('.swal2-title')) === title, { what: `the dialog "${title}"` });
  const rooms = () => t.data('acme').rooms;

  before(async () => {
    t = await startTenant({ buildDir });
    for (const u of [KIM, LEE, PARK, BOT, LOCKED]) t.addUser('acme', { user_pw: 'Passw0rd!', ...u });
    t.addRoom('acme', { ch_idx: 1, ch_nm: '개발팀', name: '개발팀', ch_type: 'GRP', sts_cd: 1, ch_users: [KIM, LEE, PARK], last_msg_date: '2026-01-05 10:00:00' });
    t.setOrgCharts('acme', [
      { chart: { id: 'main', name: '본사 조직도' }, units: [
        { id: 1, name: '본사', members: [{ id: 501, unitId: 1, userId: 37, userName: '김철수', userRank: '과장' }] },
        { id: 2, name: '개발<팀>', parentId: 1, members: [
          { id: 502, unitId: 2, userId: 38, userName: '이영희' }, { id: 503, unitId: 2, userId: 39, userName: '박민수' }] },
        { id: 3, name: '디자인실', parentId: 1, members: [] },
      ] },
      { chart: { id: 'lab', name: '연구소' }, units: [{ id: 9, name: '연구1팀', members: [] }] },
    ]);
    s = await startSession();
    await signInThroughLoginPage(s, { origin: t.origin, tenant: 'acme', userId: 'kim', password: 'Passw0rd!' });
    await waitFor(async () => (await t.socketLive()).length > 0, { what: 'the chat socket' });
    await s.navigate(APP + 'i_users.html');
    await waitFor(async () => (await s.run(`return document.querySelectorAll('#brim_user_list .us-item').length`)) === 4, { what: 'the directory' });
  });
  after(async () => {
    await stopSession(s);
    await t.stop();
  });

  test('find a person; a double click on "채팅하기" makes one direct room and opens it', async () => {
    await shoot('people-directory');
    await click('#user-search-open');
    await s.cmd('POST', `/element/${await find('#user-search-input')}/value`, { text: '영희' });
    const shown = await s.run(`return [...document.querySelectorAll('.us-item')].filter((li) => li.style.display !== 'none').map((li) => li.id)`);
    assert.deepEqual(shown, ['us_list_38']);
    await click('#us_list_38');
    await waitFor(() => s.run(`return BtPeople.state().chatReady`), { what: 'the 1:1 check' });
    await shoot('people-card');
    const before = rooms().length;
    const frames = (await t.socketTexts()).length;
    const created = t.answered('POST', '/brim/chat/ch/create');
    await s.run(`const b = document.getElementById('user_popup_chat'); b.click(); b.click(); return true;`);
    const label = await waitFor(async () => (await windows()).find((l) => /^chat_\d+$/.test(l) && l !== 'chat_1'), { what: 'the room window' });
    await created;   // a second click's request would have gone out beside the first
    assert.equal(rooms().length, before + 1);
    assert.equal(t.requests('/brim/chat/ch/create').length, 1);
    const room = rooms().at(-1);
    assert.equal(label, `chat_${room.ch_idx}`);
    assert.deepEqual(room.ch_users.map((u) => u.user_idx), [37, 38]);
    assert.equal(room.ch_type, 'DM');
    // Announced to both users over the chat socket; no push without the deployment's token.
    const relays = (await t.socketTexts()).slice(frames).map((x) => JSON.parse(x)).filter((e) => e.type === 'message' && /^chat\.to\.user\./.test(e.roomId));
    assert.deepEqual(relays.map((e) => e.roomId), ['chat.to.user.38', 'chat.to.user.37']);
    assert.equal(JSON.parse(JSON.parse(relays[0].message).value).ch_idx, room.ch_idx);
    assert.equal(t.requests('/brim/push/notify/user').length, 0);
    await invoke('close_child_window', { chIdx: room.ch_idx });

    // The next time the card finds the conversation instead of making another.
    await s.run(`fnSearchClose(); fnUserPopup(38); return true;`);
    await waitFor(() => s.run(`return BtPeople.state().chatReady`), { what: 'the second 1:1 check' });
    await click('#user_popup_chat');
    await waitFor(async () => (await windows()).includes(label), { what: 'the same room again' });
    assert.equal(t.requests('/brim/chat/ch/create').length, 1);
    await invoke('close_child_window', { chIdx: room.ch_idx });
  });

  test('bot rooms: a refused bot shows the 403 text, another opens its room', async () => {
    await s.run(`fnUserPopup(91); return true;`);
    await waitFor(() => s.run(`return BtPeople.state().chatReady && BtPeople.state().check_user.user_idx === 91`), { what: 'the bot card' });
    await click('#user_popup_chat');
    await waitFor(async () => (await text('.swal2-html-container')) === '이 봇에 대한 접근 권한이 없습니다.', { what: 'the 403 text' });
    assert.equal(await s.run(`return document.getElementById('user_popup').classList.contains('active')`), false);
    await click('.swal2-confirm');

    await s.run(`fnUserPopup(90); return true;`);
    await waitFor(() => s.run(`return BtPeople.state().chatReady && BtPeople.state().check_user.user_idx === 90`), { what: 'the bot card' });
    await click('#user_popup_chat');
    const room = await waitFor(() => rooms().find((r) => r.ch_type === 'DM' && r.ch_users.some((u) => u.user_idx === 90)), { what: 'the bot room' });
    await waitFor(async () => (await windows()).includes(`chat_${room.ch_idx}`), { what: 'the bot room window' });
    await invoke('close_child_window', { chIdx: room.ch_idx });
  });

  test('a note reaches the server', async () => {
    await waitFor(async () => !(await s.run(`return Swal.isVisible()`)), { what: 'no dialog' });
    await s.run(`fnUserPopup(39); return true;`);
    await click('#user_popup_note');
    await swalOpen('쪽지 쓰기');
    await s.cmd('POST', `/element/${await find('.swal-note-subject')}/value`, { text: '디자인 시안' });
    await s.cmd('POST', `/element/${await find('.swal-note-content')}/value`, { text: '내일 오전까지 부탁드립니다.' });
    await shoot('people-note');
    await click('.swal2-confirm');
    await swalOpen('전송 완료');
    assert.deepEqual(t.peopleState('acme').notes.at(-1), { senderIdx: 37, receiverIdx: [39], subject: '디자인 시안', content: '내일 오전까지 부탁드립니다.' });
    await click('.swal2-confirm');
  });

  test('a group room from the chart, with its introduction as the first notice, opens', async () => {
    await waitFor(async () => !(await s.run(`return Swal.isVisible()`)), { what: 'no dialog' });
    await s.run(`document.querySelector('[data-chart-id="main"]').click(); return true;`);
    await waitFor(async () => (await s.run(`return document.querySelectorAll('#org_tree .jstree-anchor').length`)) === 6, { what: 'the chart tree' });
    assert.deepEqual(await s.run(`return [...document.querySelectorAll('#org_tree .jstree-anchor')].map((a) => a.textContent)`),
      ['본사', '김철수', '개발<팀>', '이영희', '박민수', '디자인실']);
    await sleep(300);   // the tree clears its ticks 100 ms after loading
    await s.run(`[...document.querySelectorAll('#org_tree .jstree-anchor')].find((a) => a.textContent === '개발<팀>').click(); return true;`);
    await waitFor(async () => JSON.stringify(await s.run(`return BtPeople.state().selectedUsers`)) === '["37","38","39"]', { what: 'the ticked unit' });
    await shoot('people-chart');
    await click('#org_create_room');
    await swalOpen('새 채팅방 만들기');
    await s.cmd('POST', `/element/${await find('.swal-room-name')}/value`, { text: '신규 서비스 TF' });
    await s.cmd('POST', `/element/${await find('.swal-room-intro')}/value`, { text: '출시 일정과 역할을 정리합니다.' });
    await shoot('people-new-room');
    const before = rooms().length;
    await click('.swal2-confirm');
    const room = await waitFor(() => rooms().length > before && rooms().at(-1), { what: 'the group room' });
    assert.equal(room.ch_nm, '신규 서비스 TF');
    assert.deepEqual(room.ch_users.map((u) => u.user_idx), [37, 38, 39]);
    await waitFor(async () => (await windows()).includes(`chat_${room.ch_idx}`), { what: 'the group room window' });
    const notice = await waitFor(() => t.roomModules('acme').notices.find((n) => n.ch_idx === room.ch_idx), { what: 'the intro notice' });
    assert.equal(notice.msg, '출시 일정과 역할을 정리합니다.');
  });

  test('profile: a refused save keeps the stored user, a 2xx one changes it; the picture goes up as "files" and "user_idx"', async () => {
    await s.navigate(APP + 'i_user_update.html');
    await waitFor(async () => (await s.run(`return document.getElementById('brim_userinfo_name')?.value`)) === '김철수', { what: 'the profile page' });
    await shoot('profile');
    const stored = await s.run(`return localStorage.getItem('login_user')`);
    t.failNext('POST', '/brim/user/update', { status: 409, body: { result: 'fail', message: '이미 쓰이는 이름입니다.' } });
    await s.run(`document.getElementById('brim_userinfo_name').value = '김철수2'; return true;`);
    await click('#profile_submit');
    await swalOpen('수정 하시겠습니까?');
    await click('.swal2-confirm');
    await swalOpen('수정 실패');
    assert.equal(await text('.swal2-html-container'), '이미 쓰이는 이름입니다.');
    assert.equal(await s.run(`return localStorage.getItem('login_user')`), stored);
    assert.equal(await s.run(`return document.getElementById('brim_userinfo_name').value`), '김철수2');
    await click('.swal2-confirm');

    // A 2xx answer without `result` is a taken change: stored, and the page reloads with it.
    await waitFor(async () => !(await s.run(`return Swal.isVisible()`)), { what: 'no dialog' });
    t.failNext('POST', '/brim/user/update', { status: 200, body: {} });
    await click('#profile_submit');
    await swalOpen('수정 하시겠습니까?');
    await click('.swal2-confirm');
    await waitFor(async () => (await s.run(`return JSON.parse(localStorage.getItem('login_user')).user_nm`)) === '김철수2', { what: 'the stored change' });
    await waitFor(async () => (await s.run(`return document.readyState === 'complete' && document.getElementById('brim_userinfo_name')?.value`)) === '김철수2',
      { what: 'the reloaded page' });
    assert.equal(await s.run(`return Swal.isVisible()`), false, 'no "수정 실패"');

    await s.run(`document.getElementById('brim_userinfo_name').value = '김철수';
      document.getElementById('brim_userinfo_lank').value = '차장'; return true;`);
    await click('#profile_submit');
    await swalOpen('수정 하시겠습니까?');
    await click('.swal2-confirm');
    await waitFor(async () => (await s.run(`return JSON.parse(localStorage.getItem('login_user')).user_rank`)) === '차장', { what: 'the stored change' });
    assert.equal(t.data('acme').users.get('kim').user_rank, '차장');
    await waitFor(async () => (await s.run(`return document.getElementById('brim_userinfo_lank')?.value`)) === '차장', { what: 'the reloaded page' });

    // A picture chosen on the page goes through the host's upload command.
    const png = [137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13];
    const token = await s.run(`return localStorage.getItem('atoken')`);
    const ok = await s.run(`return await onChangeImage({ files: [new File([new Uint8Array(${JSON.stringify(png)})], '내 사진.png', { type: 'image/png' })] })`);
    assert.equal(ok, true);
    const up = t.peopleState('acme').pictures.at(-1);
    assert.equal(up.headers.authorization, `Bearer ${token}`);
    assert.equal(up.headers['x-tenant-code'], 'acme');
    assert.match(up.headers['content-type'], /^multipart\/form-data; boundary=/);
    assert.deepEqual(up.parts.map((p) => [p.name, p.filename, p.type]), [['user_idx', null, null], ['files', '내 사진.png', 'image/png']]);
    assert.deepEqual([...up.parts[1].bytes], png);
    assert.equal(up.parts[0].bytes.toString(), '37');
    const img = await s.run(`return JSON.parse(localStorage.getItem('login_user')).user_img`);
    assert.match(img, new RegExp(`^${t.origin}/brim/file/profile/37-\\d+\\.png$`));
    await swalOpen('변경 완료');
    await click('.swal2-confirm');
  });

  test('settings: the host\'s version; sign-out closes the room windows, clears storage and shows the start page', async () => {
    await s.navigate(APP + 'i_setting.html');
    const version = await invoke('get_app_version');
    await waitFor(async () => (await text('#app_version_label')) === `v${version}`, { what: 'the version' });
    assert.equal(await text('#brim_user_rank'), '차장');
    assert.equal(await text('#brim_user_position'), '개발팀장');
    await shoot('settings');
    await click('#set_version');
    assert.equal(await text('.board-item-version'), `Version ${version}`);
    await shoot('settings-version');
    await click('.board-close');

    await invoke('open_child_window', { chIdx: 1, urlParams: '' });
    await waitFor(async () => (await windows()).includes('chat_1'), { what: 'a room window' });
    t.failNext('POST', '/brim/logout', { status: 500 });
    await click('#set_logout');
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    assert.equal((await windows()).filter((l) => l.startsWith('chat_')).length, 0);
    assert.equal(await s.run(`return localStorage.length`), 0);
    assert.ok(t.requests('/brim/logout').length >= 1);
    assert.equal(await invoke('brimtalk_is_connected'), false);
  });
});
