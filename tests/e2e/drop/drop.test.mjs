// Files dragged from another program onto a window: the page hears the shell's drag events
// with the files' paths, and the web view keeps its page (it never loads the dropped file).
// A file of some hundred megabytes dropped on the compose window joins the mail as a whole
// and leaves the window and what was typed in it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, ftruncateSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { geometry, windowsNamed, xdotool } from '../tray/x11.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);

let dragEnds = 0;  // "drag-end" lines of the source program

// Presses on `from`, moves in steps to each point of `points`, releases at the last one,
// and waits until the source program has finished the drag.
async function drag(from, points) {
  const ends = dragEnds;
  xdotool('mousemove', String(from.x), String(from.y));
  await sleep(150);
  xdotool('mousedown', '1');
  await sleep(150);
  let at = from;
  for (const to of points) {
    for (let i = 1; i <= 8; ++i) {
      const x = Math.round(at.x + ((to.x - at.x) * i) / 8);
      const y = Math.round(at.y + ((to.y - at.y) * i) / 8);
      xdotool('mousemove', String(x), String(y));
      await sleep(60);
    }
    at = to;
    await sleep(300);
  }
  xdotool('mouseup', '1');
  await waitFor(() => dragEnds > ends, { what: 'the end of the drag' });
  await sleep(300);
}

describe('files dropped from another program', () => {
  let s, source, link, bigSource, dir, files, main, src;
  before(async () => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'bt-drop-'));
    files = ['보고서 1.txt', 'b.bin'].map((n) => path.join(dir, n));
    files.forEach((f, i) => writeFileSync(f, `file ${i}`));
    s = await startSession();
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html') &&
      (await s.run('return document.readyState')) === 'complete', { what: 'the start page' });
    await s.run(`window.__drags = [];
      const w = __HOST__.window.getCurrentWindow();
      for (const name of ['host://drag-enter', 'host://drag-over', 'host://drag-leave', 'host://drag-drop'])
        await w.listen(name, (e) => window.__drags.push({ event: e.event, payload: e.payload }));
      return true;`);
    const id = await waitFor(() => windowsNamed('BRIMTALK-브림톡')[0], { what: 'the main window' });
    main = geometry(id);
    source = spawn('/usr/bin/python3', [path.join(here, 'drag_source.py'), '10', '10', ...files],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    source.stdout.on('data', (d) => { dragEnds += (String(d).match(/drag-end/g) || []).length; });
    const sid = await waitFor(() => windowsNamed('^bt-drag-source$')[0], { what: 'the drag source window' });
    const g = geometry(sid);
    src = { x: g.x + Math.round(g.width / 2), y: g.y + Math.round(g.height / 2) };
  });
  after(async () => {
    if (source) source.kill();
    if (link) link.kill();
    if (bigSource) bigSource.kill();
    await stopSession(s);
    rmSync(dir, { recursive: true, force: true });
  });

  const drags = () => s.run('return window.__drags');
  const events = async () => (await drags()).map((d) => d.event);

  test('a drag that leaves again tells enter, over and leave, and drops nothing', async () => {
    const inside = { x: main.x + 200, y: main.y + 300 };
    await drag(src, [inside, src]);
    await waitFor(async () => (await events()).includes('host://drag-leave'), { what: 'the leave' });
    const seen = await drags();
    assert.equal(seen[0].event, 'host://drag-enter');
    assert.deepEqual(seen[0].payload.paths, files);
    assert.ok(seen.some((d) => d.event === 'host://drag-over'));
    assert.ok(!seen.some((d) => d.event === 'host://drag-drop'));
    await s.run('window.__drags = []; return true;');
  });

  test('a drop carries the paths and the position in the view; the page stays', async () => {
    const target = { x: main.x + 120, y: main.y + 200 };
    await drag(src, [target]);
    const drop = await waitFor(async () => (await drags()).find((d) => d.event === 'host://drag-drop'),
      { what: 'the drop' });
    assert.deepEqual(drop.payload.paths, files);
    assert.ok(Math.abs(drop.payload.position.x - 120) <= 2 && Math.abs(drop.payload.position.y - 200) <= 2,
      JSON.stringify(drop.payload.position));
    assert.ok(!(await events()).includes('host://drag-leave'), 'a drop is no leave');
    // The page can read what was dropped, and it was not replaced by the file.
    const bytes = await s.run(`return await __HOST__.core.invoke('read_file_bytes', { path: ${JSON.stringify(files[0])} })`);
    assert.equal(Buffer.from(bytes).toString(), 'file 0');
    assert.ok((await s.url()).endsWith('/desktop/index.html'));
  });

  test('a room window hides its drop overlay on every drop: on the input bar, on the header, a link', async () => {
    const { probe, until } = windowProbes(s);
    await s.run(`await __HOST__.core.invoke('open_child_window', { chIdx: 5, urlParams: '' }); return true;`);
    await until('chat_5', `window.__chatPageReady === true && !!document.getElementById('dropOverlay')`, 'the room window');
    await probe('chat_5', `(__HOST__.window.getCurrentWindow().setTitle('bt-drop-room'), true)`);
    const xid = await waitFor(() => windowsNamed('^bt-drop-room$')[0], { what: 'the room window on screen' });
    xdotool('windowmove', xid, '600', '0');
    const g = await waitFor(() => { const at = geometry(xid); return at.x === 600 && at; }, { what: 'the window moved' });
    // What the overlay showed, in order, and whether a click at the input box reaches it.
    await probe('chat_5', `(() => { const o = document.getElementById('dropOverlay'); window.__shown = [];
      new MutationObserver(() => __shown.push(o.style.display)).observe(o, { attributes: true, attributeFilter: ['style'] }); return true; })()`);
    const state = () => probe('chat_5', `(() => { const ta = document.getElementById('setemoj').getBoundingClientRect();
      const at = document.elementFromPoint(ta.left + ta.width / 2, ta.top + ta.height / 2);
      return { shown: __shown.splice(0), now: document.getElementById('dropOverlay').style.display, input: at && at.id,
        uploads: document.querySelectorAll('.upload-failed, .file-attachment').length }; })()`);
    const content = { x: g.x + 200, y: g.y + 300 }, header = { x: g.x + 120, y: g.y + 20 }, input = { x: g.x + 200, y: g.y + g.height - 25 };

    await drag(src, [content, input]);
    let m = await state();
    assert.ok(m.shown.includes('flex'), `files over the timeline show the overlay: ${JSON.stringify(m)}`);
    assert.deepEqual([m.now, m.input, m.uploads], ['none', 'setemoj', 0], 'dropped on the input bar');
    await drag(src, [content, header]);
    m = await state();
    assert.ok(m.shown.includes('flex'));
    assert.deepEqual([m.now, m.input, m.uploads], ['none', 'setemoj', 0], 'dropped on the header');

    link = spawn('/usr/bin/python3', [path.join(here, 'drag_source.py'), '10', '300', 'https://example.com/page'],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    link.stdout.on('data', (d) => { dragEnds += (String(d).match(/drag-end/g) || []).length; });
    const lid = await waitFor(() => windowsNamed('^bt-drag-source$').find((id) => geometry(id).y > 200), { what: 'the link source' });
    const lg = geometry(lid);
    await drag({ x: lg.x + 60, y: lg.y + 60 }, [content]);
    m = await state();
    assert.deepEqual([m.shown.includes('flex'), m.now, m.input, m.uploads], [false, 'none', 'setemoj', 0], `a link: ${JSON.stringify(m)}`);
    assert.equal(await s.run(`return await __HOST__.core.invoke('close_child_window', { chIdx: 5 })`), null);
  });

  test('a 300 MB file dropped on the compose window is attached; the window and the typed mail stay', async () => {
    const { probe, until } = windowProbes(s);
    const big = path.join(dir, '발표 영상.mp4');
    const size = 300 << 20;
    const fd = openSync(big, 'w');
    ftruncateSync(fd, size);  // no disk taken: the file reads as zeros
    closeSync(fd);
    const c = 'mail_compose_window';
    await s.run(`await __HOST__.core.invoke('open_mail_compose_window', {}); return true;`);
    await until(c, `!!window.jQuery && !!document.getElementById('cmp-subject') && !!jQuery('#cmp-body').data('summernote')`, 'the compose window');
    const typed = ['lee@example.test', '영상 보냅니다', '<p>첨부한 영상을 확인해 주세요.</p>'];
    await probe(c, `(() => { document.getElementById('cmp-to').value = ${JSON.stringify(typed[0])};
      document.getElementById('cmp-subject').value = ${JSON.stringify(typed[1])};
      jQuery('#cmp-body').summernote('code', ${JSON.stringify(typed[2])});
      __HOST__.window.getCurrentWindow().setTitle('bt-drop-compose'); return true; })()`);
    const xid = await waitFor(() => windowsNamed('^bt-drop-compose$')[0], { what: 'the compose window on screen' });
    xdotool('windowmove', xid, '420', '0');
    const g = await waitFor(() => { const at = geometry(xid); return at.x === 420 && at; }, { what: 'the window moved' });
    bigSource = spawn('/usr/bin/python3', [path.join(here, 'drag_source.py'), '10', '560', big], { stdio: ['ignore', 'pipe', 'inherit'] });
    bigSource.stdout.on('data', (d) => { dragEnds += (String(d).match(/drag-end/g) || []).length; });
    const bid = await waitFor(() => windowsNamed('^bt-drag-source$').find((id) => geometry(id).y > 500), { what: 'the source of the large file' });
    const bg = geometry(bid);
    await drag({ x: bg.x + 60, y: bg.y + 60 }, [{ x: g.x + Math.round(g.width / 2), y: g.y + Math.round(g.height / 2) }]);
    await until(c, `document.querySelectorAll('.cmp-file').length === 1`, 'the attachment', 180000);
    const state = await probe(c, `[document.getElementById('cmp-to').value, document.getElementById('cmp-subject').value,
      jQuery('#cmp-body').summernote('code'), document.querySelector('.cmp-file-name').textContent,
      document.querySelector('.cmp-file-size').textContent, location.pathname]`);
    assert.deepEqual(state, [...typed, '발표 영상.mp4', '300.0MB', '/desktop/i_mail_compose.html']);
    rmSync(big, { force: true });
  });
});
