// Drives the installed program inside the bare root (tests/cleanroot/run.sh): a link and a file
// opened through xdg-open, and screenshots of Hangul and emoji on a page and of a GTK dialog.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const root = process.env.BT_CLEANROOT;
const out = process.env.BT_CLEANROOT_OUT;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(fn, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch { /* not yet */ }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}
const freePort = () => new Promise((r) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => r(port)); });
});
const shot = (name) => {
  const file = path.join(out, name);
  execFileSync('import', ['-window', 'root', file]);
  console.log(`cleanroot: screenshot ${file}`);
};

const port = await freePort();
const driver = spawn(process.env.BT_CLEANROOT_DRIVER, [`--port=${port}`, '--host=127.0.0.1'], { stdio: 'inherit' });
const base = `http://127.0.0.1:${port}`;
let session = null;
async function wd(method, p, body) {
  const res = await fetch(`${base}${p}`, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${p}: ${JSON.stringify(json.value)}`);
  return json.value;
}
const run = (script) => wd('POST', `/session/${session}/execute/async`, {
  script: `const done = arguments[arguments.length - 1]; (async () => { ${script} })().then(done, (e) => done('error: ' + e));`, args: [],
});

try {
  await waitFor(async () => (await fetch(`${base}/status`)).ok, 'the driver');
  session = (await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: '/usr/bin/brimtalk', args: ['--automation'] } } },
  })).sessionId;
  await waitFor(async () => (await wd('GET', `/session/${session}/url`)).endsWith('/desktop/index.html'), 'the start page');

  // The pages' Hangul and emoji, in the fonts the package brought.
  await run(`document.body.insertAdjacentHTML('afterbegin', '<p id="bt-probe" style="position:fixed;top:8px;left:8px;z-index:99;' +
    'font-size:28px;background:#fff;padding:8px">한글 글꼴 확인 🔍 👥 📎 😀</p>'); return 1;`);
  await sleep(1500);
  shot('page-hangul-emoji.png');

  // GTK's own Korean words: the shell's message dialog with its "확인" button.
  await run(`__HOST__.dialog.message('GTK 대화상자의 한글: 버튼은 확인', { title: '브림톡' }); return 1;`);
  await sleep(2000);
  shot('gtk-dialog.png');
  execFileSync('xdotool', ['key', 'Return']);

  // A link and a file through the system's opener.
  const opened = path.join(root, 'tmp', 'bt-opened.log');
  const r = await run(`await __HOST__.opener.openUrl('https://example.com/cleanroot');
    await __HOST__.core.invoke('open_path', { path: '/root/probe.txt' }); return 'ok';`);
  assert.equal(r, 'ok');
  const log = await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').split('\n').filter(Boolean).length >= 2 &&
    readFileSync(opened, 'utf8'), 'the opener');
  assert.match(log, /^https:\/\/example\.com\/cleanroot$/m);
  assert.match(log, /probe\.txt$/m);
  console.log('cleanroot: a link and a file opened:\n' + log);
} finally {
  if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
  driver.kill();
}
