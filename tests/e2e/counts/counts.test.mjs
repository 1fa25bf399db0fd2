// The counts a user steers by, in the real program with a real tray: unread badges of rooms
// never opened, kept when a room window's start fetches the room list again; the tray badge
// as the main window's count whatever window has the focus (read from the tray's pixels), a
// room read in its own focused window neither toasting nor counting; and
// sign-out closing every window the member opened before the next member signs in.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { APP, invoker, logIn, signInThroughLoginPage, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { BADGE_FILL, countColour, startTray, trayIconCentre } from '../tray/x11.mjs';

const KIM = { user_idx: 37, user_nm: '김철수' };
const LEE = { user_idx: 38, user_nm: '이영희' };

describe('unread counts, the tray and sign-out', () => {
  let s, t, tray, invoke, probe, until;
  let next = 70000;
  const say = (ch, msg) => t.pushRoom(ch, { msg_idx: ++next, ch_idx: ch, sender: LEE.user_idx, name: LEE.user_nm, msg, type: 'text',
    reg_date: '2026-01-06 09:00:00' });
  const badge = (ch) => s.run(`const b = document.querySelector('#ch_list_${ch} .btm-unread');
    return b && b.style.display !== 'none' ? b.textContent : ''`);
  const dot = (ch) => s.run(`return document.querySelector('#ch_list_${ch} .ch-avatar').classList.contains('online')`);
  const windows = () => invoke('plugin:window|get_all_windows');
  const trayBadge = () => countColour(tray.rect(), BADGE_FILL);
  const mainFocused = () => s.run(`return await __HOST__.window.getCurrentWindow().isFocused()`);

  before(async () => {
    tray = await startTray();
    t = await startTenant({ buildDir });
    t.addUser('acme', { user_id: 'kim', user_pw: 'Passw0rd!', ...KIM });
    t.addUser('acme', { user_id: 'lee', user_pw: 'Passw0rd!', ...LEE });
    for (const [ch, name, day] of [[1, '개발팀', 5], [2, '기획', 4], [3, '디자인', 3]]) {
      t.addRoom('acme', { ch_idx: ch, ch_nm: name, name, ch_type: 'GRP', sts_cd: 1, ch_users: [KIM, LEE], last_msg_date: `2026-01-0${day} 10:00:00` });
    }
    s = await startSession();
    invoke = invoker(s);
    ({ probe, until } = windowProbes(s));
    await signInThroughLoginPage(s, { origin: t.origin, tenant: 'acme', userId: 'kim', password: 'Passw0rd!' });
    await waitFor(async () => (await s.run(`return document.querySelectorAll('#brim_chat_list .ch-name').length`)) === 3, { what: 'the rooms' });
    await waitFor(async () => (await t.socketLive()).length > 0, { what: 'the live socket' });
    await trayIconCentre(tray);
  });
  after(async () => {
    await stopSession(s);
    await t.stop();
    await tray.stop();
  });

  test('rooms never opened count what arrived; a room window\'s list fetch keeps their dots and badges', async () => {
    await say(2, '기획 하나');
    await say(2, '기획 둘');
    await say(3, '디자인 하나');
    await waitFor(async () => (await badge(2)) === '2' && (await badge(3)) === '1', { what: 'the badges of rooms never opened' });
    assert.deepEqual([await dot(2), await dot(3)], [true, true]);

    const lists = t.requests('/brim/chat/ch/list').length;
    // The main window redraws its list as it hears each fetched list; the check waits for that.
    await s.run(`window.__listsHeard = 0; await HostAPI.listen('setChList', () => { window.__listsHeard += 1; }); return true;`);
    await s.run(`routeChattingRoom(1); return true;`);
    await until('chat_1', `!!window.ChatMessage && ChatMessage._load.ok`, 'the room window');
    await waitFor(async () => {
      const fetched = t.requests('/brim/chat/ch/list').length - lists;
      return fetched > 0 && (await s.run(`return window.__listsHeard`)) >= fetched;
    }, { what: 'the room window\'s list fetch, heard by the main window' });
    assert.deepEqual([await dot(1), await dot(2), await dot(3)], [false, true, true]);
    assert.deepEqual([await badge(2), await badge(3)], ['2', '1']);
  });

  test('the tray shows the main window\'s count while room windows take the focus, and clears with the main window', async () => {
    await invoke('plugin:window|set_focus', { label: 'chat_1' });
    await waitFor(async () => !(await mainFocused()), { what: 'the main window in the background' });
    await say(3, '디자인 둘');
    await waitFor(() => trayBadge() > 40, { what: 'the badge in the tray' });
    assert.match(await s.run('return document.title'), /^\(1\) /);

    // Another room window opens and takes the focus, then the first one again.
    await invoke('open_child_window', { chIdx: 2, urlParams: '' });
    await until('chat_2', `!!window.ChatMessage && ChatMessage._load.ok && document.hasFocus()`, 'the second room window, focused');
    const kept = async (what) => {
      await sleep(800);
      assert.ok(trayBadge() > 40, `the tray keeps the badge: ${what}`);
      assert.match(await s.run('return document.title'), /^\(1\) /, `and agrees with the title: ${what}`);
    };
    await kept('a new room window');
    await invoke('plugin:window|set_focus', { label: 'chat_1' });
    await until('chat_1', `document.hasFocus()`, 'the first room window focused again');
    await kept('a room window back in front');

    await invoke('plugin:window|set_focus', { label: 'main' });
    await waitFor(() => trayBadge() === 0, { what: 'the plain icon' });
    assert.doesNotMatch(await s.run('return document.title'), /^\(/);
  });

  test('a room read in its own focused window: no toast, the tray and the title as they were, its badge 0', async () => {
    const toastBodies = async () => (await invoke('get_chat_toast_data', { label: 'toast_host' })).map((x) => x.body);
    await invoke('plugin:window|set_focus', { label: 'chat_1' });
    await until('chat_1', `document.hasFocus()`, 'the room window focused');
    await waitFor(async () => !(await mainFocused()), { what: 'the main window in the background' });
    assert.equal(trayBadge(), 0, 'a plain tray to start from');

    await say(1, '개발 하나');
    await say(1, '개발 둘');
    await until('chat_1', `!!document.getElementById('ch_msg_${next}')`, 'both messages drawn in the room window');
    await waitFor(async () => (await badge(1)) === '', { what: 'the room\'s badge at 0' });
    await sleep(1500);
    assert.equal(trayBadge(), 0, 'the tray keeps the plain icon');
    assert.doesNotMatch(await s.run('return document.title'), /^\(/);
    assert.deepEqual((await toastBodies()).filter((b) => b.startsWith('개발')), [], 'no toast');
    assert.equal(await badge(1), '');

    // Another room's message still counts and toasts while the room window keeps the focus.
    await say(3, '디자인 셋');
    await waitFor(() => trayBadge() > 40, { what: 'the badge in the tray' });
    assert.match(await s.run('return document.title'), /^\(1\) /);
    await waitFor(async () => (await toastBodies()).includes('디자인 셋'), { what: 'the other room\'s toast' });
    await invoke('plugin:window|set_focus', { label: 'main' });
    await waitFor(() => trayBadge() === 0, { what: 'the plain icon' });
  });

  test('sign-out closes every window the member opened; the next member starts with the main window alone', async () => {
    const base = t.origin;
    await s.run(`for (const [label, page, title] of [['ai_chat_window', 'ai-chat.html', 'AI챗봇'], ['voice_window', 'voice-view.html', '회의녹음'],
      ['cards_window', 'cards-view.html', '명함첩'], ['form_window', 'form.html', 'FORM']]) HostAPI.openPageWindow(label, page, title, 600, 500);
      return true;`);
    const opened = [
      ['open_mail_page_window', {}], ['open_mail_compose_window', {}],
      ['open_mail_window', { origin: base + '/', atoken: 'a', rtoken: 'r', tenantCode: 'acme', loginUser: '{}' }],
      ['open_pm_window', { pmBaseUrl: base, atoken: 'a', rtoken: 'r', loginUser: '{}', tenantCode: 'acme' }],
      ['open_external_window', { label: 'gitea_window', url: `${base}/git`, title: 'Git' }],
      ['open_admin_window', {}], ['open_bot_task_window', { chIdx: 1 }],
      ['open_child_window', { chIdx: -999, urlParams: 'mode=capture' }],
    ];
    for (const [cmd, args] of opened) assert.equal(await invoke(cmd, args), null, cmd);
    const secondary = ['ai_chat_window', 'voice_window', 'cards_window', 'form_window', 'mail_page_window', 'mail_compose_window',
      'mail_window', 'pm_window', 'gitea_window', 'admin', 'bot_task', 'chat_-999', 'chat_1', 'chat_2'];
    await waitFor(async () => { const w = await windows(); return secondary.every((l) => w.includes(l)); }, { what: 'every window open' });

    await s.navigate(APP + 'i_setting.html');
    await waitFor(async () => (await s.run(`return typeof logoutEventHandle === 'function'`)), { what: 'the settings page' });
    await s.run(`logoutEventHandle(); return true;`);
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    await waitFor(async () => (await windows()).every((l) => l === 'main' || l.startsWith('toast_')),
      { what: 'only the main window left', timeout: 15000 });

    await s.run(`localStorage.setItem('BRIMTALK_DEV_ORIGIN', ${JSON.stringify(t.origin)}); return true;`);
    await logIn(s, { tenant: 'acme', userId: 'lee', password: 'Passw0rd!' });
    await waitFor(async () => (await s.run(`return document.querySelectorAll('#brim_chat_list .ch-name').length`)) === 3, { what: 'the next member\'s rooms' });
    assert.equal(JSON.parse(await s.run(`return localStorage.getItem('login_user')`)).user_idx, LEE.user_idx);
    assert.deepEqual((await windows()).filter((l) => l !== 'main' && !l.startsWith('toast_')), []);
  });
});
