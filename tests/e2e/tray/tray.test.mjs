// The tray under Xvfb with an XEmbed tray (trayer): the icon, show and quit from its menu,
// the unread badge, and the application-state commands that act on windows.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { binary, programsOf, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import {
  BADGE_FILL, ICON_BLUE, clickAt, countColour, screenshot, startTray, trayIconCentre, windowsNamed, xdotool,
} from './x11.mjs';

const MAIN_TITLE = '^BRIMTALK-브림톡$';

// Calls an application command: {value} or {error}.
async function invoke(s, command, args) {
  return s.run(`try { return { value: await __HOST__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; }
    catch (e) { return { error: String(e) }; }`);
}

describe('the tray in automation', () => {
  let tray;
  let s;
  before(async () => {
    tray = await startTray();
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    await tray.stop();
  });

  test('closing main hides it; a left click on the icon shows it again and opens the menu', async () => {
    const centre = await trayIconCentre(tray);
    assert.equal(await s.run(`await __HOST__.window.getCurrentWindow().close();
      return await __HOST__.window.getCurrentWindow().isVisible();`), false);
    await clickAt(centre, 1);
    await waitFor(async () => (await s.run(`return await __HOST__.window.getCurrentWindow().isVisible()`)) === true,
      { what: 'main shown again' });
    // The menu is open under the icon, right of where main stands; Escape closes it again.
    const below = { x: 900, y: 33, width: 1280 - 900, height: 80 };
    await waitFor(() => countColour(below, [255, 255, 255], 16) > 1000, { what: 'the tray menu' });
    xdotool('key', 'Escape');
    await waitFor(() => countColour(below, [255, 255, 255], 16) === 0, { what: 'the menu closed' });
  });

  test('set_tray_unread_count draws the badge on the icon and 0 takes it away', async () => {
    await trayIconCentre(tray);
    const before = countColour(tray.rect(), BADGE_FILL);
    assert.equal(before, 0);
    const r = await invoke(s, 'set_tray_unread_count', { count: 5 });
    assert.deepEqual(r, { value: null });
    await waitFor(() => countColour(tray.rect(), BADGE_FILL) > 40, { what: 'the badge in the tray' });
    screenshot('tray-badge.png');
    assert.ok(countColour(tray.rect(), ICON_BLUE) > 100, 'the icon itself stays');
    assert.deepEqual(await invoke(s, 'set_tray_unread_count', { count: 0 }), { value: null });
    await waitFor(() => countColour(tray.rect(), BADGE_FILL) === 0, { what: 'the plain icon' });
  });

  test('eval_js_in_window runs a script in a second window and answers null at once', async () => {
    const made = await s.run(`const w = new __HOST__.webviewWindow.WebviewWindow('second', { url: 'index.html', width: 300, height: 300 });
      await new Promise((res, rej) => { w.once('host://created', res); w.once('host://error', (e) => rej(e.payload)); setTimeout(res, 3000); });
      window.__evalSeen = [];
      window.__fenceSeen = [];
      await __HOST__.event.listen('eval-done', (e) => window.__evalSeen.push(e.payload));
      await __HOST__.event.listen('eval-fence', (e) => window.__fenceSeen.push(e.payload));
      return true;`);
    assert.equal(made, true);
    // A script in the second window that answers on its own event: once it is heard, that
    // window has run everything sent to it before.
    const fenced = async (token) => {
      await waitFor(async () => {
        if ((await s.run('return window.__fenceSeen')).includes(token)) return true;
        await invoke(s, 'eval_js_in_window', { label: 'second', script: `__HOST__.event.emit('eval-fence', '${token}')` });
        return false;
      }, { what: 'the second window running scripts' });
    };
    await fenced('loaded');  // the second page has loaded its page API
    const script = "__HOST__.event.emit('eval-done', __HOST__.window.getCurrentWindow().label)";
    const r = await invoke(s, 'eval_js_in_window', { label: 'second', script });
    assert.deepEqual(r, { value: null });
    await waitFor(async () => (await s.run('return window.__evalSeen')).length === 1, { what: 'the evaluated script' });
    assert.deepEqual(await s.run('return window.__evalSeen'), ['second']);
    // A throwing script, an unknown label, an empty one and another case all answer null.
    for (const [label, code] of [['second', "throw new Error('boom')"], ['nobody', script], ['', script], ['Second', script]])
      assert.deepEqual(await invoke(s, 'eval_js_in_window', { label, script: code }), { value: null });
    await fenced('after the null answers');
    assert.deepEqual(await s.run('return window.__evalSeen'), ['second']);
  });
});

describe('without a tray host', () => {
  let s;
  before(async () => {
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(() => stopSession(s));

  test('closing main ends the program: nothing could bring a hidden one back', async () => {
    assert.equal(programsOf(s).length, 1);
    await s.run('__HOST__.window.getCurrentWindow().close(); return true;').catch(() => {});
    await waitFor(() => programsOf(s).length === 0, { what: 'the program ended', timeout: 15000 });
  });
});

describe('a StatusNotifier host that comes after the program', () => {
  let s;
  let watcher;
  let dir;
  before(async () => {
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    watcher?.kill();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('gets the tray item, and closing main then hides it', async () => {
    await sleep(1000);  // the program is well started: a panel that comes later
    dir = mkdtempSync(path.join(os.tmpdir(), 'brimtalk-watcher-'));
    const items = path.join(dir, 'items');
    writeFileSync(items, '');
    watcher = spawn('/usr/bin/python3', [new URL('./watcher.py', import.meta.url).pathname, items],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    const registered = await waitFor(() => readFileSync(items, 'utf8').trim(), { what: 'the item registered' });
    assert.match(registered, /^:\d+\.\d+ \/org\/ayatana\/NotificationItem\/main_tray/);
    // With a host on the bus the tray brings a hidden main back: closing only hides it.
    await s.run('await __HOST__.window.getCurrentWindow().close(); return true;');
    assert.equal(await s.run('return await __HOST__.window.getCurrentWindow().isVisible();'), false);
    assert.equal(programsOf(s).length, 1);
  });
});

describe('quit from the tray menu', () => {
  let home;
  let tray;
  before(async () => {
    home = mkdtempSync(path.join(os.tmpdir(), 'brimtalk-tray-'));
    tray = await startTray();
  });
  after(async () => {
    await tray.stop();
    rmSync(home, { recursive: true, force: true });
  });

  test('ends the process with 0 after the exit hook stopped the chat connection', async () => {
    const child = spawn(binary, [], {
      env: { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
        XDG_CONFIG_HOME: path.join(home, 'config'), WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1' },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    const done = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
    try {
      await waitFor(() => windowsNamed(MAIN_TITLE).length > 0, { what: 'the main window', timeout: 30000 });
      const centre = await trayIconCentre(tray);
      // A right click opens the menu without showing anything; the last item is quit.
      await clickAt(centre, 3);
      await sleep(700);
      xdotool('key', 'Up');
      await sleep(200);
      xdotool('key', 'Return');
      const { code, signal } = await Promise.race([done, sleep(20000).then(() => ({ code: 'still running' }))]);
      assert.equal(signal ?? null, null);
      assert.equal(code, 0, err);
      assert.match(err, /\[app\] exit requested \(code 0\); chat connection stopped/);
    } finally {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await done;
      }
    }
  });
});
