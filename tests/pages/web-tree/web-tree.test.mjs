// Link check of the front-end tree (links.mjs): a fixture tree with known dangling paths,
// then the real tree as the build embeds it (web/ and the page libraries the build copied into
// its own folder, read from the asset index the build wrote).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkTree, indexKeys, walkKeys, formatDangling, cssReferences, scriptReferences } from './links.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '../../..');
const web = path.join(source, 'web');

// The pages and own page scripts that belong in the tree. While one of them is still being
// written, a reference to it is listed as waiting, not as dangling; every other path must
// resolve now.
const PLANNED = [
  'index.html', 'i_tenant_find.html', 'i_login.html', 'i_signup.html', 'i_channel.html',
  'i_users.html', 'i_setting.html', 'i_user_update.html', 'i_chat.html', 'chat-toast.html',
  'ai-chat.html', 'voice-view.html', 'cards-view.html', 'form.html', 'i_mail_compose.html',
  'i_mail.html', 'capture/capture.html', 'capture/preview.html',
  'js/host-api.js', 'js/host-session.js', 'js/pm_window.js', 'js/host-bridge.js', 'js/quickbar.js', 'js/md.js', 'js/sync-core.js',
  'js/sync.js', 'js/search-ui.js', 'js/share-sheet.js', 'js/tenant_find.js', 'js/capture.js',
  'js/capture_preview.js',
  ...['states', 'list_detail', 'ai_chat', 'voice', 'cards', 'form'].map((s) => `js/services/${s}.js`),
  ...['config', 'app_updater', 'login', 'signup', 'socketHandler', 'channel', 'mute', 'user',
    'setting', 'user_update', 'chat', 'mail', 'mail_settings', 'mail_compose', 'page_util', 'room_create',
    'org_chart', 'new_room'].map((s) => `js/brimtalk/${s}.js`),
  ...['state', 'utils', 'bubbles', 'cache', 'load_error', 'link_preview', 'message', 'composer', 'menu',
    'fileUpload', 'notice', 'channelUsers', 'gallery', 'push', 'export']
    .map((s) => `js/brimtalk/chat_modules/${s}.js`),
].map((p) => `/desktop/${p}`);

test('fixture tree: exactly the dangling paths are reported, the others resolve', () => {
  const root = path.join(here, 'fixture');
  const { dangling, waiting, checked } = checkTree({ root, planned: ['/desktop/lost.html', '/desktop/later.html'] });
  assert.equal(checked, 9);
  const got = dangling.map((d) => `${d.from} ${d.ref}`).sort();
  assert.deepEqual(got, [
    '/desktop/css/app.css ../../vendor/lib/font.ttf',
    '/desktop/css/app.css gone.css',
    '/desktop/index.html ./nowhere.html',
    '/desktop/index.html css/missing.css',
    '/desktop/index.html img/logo2.svg',
    '/desktop/index.html img/nothere.png',
    '/desktop/index.html js/gone.js',
    '/desktop/js/app.js vendor/lib/missing.js',
  ]);
  assert.deepEqual(waiting.map((d) => d.key).sort(), ['/desktop/later.html', '/desktop/lost.html']);
  assert.equal(dangling.find((d) => d.ref === 'js/gone.js').key, '/desktop/js/gone.js');
});

test('style sheet and script references: what counts and what does not', () => {
  assert.deepEqual(cssReferences(`
    /* url(skip.png) */ @import "a.css"; @import url('b.css');
    .x { background: url( c.png ) } .y { src: url("d.woff2?v=4.7.0") format("woff2") }`),
  ['b.css', 'c.png', 'd.woff2?v=4.7.0', 'a.css']);
  assert.deepEqual(scriptReferences(`
    load('./a.js'); load("desktop/b.html?x=1"); load('vendor/c.css');
    load('./sounds/'); load('plain.html'); load(\`../d.png\`); load(\`./\${n}.png\`);
    load('https://e.example/f.js'); load("/desktop/g.svg");`),
  ['./a.js', 'desktop/b.html?x=1', 'vendor/c.css', '../d.png', '/desktop/g.svg']);
});

test('the asset index lists its keys as assetgen writes them', (t) => {
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'web-tree-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'assets_index.cpp');
  fs.writeFileSync(file, [
    'const AssetEntry kEntries[] = {',
    '  {"/desktop/a b.html", 17, 0u, 10u, 12u},',
    '  {"/desktop/\\352\\270\\260.png", 14, 10u, 3u, 3u},',
    '  {"/q\\"uote.css", 10, 13u, 3u, 3u},',
    '};',
  ].join('\n'));
  assert.deepEqual([...indexKeys(file)].sort(),
    ['/desktop/a b.html', '/desktop/\uae30.png', '/q"uote.css'].sort());
});

// The build embeds what git tracks of the tree: a file an older build wrote into it (its
// deployment settings with the push bearer) or a stray file stays out. A tree outside git is
// walked, still without the names builds are known to write.
test('the embedded tree is what git tracks, never a file an older build left there', (t) => {
  const assetgen = process.env.BT_ASSETGEN;
  if (!assetgen) return t.skip('BT_ASSETGEN names no assetgen (run through ctest)');
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'web-tracked-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const tree = path.join(dir, 'web');
  const put = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(tree, rel)), { recursive: true });
    fs.writeFileSync(path.join(tree, rel), text);
  };
  put('index.html', '<p>root</p>');
  put('desktop/js/a.js', 'var a = 1;');
  execFileSync('git', ['init', '-q', dir]);
  execFileSync('git', ['-C', dir, 'add', 'web']);
  put('desktop/js/brimtalk/deploy_settings.js', 'window.BT_DEPLOY = { pushToken: "old-bearer" };');
  put('desktop/js/stray.js', 'var stray = 1;');
  const embed = () => {
    const list = path.join(dir, 'files.txt');
    execFileSync('cmake', [`-DROOT=${tree}`, `-DOUT=${list}`, '-P', path.join(source, 'cmake/tracked_files.cmake')]);
    const out = (f) => path.join(dir, f);
    execFileSync(assetgen, [tree, out('a.bin'), out('index.cpp'), out('blob.S'), `--files=${list}`]);
    return [...indexKeys(out('index.cpp'))].sort();
  };
  assert.deepEqual(embed(), ['/desktop/js/a.js', '/index.html']);
  fs.rmSync(path.join(dir, '.git'), { recursive: true, force: true });
  assert.deepEqual(embed(), ['/desktop/js/a.js', '/desktop/js/stray.js', '/index.html']);
});

test('the built tree: every path a page, script or style sheet names is in the asset table', (t) => {
  const index = process.env.BT_ASSET_INDEX;
  let keys;
  if (index) {
    assert.ok(fs.existsSync(index), `${index} is missing: build the bt_web_assets target first`);
    keys = indexKeys(index);
  } else {
    keys = walkKeys(web);
  }
  assert.ok(keys.has('/desktop/js/jquery-2.2.4.min.js'),
    'the page libraries are not in the tree: build the web_vendor target (needs npm ci)');
  const { dangling, waiting, checked } = checkTree({ root: web, keys, planned: PLANNED });
  t.diagnostic(`${checked} files checked, ${keys.size} keys`);
  for (const w of waiting) t.diagnostic(`waiting for ${w.key} (named by ${w.from})`);
  assert.equal(dangling.length, 0, `dangling references:\n${formatDangling(dangling)}`);
});

// Pages whose logic lives in script files: no inline script, no handler attribute, and the
// shared page helpers loaded instead of own copies of them.
const SCRIPTED_PAGES = ['ai-chat.html', 'voice-view.html', 'cards-view.html', 'form.html', 'i_tenant_find.html',
  'capture/capture.html', 'capture/preview.html'];
const desktop = path.join(web, 'desktop');
const pageScripts = (rel, html) => [...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1])
  .filter((src) => !/^[a-z]+:/i.test(src) && !src.includes('vendor/'))
  .map((src) => path.join(desktop, path.dirname(rel), src.split(/[?#]/)[0]));

test('the scripted pages hold no inline script or handler attribute and use the page helpers', () => {
  for (const rel of SCRIPTED_PAGES) {
    const html = fs.readFileSync(path.join(desktop, rel), 'utf8');
    assert.deepEqual([...html.matchAll(/<script\b(?![^>]*\bsrc=)[^>]*>/g)].map((m) => m[0]), [], `${rel}: inline script`);
    assert.deepEqual([...html.matchAll(/\son[a-z]+\s*=/gi)].map((m) => m[0].trim()), [], `${rel}: handler attribute`);
    const scripts = pageScripts(rel, html);
    const helpers = scripts.findIndex((f) => f.endsWith(path.join('js', 'brimtalk', 'page_util.js')));
    assert.ok(helpers >= 0 && helpers < scripts.length - 1, `${rel}: page_util.js before the page's own script`);
    for (const file of scripts.slice(helpers + 1)) {
      const own = fs.readFileSync(file, 'utf8').match(/function\s+(str|errText|\$id|inShell)\s*\(|var\s+\$\s*=\s*function/g);
      assert.equal(own, null, `${path.relative(desktop, file)}: own copy of a page helper`);
    }
  }
});

// The session's members on HostAPI exist only once host-session.js has run, and it reaches the
// host through HostAPI: every page with the door loads the session keeper right after it.
test('every page that loads host-api.js loads host-session.js right after it', () => {
  const pages = fs.readdirSync(desktop, { recursive: true }).filter((f) => f.endsWith('.html'))
    .filter((f) => !String(f).split(path.sep).includes('vendor'));
  const api = path.join(desktop, 'js', 'host-api.js');
  let seen = 0;
  for (const rel of pages) {
    const scripts = pageScripts(rel, fs.readFileSync(path.join(desktop, rel), 'utf8'));
    const door = scripts.indexOf(api);
    if (door < 0) continue;
    seen += 1;
    assert.equal(scripts[door + 1], path.join(desktop, 'js', 'host-session.js'), `${rel}: host-session.js right after host-api.js`);
    assert.equal(scripts.lastIndexOf(api), door, `${rel}: host-api.js once`);
  }
  assert.ok(seen >= 10, `only ${seen} pages load host-api.js`);
});

test('the pages name their own files without query strings and load no unused icon or second Bootstrap sheet', () => {
  const pages = fs.readdirSync(desktop).filter((f) => f.endsWith('.html'));
  for (const rel of pages) {
    const html = fs.readFileSync(path.join(desktop, rel), 'utf8');
    const queried = [...html.matchAll(/\b(?:src|href)="([^"]+\.(?:js|css)\?[^"]*)"/g)].map((m) => m[1]);
    assert.deepEqual(queried, [], `${rel}: cache-busting query`);
  }
  for (const rel of ['index.html', 'i_login.html', 'i_signup.html', 'i_tenant_find.html']) {
    const sheets = [...fs.readFileSync(path.join(desktop, rel), 'utf8').matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
    assert.deepEqual(sheets.filter((h) => /font-awesome|bootstrap\.v4/.test(h)), [], rel);
    assert.ok(sheets.includes('css/bootstrap.css'), `${rel} keeps one Bootstrap sheet`);
  }
  // Every page: Font Awesome 6 is the one icon set and Bootstrap 4 comes in once. The mail,
  // compose and AI chat pages keep their rules in sheets under css/.
  for (const rel of pages) {
    const html = fs.readFileSync(path.join(desktop, rel), 'utf8');
    const sheets = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
    assert.deepEqual(sheets.filter((h) => /(^|\/)css\/font-awesome/.test(h)), [], `${rel}: Font Awesome 4`);
    assert.ok(sheets.filter((h) => /(^|\/)css\/bootstrap(\.v4\.6\.2)?\.css$/.test(h)).length <= 1, `${rel}: Bootstrap 4 twice`);
    if (['i_mail.html', 'i_mail_compose.html', 'ai-chat.html'].includes(rel)) assert.equal(html.indexOf('<style'), -1, `${rel}: a <style> block`);
  }
});
