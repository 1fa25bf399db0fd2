// The page-side chat session (socketHandler.js) in jsdom windows of one app: start and
// reuse of the socket, identity checks, toasts and the unread count, the room-list
// request between windows, relays and logout.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FakeApp } from '../harness/harness.mjs';

const SCRIPTS = ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/brimtalk/config.js', 'js/brimtalk/socketHandler.js'];
// The windows stand at the room list's address, as the main window does.
const PAGE = 'desktop/i_channel.html';

// A host whose chat state is scripted: `state.connected`, `state.user`; fetch_channels
// emits setChList like the native fetch.
function host(app, state = {}) {
  Object.assign(state, { connected: false, user: null, fetchFails: [], connectFails: false, ...state });
  Object.assign(app.commands, {
    brimtalk_is_connected: () => state.connected,
    brimtalk_current_user_idx: () => state.user,
    brimtalk_disconnect: () => { state.connected = false; state.user = null; return null; },
    brimtalk_connect: ({ args }) => {
      if (state.connectFails) throw 'ws connect: Connection refused';
      state.connected = true; state.user = args.user_idx; return null;
    },
    brimtalk_fetch_channels: () => {
      if (state.fetchFails.length) throw state.fetchFails.shift();
      app.emit('setChList', { success: true, data: state.rooms || [{ ch_idx: 1, name: '일반' }], cached: false });
      return null;
    },
  });
  return state;
}

function signIn(app, { user = 37, tenant = 'acme', exp = app.clock.now + 3600e3 } = {}) {
  app.local.setItem('atoken', 'AT');
  app.local.setItem('rtoken', 'RT');
  app.local.setItem('atoken_exp', String(exp));
  app.local.setItem('tenant_code', tenant);
  app.local.setItem('login_user', JSON.stringify({ user_idx: user, user_nm: 'kim', tenant_code: tenant }));
  app.local.setItem('BRIMTALK_DEV_ORIGIN', 'http://127.0.0.1:9');
}

function names(app) { return app.calls.map((c) => c.cmd).filter((c) => c.startsWith('brimtalk_')); }

describe('start', () => {
  test('connects with the stored session, fetches the rooms and announces the page', async () => {
    const app = new FakeApp({ clock: true });
    host(app);
    signIn(app);
    app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    assert.deepEqual(names(app), ['brimtalk_is_connected', 'brimtalk_connect', 'brimtalk_fetch_channels']);
    assert.deepEqual(app.callsOf('brimtalk_connect')[0].args, { args: { url: 'ws://127.0.0.1:9/ws', server_url: 'http://127.0.0.1:9',
      token: 'AT', user_idx: 37, channels: [], tenant_code: 'acme' } });
    assert.equal(app.emitsOf('login-success-page').length, 1);
    assert.deepEqual([app.local.getItem('brimtalk_active_user_idx'), app.local.getItem('brimtalk_active_tenant')], ['37', 'acme']);
  });

  test('a running socket is reused for the same user and tenant, replaced for another', async () => {
    const app = new FakeApp({ clock: true });
    const st = host(app, { connected: true, user: 37 });
    signIn(app);
    app.local.setItem('brimtalk_active_tenant', 'acme');
    app.openScripts(PAGE, { label: 'chat_1', load: SCRIPTS });
    await app.clock.tick(0);
    assert.deepEqual(names(app), ['brimtalk_is_connected', 'brimtalk_current_user_idx', 'brimtalk_fetch_channels']);

    // The same user index in another tenant: a window opened later still knows the tenant.
    app.calls.length = 0;
    signIn(app, { tenant: 'beta' });
    app.openScripts(PAGE, { label: 'chat_2', load: SCRIPTS });
    await app.clock.tick(0);
    assert.deepEqual(names(app), ['brimtalk_is_connected', 'brimtalk_current_user_idx', 'brimtalk_disconnect',
      'brimtalk_connect', 'brimtalk_fetch_channels']);
    assert.equal(app.callsOf('brimtalk_connect')[0].args.args.tenant_code, 'beta');

    app.calls.length = 0;
    st.user = 99;
    app.openScripts(PAGE, { label: 'chat_3', load: SCRIPTS });
    await app.clock.tick(0);
    assert.ok(names(app).includes('brimtalk_disconnect'), 'another user on the socket is disconnected');
  });

  test('a token close to expiry is refreshed first; a failed connect stops the start', async () => {
    for (const [ahead, refreshed] of [[59000, 1], [61000, 0]]) {
      const app = new FakeApp({ clock: true, tenant: (req) => ({ status: 200, body: { result: 'success', token: 'AT2', refresh_token: 'RT2', expires_in: 3600 } }) });
      const st = host(app, { connectFails: true });
      signIn(app, { exp: app.clock.now + ahead });
      const w = app.openScripts(PAGE, { load: SCRIPTS });
      await app.clock.tick(200);
      assert.equal(app.callsOf('http_proxy').filter((c) => c.args.request.url.endsWith('/brim/refresh')).length, refreshed, `ahead ${ahead}`);
      assert.deepEqual([app.callsOf('brimtalk_fetch_channels').length, app.emitsOf('login-success-page').length], [0, 0]);
      assert.equal(w.logged(/^\[socketHandler\] brimtalk_connect 실패: ws connect: Connection refused$/).length, 1);
      assert.equal(st.connected, false);
    }
  });

  test('a start the host refused tries again on the back-off, at once online or on focus, until a logout', async () => {
    const app = new FakeApp({ clock: true });
    const st = host(app, { connectFails: true });
    signIn(app);
    const w = app.openScripts(PAGE, { load: SCRIPTS });
    const connects = () => app.callsOf('brimtalk_connect').length;
    await app.clock.tick(0);
    // Waits of 2, 4 and 8 s, as the host's supervisor waits between its attempts.
    for (const [wait, total] of [[1999, 1], [1, 2], [3999, 2], [1, 3], [8000, 4]]) {
      await app.clock.tick(wait);
      assert.equal(connects(), total, `after ${wait} ms more`);
    }
    assert.deepEqual([app.callsOf('brimtalk_fetch_channels').length, app.emitsOf('login-success-page').length], [0, 0]);

    // The network is back: the web view's `online` event connects at once, and the start ends
    // as a normal one does; nothing tries again afterwards.
    st.connectFails = false;
    w.window.dispatchEvent(new w.window.Event('online'));
    await app.clock.tick(0);
    assert.equal(connects(), 5);
    assert.deepEqual([app.callsOf('brimtalk_fetch_channels').length, app.emitsOf('login-success-page').length], [1, 1]);
    await app.clock.tick(60000);
    assert.equal(connects(), 5);

    // Gaining the focus retries too; a logout ends the waiting.
    const app2 = new FakeApp({ clock: true });
    const st2 = host(app2, { connectFails: true });
    signIn(app2);
    const w2 = app2.openScripts(PAGE, { load: SCRIPTS });
    await app2.clock.tick(0);
    st2.connectFails = false;
    w2.focus();
    await app2.clock.tick(0);
    assert.equal(app2.emitsOf('login-success-page').length, 1);
    st2.connectFails = true;
    app2.emit('ipc-login', JSON.parse(app2.local.getItem('login_user')));
    await app2.clock.tick(0);
    const before = app2.callsOf('brimtalk_connect').length;
    app2.emit('ipc-logout');
    await app2.clock.tick(60000);
    assert.equal(app2.callsOf('brimtalk_connect').length, before);
  });

  test('only the room fetch\'s 401 status refreshes the token and fetches once more', async () => {
    // [the fetch's error, fetches made, the stored token after]
    const cases = [
      ['ch/list HTTP 401 Unauthorized', 2, 'AT2'],
      ['ch/list parse: syntax error at byte 401', 1, 'AT'],
      ['ch/list fetch: Couldn\'t connect to server 127.0.0.1:4010', 1, 'AT'],
      ['ch/list HTTP 403 Forbidden', 1, 'AT'],
    ];
    for (const [error, fetches, token] of cases) {
      const app = new FakeApp({ clock: true, tenant: () => ({ status: 200, body: { result: 'success', token: 'AT2', refresh_token: 'RT2', expires_in: 3600 } }) });
      host(app, { fetchFails: [error] });
      signIn(app);
      app.openScripts(PAGE, { load: SCRIPTS });
      await app.clock.tick(500);
      assert.equal(app.callsOf('brimtalk_fetch_channels').length, fetches, error);
      assert.equal(app.local.getItem('atoken'), token, error);
    }
  });
});

describe('unread count and toasts', () => {
  async function mainWithRooms(rooms) {
    const app = new FakeApp({ clock: true });
    host(app, { rooms });
    signIn(app);
    const w = app.openScripts(PAGE, { load: ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/brimtalk/config.js'] });
    w.evaluate(`window.BTMute = { isMuted: (i) => Number(i) === 9 };`);
    w.run('js/brimtalk/socketHandler.js');
    await app.clock.tick(0);
    return { app, w };
  }

  test('two messages within 1.5 s count 2 and toast once; muted rooms and own messages do neither', async () => {
    const { app, w } = await mainWithRooms([{ ch_idx: 1, ch_nm: '일반' }, { ch_idx: 2, name: '둘' }, { ch_idx: 9 }]);
    app.emit('receive_msg', { msg_idx: 1, channel: '2', sender: 5, name: '이영희', msg: '<b>hi</b>', reg_date: '2026-07-18 12:34:00' });
    app.emit('receive_msg', { msg_idx: 2, channel: '2', sender: 5, name: '이영희', msg: 'again' });
    app.emit('receive_msg', { msg_idx: 3, channel: '9', sender: 5, name: 'muted' });
    app.emit('receive_msg', { msg_idx: 4, channel: '1', sender: 37, name: 'me', msg: 'mine' });
    app.emit('receive_msg', { msg_idx: 5, channel: '1', type: 'READ_EVENT', sender: 5 });
    await app.clock.tick(0);
    const toasts = app.callsOf('show_chat_toast');
    assert.equal(toasts.length, 1);
    assert.deepEqual(toasts[0].args.input, { title: '이영희', body: '<b>hi</b>', channel: '둘', avatar_url: null,
      avatar_color: '#8b5cf6', initial: '이', is_bot: false, ch_idx: 2, timestamp: '12:34', target: 'chat' });
    assert.equal(w.document.title, '(2) BRIMTALK');
    await app.clock.tick(16);
    assert.deepEqual(app.callsOf('set_tray_unread_count').map((c) => c.args.count), [2], 'the tray takes the count once a frame');
    assert.deepEqual(w.window.mainData.ch_list.map((r) => r.ch_idx), [1, 9, 2], 'muted and own messages still move their rooms');
    assert.equal(w.window.mainData.ch_list[0].last_msg, 'mine');

    await app.clock.tick(1500);
    app.emit('receive_msg', { msg_idx: 6, channel: '77', user_idx: 5, name: 'x' });
    await app.clock.tick(0);
    assert.equal(app.callsOf('show_chat_toast')[1].args.input.channel, null, 'a room missing from the list still toasts');
    // A room window coming forward leaves the tray with the main window's count.
    const room = app.openScripts(PAGE, { label: 'chat_1', load: SCRIPTS });
    await app.clock.tick(0);
    room.focus();
    await app.clock.tick(16);
    assert.equal(w.document.title, '(3) BRIMTALK');
    assert.equal(app.callsOf('set_tray_unread_count').at(-1).args.count, 3);
    assert.ok(app.callsOf('set_tray_unread_count').every((c) => c.label === 'main'), 'only the main window sets the tray');
    w.focus();
    await app.clock.tick(16);
    assert.equal(w.document.title, 'BRIMTALK');
    assert.equal(app.callsOf('set_tray_unread_count').at(-1).args.count, 0);
  });

  test('a room read in its own focused window neither toasts nor counts; other rooms still do', async () => {
    const { app, w } = await mainWithRooms([{ ch_idx: 1, ch_nm: '일반' }, { ch_idx: 2, ch_nm: '읽는 방' }]);
    const room = app.openScripts(PAGE, { label: 'chat_2', load: SCRIPTS, focused: true });
    await app.clock.tick(0);
    const say = async (ch, msg) => { app.emit('receive_msg', { msg_idx: msg.length, channel: String(ch), sender: 5, name: '이영희', msg }); await app.clock.tick(1500); };
    const toasted = () => app.callsOf('show_chat_toast').map((c) => c.args.input.body);
    const tray = () => app.callsOf('set_tray_unread_count').map((c) => c.args.count);

    await say(2, '읽는 중');
    await say(2, '또 읽는 중');
    assert.deepEqual([toasted(), tray(), w.document.title], [[], [], 'BRIMTALK']);
    await say(1, '다른 방');
    assert.deepEqual([toasted(), tray(), w.document.title], [['다른 방'], [1], '(1) BRIMTALK'], 'the tray and the title agree');
    // The window in the background again: its room counts as any other.
    room.focused = false;
    await say(2, '안 보는 중');
    assert.deepEqual([toasted(), tray(), w.document.title], [['다른 방', '안 보는 중'], [1, 2], '(2) BRIMTALK']);
  });

  test('bot conversations stay on top; invitations toast; other windows never toast', async () => {
    const bot = { ch_idx: 5, ch_type: 'DM', ch_users: JSON.stringify([{ user_idx: 37 }, { user_idx: 800, is_bot: 1 }]) };
    const { app, w } = await mainWithRooms([bot, { ch_idx: 1 }, { ch_idx: 2 }]);
    const room = app.openScripts(PAGE, { label: 'chat_2', load: SCRIPTS });
    await app.clock.tick(0);
    app.emit('receive_msg', { msg_idx: 1, channel: '2', sender: 5 });
    await app.clock.tick(1500);
    assert.deepEqual(w.window.mainData.ch_list.map((r) => r.ch_idx), [5, 2, 1]);
    app.emit('chList-update', { value: JSON.stringify({ ch_idx: 44 }) });
    await app.clock.tick(0);
    assert.equal(w.window.mainData.ch_list[0].ch_idx, 44);
    const toasts = app.callsOf('show_chat_toast');
    assert.deepEqual(toasts.map((t) => t.label), ['main', 'main']);
    assert.deepEqual([toasts[1].args.input.title, toasts[1].args.input.body], ['새 채팅방', '대화에 초대되었습니다.']);
    assert.equal(app.callsOf('brimtalk_join_room').length, 2, 'every window joins the new room');
    assert.equal(room.document.title, 'BRIMTALK');
  });
});

describe('between windows', () => {
  test('only a window that holds the room list answers the room-list request', async () => {
    const app = new FakeApp({ clock: true });
    host(app, { rooms: [{ ch_idx: 1 }, { ch_idx: 2 }] });
    signIn(app);
    const main = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    // A window opened while the host does not announce the list keeps an empty copy.
    app.commands.brimtalk_fetch_channels = () => null;
    const room = app.openScripts(PAGE, { label: 'chat_1', load: SCRIPTS });
    await app.clock.tick(0);
    app.emit('ipc-getMainData', { key: 'ch_list', replyChannel: 'setChList' });
    await app.clock.tick(0);
    const replies = app.emitsOf('setChList').filter((e) => e.payload.cached);
    assert.deepEqual(replies.map((e) => [e.from, e.payload.data.length]), [['main', 2]]);
    assert.deepEqual(room.window.mainData.ch_list.map((r) => r.ch_idx), [1, 2], 'the reply fills the other copies');
    app.emit('setChList', { success: true, cached: true });
    app.emit('setChList', { success: false, data: 'error' });
    await app.clock.tick(0);
    assert.equal(main.window.mainData.ch_list.length, 2, 'a reply without a room array changes nothing');
  });

  test('relays reach the chat commands in both payload forms', async () => {
    const app = new FakeApp({ clock: true });
    host(app, { connected: true, user: 37 });
    signIn(app);
    app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(0);
    app.emit('ipc-send-msg', { ch_idx: 3, messageData: { msg_idx: 70, msg: 'x' } });
    app.emit('ipc-send-msg', [4, '{"msg_idx":71}']);
    app.emit('ipc-send-msg', { ch_idx: 3 });
    app.emit('ipc-send-delete-msg', { ch_idx: 3, msg_idx: 70 });
    app.emit('ipc-send-delete-msg', { ch_idx: 3, msg_idx: 0 });
    app.emit('ipc-req-leave-room', [6]);
    app.emit('ipc-req-leave-room', { ch_idx: 0 });
    await app.clock.tick(0);
    assert.deepEqual(app.callsOf('brimtalk_send_msg').map((c) => c.args), [{ chIdx: 3, payload: { msg_idx: 70, msg: 'x' } }, { chIdx: 4, payload: '{"msg_idx":71}' }]);
    assert.deepEqual(app.callsOf('brimtalk_delete_msg').map((c) => c.args), [{ chIdx: 3, msgIdx: 70 }]);
    assert.deepEqual(app.callsOf('brimtalk_leave_room').map((c) => c.args), [{ chIdx: 6 }]);
  });
});

// The end of a session by each of its three roads, with a room window, the AI chat and the
// mail page open and a toast on screen: the host sees the same end each time, and a watcher
// toast of the member who left never shows.
describe('the end of a session', () => {
  function endApp({ refresh = 'success' } = {}) {
    const app = new FakeApp({ clock: true, tenant: (req) => {
      if (req.url.endsWith('/brim/refresh')) {
        return refresh === 'success' ? { status: 200, body: { result: 'success', token: 'AT2', refresh_token: 'RT2', expires_in: 3600 } }
          : { status: 401, body: { result: 'fail' } };
      }
      if (req.url.endsWith('/brim/chat/ch/list')) return { status: 401, body: { result: 'fail' } };
      return { status: 200, body: { result: 'success' } };
    } });
    const toasts = [{ label: 'toast_1' }];
    host(app);
    Object.assign(app.commands, {
      'plugin:window|get_all_windows': () => [...app.pages.keys(), 'ai_chat_window', 'mail_page_window', 'toast_host'],
      'plugin:window|close': () => null,
      close_child_window: ({ chIdx }) => { app.pages.get(`chat_${chIdx}`).close(); return null; },
      get_chat_toast_data: () => toasts.slice(),
      close_chat_toast: ({ label }) => { toasts.splice(toasts.findIndex((x) => x.label === label), 1); return null; },
    });
    signIn(app);
    const main = app.openScripts(PAGE, { load: SCRIPTS });
    const room = app.openScripts(PAGE, { label: 'chat_3', load: SCRIPTS });
    return { app, main, room, toasts };
  }
  const watcherMail = (owner) => ({ ownerUserId: owner, folder: 'INBOX', newCount: 1, unread: 1, total: 3, uidNext: 4 });

  const roads = [
    { kind: 'logout', end: ({ app }) => { app.emit('ipc-logout'); },
      gone: ['atoken', 'rtoken', 'atoken_exp', 'login_user', 'brimtalk_active_user_idx'], stays: ['tenant_code'], serverLogout: 1, toStart: true },
    { kind: 'expired', end: ({ room }) => { room.window.HostAPI.httpGet('http://127.0.0.1:9/brim/chat/ch/list'); },
      refresh: 'refused', gone: ['atoken', 'rtoken', 'atoken_exp'], stays: ['login_user', 'tenant_code'], serverLogout: 0, toStart: true },
    { kind: 'signout', end: ({ main }) => { main.window.HostAPI.endSession('signout'); },
      gone: ['atoken', 'login_user', 'tenant_code', 'BRIMTALK_DEV_ORIGIN'], stays: [], serverLogout: 1, toStart: true },
  ];
  for (const road of roads) {
    test(`by ${road.kind}: watcher, socket, windows, toasts and service web data go; the road's own keys go`, async () => {
      const r = endApp({ refresh: road.refresh });
      const { app, main, room, toasts } = r;
      await app.clock.tick(0);
      // While the member is signed in, their watcher's mail toasts; another owner's never does.
      app.emit('mail-new', watcherMail(' 37 '));
      app.emit('mail-new', watcherMail('99'));
      app.emit('receive_msg', { msg_idx: 1, channel: '1', sender: 5, name: '이영희', msg: '안녕' });
      await app.clock.tick(16);
      const mailToasts = () => app.callsOf('show_chat_toast').filter((c) => c.args.input.target === 'mail_page').length;
      assert.equal(mailToasts(), 1);
      assert.equal(app.callsOf('set_tray_unread_count').at(-1).args.count, 1);

      road.end(r);
      await app.clock.tick(5000);
      assert.deepEqual(app.callsOf('mail_stop_watcher').map((c) => c.args), [{ ownerUserId: '37' }]);
      assert.equal(app.callsOf('logout').length, 1, 'the chat socket is asked to stop once');
      assert.equal(room.closed, true, 'the room window closes');
      assert.deepEqual(app.callsOf('plugin:window|close').map((c) => c.args.label).sort(), ['ai_chat_window', 'mail_page_window']);
      assert.deepEqual(toasts, [], 'the toasts on screen close');
      assert.equal(app.callsOf('set_tray_unread_count').at(-1).args.count, 0, 'the tray badge clears');
      assert.deepEqual(app.callsOf('clear_service_data').map((c) => c.args), [{ origins: ['http://127.0.0.1:9'] }]);
      for (const k of road.gone) assert.equal(app.local.getItem(k), null, k);
      for (const k of road.stays) assert.notEqual(app.local.getItem(k), null, k);
      assert.equal(app.local.getItem('mail_owner_user_id'), null);
      assert.equal(app.callsOf('http_proxy').filter((c) => c.args.request.url.endsWith('/brim/logout')).length, road.serverLogout);
      assert.equal(main.logs.some((l) => l.level === 'navigation'), road.toStart, 'main goes to the start page');

      // A late event of the member's watcher is no toast for whoever comes next.
      app.emit('mail-new', watcherMail('37'));
      await app.clock.tick(0);
      assert.equal(mailToasts(), 1);

      // The tray's mail item, with nobody signed in: main comes forward on its start page.
      const navigations = main.navigations.length;
      app.emit('tray-open-mail', null);
      await app.clock.tick(0);
      assert.equal(app.callsOf('open_mail_page_window').length, 0, 'no mailbox without a member');
      assert.equal(main.navigations.length, navigations + 1);
      assert.deepEqual(app.windowOps.slice(-2), [['show', 'main'], ['set_focus', 'main']]);
    });
  }

  test('the tray\'s mail item opens the mail page while a member is signed in', async () => {
    const { app, main } = endApp();
    await app.clock.tick(0);
    app.emit('tray-open-mail', null);
    await app.clock.tick(0);
    assert.deepEqual(app.callsOf('open_mail_page_window').map((c) => c.label), ['main']);
    assert.equal(main.navigations.length, 0);
  });

  test('a session ends once; one signed in afterwards in the same page ends again', async () => {
    const { app, main } = endApp();
    await app.clock.tick(0);
    const ends = () => [app.callsOf('mail_stop_watcher').length, app.callsOf('logout').length,
      app.callsOf('http_proxy').filter((c) => c.args.request.url.endsWith('/brim/logout')).length];
    app.emit('ipc-logout');
    main.window.HostAPI.endSession('logout');
    await app.clock.tick(5000);
    assert.deepEqual(ends(), [1, 1, 1]);
    await main.window.HostAPI.endSession('logout');
    await app.clock.tick(5000);
    assert.deepEqual(ends(), [1, 1, 1], 'nobody signed in since: nothing to end');

    // A new sign-in in the same page (the bridge's login), then the logout event again.
    signIn(app, { user: 38 });
    app.local.setItem('rtoken', 'RT-38');
    app.emit('ipc-login', JSON.parse(app.local.getItem('login_user')));
    await app.clock.tick(0);
    app.emit('ipc-logout');
    await app.clock.tick(5000);
    assert.deepEqual(ends(), [2, 2, 2]);
    assert.deepEqual(app.callsOf('mail_stop_watcher').at(-1).args, { ownerUserId: '38' });
    assert.equal(JSON.parse(app.callsOf('http_proxy').filter((c) => c.args.request.url.endsWith('/brim/logout')).at(-1).args.request.body)
      .refresh_token, 'RT-38');
    for (const k of ['atoken', 'rtoken', 'login_user']) assert.equal(app.local.getItem(k), null, k);
  });
});

// The chat server takes only `token`; any other is refused at the handshake.
function dialsOnlyWith(app, st, token) {
  app.commands.brimtalk_connect = ({ args }) => {
    if (args.token !== token) throw 'ws connect: The WebSocket handshake was declined by the remote peer (HTTP 401)';
    st.connected = true; st.user = args.user_idx; return null;
  };
}

describe('connect retry', () => {
  test('only main dials again; other windows follow its socket', async () => {
    const app = new FakeApp({ clock: true });
    const st = host(app, { connectFails: true });
    signIn(app);
    app.openScripts(PAGE, { label: 'chat_1', load: SCRIPTS });
    await app.clock.tick(0);
    await app.clock.tick(120000);
    assert.deepEqual(app.callsOf('brimtalk_connect').map((c) => c.label), ['chat_1'], 'a room window dials once, at its start');
    const main = app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(2000);
    assert.deepEqual(app.callsOf('brimtalk_connect').map((c) => c.label), ['chat_1', 'main', 'main']);
    st.connectFails = false;
    await app.clock.tick(4000);
    app.emit('socket-status-changed', { status: 'connected' });
    await app.clock.tick(0);
    assert.deepEqual(app.callsOf('brimtalk_connect').map((c) => c.label), ['chat_1', 'main', 'main', 'main']);
    assert.deepEqual(app.emitsOf('login-success-page').map((e) => e.from).sort(), ['chat_1', 'main']);
    assert.ok(main);
  });

  test('a refused token is refreshed and dialled with the new one; a refused refresh ends the session', async () => {
    for (const refreshOk of [true, false]) {
      const app = new FakeApp({ clock: true, tenant: (req) => (req.url.endsWith('/brim/refresh') && refreshOk
        ? { status: 200, body: { result: 'success', token: 'AT2', refresh_token: 'RT2', expires_in: 3600 } }
        : { status: 401, body: { result: 'fail' } }) });
      const st = host(app);
      dialsOnlyWith(app, st, 'AT2');
      signIn(app);
      app.openScripts(PAGE, { load: SCRIPTS });
      await app.clock.tick(6000);
      const tokens = app.callsOf('brimtalk_connect').map((c) => c.args.args.token);
      if (refreshOk) {
        assert.deepEqual(tokens, ['AT', 'AT2']);
        assert.equal(app.emitsOf('login-success-page').length, 1);
      } else {
        assert.deepEqual(tokens, ['AT'], 'nothing dials after the refused refresh');
        assert.equal(app.local.getItem('atoken'), null);
        assert.deepEqual(app.callsOf('mail_stop_watcher').map((c) => c.args), [{ ownerUserId: '37' }]);
        assert.equal(app.callsOf('logout').length, 1);
        await app.clock.tick(120000);
        assert.equal(app.callsOf('brimtalk_connect').length, 1);
      }
    }
  });

  test('a refresh that fails on the way keeps the session: the tokens stay and main dials again on its back-off', async () => {
    const app = new FakeApp({ clock: true });
    const st = host(app);
    let down = true;
    app.commands.http_proxy = ({ request }) => {
      if (!request.url.endsWith('/brim/refresh')) return { status: 200, body: '{}', headers: {} };
      if (down) throw 'error sending request for url (http://127.0.0.1:9/brim/refresh): Operation timed out after 30000 milliseconds';
      return { status: 200, body: JSON.stringify({ result: 'success', token: 'AT2', refresh_token: 'RT2', expires_in: 3600 }), headers: {} };
    };
    dialsOnlyWith(app, st, 'AT2');
    signIn(app);
    app.openScripts(PAGE, { load: SCRIPTS });
    await app.clock.tick(6000);
    assert.deepEqual(['atoken', 'rtoken'].map((k) => app.local.getItem(k)), ['AT', 'RT'], 'the tokens stay');
    assert.deepEqual([app.callsOf('mail_stop_watcher').length, app.callsOf('logout').length], [0, 0], 'no end of the session');
    down = false;
    await app.clock.tick(60000);
    assert.equal(app.callsOf('brimtalk_connect').at(-1).args.args.token, 'AT2');
    assert.equal(app.emitsOf('login-success-page').length, 1);
  });

  test('an address that cannot be used is logged once and never dialled again', async () => {
    for (const error of ['relative URL without a base', 'ws connect: URL scheme not supported', 'invalid args `{}` for command `brimtalk_connect`: missing field `url`']) {
      const app = new FakeApp({ clock: true });
      host(app);
      app.commands.brimtalk_connect = () => { throw error; };
      signIn(app);
      const w = app.openScripts(PAGE, { load: SCRIPTS });
      await app.clock.tick(0);
      w.focus();
      w.window.dispatchEvent(new w.window.Event('online'));
      app.emit('ipc-login', JSON.parse(app.local.getItem('login_user')));
      await app.clock.tick(120000);
      assert.equal(app.callsOf('brimtalk_connect').length, 1, error);
      assert.equal(w.logged(/연결할 수 없는 주소라 다시 연결하지 않습니다/).length, 1, error);
    }
  });

  test('the waiting ends once the stored session is gone or another member\'s, and never dials an old token', async () => {
    for (const change of ['token gone', 'user gone', 'another member']) {
      const app = new FakeApp({ clock: true });
      host(app, { connectFails: true });
      signIn(app);
      app.openScripts(PAGE, { load: SCRIPTS });
      await app.clock.tick(2000);
      assert.equal(app.callsOf('brimtalk_connect').length, 2);
      if (change === 'token gone') app.local.removeItem('atoken');
      if (change === 'user gone') app.local.removeItem('login_user');
      if (change === 'another member') app.local.setItem('login_user', JSON.stringify({ user_idx: 99 }));
      await app.clock.tick(120000);
      assert.equal(app.callsOf('brimtalk_connect').length, 2, change);
    }
  });
});
