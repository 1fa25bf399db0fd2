// BtQuickbar: the bar and launcher it builds, badges and the unread mirror, the Git address
// rules and the Git window with its cookie, the search slot and the launcher's openers.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp, MemoryStorage, sleep } from '../harness/harness.mjs';

const opened = [];
// Opens a page, loads the quick bar and waits until the document has loaded (the bar is built then).
const LOAD = ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/brimtalk/config.js'];
async function page({ path = 'desktop/i_channel.html', local = {}, before, origin = 'https://app.localhost', session } = {}) {
  const app = new FakeApp({ local: new MemoryStorage({ tenant_code: 'acme', ...local }), origin });
  const w = app.openScripts(path, { session, load: LOAD });
  opened.push(w);
  w.alerts = [];
  w.window.alert = (m) => w.alerts.push(m);
  if (before) before(w);
  w.run('js/quickbar.js');
  w.$ = (sel) => w.window.document.querySelector(sel);
  w.$$ = (sel) => [...w.window.document.querySelectorAll(sel)];
  w.tile = (key) => w.$$('.bt-svc-tile')[['chat', 'mail', 'pm', 'git', 'survey', 'ai', 'voice', 'card'].indexOf(key)];
  const doc = w.window.document;
  if (doc.readyState === 'loading') await new Promise((r) => doc.addEventListener('DOMContentLoaded', r));
  return w;
}
afterEach(() => { while (opened.length) opened.pop().close(); });

test('builds the bar, the launcher and the floating button once', async () => {
  const w = await page({ path: '/desktop/I_Users.html', before: (p) => { p.window.document.body.innerHTML = '<div class="footer_wrap">old</div>'; } });
  const body = w.window.document.body;
  assert.ok(body.classList.contains('bt-app') && body.classList.contains('bt-has-quickbar'));
  assert.equal(w.$('.footer_wrap').style.display, 'none');
  const bar = w.$('nav.bt-quickbar');
  assert.deepEqual([...bar.children].map((c) => c.className), ['bt-qslot', 'bt-qslot active', 'bt-qmid', 'bt-qslot', 'bt-qslot']);
  assert.deepEqual(w.$$('.bt-qslot').map((a) => [a.dataset.btSlot, a.querySelector('.bt-qlbl').textContent, a.getAttribute('href')]), [
    ['0', '채팅', './i_channel.html'], ['1', '조직도', './i_users.html'], ['2', '검색', 'javascript:void(0)'], ['3', '설정', './i_setting.html']]);
  assert.deepEqual(w.$$('.bt-svc-tile').map((t) => t.querySelector('.bt-svc-name').textContent),
    ['채팅', '메일', '프로젝트', 'Git', 'FORM', 'AI챗봇', '회의녹음', '명함첩', '화상회의', '전자결재']);
  assert.equal(w.$('.bt-launcher-title').textContent, '모든 서비스');
  assert.equal(w.$('.bt-fab').getAttribute('aria-label'), '서비스 런처');
  const root = w.window.document.documentElement.style;
  const h = parseInt(root.getPropertyValue('--bt-quickbar-h'), 10);
  assert.equal(root.getPropertyValue('--bt-quickbar-clearance'), `${h + 32}px`);
  assert.match(root.getPropertyValue('--bt-fab-cy'), /^-?\d+px$/);

  w.run('js/quickbar.js');
  assert.equal(w.$$('nav.bt-quickbar').length, 1, 'a second load adds nothing');

  assert.equal(w.$('.bt-launcher').hidden, true, 'closed at first');
  w.$('.bt-fab').click();
  assert.ok(body.classList.contains('bt-launcher-open'));
  assert.deepEqual([w.$('.bt-launcher').hidden, w.$('.bt-fab-open').hidden, w.$('.bt-fab-close').hidden], [false, true, false]);
  w.window.BtQuickbar.close();
  assert.ok(!body.classList.contains('bt-launcher-open'));
  assert.equal(w.$('.bt-launcher').hidden, true);
});

test('from the keyboard: the launcher opens onto its first tile, every service tile takes the focus and opens on Enter and Space, Escape gives the focus back', async () => {
  const w = await page({ path: '/desktop/i_users.html' });
  const doc = w.window.document;
  const calls = [];
  w.window.HostAPI.openMailWindow = () => calls.push('mail');
  w.window.HostAPI.openPageWindow = (label) => calls.push(label);
  w.$('.bt-fab').focus();
  w.$('.bt-fab').click();
  assert.equal(doc.activeElement, w.tile('chat'));
  assert.equal(w.$('.bt-fab').getAttribute('aria-expanded'), 'true');
  // Every tile of a service is a stop of Tab: a link, or a button of the page; the two still to come are not.
  assert.deepEqual(w.$$('.bt-svc-tile').map((t) => [t.hasAttribute('href') || t.getAttribute('tabindex') === '0', t.getAttribute('role')]), [
    [true, null], ...Array(7).fill([true, 'button']), [false, null], [false, null]]);
  const key = (el, k) => el.dispatchEvent(new w.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  key(w.tile('mail'), 'Enter');
  assert.deepEqual(calls, ['mail']);
  assert.ok(!doc.body.classList.contains('bt-launcher-open'), 'a used tile closes the launcher');
  w.$('.bt-fab').click();
  key(w.tile('ai'), ' ');
  assert.deepEqual(calls, ['mail', 'ai_chat_window']);
  w.$('.bt-fab').click();
  key(doc.activeElement, 'Escape');
  assert.ok(!doc.body.classList.contains('bt-launcher-open'));
  assert.equal(doc.activeElement, w.$('.bt-fab'));
  assert.equal(w.$('.bt-fab').getAttribute('aria-expanded'), 'false');
});

test('setBadge shows counts on every badge of the key, 99+ above 99, hidden at 0 or less', async () => {
  const w = await page();
  const badges = () => w.$$('[data-bt-badge="chat"]');
  assert.equal(badges().length, 2, 'the bar slot and the launcher tile');
  for (const b of badges()) assert.equal(b.style.display, 'none', 'hidden at first');
  for (const [count, text, shown] of [[5, '5', true], [150, '99+', true], [99, '99', true], [0, '', false], [-3, '', false]]) {
    w.window.BtQuickbar.setBadge('chat', count);
    for (const b of badges()) {
      assert.equal(b.style.display !== 'none', shown, `count ${count}`);
      assert.equal(b.textContent, text, `count ${count}`);
    }
  }
  w.window.BtQuickbar.setBadge('mail', 3);
  assert.equal(w.$('[data-bt-badge="mail"]').textContent, '3');
});

test('the unread mirror follows the page\'s new-chat mark', async () => {
  const w = await page({ before: (p) => { p.window.document.body.innerHTML = '<span id="brim_footer_newchat">new</span>'; } });
  const dot = () => w.$('.bt-qdot');
  assert.equal(dot().textContent, '1', 'any text gives 1');
  const mark = w.$('#brim_footer_newchat');
  for (const [change, text] of [[() => { mark.textContent = '12'; }, '12'], [() => { mark.textContent = ''; }, ''],
    [() => { mark.className = 'on'; }, '1'], [() => { mark.className = ''; }, '']]) {
    change();
    await sleep(0);
    assert.equal(dot().textContent, text);
  }
});

describe('Git', () => {
  const gitPage = (local, extra = {}) => page({ local: { gitea_token: 'GT"1', ...local }, ...extra });
  const opens = (w) => w.commands('open_external_window').map((c) => c.args.url);

  test('the address: stored when usable, else the default origin with the tenant code on the service domain', async () => {
    const cases = [
      [{ gitea_server_url: ' https://git.corp.example/// ' }, 'https://git.corp.example'],
      [{ gitea_server_url: 'HTTP://git.corp.example/team' }, 'HTTP://git.corp.example/team'],
      [{ gitea_server_url: 'git.corp.example' }, 'https://git.keelstone.com/acme'],
      [{ gitea_server_url: 'https://git.internal.corp/x' }, 'https://git.keelstone.com/acme'],
      [{ gitea_server_url: 'https://git.keelstone.com/' }, 'https://git.keelstone.com/acme'],
      [{ tenant_code: '', company_id: 'old co' }, 'https://git.keelstone.com/old%20co'],
    ];
    for (const [local, url] of cases) {
      const w = await gitPage(local);
      w.tile('git').click();
      await sleep(0);
      assert.deepEqual(opens(w), [url], JSON.stringify(local));
      assert.deepEqual(w.commands('open_external_window')[0].args, { label: 'gitea_window', url, title: 'Git' });
    }
  });

  test('outside the service domain, an unusable stored address disables the tile', async () => {
    const w = await gitPage({ gitea_server_url: 'https://git-internal.corp', BRIMTALK_DEV_ORIGIN: 'http://127.0.0.1:9000' });
    const tile = w.tile('git');
    assert.ok(tile.classList.contains('bt-soon'));
    assert.equal(tile.getAttribute('href'), null);
    assert.equal(tile.querySelector('.bt-soon-tag').textContent, '예정');
    assert.equal(tile.querySelector('[data-bt-badge]'), null);
    w.window.document.body.classList.add('bt-launcher-open');
    tile.click();
    await sleep(0);
    assert.ok(!w.window.document.body.classList.contains('bt-launcher-open'), 'a disabled tile still closes the launcher');
    assert.deepEqual(opens(w), []);
  });

  test('without a token: the alert and no window', async () => {
    const w = await page();
    w.tile('git').click();
    await sleep(0);
    assert.deepEqual(w.alerts, ['Git 계정이 연결되어 있지 않습니다.\n관리자에게 Git 계정 등록을 요청해주세요.']);
    assert.deepEqual(opens(w), []);
  });

  test('under the default origin the cookie script runs in the Git window and keeps the token a string', async () => {
    const w = await gitPage({});
    const other = await gitPage({ gitea_server_url: 'https://git.corp.example' });
    const clock = w.app.startClock();
    const otherClock = other.app.startClock();
    w.tile('git').click();
    other.tile('git').click();
    await sleep(0);
    await clock.tick(1199);
    assert.equal(w.commands('eval_js_in_window').length, 0, 'not before 1.2 s');
    await clock.tick(1);
    await otherClock.tick(1200);
    clock.stop();
    otherClock.stop();
    const evals = w.commands('eval_js_in_window');
    assert.equal(evals.length, 1);
    assert.equal(evals[0].args.label, 'gitea_window');
    // Run it in a page of the Git origin: the cookie is set once, then the window reloads there.
    const git = new FakeApp({ origin: 'https://git.keelstone.com' }).openScripts('/', { host: false });
    opened.push(git);
    git.evaluate(evals[0].args.script);
    assert.equal(git.window.document.cookie, `gitea_token=${encodeURIComponent('GT"1')}`);
    assert.equal(git.navigations.length, 1);
    git.evaluate(evals[0].args.script);
    assert.equal(git.navigations.length, 1, 'a page that has the cookie is left alone');

    // A page of another origin in the Git window (a redirect, a link followed) never gets the token.
    for (const origin of ['https://evil.example', 'https://git.keelstone.com.evil.example', 'http://git.keelstone.com']) {
      const foreign = new FakeApp({ origin }).openScripts('/', { host: false });
      opened.push(foreign);
      foreign.evaluate(evals[0].args.script);
      assert.equal(foreign.window.document.cookie, '', origin);
      assert.equal(foreign.navigations.length, 0, origin);
    }

    assert.equal(other.commands('eval_js_in_window').length, 0, 'no cookie for other Git hosts');
  });
});

describe('slots and tiles', () => {
  test('search: the overlay when the page has it, else the room list with the request flag', async () => {
    const session = new MemoryStorage();
    const w = await page({ session, path: '/desktop/i_users.html' });
    w.$('[data-bt-slot="2"]').click();
    assert.equal(session.getItem('bt_open_search'), '1');
    assert.equal(w.navigations.length, 1);

    const opens = [];
    const s = await page({ session: new MemoryStorage(), before: (p) => { p.window.BtSearch = { open: () => opens.push(1) }; } });
    s.$('[data-bt-slot="2"]').click();
    assert.deepEqual(opens, [1]);
    assert.equal(s.navigations.length, 0);
  });

  test('launcher tiles: current closes only, actions close and open their window', async () => {
    const w = await page({ local: { survey_server_url: 'https://forms.corp/' } });
    const body = w.window.document.body;
    const chat = w.tile('chat');
    assert.ok(chat.classList.contains('current'));
    body.classList.add('bt-launcher-open');
    chat.click();
    assert.ok(!body.classList.contains('bt-launcher-open'));
    assert.equal(w.navigations.length, 0);

    for (const key of ['ai', 'voice', 'card', 'survey']) w.tile(key).click();
    await sleep(0);
    assert.deepEqual(w.app.created.map((c) => [c.label, c.options.url, c.options.title, c.options.width, c.options.height]), [
      ['ai_chat_window', 'desktop/ai-chat.html', 'AI챗봇', 900, 760], ['voice_window', 'desktop/voice-view.html', '회의녹음', 900, 760],
      ['cards_window', 'desktop/cards-view.html', '명함첩', 900, 760], ['form_window', 'desktop/form.html', 'FORM', 1000, 780]]);
  });

  test('without HostAPI\'s page-window opener: page windows become navigations, forms open as an outside window', async () => {
    const w = await page({ local: { survey_server_url: 'https://forms.corp//' }, before: (p) => { delete p.window.HostAPI.openPageWindow; } });
    w.tile('ai').click();
    assert.equal(w.navigations.length, 1);
    w.tile('survey').click();
    await sleep(0);
    assert.deepEqual(w.commands('open_external_window').map((c) => c.args),
      [{ label: 'survey_window', url: 'https://forms.corp/surveys.html', title: 'FORM' }]);
  });
});
