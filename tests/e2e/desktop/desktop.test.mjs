// The program on a desktop that is not Xvfb: weston (headless), natively and through
// Xwayland, with no tray host: start-up, a room window, a toast as the desktop's notice, a
// second start on the same data folder, and the ways to end the program.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { binary, programsOf, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { invoker, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { startNoticeService, startScreenshotPortal, startWeston } from './desktop.mjs';

// Starts build/brimtalk itself (no driver) on the session's data folder: {code, err}.
function startAgain(s, env) {
  const child = spawn(binary, [], {
    env: { ...process.env, XDG_DATA_HOME: path.join(s.home, 'data'), XDG_CACHE_HOME: path.join(s.home, 'cache'),
      XDG_CONFIG_HOME: path.join(s.home, 'config'), WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const done = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal, err })));
  return { child, done };
}

const isVisible = 'return await __HOST__.window.getCurrentWindow().isVisible();';
const labels = 'return (await __HOST__.window.getAllWindows()).map((w) => w.label).sort();';

let weston;
before(async () => { weston = await startWeston(); });
after(async () => { await weston?.stop(); });

for (const road of ['wayland', 'xwayland']) {
  describe(`weston ${road === 'wayland' ? 'natively' : 'through Xwayland'}`, () => {
    let s;
    let notices;
    let invoke;
    before(async () => {
      notices = await startNoticeService();
      s = await startSession({ env: weston.env(road) });
      invoke = invoker(s);
      await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    });
    after(async () => {
      await stopSession(s);
      await notices?.stop();
    });

    test('main opens whole, and no idle toast window stands on the desktop', async () => {
      assert.deepEqual(await s.run('return [innerWidth, innerHeight];'), [450, 760]);
      assert.equal(await s.run(isVisible), true);
      // The toast window of an X server is made once the start page is there; here none is.
      await sleep(1500);
      assert.deepEqual(await s.run(labels), ['main']);
    });

    test('a room window opens at its own size', async () => {
      const { until } = windowProbes(s);
      await s.run('await HostAPI.openChatWindow(7); return true;');
      const size = await until('chat_7', `(await __HOST__.window.getCurrentWindow().isVisible())
        && innerWidth + 'x' + innerHeight`, 'the room window shown');
      assert.equal(size, '450x750');
      await s.run(`await (await __HOST__.webviewWindow.WebviewWindow.getByLabel('chat_7')).close(); return true;`);
    });

    test("a toast is the desktop's notice, and its click opens the room", async () => {
      await s.run(`window.__opened = []; await HostAPI.listen('toast-open-chat', (e) => window.__opened.push(e.payload));
        return true;`);
      const before = notices.notices().length;
      const label = await invoke('show_chat_toast', { input: { title: '김민지', body: '회의 자료 <b>확인</b> & 공유',
        channel: 'general', ch_idx: 7, target: 'chat', timestamp: '09:30' } });
      assert.match(label, /^toast_\d+$/);
      const [n] = notices.notices().slice(before);
      assert.ok(n, 'the service was asked');
      assert.equal(n.app, 'BRIMTALK');
      assert.equal(n.summary, '김민지 · #general');
      // The service reads markup: a sender's text reaches it escaped.
      assert.equal(n.body, '회의 자료 &lt;b&gt;확인&lt;/b&gt; &amp; 공유');
      assert.deepEqual(n.actions, ['default', '열기']);
      assert.equal(n.hints.category, 'im.received');
      assert.deepEqual((await invoke('get_chat_toast_data', { label: 'toast_host' })).map((e) => e.label), [label]);

      await notices.click(n.id);
      await waitFor(async () => (await s.run('return window.__opened')).length === 1, { what: 'toast-open-chat' });
      assert.deepEqual(await s.run('return window.__opened'), [7]);
      await waitFor(async () => (await invoke('get_chat_toast_data', { label: 'toast_host' })).length === 0,
        { what: 'the clicked toast gone from the list' });
    });

    test('a notice the desktop lets run out, or the program closes, leaves the list', async () => {
      const mail = await invoke('show_chat_toast', { input: { title: 'hong@example.com', body: '회의 자료', target: 'mail' } });
      const room = await invoke('show_chat_toast', { input: { title: '이서준', body: '안녕하세요', ch_idx: 3 } });
      const all = notices.notices();
      const [m, r] = all.slice(-2);
      assert.equal(m.hints.category, 'email.arrived');
      assert.equal(m.summary, 'hong@example.com');
      await notices.expire(m.id);
      await waitFor(async () => (await invoke('get_chat_toast_data', { label: 'toast_host' })).length === 1,
        { what: 'the expired toast gone' });
      assert.equal(await invoke('close_chat_toast', { label: room }), null);
      await waitFor(() => notices.closed().some((c) => c.closed === r.id && c.reason === 3), { what: 'the notice closed' });
      assert.deepEqual(await invoke('get_chat_toast_data', { label: 'toast_host' }), []);
      assert.notEqual(mail, room);
    });

    test('a second start on the same data folder brings the first forward and ends', async () => {
      await s.run('await __HOST__.window.getCurrentWindow().hide(); return true;');
      assert.equal(await s.run(isVisible), false);
      const running = programsOf(s);
      assert.equal(running.length, 1);
      const { child, done } = startAgain(s, weston.env(road));
      const r = await Promise.race([done, sleep(20000).then(() => ({ code: 'still running' }))]);
      if (r.code === 'still running') child.kill('SIGKILL');
      assert.equal(r.code, 0, r.err);
      assert.match(r.err, /already runs on this data folder/);
      await waitFor(() => s.run(isVisible), { what: 'main shown again' });
      assert.deepEqual(programsOf(s), running);
    });

    test('a capture goes through the desktop\'s screenshot portal, and its absence is said in the app\'s words', async () => {
      const portal = await startScreenshotPortal('ok');
      try {
        const url = await invoke('capture_fullscreen');
        const png = Buffer.from(url.slice('data:image/png;base64,'.length), 'base64');
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [64, 48], 'the portal\'s picture');
      } finally {
        await portal.stop();
      }
      const r = await s.run(`try { return { value: await __HOST__.core.invoke('capture_fullscreen') }; }
        catch (e) { return { error: String(e) }; }`);
      assert.match(r.error || '', /^캡처 실패: 이 데스크톱에서는 화면 캡처 포털로만 화면을 읽을 수 있는데, 포털을 쓸 수 없습니다/);
    });

    test('without a tray host, closing main ends the program', async () => {
      assert.equal(programsOf(s).length, 1);
      await s.run('__HOST__.window.getCurrentWindow().close(); return true;').catch(() => {});
      await waitFor(() => programsOf(s).length === 0, { what: 'the program ended', timeout: 15000 });
    });
  });
}

describe('weston natively, without a notification service', () => {
  let s;
  before(async () => {
    s = await startSession({ env: weston.env('wayland') });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(() => stopSession(s));

  test('a toast nobody can show is an error, and is not kept', async () => {
    const r = await s.run(`try { return { value: await __HOST__.core.invoke('show_chat_toast',
      { input: { title: 'x', body: 'y' } }) }; } catch (e) { return { error: String(e) }; }`);
    assert.match(r.error ?? '', /^알림 표시 실패: /);
    assert.deepEqual(await invoker(s)('get_chat_toast_data', { label: 'toast_host' }), []);
  });

  test('settings ends the program with the tray menu\'s words', async () => {
    await s.navigate('app://localhost/desktop/i_setting.html');
    const item = await waitFor(() => s.run(`const a = document.getElementById('set_quit');
      return a && a.firstChild.textContent;`), { what: 'the settings page' });
    assert.equal(item, 'BRIMTALK 종료');
    await s.run("document.getElementById('set_quit').click(); return true;").catch(() => {});
    await waitFor(() => programsOf(s).length === 0, { what: 'the program ended', timeout: 15000 });
  });
});
