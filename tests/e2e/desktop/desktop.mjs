// A desktop for the end-to-end suites that is not Xvfb: weston's headless back end (a
// Wayland compositor with its desktop shell and an Xwayland beside it), a notification
// service on the session bus that writes down what it is asked, and the roads a program
// takes there (native Wayland, Xwayland).
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { sleep, waitFor } from '../../fixtures/webdriver/driver.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);

function ended(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

async function stopChild(child) {
  if (!child || ended(child)) return;
  child.kill('SIGTERM');
  await Promise.race([new Promise((r) => child.once('exit', r)), sleep(5000)]);
  if (!ended(child)) child.kill('SIGKILL');
}

// weston --backend=headless-backend.so on a private runtime folder, 1280 x 800, with Xwayland.
// `env(road)` is what a program needs to reach it natively ('wayland') or through Xwayland
// ('xwayland', the program's default where both are there).
export async function startWeston({ width = 1280, height = 800, extra = [] } = {}) {
  const runtime = mkdtempSync(path.join(os.tmpdir(), 'bt-weston-'));
  chmodSync(runtime, 0o700);
  // Xwayland's sockets live in /tmp/.X11-unix, which only an X server makes.
  if (!existsSync('/tmp/.X11-unix')) {
    mkdirSync('/tmp/.X11-unix', { recursive: true });
    chmodSync('/tmp/.X11-unix', 0o1777);
  }
  const socket = `bt-wayland-${process.pid}`;
  const config = path.join(runtime, 'weston.ini');
  // No screen blanking and no lock screen: screenshots see the desktop as a user does.
  writeFileSync(config, '[core]\nidle-time=0\n[shell]\nlocking=false\n');
  const child = spawn('weston', ['--backend=headless-backend.so', `--socket=${socket}`, `--width=${width}`,
    `--height=${height}`, '--xwayland', `--config=${config}`, ...extra], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: '', DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const display = await waitFor(() => {
    if (ended(child)) throw new Error('weston ended:\n' + log);
    const m = /xserver listening on display (:\d+)/.exec(log);
    return m && existsSync(path.join(runtime, socket)) ? m[1] : null;
  }, { what: 'weston and its Xwayland', timeout: 20000 });
  return {
    runtime,
    socket,
    display,
    log: () => log,
    env(road) {
      const common = { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: socket };
      if (road === 'wayland') return { ...common, GDK_BACKEND: 'wayland', DISPLAY: '' };
      return { ...common, DISPLAY: display };
    },
    async stop() {
      await stopChild(child);
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}

// The notification service of the tests (notices_server.py): `notices()` are the notices
// asked for so far, `click(id)` clicks one, `expire(id)` lets it run out.
// The desktop's screenshot portal as tests/fixtures/portal/screenshot_portal.py plays it, in
// `mode` (ok, cancel, refuse ...), on the session bus: { stop() }.
export async function startScreenshotPortal(mode) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'bt-portal-'));
  const child = spawn('/usr/bin/python3', [path.join(here, '..', '..', 'fixtures', 'portal', 'screenshot_portal.py'), mode, dir],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  await waitFor(() => {
    if (ended(child)) throw new Error('the screenshot portal ended: ' + out);
    return out.includes('ready');
  }, { what: 'the screenshot portal' });
  return {
    async stop() {
      await stopChild(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function startNoticeService() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'bt-notices-'));
  const file = path.join(dir, 'notices.jsonl');
  writeFileSync(file, '');
  const child = spawn('/usr/bin/python3', [path.join(here, 'notices_server.py'), file], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  await waitFor(() => {
    if (ended(child)) throw new Error('the notice service ended: ' + out);
    return out.includes('ready');
  }, { what: 'the notice service' });
  const lines = () => readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const call = (method, id) => new Promise((resolve, reject) => {
    const g = spawn('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path',
      '/org/freedesktop/Notifications', '--method', `org.freedesktop.Notifications.${method}`, String(id)]);
    g.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`gdbus ${method} ended with ${code}`))));
  });
  return {
    notices: () => lines().filter((l) => l.id !== undefined),
    closed: () => lines().filter((l) => l.closed !== undefined),
    click: (id) => call('Click', id),
    expire: (id) => call('Expire', id),
    async stop() {
      await stopChild(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
