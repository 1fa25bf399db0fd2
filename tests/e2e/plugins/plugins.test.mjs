// The shell plug-ins in the real program: link scripts, alert and confirm, the page HTTP
// client, the key-value store, clipboard images, OS values, start at login and window state.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync,
} from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { binary, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { geometry, windowsNamed, xdotool } from '../tray/x11.mjs';

const MAIN_TITLE = '^BRIMTALK-브림톡$';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Listens on port 80 of a random 127.x.y.z address; null when that cannot be had.
async function listenOnPort80(handler) {
  for (let i = 0; i < 5; i++) {
    const host = `127.${1 + Math.floor(Math.random() * 250)}.${Math.floor(Math.random() * 250)}.${2 + Math.floor(Math.random() * 250)}`;
    const server = http.createServer(handler);
    const ok = await new Promise((r) => {
      server.once('error', () => r(false));
      server.listen(80, host, () => r(true));
    });
    if (ok) return { server, host };
  }
  return null;
}

const startPage = async (s) =>
  waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });

// Records every command a page script invokes through __HOST__.core.invoke.
const recordInvokes = `if (!window.__calls) {
    window.__calls = [];
    const real = __HOST__.core.invoke;
    __HOST__.core.invoke = (cmd, args) => { window.__calls.push(cmd); return real(cmd, args); };
  }`;

describe('plug-ins in one session', () => {
  let s;
  let dir;
  let server;
  let port;
  let seen = [];
  // Answers every request and writes down what it saw.
  const record = (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, header: req.headers['x-probe'], body });
      res.setHeader('Content-Type', 'text/plain; charset=utf-8');
      res.setHeader('X-Answer', 'yes');
      res.end('안녕 from ' + req.url);
    });
  };
  const opened = () => (existsSync(path.join(dir, 'opened.txt')) ? readFileSync(path.join(dir, 'opened.txt'), 'utf8') : '');

  before(async () => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'brimtalk-plugins-'));
    // The system opener, replaced by a stub that writes down what it was given.
    const stub = path.join(dir, 'opener.sh');
    writeFileSync(stub, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${dir}/opened.txt'\n`);
    chmodSync(stub, 0o755);
    server = http.createServer(record);
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    s = await startSession({ env: { BRIMTALK_OPENER: stub } });
    await startPage(s);
  });
  after(async () => {
    await stopSession(s);
    server.close();
    rmSync(dir, { recursive: true, force: true });
  });

  test('a target "_blank" https link opens once, through the shell; an ftp link through neither', async () => {
    const pageUrl = await s.url();
    await s.run(`${recordInvokes}
      for (const [id, href] of [['web', 'https://example.test/path?q=1'], ['ftp', 'ftp://files.example.test/a.txt']]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
        a.style.cssText = 'display:block;position:fixed;left:10px;top:' + (id === 'web' ? 10 : 60) + 'px;font-size:30px';
        document.body.appendChild(a);
      }
      return 1;`);
    for (const id of ['web', 'ftp']) {
      const el = await s.cmd('POST', '/element', { using: 'css selector', value: '#' + id });
      await s.cmd('POST', `/element/${el[ELEMENT]}/click`, {});
    }
    await waitFor(() => opened().length > 0, { what: 'the opener stub' });
    await sleep(800);
    assert.equal(opened(), 'https://example.test/path?q=1\n');
    assert.deepEqual(await s.run('return window.__calls'), ['plugin:shell|open']);
    assert.equal(await s.url(), pageUrl);
  });

  test('a Ctrl-click on an https link without target goes through the opener', async () => {
    rmSync(path.join(dir, 'opened.txt'), { force: true });
    await s.run(`${recordInvokes} window.__calls.length = 0;
      const a = document.createElement('a');
      a.href = 'https://example.test/ctrl';
      document.body.appendChild(a);
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ctrlKey: true }));
      return 1;`);
    await waitFor(() => opened().length > 0, { what: 'the opener stub' });
    assert.equal(opened(), 'https://example.test/ctrl\n');
    assert.deepEqual(await s.run('return window.__calls'), ['plugin:opener|open_url']);
    const refused = await s.run(`try { await __HOST__.opener.openUrl('ftp://x.test/'); return 'opened'; } catch (e) { return e; }`);
    assert.equal(refused, 'Not allowed to open url ftp://x.test/');
  });

  test('an https page asked for in a new window goes to the opener, and no window opens', async () => {
    // A form aimed at a new window is a new-window request that no page script takes over.
    rmSync(path.join(dir, 'opened.txt'), { force: true });
    const labels = await s.run(`return await __HOST__.core.invoke('plugin:window|get_all_windows')`);
    await s.run(`const f = document.createElement('form');
      f.method = 'get'; f.action = 'https://example.test/popup'; f.target = '_blank';
      const b = document.createElement('button');
      b.id = 'popup'; b.type = 'submit'; b.textContent = 'popup';
      b.style.cssText = 'display:block;position:fixed;left:10px;top:110px;font-size:30px';
      f.appendChild(b);
      document.body.appendChild(f);
      return 1;`);
    const el = await s.cmd('POST', '/element', { using: 'css selector', value: '#popup' });
    await s.cmd('POST', `/element/${el[ELEMENT]}/click`, {});
    await waitFor(() => opened().length > 0, { what: 'the opener stub' });
    await sleep(500);
    assert.equal(opened(), 'https://example.test/popup?\n');
    assert.deepEqual(await s.run(`return await __HOST__.core.invoke('plugin:window|get_all_windows')`), labels);
  });

  test('alert shows a native message without waiting; confirm stays the web view\'s own', async () => {
    const r = await s.run(`const t0 = performance.now(); const v = alert('알림 확인'); return [v === undefined, performance.now() - t0 < 1000];`);
    assert.deepEqual(r, [true, true]);
    const dialog = await waitFor(() => windowsNamed('^BRIMTALK$')[0], { what: 'the message dialog' });
    assert.ok(geometry(dialog).width > 0);
    xdotool('windowunmap', dialog);
    // confirm blocks the page until it is answered; declined, it answers false.
    await s.run(`setTimeout(() => { window.__confirmed = confirm('삭제할까요?'); }, 0); return 1;`);
    await waitFor(async () => {
      try {
        return (await s.cmd('GET', '/alert/text')) === '삭제할까요?';
      } catch {
        return false;
      }
    }, { what: 'the confirm prompt' });
    await s.cmd('POST', '/alert/dismiss', {});
    assert.equal(await s.run('return window.__confirmed'), false);
  });

  test('the page HTTP client fetches within its scope', async (t) => {
    // The scope's patterns name no port, so they admit the default port only: the server of
    // this test listens on port 80 of a loopback address of its own.
    const local = await listenOnPort80(record);
    if (!local) return t.skip('no loopback address with a free port 80 (needs the right to bind it)');
    t.after(() => local.server.close());
    const base = `http://${local.host}`;
    seen = [];
    const r = await s.run(`const res = await __HOST__.http.fetch('${base}/hello?x=1',
        { method: 'POST', headers: { 'X-Probe': 'p1', 'Content-Type': 'text/plain' }, body: 'ping' });
      return [res.status, res.headers.get('x-answer'), await res.text()];`);
    assert.deepEqual(r, [200, 'yes', '안녕 from /hello?x=1']);
    assert.deepEqual(seen, [{ method: 'POST', url: '/hello?x=1', header: 'p1', body: 'ping' }]);
    for (const url of [`ftp://${local.host}/`, `http://127.0.0.1:${port}/`]) {
      const refused = await s.run(`try { await __HOST__.http.fetch('${url}'); return 'fetched'; } catch (e) { return e; }`);
      assert.equal(refused, `url not allowed on the configured scope: ${url}`);
    }
    const bad = await s.run(`try { await __HOST__.http.fetch('${base}/', { headers: { 'X-Bad': 'a\\r\\nInjected: 1' } }); return 'fetched'; } catch (e) { return e; }`);
    assert.equal(bad, 'invalid header: X-Bad');
    assert.equal(seen.length, 1);
  });

  test('the key-value store keeps values in a file of the app-data folder and stays inside it', async () => {
    const r = await s.run(`const st = await __HOST__.store.load('prefs/settings.json');
      await st.set('theme', 'dark'); await st.set('count', 3);
      const again = await __HOST__.store.load('prefs/settings.json');
      return [again.rid === st.rid, await st.get('theme'), await st.get('missing'), await st.has('count'),
        await st.keys(), await st.length(), await st.delete('count'), await st.delete('count')];`);
    assert.deepEqual(r, [true, 'dark', null, true, ['count', 'theme'], 2, true, false]);
    const file = path.join(s.home, 'data', 'com.keelstone.chat', 'prefs', 'settings.json');
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { theme: 'dark' });
    for (const bad of ['../escape.json', '/tmp/abs.json', 'a/../../b.json', ''])
      assert.match(await s.run(`try { await __HOST__.store.load(${JSON.stringify(bad)}); return 'loaded'; } catch (e) { return e; }`),
        /^store path must name a file inside the application data folder/, bad);
  });

  test('a picture written to the clipboard can be pasted by other programs', async () => {
    const r = await s.run(`const c = document.createElement('canvas'); c.width = 3; c.height = 2;
      const g = c.getContext('2d'); g.fillStyle = '#e11d48'; g.fillRect(0, 0, 3, 2);
      await __HOST__.clipboardManager.writeImage(c.toDataURL('image/png'));
      try { await __HOST__.clipboardManager.writeImage('/etc/passwd'); return 'written'; } catch (e) { return e; }`);
    assert.equal(r, 'the image must be a data URL or the bytes of an image file');
    const png = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { timeout: 10000 });
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(png.readUInt32BE(16), 3);  // IHDR width
    assert.equal(png.readUInt32BE(20), 2);  // IHDR height
  });

  test('OS values are there synchronously', async () => {
    const r = await s.run(`return [__HOST__.os.platform(), __HOST__.os.family(), __HOST__.os.type(), __HOST__.os.arch(),
      __HOST__.os.exeExtension(), __HOST__.os.eol(), typeof __HOST__.os.version()]`);
    assert.deepEqual(r, ['linux', 'unix', 'linux', os.arch() === 'x64' ? 'x86_64' : r[3], '', '\n', 'string']);
  });

  test('start at login writes and removes an XDG autostart entry', async () => {
    const entry = path.join(s.home, 'config', 'autostart', 'com.keelstone.chat.desktop');
    const r = await s.run(`const a = __HOST__.autostart; const first = await a.isEnabled(); await a.enable();
      const on = await a.isEnabled(); return [first, on];`);
    assert.deepEqual(r, [false, true]);
    const text = readFileSync(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\nType=Application\n/);
    assert.ok(text.includes(`\nExec=${binary}\n`), text);
    // Once the program is removed, the desktop skips the entry.
    assert.ok(text.includes(`\nTryExec=${binary}\n`), text);
    assert.deepEqual(await s.run(`await __HOST__.autostart.disable(); return await __HOST__.autostart.isEnabled();`), false);
    assert.equal(existsSync(entry), false);
  });
});

describe('window state across starts', () => {
  let home;
  const stateFile = () => path.join(home, 'data', 'com.keelstone.chat', '.window-state.json');
  const mainWindow = () => waitFor(() => windowsNamed(MAIN_TITLE)[0], { what: 'the main window' });
  before(() => {
    home = mkdtempSync(path.join(os.tmpdir(), 'brimtalk-state-'));
  });
  after(() => rmSync(home, { recursive: true, force: true }));

  test('".window-state.json" is written when main closes and restored at the next start', async () => {
    let s = await startSession({ home });
    try {
      await startPage(s);
      const id = await mainWindow();
      xdotool('windowmove', id, '100', '120');
      await waitFor(() => geometry(id).x === 100 && geometry(id).y === 120, { what: 'main moved' });
      await sleep(300);
      assert.equal(await s.run(`return await __HOST__.windowState.filename()`), '.window-state.json');
      // Without a tray host closing main ends the program, which may not answer the call.
      await s.run(`__HOST__.window.getCurrentWindow().close(); return 1;`).catch(() => {});
      await waitFor(() => existsSync(stateFile()), { what: 'the state file' });
      const saved = JSON.parse(readFileSync(stateFile(), 'utf8'));
      assert.deepEqual(Object.keys(saved), ['main']);  // the toast host is not kept
      assert.deepEqual({ ...saved.main },
        { width: 450, height: 760, x: 100, y: 120, maximized: false, visible: true, decorated: true, fullscreen: false });
    } finally {
      await stopSession(s);
    }
    s = await startSession({ home });
    try {
      await startPage(s);
      const g = geometry(await mainWindow());
      assert.deepEqual([g.x, g.y], [100, 120]);
    } finally {
      await stopSession(s);
    }
  });

  test('a saved state never starts main hidden or off every monitor', async () => {
    mkdirSync(path.dirname(stateFile()), { recursive: true });
    writeFileSync(stateFile(), JSON.stringify({
      main: { width: 450, height: 760, x: -32000, y: -32000, maximized: false, visible: false, decorated: true, fullscreen: false },
      toast_host: { width: 300, height: 300, x: 0, y: 0, maximized: false, visible: true, decorated: true, fullscreen: false },
    }));
    const s = await startSession({ home });
    try {
      await startPage(s);
      const g = geometry(await mainWindow());
      assert.ok(g.x >= 0 && g.x + g.width <= 1280 && g.y >= 0 && g.y < 800, JSON.stringify(g));
      assert.equal(await s.run(`return await __HOST__.window.getCurrentWindow().isVisible()`), true);
    } finally {
      await stopSession(s);
    }
    assert.equal(JSON.parse(readFileSync(stateFile(), 'utf8')).toast_host, undefined);
  });

  test('a damaged state file is reported and replaced, and start-up goes on', async () => {
    writeFileSync(stateFile(), '{ not json');
    const s = await startSession({ home });
    try {
      await startPage(s);
      await mainWindow();
      await s.run(`await __HOST__.windowState.saveWindowState(); return 1;`);
      assert.ok(JSON.parse(readFileSync(stateFile(), 'utf8')).main);
      assert.match(s.driver.output, /\[window-state\] .*is not a JSON object/);
    } finally {
      await stopSession(s);
    }
  });
});

describe('process relaunch', () => {
  // Processes of the program that run with this session's data folder.
  function programsOf(home) {
    const exe = realpathSync(binary);
    return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === exe &&
          readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${path.join(home, 'data')}`);
      } catch {
        return false;
      }
    });
  }

  test('ends this process through the exit hook and starts the program again once it is gone', async () => {
    const s = await startSession();
    let fresh = [];
    try {
      await startPage(s);
      const [old] = programsOf(s.home);
      assert.ok(old, 'the running program');
      await s.run(`__HOST__.process.relaunch(); return 1;`).catch(() => {});
      fresh = await waitFor(() => {
        const now = programsOf(s.home);
        return now.length === 1 && now[0] !== old ? now : null;
      }, { what: 'the relaunched program', timeout: 30000 });
      assert.match(s.driver.output, /\[app\] exit requested \(code 0\); chat connection stopped/);
    } finally {
      for (const pid of fresh) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {}
      }
      await stopSession(s);
    }
  });
});

describe('the engine\'s dialogs in a window of the app', () => {
  // A window the driver did not make (a room window): its page's confirm and prompt are the
  // shell's dialogs, in the program's words, modal to that window; the development run writes
  // down each one (BRIMTALK_TEST_DIALOG_LOG). The page waits for the answer, and so do the
  // pages that share its web process: nothing is asked of them until it is given.
  let s, log, roomId;
  const ROOM = 'chat_77';
  before(async () => {
    log = path.join(mkdtempSync(path.join(os.tmpdir(), 'brimtalk-dialogs-')), 'dialogs.jsonl');
    s = await startSession({ env: { BRIMTALK_TEST_DIALOG_LOG: log } });
    await startPage(s);
    await s.run(`await __HOST__.core.invoke('open_child_window', { chIdx: 77, urlParams: '' }); return 1;`);
    await waitFor(async () => (await s.run(`return await __HOST__.core.invoke('plugin:window|get_all_windows')`)).includes(ROOM), { what: ROOM });
    // The room window's X id, by a title of its own for a moment.
    await s.run(`await __HOST__.core.invoke('plugin:window|set_title', { label: ${JSON.stringify(ROOM)}, value: 'dialog-parent' }); return 1;`);
    roomId = await waitFor(() => windowsNamed('^dialog-parent$')[0], { what: 'the room window on the display' });
    await s.run(`await __HOST__.core.invoke('plugin:window|set_title', { label: ${JSON.stringify(ROOM)}, value: 'BRIMTALK' }); return 1;`);
  });
  after(async () => {
    await stopSession(s);
    rmSync(path.dirname(log), { recursive: true, force: true });
  });
  const asked = () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  // Runs `call` in the room's page a moment later (after this command has answered) and keeps
  // its answer in window.__answer.
  const ask = (call) => s.run(`await __HOST__.core.invoke('eval_js_in_window', { label: ${JSON.stringify(ROOM)},
    script: ${JSON.stringify(`window.__answer = undefined; setTimeout(() => { window.__answer = ${call}; }, 300);`)} }); return 1;`);
  const answer = () => waitFor(async () => {
    await s.run(`window.__got = undefined; await __HOST__.core.invoke('eval_js_in_window', { label: ${JSON.stringify(ROOM)},
      script: "__HOST__.event.emit('dialog-answer', { value: window.__answer === undefined ? 'pending' : window.__answer })" }); return 1;`);
    return s.run(`if (!window.__listening) { window.__listening = true; await __HOST__.event.listen('dialog-answer', (e) => { window.__got = e.payload; }); }
      for (let i = 0; i < 20 && window.__got === undefined; i++) await new Promise((r) => setTimeout(r, 50));
      return window.__got && window.__got.value !== 'pending' ? window.__got : null;`);
  }, { what: 'the page\'s answer' });
  // The dialog's X window, once it is on the screen: answered with `keys`.
  async function reply(n, keys) {
    await waitFor(() => asked().length === n, { what: `dialog ${n}` });
    const props = (id) => execFileSync('xprop', ['-id', id, 'WM_TRANSIENT_FOR', '_NET_WM_STATE']).toString();
    const over = (id) => { const m = /window id # (0x[0-9a-f]+)/.exec(props(id)); return m && Number(m[1]); };
    // The program's own name on it, and a dialog of the room window (its transient), modal.
    const dialog = await waitFor(() => windowsNamed('^BRIMTALK$').find((id) => over(id) === Number(roomId)), { what: 'the dialog over the room window' });
    assert.match(props(dialog), /_NET_WM_STATE_MODAL/);
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', ...keys);
    await waitFor(() => !windowsNamed('^BRIMTALK$').includes(dialog), { what: 'the dialog closed' });
  }

  test('confirm: "확인" and "취소" under the page\'s text; Enter confirms, Escape declines', async () => {
    const text = '선택한 1개 메일을 영구 삭제하시겠습니까?\n휴지통에서 삭제하면 복구할 수 없습니다.';
    await ask(`confirm(${JSON.stringify(text)})`);
    await reply(1, ['Return']);
    assert.deepEqual(asked()[0], { kind: 'confirm', window: ROOM, title: 'BRIMTALK', message: text, buttons: ['취소', '확인'], modal: true });
    assert.deepEqual(await answer(), { value: true });
    await ask(`confirm('두 번째 질문')`);
    await reply(2, ['Escape']);
    assert.deepEqual(await answer(), { value: false });
  });

  test('prompt: the page\'s proposal in the field, the text typed answers; Escape answers null', async () => {
    const n = asked().length;
    await ask(`prompt('채팅방 이름', '개발팀')`);
    await reply(n + 1, ['End', 'space', 'A', 'Return']);
    assert.deepEqual([asked()[n].kind, asked()[n].message, asked()[n].buttons], ['prompt', '채팅방 이름', ['취소', '확인']]);
    assert.deepEqual(await answer(), { value: '개발팀 A' });
    await ask(`prompt('채팅방 이름', '개발팀')`);
    await reply(n + 2, ['Escape']);
    assert.deepEqual(await answer(), { value: null });
  });
});

describe('the engine\'s dialogs of a remote page', () => {
  // A service window on a site of its own (127.0.0.1 here): its dialogs name the site, never
  // speak as the program, hold only their own window, and a page that asks again at once can
  // be stopped.
  let s, log, site, origin, mainId;
  const answers = [];
  const PAGES = {
    // Asks for the program's own password question, and reports what it got.
    '/prompt.html': `<script>setTimeout(() => { const v = prompt('Git 비밀번호를 입력하세요');
      fetch('/answered?v=' + encodeURIComponent(String(v))); }, 300);</script>`,
    // A site's form that guards what was typed into it with the leave-page question.
    '/draft.html': `<input id="f" autofocus><script>addEventListener('beforeunload', (e) => {
      if (document.getElementById('f').value) { e.preventDefault(); e.returnValue = ''; } });</script>`,
    // Asks again after every answer, six times, then reports how many it asked.
    '/loop.html': `<script>setTimeout(() => { let n = 0; for (let i = 0; i < 6; i++) { alert('또 ' + i); n++; }
      fetch('/answered?v=loop-' + n); }, 300);</script>`,
  };
  before(async () => {
    site = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://x');
      if (url.pathname === '/answered') answers.push(url.searchParams.get('v'));
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      res.end(`<!DOCTYPE html><meta charset="utf-8"><title>site</title><body>${PAGES[url.pathname] || ''}</body>`);
    });
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
    origin = `127.0.0.1:${site.address().port}`;
    log = path.join(mkdtempSync(path.join(os.tmpdir(), 'brimtalk-remote-dialogs-')), 'dialogs.jsonl');
    s = await startSession({ env: { BRIMTALK_TEST_DIALOG_LOG: log } });
    await startPage(s);
    mainId = await waitFor(() => windowsNamed(MAIN_TITLE)[0], { what: 'the main window on the display' });
  });
  after(async () => {
    await stopSession(s);
    site.close();
    rmSync(path.dirname(log), { recursive: true, force: true });
  });
  const asked = () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  const TITLE = () => `^${origin.replace(/\./g, '\\.')}의 메시지$`;
  const open = (label, page, title = '설문') => s.run(`await __HOST__.core.invoke('open_external_window', { label: ${JSON.stringify(label)},
    url: ${JSON.stringify(`http://${origin}${page}`)}, title: ${JSON.stringify(title)} }); return 1;`);
  const labels = () => s.run(`return await __HOST__.core.invoke('plugin:window|get_all_windows')`);

  test('a service window\'s prompt names its origin, and the main window takes a real click meanwhile', async () => {
    await open('svc_prompt', '/prompt.html');
    await waitFor(() => asked().length === 1, { what: 'the prompt' });
    assert.deepEqual(asked()[0], { kind: 'prompt', window: 'svc_prompt', title: `${origin}의 메시지`, message: 'Git 비밀번호를 입력하세요',
      buttons: ['취소', '확인'], modal: true, origin, offersStop: false });
    const dialog = await waitFor(() => windowsNamed(TITLE())[0], { what: 'the dialog on the screen' });
    assert.equal(windowsNamed('^BRIMTALK$').length, 0, 'no dialog speaks as the program');

    // A real click into the main window while the dialog is up reaches its page.
    await s.run(`window.__downs = 0; document.addEventListener('mousedown', () => { window.__downs++; }, true); return 1;`);
    xdotool('windowraise', mainId);
    const g = geometry(mainId);
    xdotool('mousemove', '--sync', String(g.x + Math.floor(g.width / 2)), String(g.y + 40));
    xdotool('click', '1');
    await waitFor(async () => (await s.run('return window.__downs')) >= 1, { what: 'the click in the main window' });

    xdotool('windowraise', dialog);
    xdotool('windowfocus', '--sync', dialog);
    xdotool('type', 'pw1');
    xdotool('key', 'Return');
    await waitFor(() => answers.includes('pw1'), { what: 'the page\'s answer' });
  });

  test('Ctrl+W closes a service window, through the leave-page question of a site that guards a draft', async () => {
    await open('svc_plain', '/plain.html', '빈 창');
    const plain = await waitFor(() => windowsNamed('^빈 창$')[0], { what: 'the plain window' });
    await sleep(500);
    xdotool('windowfocus', '--sync', plain);
    xdotool('key', 'ctrl+w');
    await waitFor(async () => !(await labels()).includes('svc_plain'), { what: 'the plain window closed' });

    await open('svc_draft', '/draft.html', '초안 창');
    const draft = await waitFor(() => windowsNamed('^초안 창$')[0], { what: 'the draft window' });
    xdotool('windowfocus', '--sync', draft);
    await sleep(500);
    xdotool('type', 'draft');
    const n = asked().length;
    xdotool('key', 'ctrl+w');
    await waitFor(() => asked().length === n + 1, { what: 'the leave-page question' });
    assert.equal(asked()[n].kind, 'beforeunload');
    assert.equal(asked()[n].title, `${origin}의 메시지`);
    // Declined: the window and its draft stay.
    xdotool('windowfocus', '--sync', await waitFor(() => windowsNamed(TITLE())[0], { what: 'the question on the screen' }));
    xdotool('key', 'Escape');
    await sleep(800);
    assert.ok((await labels()).includes('svc_draft'), 'the window stays with its draft');
    // Accepted: it closes.
    xdotool('windowfocus', '--sync', draft);
    xdotool('key', 'ctrl+w');
    xdotool('windowfocus', '--sync', await waitFor(() => windowsNamed(TITLE())[0], { what: 'the question again' }));
    xdotool('key', 'Return');
    await waitFor(async () => !(await labels()).includes('svc_draft'), { what: 'the draft window closed' });
  });

  test('a page that asks again at once is offered the stop, and once stopped is answered at once', async () => {
    const n = asked().length;
    await open('svc_loop', '/loop.html');
    await waitFor(() => asked().length === n + 1, { what: 'the first alert' });
    assert.equal(asked()[n].offersStop, false, 'the first dialog offers no stop');
    let dialog = await waitFor(() => windowsNamed(TITLE())[0], { what: 'the first alert on the screen' });
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', 'Return');
    await waitFor(() => asked().length === n + 2, { what: 'the second alert' });
    assert.deepEqual([asked()[n + 1].title, asked()[n + 1].offersStop], [`${origin}의 메시지`, true]);
    dialog = await waitFor(() => windowsNamed(TITLE())[0], { what: 'the second alert on the screen' });
    xdotool('windowfocus', '--sync', dialog);
    // The stop box comes before the button: Shift+Tab reaches it, Space ticks it, Tab and
    // Return answer.
    xdotool('key', 'shift+Tab', 'space', 'Tab', 'Return');
    await waitFor(() => answers.includes('loop-6'), { what: 'the loop\'s end' });
    const rest = asked().slice(n + 2);
    assert.deepEqual(rest.map((a) => a.answeredAtOnce), [true, true, true, true], 'the four later alerts answered at once');
    assert.equal(windowsNamed(TITLE()).length, 0);
  });
});
