// The search overlay in a jsdom main window: typing, both sections, paging, stale answers,
// empty results, closing, opening from a page without the overlay, and text-only rendering.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FakeApp } from '../harness/harness.mjs';
import { fakeCache } from './cache.mjs';

const SCRIPTS = ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js', 'js/brimtalk/config.js', 'js/sync-core.js', 'js/sync.js', 'js/search-ui.js'];
// The windows stand at the room list's address, as the main window does.
const PAGE = 'desktop/i_channel.html';

function rows(n, extra = {}) {
  return Array.from({ length: n }, (_, i) => ({ msg_idx: 100 + i, ch_idx: 4, name: '김철수', msg: `회의 ${i}`, msg_type: 'text',
    reg_date: '2026-07-18 09:05:00', ...extra }));
}

// A main window with a signed-in owner, scripted message and file answers.
function overlay({ messages = () => [], files = () => ({ status: 200, body: { result: 'success', files: [] } }), channels = [], session = {} } = {}) {
  const cache = fakeCache();
  cache.state.set('owner', 'acme:37');
  cache.state.set('last_rev', '0');
  const app = new FakeApp({
    clock: true,
    commands: { ...cache.commands, sync_search_messages: (a) => messages(a), sync_get_channels: () => channels,
      sync_get_files: () => [] },
    tenant: (req) => {
      const url = new URL(req.url);
      if (url.pathname === '/brim/chat/search/files') return files(Object.fromEntries(url.searchParams));
      return { status: 200, body: { result: 'success', messages: [], next_rev: 0, has_more: false } };
    },
  });
  for (const [k, v] of Object.entries({ atoken: 'AT', rtoken: 'RT', atoken_exp: String(app.clock.now + 3600e3), tenant_code: 'acme',
    login_user: JSON.stringify({ user_idx: 37 }), BRIMTALK_DEV_ORIGIN: 'http://127.0.0.1:9' })) app.local.setItem(k, v);
  const w = app.openScripts(PAGE, { load: SCRIPTS, session });
  const $ = (sel) => w.document.querySelector(sel);
  const type = (text) => {
    const input = $('#btSearchOverlay input');
    input.value = text;
    input.dispatchEvent(new w.window.Event('input'));
  };
  const section = (kind) => w.document.querySelectorAll('.btm-sec')[kind === 'msg' ? 0 : 1];
  const view = (kind) => {
    const sec = section(kind);
    return { shown: sec.classList.contains('show'), count: sec.querySelector('.btm-sec-cnt').textContent,
      items: [...sec.querySelectorAll('li')], more: sec.querySelector('.btm-sec-more').classList.contains('show') };
  };
  return { app, w, $, type, view, cache };
}

describe('search overlay', () => {
  test('typing searches once after 300 ms; blanks show the hint', async () => {
    const o = overlay({ messages: () => rows(2) });
    await o.app.clock.tick(0);
    o.w.window.BtSearch.open();
    assert.equal(o.w.window.BtSearch.isOpen(), true);
    assert.equal(o.$('#btSearchOverlay').className, 'open');
    o.type('회');
    await o.app.clock.tick(100);
    o.type('회의');
    await o.app.clock.tick(100);
    o.type('회의 ');
    await o.app.clock.tick(299);
    assert.equal(o.app.callsOf('sync_search_messages').length, 0);
    await o.app.clock.tick(1);
    assert.deepEqual(o.app.callsOf('sync_search_messages').map((c) => c.args), [{ keyword: '회의', limit: 8, offset: 0 }]);
    assert.ok(o.$('.btm-sf-clear').classList.contains('show'));
    assert.equal(o.view('msg').count, '2');

    o.type('   ');
    await o.app.clock.tick(300);
    assert.ok(!o.$('.btm-search-hint').classList.contains('hide'));
    assert.deepEqual([o.view('msg').shown, o.view('file').shown], [false, false]);
  });

  test('a full first page offers more; the next page asks from the shown count', async () => {
    const o = overlay({
      messages: ({ limit, offset }) => (offset === 0 ? rows(8) : rows(3)),
      files: () => ({ status: 200, body: { result: 'success', files: [{ ch_idx: 4, o_filename: '회의록.pdf' },
        { ch_idx: 'x', o_filename: 'no room' }, { ch_idx: 5, s_filename: '회의.png', thumb: '/brim/t/1.png', snippet: '회의 안건' }] } }),
    });
    o.w.window.BtSearch.open();
    o.type('회의');
    await o.app.clock.tick(300);
    assert.deepEqual([o.view('msg').count, o.view('msg').more], ['8+', true]);
    assert.deepEqual([o.view('file').count, o.view('file').more, o.view('file').items.length], ['2', false, 2]);
    assert.ok(o.$('.btm-search-foot').classList.contains('show'));
    o.view('msg').items[0].parentNode.parentNode.querySelector('.btm-sec-more').click();
    await o.app.clock.tick(0);
    assert.deepEqual(o.app.callsOf('sync_search_messages').at(-1).args, { keyword: '회의', limit: 50, offset: 8 });
    assert.deepEqual([o.view('msg').count, o.view('msg').more, o.view('msg').items.length], ['11', false, 11]);

    const thumb = o.view('file').items[1].querySelector('img.btm-sr-thumb');
    assert.equal(thumb.src, 'http://127.0.0.1:9/brim/t/1.png');
    thumb.dispatchEvent(new o.w.window.Event('error'));
    assert.ok(o.view('file').items[1].querySelector('.btm-sr-fico.btm-ft-img'), 'a broken thumbnail gives way to the icon');
    assert.equal(o.view('file').items[1].querySelector('.btm-sr-body mark').textContent, '회의');
    const opened = [];
    o.w.window.HostAPI.openChatWindow = (ch) => { opened.push(ch); };
    o.view('file').items[0].click();
    o.view('msg').items[3].click();
    // From the keyboard: a hit takes the focus and opens on Enter as on a click.
    const hit = o.view('msg').items[5];
    hit.focus();
    assert.equal(o.w.window.document.activeElement, hit);
    hit.dispatchEvent(new o.w.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await o.app.clock.tick(0);
    assert.deepEqual(opened, [4, 4, 4], 'a hit opens its room window');
  });

  test('an older answer is dropped when a newer search was started', async () => {
    const answers = [];
    const o = overlay({ messages: ({ keyword }) => new Promise((r) => answers.push([keyword, r])) });
    o.w.window.BtSearch.open();
    o.type('첫째');
    await o.app.clock.tick(300);
    o.type('둘째');
    await o.app.clock.tick(300);
    const [[, first], [, second]] = answers;
    second(rows(1, { msg: '둘째 결과' }));
    await o.app.clock.tick(0);
    first(rows(5, { msg: '첫째 결과' }));
    await o.app.clock.tick(0);
    assert.deepEqual(o.view('msg').items.map((li) => li.querySelector('.btm-sr-body').textContent), ['둘째 결과']);

    // Closing while a search runs leaves the overlay empty at the next opening.
    o.type('셋째');
    await o.app.clock.tick(300);
    o.w.window.BtSearch.close();
    answers.at(-1)[1](rows(4, { msg: '셋째' }));
    await o.app.clock.tick(0);
    o.w.window.BtSearch.open();
    assert.deepEqual([o.view('msg').shown, o.view('msg').items.length, o.$('#btSearchOverlay input').value], [false, 0, '']);
  });

  test('nothing found, failures, attachments and text-only rendering', async () => {
    const o = overlay({
      messages: ({ keyword }) => {
        if (keyword === '없음') return [];
        if (keyword === '고장') throw 'database is locked';
        return [{ msg_idx: 9, ch_idx: 4, name: '😀 봇', msg: '<img src=x onerror=alert(1)> 회의', msg_type: 'text', reg_date: '2025-12-31 10:00:00' },
          { msg_idx: 10, ch_idx: 5, name: '', msg: '[{"o_filename":"x.hwp"}]', msg_type: 'attach' }];
      },
      files: ({ q }) => (q === '고장' ? { status: 500, body: 'oops' } : { status: 200, body: { result: 'success', files: [] } }),
      channels: [{ ch_idx: 4, raw: JSON.stringify({ ch_idx: 4, name: '기획팀' }) }],
    });
    o.app.commands.sync_get_files = () => [{ msg_idx: 10, o_filename: '' }, { msg_idx: 10, o_filename: '회의록.hwp' }];
    o.w.window.BtSearch.open();
    await o.app.clock.tick(0);
    o.type('없음');
    await o.app.clock.tick(300);
    assert.equal(o.$('.btm-search-empty').textContent, "'없음' 검색 결과가 없습니다");
    assert.ok(o.$('.btm-search-empty').classList.contains('show'));

    o.type('회의');
    await o.app.clock.tick(300);
    const [a, b] = o.view('msg').items;
    assert.equal(a.querySelector('.btm-sr-av').textContent, '😀');
    assert.equal(a.querySelector('.btm-sr-body img'), null, 'markup in a message stays text');
    assert.equal(a.querySelector('.btm-sr-body').textContent, '<img src=x onerror=alert(1)> 회의');
    assert.deepEqual([a.querySelector('.btm-sr-room').textContent, a.querySelector('.btm-sr-date').textContent], ['기획팀', '2025.12.31']);
    assert.deepEqual([b.querySelector('.btm-sr-title').textContent, b.querySelector('.btm-sr-room').textContent,
      b.querySelector('.btm-sr-body').textContent], ['(알 수 없음)', '방 5', '[파일] 회의록.hwp']);

    o.type('고장');
    await o.app.clock.tick(300);
    assert.equal(o.w.logged(/^\[BtSearch\] 메시지 검색 실패: database is locked$/).length, 1);
    assert.equal(o.w.logged(/^\[BtSearch\] 자료 검색 실패: 자료 검색 응답 비정상 \(HTTP 500\)$/).length, 1);
    assert.deepEqual([o.view('msg').shown, o.view('file').shown], [false, false]);

    o.w.document.dispatchEvent(new o.w.window.KeyboardEvent('keydown', { key: 'Escape' }));
    assert.equal(o.w.window.BtSearch.isOpen(), false);
  });

  test('opening from a page without the overlay goes to the room list, which opens it once', async () => {
    const app = new FakeApp({ clock: true });
    const bare = app.openScripts('desktop/i_users.html', { load: ['js/brimtalk/page_util.js', 'js/sync-core.js', 'js/search-ui.js'], host: false });
    assert.equal(bare.window.BtSearch.available(), false);
    bare.window.BtSearch.open();
    assert.equal(bare.window.sessionStorage.getItem('bt_open_search'), '1');
    assert.equal(bare.logs.filter((l) => l.level === 'navigation').length, 1);

    const o = overlay({ session: { bt_open_search: '1' } });
    await o.app.clock.tick(0);
    assert.equal(o.w.window.BtSearch.isOpen(), true);
    assert.equal(o.w.window.sessionStorage.getItem('bt_open_search'), null);
  });
});
