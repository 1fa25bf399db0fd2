// host-bridge.js in a jsdom page with a stand-in __HOST__: every channel's command or event,
// listener bookkeeping, the require and process stand-ins, jQuery requests through
// `http_proxy`, and the conversation and organisation-chart exports.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { FakeApp, sleep } from '../harness/harness.mjs';

const require = createRequire(import.meta.url);
const plain = (v) => JSON.parse(JSON.stringify(v));
const jquery = readFileSync(require.resolve('jquery/dist/jquery.js'), 'utf8');  // 2.2.4, as the pages load it
const XLSX = require('xlsx');

const opened = [];
afterEach(() => { while (opened.length) opened.pop().close(); });

// A page with the bridge loaded. `commands` answer invoke by name; `save` answers the dialog.
function bridgePage({ commands = {}, save = '/home/u/out.file', before, host = true } = {}) {
  const app = new FakeApp({ commands: { db_query: () => { throw 'Command db_query not found'; }, ...commands }, origin: 'https://app.localhost' });
  const w = app.openScripts('desktop/capture/capture.html', { host: host && 'standIn' });
  opened.push(w);
  const emitted = [];
  const handlers = new Map();
  const opens = [];
  const clipboard = [];
  const saves = [];
  const messages = [];
  if (host) {
    let nextId = 1;
    Object.assign(w.window.__HOST__, {
      event: {
        emit: async (event, payload) => { emitted.push([event, plain(payload ?? null)]); },
        listen: async (event, fn) => {
          const id = nextId++;
          if (!handlers.has(event)) handlers.set(event, new Map());
          handlers.get(event).set(id, fn);
          return () => handlers.get(event).delete(id);
        },
      },
      dialog: {
        save: async (options) => { saves.push(plain(options)); return typeof save === 'function' ? save(options) : save; },
        message: async (message, options) => { messages.push([message, options.title, options.kind]); },
      },
      opener: { openUrl: async (url) => { opens.push(url); } },
      clipboardManager: { writeImage: async (image) => { if (image === 'bad') throw 'no clipboard'; clipboard.push(image); } },
    });
  }
  if (before) before(w);
  w.run('js/host-bridge.js');
  const ipc = w.window.require('electron').ipcRenderer;
  const fire = (event, payload) => [...(handlers.get(event) || new Map()).values()].forEach((fn) => fn({ event, payload }));
  return Object.assign(w, { ipc, emitted, opens, clipboard, saves, messages, fire, handlers });
}

describe('channels become commands', () => {
  const DATA_URL = 'data:image/png;base64,AAA=';
  const cases = [
    ['get-app-version', [], [['get_app_version', {}]]],
    ['open-file', ['/tmp/a.pdf'], [['open_path', { path: '/tmp/a.pdf' }]]],
    ['open-folder', ['/tmp'], [['open_path', { path: '/tmp' }]]],
    ['show-notification', [{ title: 't' }], []],
    ['child', [12, 'a', 'b', 'x=1'], [['open_child_window', { chIdx: 12, urlParams: 'x=1' }]]],
    ['child', ['7', 'a', 'b', 5], [['open_child_window', { chIdx: 7, urlParams: '' }]]],
    ['insert_userinfo', [{ user_id: 'u1', user_info: { a: 1 } }], [['db_insert_userinfo', { data: { user_id: 'u1', user_pw: null, json_text: '{"a":1}' } }]]],
    ['insert_userinfo', [{ user_id: 'u1', json_text: '{"b":2}', user_info: 'no' }], [['db_insert_userinfo', { data: { user_id: 'u1', user_pw: null, json_text: '{"b":2}' } }]]],
    ['insert_userinfo', [], [['db_insert_userinfo', { data: { user_id: '', user_pw: null, json_text: '{}' } }]]],
    ['insert_channel', [{ user_id: 'u', data: [{ ch_idx: 1 }] }], [['db_insert_channel', { data: { user_id: 'u', data: [{ ch_idx: 1 }] } }]]],
    ['insert_messages', [{}], [['db_insert_messages', { data: { user_id: '', data: [] } }]]],
    ['delete_channel', [{ user_id: 'u' }], [['db_delete_channel', { userId: 'u' }]]],
    ['delete_messages', [{ user_id: 'u', ch_idx: 5 }], [['db_delete_messages', { userId: 'u', chIdx: 5 }]]],
    ['delete_messages', [{}], [['db_delete_messages', { userId: '', chIdx: null }]]],
    ['send-msg', [3, { msg: 'hi' }], [['brimtalk_send_msg', { chIdx: 3, payload: { msg: 'hi' } }]]],
    ['send-msg', ['4', 'text'], [['brimtalk_send_msg', { chIdx: 4, payload: 'text' }]]],
    ['send-msg', [3], []],
    ['send-delete-msg', [{ ch_idx: 3, msg_idx: 9 }], [['brimtalk_delete_msg', { chIdx: 3, msgIdx: 9 }]]],
    ['send-delete-msg', [12], []],
    ['send-delete-msg', [{ ch_idx: 0, msg_idx: 9 }], []],
    ['start-capture', [], [['capture_fullscreen', {}], ['open_child_window', { chIdx: -999, urlParams: `mode=capture&bg=${encodeURIComponent(DATA_URL)}` }]]],
    ['capture-data', [{ x: 1, y: 2, width: 3, height: 4 }], [['capture_screen', { rect: { x: 1, y: 2, width: 3, height: 4 } }], ['open_child_window', { chIdx: -998, urlParams: 'mode=preview' }]]],
    ['cancel-capture', [], [['close_child_window', { chIdx: -999 }], ['close_child_window', { chIdx: -998 }]]],
    ['cancel-preview', [], [['close_child_window', { chIdx: -999 }], ['close_child_window', { chIdx: -998 }]]],
    ['download-file', [{ url: 'https://t.example/f', filename: 'a.txt' }], [['download_file', { request: { url: 'https://t.example/f', save_path: '/home/u/out.file', headers: null } }]]],
  ];
  for (const [channel, args, expected] of cases) {
    test(`${channel} ${JSON.stringify(args)}`, async () => {
      const p = bridgePage({ commands: {
        capture_fullscreen: async () => DATA_URL,
        capture_screen: async () => DATA_URL,
        close_child_window: async (a) => { if (a.chIdx === -999) throw 'no such window'; return null; },
      } });
      await p.ipc.invoke(channel, ...args);
      assert.deepEqual(p.calls.map((c) => [c.cmd, plain(c.args)]), expected);
      assert.ok(!p.logs.some((l) => l.level === 'warn'), JSON.stringify(p.logs));
    });
  }

  test('capture-data shows the picture to the preview before opening it', async () => {
    const p = bridgePage({ commands: { capture_screen: async () => 'data:image/png;base64,BBB=' } });
    await p.ipc.invoke('capture-data', { x: 0, y: 0, width: 1, height: 1 });
    assert.deepEqual(p.emitted, [['display-image', 'data:image/png;base64,BBB=']]);
  });

  test('save dialogs: defaults, filters and a cancelled dialog sends nothing', async () => {
    const p = bridgePage();
    await p.ipc.invoke('save-image', 'data:image/png;base64,CCC=');
    assert.match(p.saves[0].defaultPath, /^capture-\d{13}\.png$/);
    assert.deepEqual(p.saves[0].filters, [{ name: 'PNG', extensions: ['png'] }]);
    assert.deepEqual(plain(p.commands('save_capture')[0].args), { dataUrl: 'data:image/png;base64,CCC=', savePath: '/home/u/out.file' });
    await p.ipc.invoke('download-file', { url: 'https://t.example/f', headers: { A: '1' } });
    assert.equal(p.saves[1].defaultPath, 'download');
    assert.deepEqual(plain(p.commands('download_file')[0].args.request.headers), { A: '1' });

    const cancelled = bridgePage({ save: null });
    await cancelled.ipc.invoke('save-image', 'data:x');
    await cancelled.ipc.invoke('download-file', { url: 'https://t.example/f' });
    assert.deepEqual(cancelled.calls, []);
  });

  test('failures of the logged routes are logged, not thrown; send swallows, invoke rejects', async () => {
    const p = bridgePage({ commands: { brimtalk_send_msg: async () => { throw 'ws not connected'; }, capture_fullscreen: async () => { throw 'no display'; } } });
    await p.ipc.invoke('send-msg', 1, { a: 1 });
    await p.ipc.invoke('start-capture');
    await p.ipc.invoke('copy-image', 'bad');
    const texts = p.logs.map((l) => `${l.level} ${l.text}`);
    assert.ok(texts.includes('error [host-bridge] send_msg 실패: ws not connected'), texts.join('\n'));
    assert.ok(texts.includes('error [host-bridge] 캡처 시작 실패: no display'));
    // The member is told too, not only the log.
    assert.deepEqual(p.messages, [['화면을 캡처하지 못했습니다.\nno display', '화면 캡처', 'error']]);
    assert.ok(texts.includes('warn [host-bridge] 클립보드 복사 실패: no clipboard'));

    await assert.rejects(p.ipc.invoke('extensions:list'), (e) => e === 'Command extensions_list not found');
    await assert.rejects(p.ipc.invoke('extensions:set-registry', {}), (e) => e === 'Command extensions_set_registry not found');
    assert.equal(p.ipc.send('extensions:install', {}), undefined);
    await sleep(0);
    assert.ok(p.logs.some((l) => l.level === 'error' && l.text === "[host-bridge] send('extensions:install') error: Command extensions_install not found"));
  });
});

describe('channels become events and page logic', () => {
  test('relays, login, logout, select and getMainData', async () => {
    const p = bridgePage({ before: (w) => { w.window.mainData = { rooms: [1, 2] }; } });
    await p.ipc.invoke('login', { user_idx: 5 });
    await p.ipc.invoke('logout', 'ignored');
    await p.ipc.invoke('chList-update', { a: 1 });
    await p.ipc.invoke('msg-to-main', 1, 2);
    await p.ipc.invoke('req-leave-room');
    await p.ipc.invoke('select', 'SELECT 1', 'select-reply');
    await p.ipc.invoke('getMainData', 'rooms', 'main-reply');
    await p.ipc.invoke('getMainData', 'nothing', 'main-reply');
    assert.deepEqual(p.emitted, [
      ['ipc-login', { user_idx: 5 }], ['ipc-logout', null], ['ipc-chList-update', { a: 1 }], ['ipc-msg-to-main', [1, 2]],
      ['ipc-req-leave-room', []], ['select-reply', { success: false, data: [] }], ['main-reply', { success: true, data: [1, 2] }],
      ['main-reply', { success: true, data: null }]]);
    assert.deepEqual(p.calls, []);
  });

  test('open-pm, the shell member and warnings of unknown channels', async () => {
    const p = bridgePage();
    await p.ipc.invoke('open-pm');
    p.window.localStorage.setItem('redmine', 'https://pm.example/projects');
    await p.ipc.invoke('open-pm');
    await p.window.require('electron').shell.openExternal('https://x.example');
    await p.window.require('electron').shell.openPath('/tmp/f');
    assert.deepEqual(p.opens, ['https://pm.example/projects', 'https://x.example']);
    assert.deepEqual(plain(p.commands('open_path')[0].args), { path: '/tmp/f' });
    await p.ipc.invoke('open-expand-window', { id: 1 });
    await p.ipc.invoke('extensions:open');
    await p.ipc.invoke('what-is-this', 1);
    const warns = p.logs.filter((l) => l.level === 'warn').map((l) => l.text);
    assert.deepEqual(warns, ['[host-bridge] PM URL(redmine)이 localStorage에 없습니다.', '[host-bridge] 전체보기 윈도우 미구현: {"id":1}',
      '[host-bridge] 확장 기능 미지원: extensions:open', '[host-bridge] 알 수 없는 IPC 채널: what-is-this 1']);
  });

  test('on, once and removeAllListeners', async () => {
    const p = bridgePage();
    const seen = [];
    p.ipc.on('display-image', (e, v) => seen.push(['a', e, v])).on('display-image', (e, v) => seen.push(['b', e, v]));
    p.ipc.once('display-image', (e, v) => seen.push(['once', e, v]));
    await sleep(0);
    p.fire('display-image', 'one');
    p.fire('display-image', 'two');
    p.ipc.removeAllListeners('display-image');
    await sleep(0);
    p.fire('display-image', 'three');
    assert.deepEqual(seen, [['a', null, 'one'], ['b', null, 'one'], ['once', null, 'one'], ['a', null, 'two'], ['b', null, 'two']]);
    assert.equal(p.handlers.get('display-image').size, 0, 'every listener has stopped');
  });
});

describe('stand-ins', () => {
  test('require and process inside the shell', () => {
    const p = bridgePage({ before: (w) => { w.window.jQuery = { fake: true }; } });
    const r = p.window.require;
    assert.equal(r('jquery').fake, true);
    assert.equal(r('jQuery').fake, true);
    const path = r('path');
    for (const [fn, arg, out] of [['dirname', 'a/b/c.txt', 'a/b'], ['dirname', 'C:\\x\\y.png', 'C:\\x'], ['dirname', '', '.'],
      ['basename', 'a/b/c.txt', 'c.txt'], ['basename', 'C:\\x\\y.png', 'y.png'], ['basename', '', ''],
      ['extname', 'a.tar.gz', '.gz'], ['extname', 'noext', '']]) assert.equal(path[fn](arg), out, `${fn}(${arg})`);
    assert.equal(path.join('a', 'b', 'c'), 'a/b/c');
    assert.deepEqual(plain(r('style.css')), {});
    r('./app.config');
    r('./lib.js');
    assert.ok(!p.logs.some((l) => l.level === 'warn'));
    r('fs');
    assert.ok(p.logs.some((l) => l.text === "[host-bridge] require('fs') 미지원"));
    assert.equal(p.window.process.platform, 'linux');
    assert.equal(typeof p.window.process.versions.electron, 'string');
  });

  test('outside the shell only a warning and a quiet require', async () => {
    const p = bridgePage({ host: false });
    assert.ok(p.logs.some((l) => l.level === 'warn' && l.text.startsWith('[host-bridge]')));
    assert.equal(p.ipc.send('login', {}), undefined);
    assert.equal(await p.ipc.invoke('get-app-version'), undefined);
    assert.equal(p.ipc.on('x', () => {}), p.ipc);
    assert.equal(p.ipc.removeAllListeners('x'), p.ipc);
    assert.equal(p.window.require('path').dirname('a/b'), 'a');
    assert.deepEqual(plain(p.window.require('other')), {});
  });
});

describe('jQuery requests', () => {
  test('remote requests go through http_proxy, local ones are left to jQuery', async () => {
    const answers = {
      'https://t.example/brim/list': { status: 200, body: '{"result":"success","data":[1]}', headers: { 'content-type': 'application/json', 'x-a': '1' } },
      'https://t.example/brim/missing': { status: 404, body: 'nope', headers: {} },
    };
    const p = bridgePage({ commands: { http_proxy: async ({ request }) => {
      if (request.url === 'https://t.example/brim/down') throw 'error sending request for url (https://t.example/brim/down)';
      return answers[request.url.split('?')[0]];
    } } });
    // jQuery after the bridge, as the capture pages load it; local requests reach an XHR stand-in.
    p.evaluate(jquery);
    const $ = p.window.jQuery;
    p.window.document.dispatchEvent(new p.window.Event('DOMContentLoaded'));
    const localSent = [];
    $.ajaxSettings.xhr = () => ({
      open(method, url) { localSent.push([method, url]); },
      setRequestHeader() {}, getAllResponseHeaders() { return ''; }, abort() {},
      send() { setTimeout(() => { this.status = 200; this.statusText = 'OK'; this.responseText = 'local'; this.onload && this.onload(); }, 0); },
    });

    const ok = await new Promise((resolve, reject) => $.ajax({ url: 'https://t.example/brim/list', type: 'post', data: { a: 1 },
      headers: { 'X-Tenant-Code': 'acme' }, dataType: 'json', success: (data, s, xhr) => resolve([data, xhr.getResponseHeader('x-a')]), error: reject }));
    assert.deepEqual(plain(ok), [{ result: 'success', data: [1] }, '1']);
    const sent = p.commands('http_proxy')[0].args.request;
    assert.equal(sent.method, 'POST');
    assert.equal(sent.body, 'a=1');
    assert.equal(sent.headers['X-Tenant-Code'], 'acme');

    const missing = await new Promise((resolve) => $.ajax({ url: 'https://t.example/brim/missing', error: (xhr) => resolve(xhr.status) }));
    assert.equal(missing, 404);
    const down = await new Promise((resolve) => $.ajax({ url: 'https://t.example/brim/down', error: (xhr, s) => resolve([xhr.status, s]) }));
    assert.deepEqual(down, [0, 'error']);
    await new Promise((resolve) => $.ajax({ url: 'https://t.example/brim/list', type: 'GET', data: { q: 1 }, complete: resolve }));
    assert.equal(p.commands('http_proxy').at(-1).args.request.body, null, 'GET has no body');

    for (const url of ['/brim/own', 'http://127.0.0.1:9/x', 'http://localhost/y', 'data:text/plain,hi', 'relative/path']) {
      await new Promise((resolve) => $.ajax({ url, complete: resolve }));
    }
    assert.equal(p.commands('http_proxy').length, 4, 'local requests bypass the proxy');
    assert.deepEqual(localSent.map((r) => r[1]), ['/brim/own', 'http://127.0.0.1:9/x', 'http://localhost/y', 'data:text/plain,hi', 'relative/path'],
      'jQuery sent the local ones itself');
  });
});

describe('exports', () => {
  const messages = [{ name: '김', msg: '안녕', reg_date: '2026-12-01 10:00' }, { name: 'Lee', msg: 'hi', reg_date: '2026-12-01 10:01' }];
  const today = new Date().toISOString().slice(0, 10).replace(/-/g, '');

  test('conversation as text, also under the .xlsx name when the spreadsheet library is missing', async () => {
    for (const format of ['txt', 'xlsx']) {
      const p = bridgePage();
      await p.ipc.invoke('export-chat', { messages, format, channelName: '개발팀' });
      assert.equal(p.saves[0].defaultPath, `개발팀_${today}.${format === 'xlsx' ? 'xlsx' : 'txt'}`);
      const bytes = Uint8Array.from(p.commands('write_file_bytes')[0].args.data);
      assert.equal(new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes),
        '\uFEFF[2026-12-01 10:00] 김: 안녕\n[2026-12-01 10:01] Lee: hi');
      assert.deepEqual(p.emitted, [['export-chat-result', { success: true, filePath: '/home/u/out.file' }]]);
    }
  });

  test('conversation as a spreadsheet; a sheet name the format refuses is made safe', async () => {
    const p = bridgePage();
    p.window.XLSX = XLSX;
    await p.ipc.invoke('export-chat', { messages, format: 'xlsx', channelName: 'R&D: 1/2' });
    const wb = XLSX.read(Uint8Array.from(p.commands('write_file_bytes')[0].args.data), { type: 'array' });
    assert.deepEqual(wb.SheetNames, ['R&D_ 1_2']);
    const sheet = wb.Sheets['R&D_ 1_2'];
    assert.deepEqual(XLSX.utils.sheet_to_json(sheet, { header: 1 }), [['이름', '메시지', '시간'], ['김', '안녕', '2026-12-01 10:00'], ['Lee', 'hi', '2026-12-01 10:01']]);
    assert.deepEqual(p.emitted, [['export-chat-result', { success: true, filePath: '/home/u/out.file' }]]);
  });

  test('cancel and failure answers', async () => {
    const cancelled = bridgePage({ save: null });
    await cancelled.ipc.invoke('export-chat', { messages });
    assert.deepEqual(cancelled.emitted, [['export-chat-result', { success: false, canceled: true }]]);
    assert.match(cancelled.saves[0].defaultPath, new RegExp(`^대화내용_${today}\\.txt$`));

    const failing = bridgePage({ commands: { write_file_bytes: async () => { throw 'Permission denied (os error 13)'; } } });
    await failing.ipc.invoke('export-chat', { messages });
    assert.deepEqual(failing.emitted, [['export-chat-result', { success: false, error: 'Permission denied (os error 13)' }]]);
  });

  test('organisation chart: nothing without the library, else one sheet of the rows', async () => {
    const none = bridgePage();
    await none.ipc.invoke('export-org-chart', { data: [{ a: 1 }] });
    assert.deepEqual([none.saves, none.emitted, none.calls], [[], [], []]);

    const p = bridgePage();
    p.window.XLSX = XLSX;
    await p.ipc.invoke('export-org-chart', { data: [{ 이름: '김', 부서: '개발' }] });
    assert.equal(p.saves[0].defaultPath, `조직도_${today}.xlsx`);
    const wb = XLSX.read(Uint8Array.from(p.commands('write_file_bytes')[0].args.data), { type: 'array' });
    assert.deepEqual(wb.SheetNames, ['조직도']);
    assert.deepEqual(p.emitted, [['export-org-chart-result', { success: true, filePath: '/home/u/out.file' }]]);
  });
});
