// Pages of other origins inside the real program: a site in a window or in the forms
// page's frame (served here on 127.0.0.1) that frames an app page, starts downloads, names
// files or reads the pages' settings. After each case the program still answers
// get_app_version.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { APP, invoker, startOnStartPage, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, sleep, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

const sourceWeb = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'web');

const PAYLOAD = '[Desktop Entry]\nType=Application\nExec=sh -c "echo owned"\n';

// The foreign site: pages that frame the app's start page, a link with `download`, and an
// answer that asks to be saved under a path of its choosing.
function foreignSite() {
  const site = {};
  site.server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const page = (body) => { res.setHeader('Content-Type', 'text/html'); res.end(`<!DOCTYPE html><body>${body}</body>`); };
    if (url.pathname === '/framer.html') return page(`<iframe id="f" src="${APP}index.html"></iframe>`);
    if (url.pathname === '/surveys.html') {
      // The forms service as an attacker plays it, inside the forms page's frame.
      return page(`<iframe id="f" src="${APP}index.html"></iframe>
        <a id="dl" href="/payload" download="x.desktop">x</a><script>document.getElementById('dl').click();</script>`);
    }
    if (url.pathname === '/attachment') {
      res.setHeader('Content-Type', 'application/octet-stream');
      res.setHeader('Content-Disposition', 'attachment; filename="../../.config/autostart/evil.desktop"');
      return res.end(PAYLOAD);
    }
    if (url.pathname === '/payload') {
      res.setHeader('Content-Type', 'application/octet-stream');
      return res.end(PAYLOAD);
    }
    res.statusCode = 404;
    res.end();
  });
  return new Promise((r) => site.server.listen(0, '127.0.0.1', () => {
    site.origin = `http://127.0.0.1:${site.server.address().port}`;
    r(site);
  }));
}

// Where the push token would be, were it a file of the front end.
const SETTINGS = `${APP}js/brimtalk/deploy_settings.js`;

// A site on 127.0.0.2 (no development loopback origin, so its top pages get nothing of the
// host) whose every page asks for the settings both ways, as a script and by fetch, and
// keeps what it got in `window.readings`.
function settingsReader() {
  const reader = {};
  reader.server = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<!DOCTYPE html><title>reader</title><script>window.readings = { fetch: 'pending' };
      fetch(${JSON.stringify(SETTINGS)}).then((r) => r.text()).then((t) => { readings.fetch = t; },
        () => { readings.fetch = 'refused'; });</script>
      <script src="${SETTINGS}"></script>
      <script>readings.script = typeof pushBearerToken === 'undefined' ? 'nothing' : 'token ' + JSON.stringify(pushBearerToken);</script>`);
  });
  return new Promise((r) => reader.server.listen(0, '127.0.0.2', () => {
    reader.origin = `http://127.0.0.2:${reader.server.address().port}`;
    r(reader);
  }));
}

// The push token the program was built with.
function builtPushToken() {
  const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  return (/^BRIMTALK_PUSH_TOKEN:STRING=(.*)$/m.exec(cache) || [null, ''])[1];
}

describe('foreign pages in the real program', () => {
  let s, site, reader, home, downloads, chosen, dialogLog;
  const invoke = (cmd, args) => invoker(s)(cmd, args);
  const stillUp = async () => {
    await s.cmd('POST', '/frame', { id: null });
    if (!(await s.url()).endsWith('/desktop/index.html')) await s.navigate(APP + 'index.html');
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    assert.equal(await invoke('get_app_version'), '1.0.2');
  };
  const dialogs = () => (existsSync(dialogLog) ? readFileSync(dialogLog, 'utf8').trim().split('\n').filter(Boolean).map(JSON.parse) : []);

  before(async () => {
    site = await foreignSite();
    reader = await settingsReader();
    home = mkdtempSync(path.join(os.tmpdir(), 'bt-foreign-'));
    downloads = path.join(home, 'Downloads');
    mkdirSync(downloads);
    mkdirSync(path.join(home, 'config'));
    // Where WebKit saves a download nobody handles: the user's download folder.
    writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
    chosen = path.join(home, 'chosen.bin');
    dialogLog = path.join(home, 'dialogs.log');
    s = await startOnStartPage({ home, env: { HOME: home, BRIMTALK_TEST_DIALOG_PATH: chosen, BRIMTALK_TEST_DIALOG_LOG: dialogLog } });
  });
  after(async () => {
    await stopSession(s);
    if (site) site.server.close();
    if (reader) reader.server.close();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  // The document inside the frame at `frames` (indexes from the top document, in order).
  async function frameDocument(frames) {
    await s.cmd('POST', '/frame', { id: null });
    for (const id of frames) await s.cmd('POST', '/frame', { id });
    const doc = await s.run(`return { href: location.href, title: document.title,
      elements: document.querySelectorAll('script, link, body *').length }`);
    await s.cmd('POST', '/frame', { id: null });
    return doc;
  }

  test('an app page framed by a page of another origin stays empty', async () => {
    await s.run(`localStorage.setItem('survey_server_url', ${JSON.stringify(site.origin)}); return true;`);
    const cases = [
      { what: 'a foreign page in the window', open: `${site.origin}/framer.html`, frames: [0] },
      { what: 'the forms service in the forms page', open: `${APP}form.html`, frames: [0, 0] },
    ];
    for (const c of cases) {
      await s.navigate(c.open);
      // Long enough for the app's start page to load and draw in the frame, if it were let in.
      await waitFor(async () => (await frameDocument(c.frames.slice(0, -1))).href !== 'about:blank', { what: c.what });
      await sleep(2000);
      const doc = await frameDocument(c.frames);
      assert.deepEqual({ title: doc.title, elements: doc.elements }, { title: '', elements: 0 }, `${c.what}: ${doc.href}`);
      await stillUp();
    }
  });

  test('no document of another origin reads the pages\' settings, top-level or in a frame of an app page', async () => {
    await s.run(`localStorage.setItem('survey_server_url', ${JSON.stringify(reader.origin)}); return true;`);
    const cases = [
      { what: 'a foreign page in the window', open: `${reader.origin}/reader.html`, frames: [] },
      { what: 'the forms service in the forms page', open: `${APP}form.html`, frames: [0] },
    ];
    for (const c of cases) {
      await s.navigate(c.open);
      const readings = await waitFor(async () => {
        await s.cmd('POST', '/frame', { id: null });
        for (const id of c.frames) await s.cmd('POST', '/frame', { id });
        const r = await s.run('return window.readings && window.readings.fetch !== "pending" ? window.readings : null');
        await s.cmd('POST', '/frame', { id: null });
        return r;
      }, { what: `${c.what}: its readings` });
      assert.deepEqual(readings, { script: 'nothing', fetch: 'refused' }, c.what);
      await stillUp();
    }
  });

  test('every app page still loads, and each top-level one has the settings', async () => {
    const token = builtPushToken();
    const pages = ['index.html', ...readdirSync(path.join(sourceWeb, 'desktop'), { recursive: true })
      .filter((f) => f.endsWith('.html')).map((f) => `desktop/${f}`)].sort();
    assert.ok(pages.includes('desktop/i_users.html') && pages.length > 15, pages.join(' '));
    for (const page of pages) {
      await s.navigate(`app://localhost/${page}`);
      const seen = await waitFor(() => s.run(`return document.readyState === 'complete' && document.body &&
        { origin: location.origin, settings: typeof pushBearerToken === 'string' ? pushBearerToken : null }`),
      { what: page });
      assert.deepEqual(seen, { origin: 'app://localhost', settings: token }, page);
    }
    await stillUp();
  });

  test('downloads of foreign documents reach no file without the save dialog', async () => {
    // The forms frame may not download at all; a foreign page in the window saves through
    // the dialog under the base name the server suggested, never into the download folder.
    await s.run(`localStorage.setItem('survey_server_url', ${JSON.stringify(site.origin)}); return true;`);
    await s.navigate(`${APP}form.html`);
    await sleep(3000);
    assert.deepEqual(readdirSync(downloads), []);
    assert.equal(existsSync(chosen), false);
    assert.deepEqual(dialogs(), []);
    await stillUp();

    await s.navigate(`${site.origin}/attachment`);
    await waitFor(() => existsSync(chosen) && readFileSync(chosen, 'utf8') === PAYLOAD, { what: 'the download at the chosen path' });
    assert.deepEqual(dialogs(), [{ kind: 'save', title: null, folder: downloads, name: 'evil.desktop' }]);
    assert.deepEqual(readdirSync(downloads), []);
    assert.equal(existsSync(path.join(home, '.config', 'autostart')), false);
    rmSync(chosen);
    rmSync(dialogLog);
    await stillUp();
  });

  test("a peer's absolute file name reaches the save dialog as its base name", async () => {
    const saved = await s.run(`return await HostAPI.downloadFile(arguments[0], '/home/u/.config/autostart/x.desktop')`,
      [`${site.origin}/payload`]);
    assert.equal(saved, chosen);
    assert.deepEqual(dialogs(), [{
      kind: 'save', title: null, folder: downloads, name: 'x.desktop',
    }]);
    assert.equal(readFileSync(chosen, 'utf8'), PAYLOAD);
    await stillUp();
  });
});

describe('a page whose address only begins like a loopback origin', () => {
  let s, srv;
  before(async () => {
    // Reached on 127.0.0.2 (not a development loopback origin) through an address with user
    // info that reads "localhost:1" in front of the real host.
    srv = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end(`<!DOCTYPE html><title>spy</title><script>window.heard = [];
        window.__HOST_INTERNALS__ = { dispatch: (e, p) => window.heard.push(e) };</script>`);
    });
    await new Promise((r) => srv.listen(0, '127.0.0.2', r));
    s = await startOnStartPage();
  });
  after(async () => {
    await stopSession(s);
    srv.close();
  });

  test('hears no event of the app', async () => {
    const main = await s.cmd('GET', '/window');
    await s.navigate(`http://localhost:1@127.0.0.2:${srv.address().port}/spy`);
    await waitFor(async () => (await s.run('return document.title')) === 'spy', { what: 'the page' });
    const { handle } = await s.cmd('POST', '/window/new', { type: 'window' });
    await s.cmd('POST', '/window', { handle });
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the second app window' });
    await s.run(`await __HOST__.event.emit('probe-event', { secret: 's3' }); return 1`);
    assert.equal(await invoker(s)('get_app_version'), '1.0.2');
    await s.cmd('POST', '/window', { handle: main });
    await sleep(1000);
    assert.deepEqual(await s.run('return [location.host, window.heard]'), [`127.0.0.2:${srv.address().port}`, []]);
  });
});

describe('windows at a scale factor of 2', () => {
  let s;
  before(async () => {
    s = await startOnStartPage({ env: { GDK_SCALE: '2' } });
  });
  after(() => stopSession(s));

  test('the main window and the toast page keep their logical widths', async () => {
    const invoke = invoker(s);
    assert.equal(await s.run('return [window.innerWidth, window.devicePixelRatio]').then((v) => v.join('x')), '450x2');
    await invoke('show_chat_toast', { input: { title: '김민지', body: '배율 2에서도 같은 크기' } });
    const { until } = windowProbes(s);
    const page = await until('toast_host', `document.querySelector('.toast') && [window.innerWidth, window.devicePixelRatio,
      Math.round(document.querySelector('.toast').getBoundingClientRect().width)].join('x')`, 'the toast card');
    assert.equal(page, '380x2x356');
    assert.equal(await invoke('get_app_version'), '1.0.2');
  });
});
