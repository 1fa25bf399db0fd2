// The real program under Xvfb: start page, page API, bridge key, window hook, exit paths.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { processName, processTree } from '../../../bench/lib/proc.mjs';
import { binary, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

// A REST body long enough to travel after its answer's envelope, quotes, escapes and all.
const BIG_BODY = JSON.stringify({ rows: Array.from({ length: 400 }, (_, i) => ({ i, name: '시드 "q" \\ 😀', at: '\t' })) });

describe('the main window in automation', () => {
  let s;
  let frameServer;
  let framePort;
  before(async () => {
    // A foreign origin that an app page embeds in an iframe.
    frameServer = http.createServer((req, res) => {
      if (req.url === '/big.json') {
        res.setHeader('Content-Type', 'application/json; charset=utf-8');
        return res.end(BIG_BODY);
      }
      res.setHeader('Content-Type', 'text/html');
      res.end(`<!DOCTYPE html><script>
        const report = (v) => parent.postMessage(v, '*');
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__host;
        report({ host: typeof window.__HOST__, handler: !!h });
        if (h) h.postMessage('guess\\n"get_app_version"\\n{}').then((v) => report({ answered: v }), (e) => report({ rejected: String(e) }));
      </script>`);
    });
    await new Promise((r) => frameServer.listen(0, '127.0.0.1', r));
    framePort = frameServer.address().port;
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
  });
  after(async () => {
    await stopSession(s);
    frameServer.close();
  });

  test('main shows the start page through the index.html redirect', async () => {
    assert.equal(await s.url(), 'app://localhost/desktop/index.html');
    assert.equal(await s.run('return document.title'), 'BRIMTALK-브림톡');
  });

  test('__HOST__ exists before the first page script, with 9 enumerable namespaces', async () => {
    // host-api.js is the start page's first script; it builds the full façade (not its
    // stand-in without httpPut) only when __HOST__ is already there.
    assert.equal(await s.run('return typeof HostAPI.httpPut'), 'function');
    assert.deepEqual(await s.run('return Object.keys(__HOST__).sort()'), [
      'app', 'core', 'dpi', 'event', 'mocks', 'path', 'webview', 'webviewWindow', 'window',
    ]);
    const plugins = ['autostart', 'clipboardManager', 'dialog', 'http', 'notification', 'opener', 'os', 'process',
      'shell', 'store', 'updater', 'windowState'];
    assert.deepEqual(await s.run(`return ${JSON.stringify(plugins)}.filter((n) => typeof __HOST__[n] !== 'object')`), []);
  });

  test('an unknown command rejects with the plain text', async () => {
    const r = await s.run(`try { await __HOST__.core.invoke('no_such_command', {}); return 'resolved'; }
      catch (e) { return [typeof e, e]; }`);
    assert.deepEqual(r, ['string', 'Command no_such_command not found']);
    assert.equal(await s.run(`return await __HOST__.core.invoke('get_app_version')`), '1.0.2');
  });

  test('large texts keep every character both ways, past ASCII or not', async () => {
    // Mostly ASCII (sent and answered with \u escapes) and mostly Korean (sent as it is).
    const got = await s.run(`
      const texts = [('row ' + 'x'.repeat(60) + ' 시드 café 😀 ').repeat(300), '한국어 문장입니다 '.repeat(400)];
      const out = [];
      for (const [i, t] of texts.entries()) {
        await __HOST__.core.invoke('sync_state_set', { key: 'e2e_text_' + i, value: t });
        out.push((await __HOST__.core.invoke('sync_state_get', { key: 'e2e_text_' + i })) === t);
      }
      return out;`);
    assert.deepEqual(got, [true, true]);
    const res = await s.run(`const r = await __HOST__.core.invoke('http_proxy',
      { request: { url: 'http://127.0.0.1:${framePort}/big.json', method: 'GET' } });
      return [Object.keys(r), r.status, r.body, r.headers['content-type']];`);
    assert.deepEqual(res, [['status', 'body', 'headers'], 200, BIG_BODY, 'application/json; charset=utf-8']);
  });

  test('a notification call is refused by the permission table', async () => {
    const r = await s.run(`try { await __HOST__.notification.isPermissionGranted(); return 'granted'; } catch (e) { return e; }`);
    assert.equal(r, 'Command plugin:notification|is_permission_granted not allowed by ACL');
  });

  test('a foreign-origin iframe gets no page API and cannot reach the message handler', async () => {
    const r = await s.run(`
      const seen = [];
      window.addEventListener('message', (e) => seen.push(e.data));
      const f = document.createElement('iframe');
      f.src = 'http://127.0.0.1:${framePort}/frame.html';
      document.body.appendChild(f);
      const t0 = Date.now();
      while (seen.length === 0 && Date.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 1500));
      return seen;`);
    // The shell's message handler lives in a script world that no frame enters: the frame
    // cannot even post.
    assert.deepEqual(r[0], { host: 'undefined', handler: false });
    assert.ok(!r.some((m) => 'answered' in m), JSON.stringify(r));
  });
});

describe('exit paths of the real binary', () => {
  let home;
  // Every child still running when a test ends (a failed assertion included) is ended, so a
  // failure never leaves the suite waiting on a live program.
  const children = new Set();
  before(() => {
    home = mkdtempSync(path.join(os.tmpdir(), 'brimtalk-exit-'));
  });
  afterEach(async () => {
    for (const child of children) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await child.done;
    }
    children.clear();
  });
  after(() => rmSync(home, { recursive: true, force: true }));

  // `prefix`: shell commands run before the program replaces the shell (same process).
  function launch(env = {}, prefix = '') {
    const [command, args] = prefix ? ['sh', ['-c', `${prefix}; exec "$0"`, binary]] : [binary, []];
    const child = spawn(command, args, {
      env: { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
        WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', ...env },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    child.err = '';
    child.stderr.on('data', (d) => (child.err += d));
    child.done = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
    children.add(child);
    return child;
  }

  // The main window as the user sees it: mapped, with its title (GDK's leader window of the
  // process carries the program's name too, but is never shown).
  function mainWindowOf(child) {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid), '--name', '^BRIMTALK-브림톡$'],
        { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
    } catch {
      return '';
    }
  }

  test('an exit request ends the process with code 0 after the exit hook ran', async () => {
    const child = launch();
    await waitFor(() => mainWindowOf(child), { what: 'the main window', timeout: 60000 });
    child.kill('SIGTERM');
    const { code, signal } = await child.done;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    assert.match(child.err, /\[app\] exit requested \(code 0\); chat connection stopped/);
  });

  test('a signal at any moment of start-up is an exit request, never the end by the signal', async () => {
    // As soon as the program's own code runs (it holds the signals, as /proc shows), long
    // before the display is open, and a little later while the shell starts.
    const holds = (pid) => {
      try {
        const blocked = /^SigBlk:\s*([0-9a-f]+)$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
        return blocked && (BigInt('0x' + blocked[1]) & (1n << 14n)) !== 0n;  // bit of SIGTERM (15)
      } catch {
        return false;
      }
    };
    for (const [sig, delay] of [['SIGTERM', 0], ['SIGHUP', 150], ['SIGINT', 400]]) {
      const child = launch();
      await waitFor(() => holds(child.pid), { what: 'the program holding the exit signals', interval: 1 });
      await sleep(delay);
      child.kill(sig);
      const { code, signal } = await child.done;
      assert.deepEqual({ sig, code, signal }, { sig, code: 0, signal: null }, child.err);
      assert.match(child.err, /\[app\] exit requested \(code 0\)/, sig);
    }
  });

  test('the process keeps the program\'s name; its threads carry their own', async () => {
    const child = launch();
    await waitFor(() => mainWindowOf(child), { what: 'the main window', timeout: 60000 });
    // A short-lived thread (GLib's, WebKit's) can end between listing the tasks and reading one.
    const comm = (p) => {
      try {
        return readFileSync(p, 'utf8').trim();
      } catch (e) {
        if (e.code === 'ENOENT' || e.code === 'ESRCH') return null;
        throw e;
      }
    };
    assert.equal(comm(`/proc/${child.pid}/comm`), 'brimtalk');
    const threads = readdirSync(`/proc/${child.pid}/task`).map((t) => comm(`/proc/${child.pid}/task/${t}/comm`))
      .filter((name) => name !== null);
    assert.ok(!threads.includes('main'), threads.join());
    child.kill('SIGTERM');
    assert.equal((await child.done).code, 0);
  });

  test('start-up raises the soft limit of open files to the hard limit', async () => {
    const child = launch({}, 'ulimit -Sn 1024');
    await waitFor(() => mainWindowOf(child), { what: 'the main window', timeout: 60000 });
    const line = /^Max open files\s+(\S+)\s+(\S+)/m.exec(readFileSync(`/proc/${child.pid}/limits`, 'utf8'));
    assert.ok(line, 'no open-files line');
    assert.equal(line[1], line[2]);
    child.kill('SIGTERM');
    assert.equal((await child.done).code, 0);
  });

  test('the program sets up no GL display unless BRIMTALK_GPU=1 asks for GPU rendering', async () => {
    // The GL driver, not the dispatch libraries WebKit links (libEGL, libGL are a few pages).
    const glLibraries = (pid) => [...new Set(readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')
      .map((l) => /\/(lib(?:EGL|GLX)_\w+\.so[.\d]*|\w+_dri\.so|libLLVM[^/]*)$/.exec(l)?.[1]).filter(Boolean))].sort();
    for (const [env, mapsGL] of [[{}, false], [{ BRIMTALK_GPU: '1' }, true]]) {
      const child = launch(env);
      await waitFor(() => mainWindowOf(child), { what: 'the main window', timeout: 60000 });
      // WebKit picks the web process's render device before it starts the process.
      await waitFor(() => processTree([child.pid]).some((p) => processName(p).startsWith('WebKitWebProc')),
        { what: 'the web process', timeout: 60000 });
      const libs = glLibraries(child.pid);
      child.kill('SIGTERM');
      assert.equal((await child.done).code, 0);
      assert.equal(libs.length > 0, mapsGL, `${JSON.stringify(env)}: ${libs.join(', ')}`);
    }
  });

  test('development mode traces start-up; the toast host comes after main\'s start page', async () => {
    for (const dev of [true, false]) {
      const child = launch({ BRIMTALK_CONSOLE: '1', ...(dev ? { BRIMTALK_DEV: '1' } : {}) });
      const done = dev ? /\[startup\] [^\n]* toast host created\n/ : /\[start\] page loaded/;
      await waitFor(() => done.test(child.err), { what: 'start-up', timeout: 60000 });
      child.kill('SIGTERM');
      assert.equal((await child.done).code, 0);
      const steps = child.err.split('\n').filter((l) => l.startsWith('[startup]'));
      if (!dev) {
        assert.deepEqual(steps, []);
        continue;
      }
      for (const l of steps) assert.match(l, /^\[startup\] \d+\.\d ms \(\+\d+\.\d\) \S/);
      const at = (what) => steps.findIndex((l) => l.endsWith(what));
      const order = ['run', 'shell built', 'window main: web view made', 'window main: load requested',
        'window main created', 'tray created',
        'window main: load finished', 'toast host created'].map(at);
      assert.ok(order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])), steps.join('\n'));
      // The toast host's page waits for main's start page, not just for the page main opens on.
      assert.ok(child.err.indexOf('[start] page loaded') < child.err.indexOf('toast host created'), child.err);
    }
  });

  test('a failure in the setup hook ends start-up with 101', async () => {
    const child = launch({ BRIMTALK_DEV: '1', BRIMTALK_TEST_FAIL_TRAY: '1' });
    const { code } = await child.done;
    assert.equal(code, 101);
    assert.match(child.err, /Failed to setup app: error encountered during setup hook: the tray icon could not be created/);
  });
});
