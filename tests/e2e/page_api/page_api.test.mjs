// Every method the page-API scripts publish, called from the start page of the real program:
// each one answers (a value, or a refusal or error text of its own), never "Command … not
// found" and never a script error of the page API itself. The table must name every
// published method, so a method added to a script without an answer here fails the suite.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { binary, programsWithHome, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { xdotool } from '../tray/x11.mjs';

const refused = (key) => ({ error: new RegExp(`^Command plugin:${key.replace('|', '\\|')} not allowed by ACL$`) });
const ok = (check = () => true) => ({ ok: check });
const is = (v) => ({ ok: (x) => assert.deepEqual(x, v) ?? true });
const err = (re) => ({ error: re });
const str = ok((v) => typeof v === 'string' && v.length > 0);
const fn = ok((v) => v === 'function');
// A user folder: its path, or the clear text that this user has none of that kind.
const folder = { ok: (v) => v.startsWith('/'), error: /^the folder is not set up for this user$/ };

// A 1 × 1 PNG.
const png = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')];

// [method, page code (an async body ending in `return`), expected answer]. Functions that
// answer a function or a class instance are returned as their type or a field.
function table(ctx) {
  const W = (label) => `new __HOST__.window.Window(${JSON.stringify(label)})`;
  const rows = [
    ['app.getName', `return await __HOST__.app.getName()`, str],
    ['app.getVersion', `return await __HOST__.app.getVersion()`, is('1.0.2')],
    ['app.getIdentifier', `return await __HOST__.app.getIdentifier()`, is('com.keelstone.chat')],
    ['app.getShellVersion', `return await __HOST__.app.getShellVersion()`, str],
    ['app.defaultWindowIcon', `return await __HOST__.app.defaultWindowIcon()`, refused('app|default_window_icon')],
    ['app.show', `return await __HOST__.app.show()`, refused('app|app_show')],
    ['app.hide', `return await __HOST__.app.hide()`, refused('app|app_hide')],
    ['app.setTheme', `return await __HOST__.app.setTheme('dark')`, refused('app|set_app_theme')],

    ['core.invoke', `return await __HOST__.core.invoke('get_app_version')`, is('1.0.2')],
    ['core.Channel', `return typeof new __HOST__.core.Channel(() => {}).id`, is('number')],
    ['core.Channel#toJSON', `return new __HOST__.core.Channel().toJSON()`, ok((v) => /^__CHANNEL__:\d+$/.test(v))],
    ['core.transformCallback', `return typeof __HOST__.core.transformCallback(() => {})`, is('number')],
    ['core.convertFileSrc', `return __HOST__.core.convertFileSrc('/a b')`, is('asset://localhost/%2Fa%20b')],
    ['core.addPluginListener', `return typeof await __HOST__.core.addPluginListener('dialog', 'x', () => {})`, fn],
    ['core.checkPermissions', `return await __HOST__.core.checkPermissions('dialog')`, refused('dialog|check_permissions')],
    ['core.requestPermissions', `return await __HOST__.core.requestPermissions('dialog')`,
      refused('dialog|request_permissions')],
    ['core.isHost', `return __HOST__.core.isHost()`, is(true)],

    ['dpi.LogicalSize', `return new __HOST__.dpi.LogicalSize(3, 4)`, is({ type: 'Logical', width: 3, height: 4 })],
    ['dpi.PhysicalSize', `return new __HOST__.dpi.PhysicalSize(3, 4)`, is({ type: 'Physical', width: 3, height: 4 })],
    ['dpi.LogicalPosition', `return new __HOST__.dpi.LogicalPosition(1, 2)`, is({ type: 'Logical', x: 1, y: 2 })],
    ['dpi.PhysicalPosition', `return new __HOST__.dpi.PhysicalPosition(1, 2)`, is({ type: 'Physical', x: 1, y: 2 })],

    ['event.listen', `let got; const un = await __HOST__.event.listen('pa-e', (e) => (got = e.payload));
      await __HOST__.event.emit('pa-e', 7); for (let i = 0; i < 50 && got === undefined; i++) await new Promise((r) => setTimeout(r, 20));
      un(); return got;`, is(7)],
    ['event.once', `return typeof await __HOST__.event.once('pa-once', () => {})`, fn],
    ['event.emit', `return await __HOST__.event.emit('pa-x', { a: 1 })`, is(null)],
    ['event.emitTo', `return await __HOST__.event.emitTo('main', 'pa-x', 1)`, is(null)],

    ['mocks.mockIPC', `__HOST__.mocks.mockIPC((cmd) => 'mocked ' + cmd);
      const v = await __HOST__.core.invoke('anything'); __HOST__.mocks.clearMocks(); return v;`, is('mocked anything')],
    ['mocks.mockWindows', `return __HOST__.mocks.mockWindows() ?? null`, is(null)],
    ['mocks.clearMocks', `__HOST__.mocks.clearMocks(); return await __HOST__.core.invoke('get_app_version')`, is('1.0.2')],

    ['path.sep', `return __HOST__.path.sep()`, is('/')],
    ['path.delimiter', `return __HOST__.path.delimiter()`, is(':')],
    ['path.join', `return await __HOST__.path.join('a', 'b/', 'c')`, is('a/b/c')],
    ['path.normalize', `return await __HOST__.path.normalize('a//b/../c/')`, is('a/c')],
    ['path.resolve', `return await __HOST__.path.resolve('/x', 'y', '../z')`, is('/x/z')],
    ['path.dirname', `return await __HOST__.path.dirname('/a/b.txt')`, is('/a')],
    ['path.basename', `return await __HOST__.path.basename('/a/b.txt', '.txt')`, is('b')],
    ['path.extname', `return await __HOST__.path.extname('/a/b.txt')`, is('txt')],
    ['path.isAbsolute', `return [await __HOST__.path.isAbsolute('/a'), await __HOST__.path.isAbsolute('a')]`,
      is([true, false])],
    ...['audio', 'document', 'download', 'picture', 'public', 'video', 'desktop', 'template'].map((d) =>
      [`path.${d}Dir`, `return await __HOST__.path.${d}Dir()`, folder]),
    ['path.cacheDir', `return await __HOST__.path.cacheDir()`, is(path.join(ctx.home, 'cache'))],
    ['path.configDir', `return await __HOST__.path.configDir()`, is(path.join(ctx.home, 'config'))],
    ['path.dataDir', `return await __HOST__.path.dataDir()`, is(path.join(ctx.home, 'data'))],
    ['path.localDataDir', `return await __HOST__.path.localDataDir()`, is(path.join(ctx.home, 'data'))],
    ['path.appConfigDir', `return await __HOST__.path.appConfigDir()`, is(path.join(ctx.home, 'config', 'com.keelstone.chat'))],
    ['path.appDataDir', `return await __HOST__.path.appDataDir()`, is(path.join(ctx.home, 'data', 'com.keelstone.chat'))],
    ['path.appLocalDataDir', `return await __HOST__.path.appLocalDataDir()`, is(path.join(ctx.home, 'data', 'com.keelstone.chat'))],
    ['path.appCacheDir', `return await __HOST__.path.appCacheDir()`, is(path.join(ctx.home, 'cache', 'com.keelstone.chat'))],
    ['path.appLogDir', `return await __HOST__.path.appLogDir()`, is(path.join(ctx.home, 'cache', 'com.keelstone.chat', 'logs'))],
    ['path.resourceDir', `return await __HOST__.path.resourceDir()`, is(ctx.buildDir)],
    ['path.executableDir', `return await __HOST__.path.executableDir()`, is(ctx.buildDir)],
    ['path.tempDir', `return await __HOST__.path.tempDir()`, ok((v) => v.startsWith('/'))],
    ['path.fontDir', `return await __HOST__.path.fontDir()`, is(path.join(ctx.home, 'data', 'fonts'))],
    ['path.homeDir', `return await __HOST__.path.homeDir()`, ok((v) => v.startsWith('/'))],
    ['path.runtimeDir', `return await __HOST__.path.runtimeDir()`, ok((v) => v.startsWith('/'))],

    // Windows: lookups and queries on `main`, the changing operations on windows of their own.
    ['window.Window', `return ${W('main')}.label`, is('main')],
    ['window.Window.getByLabel', `return [(await __HOST__.window.Window.getByLabel('main')).label,
      await __HOST__.window.Window.getByLabel('nobody')]`, is(['main', null])],
    ['window.Window.getAll', `return (await __HOST__.window.Window.getAll()).map((w) => w.label).includes('main')`, is(true)],
    ['window.Window.getCurrent', `return __HOST__.window.Window.getCurrent().label`, is('main')],
    ['window.getCurrentWindow', `return __HOST__.window.getCurrentWindow().label`, is('main')],
    ['window.getAllWindows', `const all = await __HOST__.window.getAllWindows();
      return [all.map((w) => w.label).includes('main'), all[0] instanceof __HOST__.window.Window]`, is([true, true])],
    ['window.primaryMonitor', `return (await __HOST__.window.primaryMonitor()).size`, is({ width: 1280, height: 800 })],
    ['window.currentMonitor', `return (await __HOST__.window.currentMonitor()).size`, is({ width: 1280, height: 800 })],
    ['window.availableMonitors', `return (await __HOST__.window.availableMonitors()).map((m) => m.size)`,
      is([{ width: 1280, height: 800 }])],
    ['window.LogicalSize', `return new __HOST__.window.LogicalSize(1, 2).type`, is('Logical')],
    ['window.PhysicalSize', `return new __HOST__.window.PhysicalSize(1, 2).type`, is('Physical')],
    ['window.LogicalPosition', `return new __HOST__.window.LogicalPosition(1, 2).type`, is('Logical')],
    ['window.PhysicalPosition', `return new __HOST__.window.PhysicalPosition(1, 2).type`, is('Physical')],
    ['window.Window#isVisible', `return await ${W('main')}.isVisible()`, is(true)],
    ['window.Window#isFocused', `return typeof await ${W('main')}.isFocused()`, is('boolean')],
    ['window.Window#isMinimized', `return await ${W('main')}.isMinimized()`, is(false)],
    ['window.Window#isMaximized', `return await ${W('main')}.isMaximized()`, is(false)],
    ['window.Window#title', `return await ${W('main')}.title()`, is('BRIMTALK-브림톡')],
    ['window.Window#scaleFactor', `return await ${W('main')}.scaleFactor()`, is(1)],
    ['window.Window#setFocus', `return await ${W('main')}.setFocus()`, is(null)],
    ['window.Window#show', `return await ${W('main')}.show()`, is(null)],
    ['window.Window#setTitle', `await ${W('pa_one')}.setTitle('renamed'); return await ${W('pa_one')}.title()`, is('renamed')],
    ['window.Window#hide', `await ${W('pa_one')}.hide(); return await ${W('pa_one')}.isVisible()`, is(false)],
    ['window.Window#close', `await ${W('pa_one')}.close();
      for (let i = 0; i < 100 && await __HOST__.window.Window.getByLabel('pa_one'); i++) await new Promise((r) => setTimeout(r, 50));
      return await __HOST__.window.Window.getByLabel('pa_one')`, is(null)],
    ['window.Window#destroy', `return await ${W('pa_two')}.destroy()`, refused('window|destroy')],
    ['window.Window#minimize', `return await ${W('main')}.minimize()`, refused('window|minimize')],
    ['window.Window#unminimize', `return await ${W('main')}.unminimize()`, refused('window|unminimize')],
    ['window.Window#maximize', `return await ${W('main')}.maximize()`, refused('window|maximize')],
    ['window.Window#unmaximize', `return await ${W('main')}.unmaximize()`, refused('window|unmaximize')],
    ['window.Window#center', `return await ${W('main')}.center()`, refused('window|center')],
    ['window.Window#setAlwaysOnTop', `return await ${W('main')}.setAlwaysOnTop(true)`, refused('window|set_always_on_top')],
    ['window.Window#setSize', `return await ${W('main')}.setSize(new __HOST__.dpi.LogicalSize(400, 400))`,
      refused('window|set_size')],
    ['window.Window#setPosition', `return await ${W('main')}.setPosition(new __HOST__.dpi.LogicalPosition(1, 1))`,
      refused('window|set_position')],
    ['window.Window#listen', `return typeof await ${W('main')}.listen('pa-w', () => {})`, fn],
    ['window.Window#once', `return typeof await ${W('main')}.once('pa-w', () => {})`, fn],
    ['window.Window#emit', `return await ${W('main')}.emit('pa-w', 1)`, is(null)],
    ['window.Window#emitTo', `return await ${W('main')}.emitTo('main', 'pa-w', 1)`, is(null)],
    ['window.Window#onCloseRequested', `return typeof await ${W('main')}.onCloseRequested(() => {})`, fn],
    ['window.Window#onDragDropEvent', `return typeof await ${W('main')}.onDragDropEvent(() => {})`, fn],

    ...['webview', 'webviewWindow'].flatMap((ns) => {
      const Cls = ns === 'webview' ? 'Webview' : 'WebviewWindow';
      const getCurrent = ns === 'webview' ? 'getCurrentWebview' : 'getCurrentWebviewWindow';
      const getAll = ns === 'webview' ? 'getAllWebviews' : 'getAllWebviewWindows';
      const label = `pa_${ns}`;
      return [
        [`${ns}.${Cls}`, `const w = new __HOST__.${ns}.${Cls}('${label}', { url: 'index.html', title: 'pa', visible: false });
          const r = await new Promise((res) => { w.once('host://created', () => res('created')); w.once('host://error', (e) => res(e.payload)); });
          await w.close(); return r;`, is('created')],
        [`${ns}.${Cls}.getByLabel`, `return (await __HOST__.${ns}.${Cls}.getByLabel('main')).label`, is('main')],
        [`${ns}.${Cls}.getAll`, `return (await __HOST__.${ns}.${Cls}.getAll()).some((w) => w.label === 'main')`, is(true)],
        [`${ns}.${Cls}.getCurrent`, `return __HOST__.${ns}.${Cls}.getCurrent().label`, is('main')],
        [`${ns}.${getCurrent}`, `return __HOST__.${ns}.${getCurrent}().label`, is('main')],
        [`${ns}.${getAll}`, `const all = await __HOST__.${ns}.${getAll}();
          return [all.some((w) => w.label === 'main'), all[0] instanceof __HOST__.webviewWindow.WebviewWindow]`, is([true, true])],
      ];
    }),

    ['autostart.enable', `return await __HOST__.autostart.enable()`, is(null)],
    ['autostart.isEnabled', `return await __HOST__.autostart.isEnabled()`, is(true)],
    ['autostart.disable', `await __HOST__.autostart.disable(); return await __HOST__.autostart.isEnabled()`, is(false)],

    ['clipboardManager.writeImage', `return await __HOST__.clipboardManager.writeImage(${JSON.stringify(png)})`, is(null)],
    ['clipboardManager.readImage', `return (await __HOST__.clipboardManager.readImage()) !== null`, is(true)],
    ['clipboardManager.writeText', `return await __HOST__.clipboardManager.writeText('t')`, refused('clipboard-manager|write_text')],
    ['clipboardManager.readText', `return await __HOST__.clipboardManager.readText()`, refused('clipboard-manager|read_text')],
    ['clipboardManager.writeHtml', `return await __HOST__.clipboardManager.writeHtml('<b>t</b>')`,
      refused('clipboard-manager|write_html')],
    ['clipboardManager.clear', `return await __HOST__.clipboardManager.clear()`, refused('clipboard-manager|clear')],

    // Message dialogs settle when the user answers (the suite presses Return on them).
    ['dialog.message', { dialog: `__HOST__.dialog.message('pa text', { title: 'pa-dialog' })` }, is(true)],
    ['dialog.ask', { dialog: `__HOST__.dialog.ask('pa text', { title: 'pa-dialog' })` }, is(true)],
    ['dialog.confirm', { dialog: `__HOST__.dialog.confirm('pa text', { title: 'pa-dialog' })` }, is(true)],
    ['dialog.open', `return await __HOST__.dialog.open({})`, is(ctx.dialogPath)],
    ['dialog.save', `return await __HOST__.dialog.save({ defaultPath: 'x.txt' })`, is(ctx.dialogPath)],

    // Its scope admits web URLs on their default ports (e2e_plugins fetches within it).
    ['http.fetch', `const r = await __HOST__.http.fetch('${ctx.base}/hello'); return [r.status, await r.text()]`,
      err(/^url not allowed on the configured scope: http:\/\/127\.0\.0\.1:\d+\/hello$/)],

    ...[['isPermissionGranted', 'is_permission_granted'], ['requestPermission', 'request_permission'],
      ['sendNotification', 'notify'], ['registerActionTypes', 'register_action_types'], ['pending', 'get_pending'],
      ['cancel', 'cancel'], ['cancelAll', 'cancel_all'], ['active', 'get_active'], ['removeActive', 'remove_active'],
      ['createChannel', 'create_channel'], ['removeChannel', 'delete_channel'], ['channels', 'list_channels'],
    ].map(([m, cmd]) => [`notification.${m}`, `return await __HOST__.notification.${m}({})`, refused(`notification|${cmd}`)]),

    ['opener.openUrl', `return await __HOST__.opener.openUrl('https://example.com/pa-opener')`, is(null)],
    ['opener.openPath', `return await __HOST__.opener.openPath('/tmp')`, err(/^Not allowed to open path \/tmp$/)],
    ['opener.revealItemInDir', `return await __HOST__.opener.revealItemInDir('${ctx.dialogPath}')`, is(null)],

    ['os.platform', `return __HOST__.os.platform()`, is('linux')],
    ['os.arch', `return __HOST__.os.arch()`, str],
    ['os.family', `return __HOST__.os.family()`, is('unix')],
    ['os.type', `return __HOST__.os.type()`, is('linux')],
    ['os.version', `return __HOST__.os.version()`, str],
    ['os.exeExtension', `return __HOST__.os.exeExtension()`, is('')],
    ['os.eol', `return __HOST__.os.eol()`, is('\n')],
    ['os.hostname', `return await __HOST__.os.hostname()`, refused('os|hostname')],
    ['os.locale', `return await __HOST__.os.locale()`, ok((v) => v === null || typeof v === 'string')],

    ['process.relaunch', 'elsewhere', 'e2e_plugins and e2e_updater relaunch the program'],
    ['process.exit', 'last', 'called last: the program ends with the code'],

    ['shell.Command', `return new __HOST__.shell.Command('true').program`, is('true')],
    ['shell.Command.create', `return __HOST__.shell.Command.create('true', ['x']).args`, is(['x'])],
    ['shell.Command#execute', `return await __HOST__.shell.Command.create('true').execute()`,
      err(/^program not allowed on the configured shell scope: true$/)],
    ['shell.Command#spawn', `return await __HOST__.shell.Command.create('true').spawn()`,
      err(/^program not allowed on the configured shell scope: true$/)],
    ['shell.open', `return await __HOST__.shell.open('https://example.com/pa-shell')`, is(null)],
    ['shell.kill', `return await __HOST__.shell.kill(1)`, refused('shell|kill')],
    ['shell.stdinWrite', `return await __HOST__.shell.stdinWrite(1, 'x')`, refused('shell|stdin_write')],

    ['store.load', `return (await __HOST__.store.load('pa.json')) instanceof __HOST__.store.Store`, is(true)],
    ['store.getStore', `await __HOST__.store.load('pa.json'); return (await __HOST__.store.getStore('pa.json')) !== null`, is(true)],
    ['store.Store', `return typeof new __HOST__.store.Store(1, 'pa.json')`, is('object')],
    ...[
      ['set', `s.set('k', { v: 1 })`, null], ['get', `s.get('k')`, { v: 1 }], ['has', `s.has('k')`, true],
      ['keys', `s.keys()`, ['k']], ['values', `s.values()`, [{ v: 1 }]], ['entries', `s.entries()`, [['k', { v: 1 }]]],
      ['length', `s.length()`, 1], ['save', `s.save()`, null], ['reload', `s.reload()`, null],
      ['delete', `s.delete('k')`, true], ['clear', `s.clear()`, null], ['reset', `s.reset()`, null],
    ].map(([m, call, v]) => [`store.Store#${m}`, `const s = await __HOST__.store.load('pa.json'); return await ${call}`, is(v)]),

    ['updater.check', `return await __HOST__.updater.check()`, err(/^no update public key is configured in this build$/)],
    ['updater.Update', `return new __HOST__.updater.Update({ rid: 9, version: '9.0.0' }).version`, is('9.0.0')],
    ...['download', 'install', 'downloadAndInstall'].map((m) => [`updater.Update#${m}`,
      `return await new __HOST__.updater.Update({ rid: 99 }).${m}()`, err(/^the update is not known/)]),
    ['updater.Update#close', `return (await new __HOST__.updater.Update({ rid: 99 }).close()) ?? null`, is(null)],

    ['windowState.saveWindowState', `return await __HOST__.windowState.saveWindowState()`, is(null)],
    ['windowState.restoreState', `return await __HOST__.windowState.restoreState('main')`, is(null)],
    ['windowState.restoreStateCurrent', `return await __HOST__.windowState.restoreStateCurrent()`, is(null)],
    ['windowState.filename', `return await __HOST__.windowState.filename()`, is('.window-state.json')],
  ];
  return rows;
}

// Every function reachable from __HOST__: namespace members, a class's static members and
// its prototype's methods (as Class#method); names starting with "_" are private.
const listPublished = `
  const out = [];
  const seen = new Set();
  function walk(o, p) {
    if (!o || seen.has(o)) return;
    seen.add(o);
    for (const k of Object.getOwnPropertyNames(o)) {
      if (k.startsWith('_')) continue;
      const v = o[k];
      const name = p ? p + '.' + k : k;
      if (typeof v === 'function') {
        out.push(name);
        if (/^[A-Z]/.test(k)) {
          for (const m of Object.getOwnPropertyNames(v))
            if (typeof v[m] === 'function' && !m.startsWith('_')) out.push(name + '.' + m);
          for (const m of Object.getOwnPropertyNames(v.prototype || {}))
            if (m !== 'constructor' && !m.startsWith('_') && typeof v.prototype[m] === 'function') out.push(name + '#' + m);
        }
      } else if (v && typeof v === 'object') walk(v, name);
    }
  }
  walk(__HOST__, '');
  return out.sort();`;

let s, srv, home, opened;
const ctx = {};
before(async () => {
  srv = http.createServer((req, res) => res.end('hello'));
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  ctx.base = `http://127.0.0.1:${srv.address().port}`;
  home = mkdtempSync(path.join(os.tmpdir(), 'brimtalk-page-api-'));
  ctx.home = home;
  ctx.dialogPath = path.join(home, 'chosen.txt');
  writeFileSync(ctx.dialogPath, 'x');
  opened = path.join(home, 'opened.txt');
  const opener = path.join(home, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  s = await startSession({ home, env: { BRIMTALK_OPENER: opener, BRIMTALK_TEST_DIALOG_PATH: ctx.dialogPath } });
  ctx.buildDir = path.dirname(binary);
  await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
});
after(async () => {
  await stopSession(s);
  srv.close();
  rmSync(home, { recursive: true, force: true });
});

// Presses Return on the dialog titled "pa-dialog" once it is on screen.
async function answerDialog() {
  const id = await waitFor(() => xdotool('search', '--onlyvisible', '--name', '^pa-dialog$').split('\n')[0], {
    what: 'the message dialog',
  });
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--window', id, 'Return');
}

test('the table names every published method of the page API, and only those', async () => {
  const published = await s.run(listPublished);
  const named = table(ctx).map((r) => r[0]).sort();
  assert.deepEqual(published.filter((m) => !named.includes(m)), [], 'published methods the table leaves out');
  assert.deepEqual(named.filter((m) => !published.includes(m)), [], 'table rows for methods not published');
  assert.equal(new Set(named).size, named.length, 'one row per method');
});

test('every published method answers in the real program', async () => {
  // Windows for the operations that change or end one.
  await s.run(`for (const l of ['pa_one', 'pa_two'])
      await __HOST__.core.invoke('plugin:webview|create_webview_window', { options: { label: l, url: 'index.html', title: l } });
    return 1;`);
  const failures = [];
  for (const [name, code, expected] of table(ctx)) {
    if (code === 'elsewhere' || code === 'last') continue;
    let answer;
    if (typeof code === 'object') {
      await s.run(`window.__paDialog = ${code.dialog}; return 1;`);
      await answerDialog();
      answer = await s.run(`try { return { ok: await window.__paDialog }; } catch (e) { return { error: String(e) }; }`);
    } else {
      answer = await s.run(`try { const v = await (async () => { ${code} })(); return { ok: v === undefined ? '(undefined)' : v }; }
        catch (e) { return { error: typeof e === 'string' ? e : String(e && e.message || e) }; }`);
    }
    try {
      assert.ok(answer && typeof answer === 'object', 'no answer');
      if ('error' in answer) {
        assert.ok(expected.error, `rejected: ${answer.error}`);
        assert.match(answer.error, expected.error);
      } else {
        assert.ok(expected.ok, `resolved: ${JSON.stringify(answer.ok)}`);
        assert.ok(expected.ok(answer.ok), `resolved: ${JSON.stringify(answer.ok)}`);
      }
    } catch (e) {
      failures.push(`${name}: ${e.message.split('\n')[0]}`);
    }
  }
  assert.deepEqual(failures, []);
  // The links went to the system handler (the suite's recording stub), each once.
  await waitFor(() => readFileSync(opened, 'utf8').split('\n').length >= 4, { what: 'the opened links' });
  const links = readFileSync(opened, 'utf8').trim().split('\n');
  assert.ok(links.includes('https://example.com/pa-opener') && links.includes('https://example.com/pa-shell'), links.join());
});

test('a document without a body gets the page scripts without a script error', async () => {
  const before = s.driver.output.length;
  await s.navigate('app://localhost/desktop/img/filecheck.svg').catch(() => {});
  await sleep(1500);
  await s.navigate('app://localhost/desktop/index.html');
  await waitFor(async () => (await s.run('return typeof HostAPI')) === 'object', { what: 'the start page again' });
  assert.doesNotMatch(s.driver.output.slice(before), /null is not an object|TypeError/);
});

test('process.exit ends the program with the code', async () => {
  const programs = () => programsWithHome(home).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === binary;
    } catch {
      return false;
    }
  });
  assert.equal(programs().length, 1);
  await s.run(`__HOST__.process.exit(0); return 1;`).catch(() => {});
  await waitFor(() => programs().length === 0, { what: 'the program to end', timeout: 30000 });
  assert.match(s.driver.output, /\[app\] exit requested \(code 0\)/);
});
