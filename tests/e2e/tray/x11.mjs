// X11 helpers of the end-to-end suites: an XEmbed tray (trayer), screenshots and pixels
// (ImageMagick), windows by name (xdotool). Everything runs on the suite's own Xvfb display.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

import { buildDir, sleep, waitFor } from '../../fixtures/webdriver/driver.mjs';

export const artifactsDir = path.join(buildDir, 'tests', 'artifacts');

function run(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'], ...opts });
}

export function xdotool(...args) {
  try {
    return run('xdotool', args).toString().trim();
  } catch {
    return '';
  }
}

// Visible windows whose title matches `pattern` (a regular expression for xdotool).
export function windowsNamed(pattern) {
  return xdotool('search', '--onlyvisible', '--name', pattern).split('\n').filter(Boolean);
}

export function geometry(id) {
  const out = xdotool('getwindowgeometry', '--shell', id);
  const v = Object.fromEntries(out.split('\n').map((l) => l.split('=')).filter((p) => p.length === 2));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

// The RGB bytes of a rectangle of the screen.
export function screenPixels({ x, y, width, height }) {
  return run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-'], {
    maxBuffer: 64 << 20,
  });
}

// Counts the pixels of a rectangle within `tolerance` of an RGB colour.
export function countColour(rect, [r, g, b], tolerance = 24) {
  const px = screenPixels(rect);
  let n = 0;
  for (let i = 0; i + 2 < px.length; i += 3) {
    if (Math.abs(px[i] - r) <= tolerance && Math.abs(px[i + 1] - g) <= tolerance && Math.abs(px[i + 2] - b) <= tolerance) n++;
  }
  return n;
}

// Saves the whole screen under build/tests/artifacts/.
export function screenshot(name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  run('import', ['-window', 'root', file]);
  return file;
}

export const ICON_BLUE = [0x2f, 0x5b, 0xea];  // the default window icon's blue
export const BADGE_FILL = [225, 29, 72];

// Starts an XEmbed tray in the top right corner and waits until it owns the tray selection.
export async function startTray() {
  const proc = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32',
    '--SetDockType', 'false', '--SetPartialStrut', 'false', '--expand', 'false', '--tint', '0x000000'], {
    stdio: 'ignore',
  });
  const panel = await waitFor(() => {
    const ids = xdotool('search', '--class', 'trayer').split('\n').filter(Boolean);
    return ids.map((id) => ({ id, ...geometry(id) })).find((g) => g.height === 32 && g.y === 0);
  }, { what: 'the tray panel' });
  return {
    proc,
    // The panel's rectangle now (it grows with its icons).
    rect() {
      const g = geometry(panel.id);
      return { x: g.x, y: g.y, width: g.width, height: g.height };
    },
    async stop() {
      proc.kill('SIGTERM');
      await new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once('exit', r)));
    },
  };
}

// Waits until the tray shows the application's icon and answers the icon's centre.
export async function trayIconCentre(tray) {
  await waitFor(() => tray.rect().width > 8 && countColour(tray.rect(), ICON_BLUE) > 100, {
    what: 'the application icon in the tray',
    timeout: 30000,
  });
  const r = tray.rect();
  return { x: r.x + Math.floor(r.width / 2), y: r.y + Math.floor(r.height / 2) };
}

export async function clickAt({ x, y }, button) {
  xdotool('mousemove', String(x), String(y));
  await sleep(100);
  xdotool('click', String(button));
}
