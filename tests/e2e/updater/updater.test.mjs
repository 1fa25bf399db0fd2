// The self-update in the real program, installed as a copy in a folder of its own: the page
// asks a loopback HTTPS feed, a package signed with another key or signed as another release
// is refused and leaves the program as it was, a package signed with the release key
// replaces it, and the relaunch starts the new program.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { binary, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';
import { startFeed } from '../../fixtures/update-feed/feed.mjs';

const FEED_PATH = '/brim/marketplace/updater/brimtalk/{{target}}/{{current_version}}';
const ASKED = '/brim/marketplace/updater/brimtalk/linux/1.0.2';

let feed;
let opt;
let program;
before(async () => {
  feed = await startFeed();
  opt = mkdtempSync(path.join(os.tmpdir(), 'brimtalk-installed-'));
  program = path.join(opt, 'brimtalk');
  copyFileSync(binary, program);
  chmodSync(program, 0o755);
});
after(async () => {
  await feed.stop();
  rmSync(opt, { recursive: true, force: true });
});

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// Offers version 1.0.3 whose program writes its version and arguments to `marker`; the
// archive carries the program's PDF module too.
const MODULE = 'brimtalk-pdf.so of 1.0.3';
function publish(key, marker, comment = undefined) {
  const script = `#!/bin/sh\necho "1.0.3 $*" > '${marker}'\n`;
  const zip = feed.archive(path.join(feed.dir, `release-${key}.zip`), { brimtalk: script, 'brimtalk-pdf.so': MODULE });
  const signature = feed.sign(zip, key, comment);
  feed.route(`/pkg/${key}.zip`, { body_file: zip });
  feed.route(ASKED, { status: 200, body: JSON.stringify({
    version: '1.0.3', notes: 'fixes', platforms: { 'linux-x86_64': { url: feed.url(`/pkg/${key}.zip`), signature } },
  }) });
  return script;
}

const install = `const u = await __HOST__.updater.check();
  if (!u) return 'no update';
  const events = [];
  await u.downloadAndInstall((e) => events.push(e.event));
  for (let i = 0; i < 50 && events.at(-1) !== 'Finished'; i++) await new Promise((r) => setTimeout(r, 100));
  return { version: u.version, current: u.currentVersion, available: u.available, events: [...new Set(events)] };`;

test('no update, refused packages, then the signed one installed and relaunched', async () => {
  const marker = path.join(feed.dir, 'relaunched.txt');
  const s = await startSession({ program, env: {
    BRIMTALK_TEST_UPDATE_FEED: feed.url(FEED_PATH),
    BRIMTALK_TEST_UPDATE_PUBKEY: feed.pubkey(),
    BRIMTALK_TEST_UPDATE_CA: feed.caFile,
  } });
  try {
    await waitFor(async () => (await s.url()).endsWith('/desktop/index.html'), { what: 'the start page' });
    const original = digest(program);

    feed.route(ASKED, { status: 204 });
    assert.equal(await s.run('return await __HOST__.updater.check();'), null);
    assert.deepEqual(feed.requests().map((r) => r.path), [ASKED]);

    publish('other', marker);
    const refused = await s.run(install);
    assert.match(refused.error, /signed with another key/);
    assert.equal(digest(program), original, 'the old program is untouched');
    assert.equal(existsSync(path.join(opt, 'brimtalk-pdf.so')), false, 'no module of the refused package');

    // A release signed as 1.0.0 that the feed offers as 1.0.3 is an old release: refused.
    publish('release', marker, 'version:1.0.0 target:linux-x86_64');
    const rollback = await s.run(install);
    assert.match(rollback.error, /signed as version 1\.0\.0, not the offered 1\.0\.3/);
    assert.equal(digest(program), original, 'the old program is untouched');

    const script = publish('release', marker);
    const done = await s.run(install);
    assert.deepEqual(done, { version: '1.0.3', current: '1.0.2', available: true, events: ['Started', 'Progress', 'Finished'] });
    assert.equal(readFileSync(program, 'utf8'), script);
    assert.equal(readFileSync(path.join(opt, 'brimtalk-pdf.so'), 'utf8'), MODULE, 'the module beside the program');

    await s.run('__HOST__.process.relaunch(); return 1;').catch(() => {});
    await waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8').length > 0, { what: 'the relaunched program', timeout: 30000 });
    assert.match(readFileSync(marker, 'utf8'), /^1\.0\.3 .*--automation/);
  } finally {
    await sleep(100);
    await stopSession(s);
  }
});
