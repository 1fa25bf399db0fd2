// The update banner of the room page (brimtalk/app_updater.js) in the room page's own body
// (web/desktop/i_chat.html) against a stand-in of the shell's updater: the delayed check,
// the offer, progress with and without a length, the relaunch after installing, and
// failures.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { FakeApp, sleep } from '../harness/harness.mjs';

// The room page's body as the program serves it (its scripts are not run here).
const roomHtml = readFileSync(new URL('../../../web/desktop/i_chat.html', import.meta.url), 'utf8');
const ROOM_BODY = roomHtml.slice(roomHtml.indexOf('>', roomHtml.indexOf('<body')) + 1, roomHtml.lastIndexOf('</body>'));

const opened = [];
afterEach(() => { while (opened.length) opened.pop().close(); });

// A room page whose updater answers `check` with `offer` (a function); `install` drives the
// progress callback. Timers the script sets are held until `fire`.
async function roomPage({ offer = () => null, install = async () => {}, banner = true } = {}) {
  const app = new FakeApp({ commands: { db_query: () => { throw 'Command db_query not found'; } }, origin: 'https://app.localhost' });
  const w = app.openScripts('desktop/i_chat.html', { load: ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js'] });
  opened.push(w);
  const doc = w.window.document;
  doc.body.innerHTML = ROOM_BODY;
  if (!banner) doc.getElementById('appUpdateBanner').remove();
  const timers = [];
  w.window.setTimeout = (fn, ms) => { timers.push({ fn, ms }); return timers.length; };
  const seen = { checks: 0, relaunches: 0, installs: 0 };
  w.window.__HOST__.updater = {
    check: async () => { seen.checks += 1; return offer(); },
  };
  w.window.__HOST__.process = { relaunch: async () => { seen.relaunches += 1; } };
  w.seen = seen;
  w.makeUpdate = (version) => ({
    version,
    downloadAndInstall: async (onEvent) => { seen.installs += 1; return install(onEvent); },
  });
  w.run('js/brimtalk/app_updater.js');
  if (doc.readyState === 'loading') await new Promise((r) => doc.addEventListener('DOMContentLoaded', r));
  w.fire = async () => {
    assert.deepEqual(timers.map((t) => t.ms), [5000], 'one check, 5 s after start');
    timers.shift().fn();
    await sleep(0);
  };
  w.$ = (id) => doc.getElementById(id);
  return w;
}

test('the room page carries the five banner elements, hidden at first', async () => {
  const w = await roomPage();
  for (const id of ['appUpdateBanner', 'appUpdateMsg', 'appUpdateAction', 'appUpdateDismiss', 'appUpdateProgress'])
    assert.ok(w.$(id), id);
  assert.equal(w.$('appUpdateBanner').style.display, 'none');
  assert.equal(w.$('appUpdateAction').textContent, '지금 업데이트');
  const bar = w.$('appUpdateProgress');
  assert.deepEqual([bar.style.display, bar.value, bar.max], ['none', 0, 100]);
});

test('no update or a failed check leaves the banner hidden', async () => {
  const none = await roomPage();
  assert.equal(none.seen.checks, 0, 'nothing before the delay');
  await none.fire();
  assert.equal(none.seen.checks, 1);
  assert.equal(none.$('appUpdateBanner').style.display, 'none');

  const broken = await roomPage({ offer: () => { throw 'Could not fetch a valid release JSON from the remote'; } });
  await broken.fire();
  assert.equal(broken.$('appUpdateBanner').style.display, 'none');
  assert.ok(!broken.logs.some((l) => l.level === 'error'), 'a failed check is no error for the user');
});

test('a page without the banner never checks', async () => {
  const w = await roomPage({ banner: false, offer: () => { throw new Error('must not be asked'); } });
  assert.equal(w.seen.checks, 0);
});

test('an update is offered; installing shows the percentage, then relaunches', async () => {
  let progressText = [];
  const w = await roomPage({
    install: async (onEvent) => {
      onEvent({ event: 'Started', data: { contentLength: 200 } });
      onEvent({ event: 'Progress', data: { chunkLength: 50 } });
      progressText.push([w.$('appUpdateAction').textContent, w.$('appUpdateProgress').value, w.$('appUpdateProgress').max]);
      onEvent({ event: 'Progress', data: { chunkLength: 101 } });
      progressText.push([w.$('appUpdateAction').textContent, w.$('appUpdateProgress').value]);
      onEvent({ event: 'Finished' });
      progressText.push([w.$('appUpdateAction').textContent]);
    },
  });
  w.seen.offer = w.makeUpdate('1.0.3');
  w.window.__HOST__.updater.check = async () => w.seen.offer;
  await w.fire();
  assert.equal(w.$('appUpdateMsg').textContent, '새 버전 v1.0.3 사용 가능');
  assert.equal(w.$('appUpdateBanner').style.display, 'flex');
  assert.equal(w.$('appUpdateAction').textContent, '지금 업데이트');
  assert.equal(w.$('appUpdateAction').disabled, false);

  w.$('appUpdateAction').click();
  assert.equal(w.$('appUpdateAction').disabled, true);
  assert.equal(w.$('appUpdateAction').textContent, '다운로드 중...');
  assert.notEqual(w.$('appUpdateProgress').style.display, 'none');
  w.$('appUpdateAction').click();
  await sleep(0);
  assert.equal(w.seen.installs, 1, 'a second click while installing does nothing');
  assert.deepEqual(progressText, [['다운로드 25%', 50, 200], ['다운로드 75%', 151], ['재시작 중...']]);
  assert.equal(w.seen.relaunches, 1);
});

test('without a content length the bar runs indeterminate instead of showing bytes as percent', async () => {
  const w = await roomPage();
  const u = w.makeUpdate('1.0.3');
  w.window.__HOST__.updater.check = async () => u;
  await w.fire();
  let during;
  u.downloadAndInstall = async (onEvent) => {
    onEvent({ event: 'Started', data: {} });
    onEvent({ event: 'Progress', data: { chunkLength: 4096 } });
    during = [w.$('appUpdateAction').textContent, w.$('appUpdateProgress').hasAttribute('value')];
  };
  w.$('appUpdateAction').click();
  await sleep(0);
  assert.deepEqual(during, ['다운로드 중...', false]);
});

test('a failed install shows the failure, re-enables the button and does not relaunch', async () => {
  const w = await roomPage({ install: async (onEvent) => {
    onEvent({ event: 'Started', data: { contentLength: 10 } });
    throw "the update package's signature does not match: it is not installed";
  } });
  const u = w.makeUpdate('1.0.3');
  w.window.__HOST__.updater.check = async () => u;
  await w.fire();
  w.$('appUpdateAction').click();
  await sleep(0);
  assert.equal(w.$('appUpdateAction').textContent, '업데이트 실패');
  assert.equal(w.$('appUpdateAction').disabled, false);
  assert.equal(w.$('appUpdateProgress').style.display, 'none');
  assert.equal(w.seen.relaunches, 0);
  assert.ok(w.logs.some((l) => l.level === 'error' && l.text.includes('signature does not match')));

  w.$('appUpdateDismiss').click();
  assert.equal(w.$('appUpdateBanner').style.display, 'none');
});

test("a program of the system's packages: the banner sends the user to the package manager", async () => {
  const w = await roomPage();
  const u = { ...w.makeUpdate('1.0.3'), installable: false };
  w.window.__HOST__.updater.check = async () => u;
  await w.fire();
  assert.equal(w.$('appUpdateBanner').style.display, 'flex');
  assert.equal(w.$('appUpdateMsg').textContent, '새 버전 v1.0.3 사용 가능 · 새 버전은 시스템 패키지 관리자로 설치해 주세요.');
  assert.equal(w.$('appUpdateAction').style.display, 'none');
  w.$('appUpdateAction').click();
  await sleep(0);
  assert.equal(w.seen.installs, 0, 'nothing is downloaded');
  assert.notEqual(w.$('appUpdateAction').textContent, '업데이트 실패');
});
