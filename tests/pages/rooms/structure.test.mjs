// How the room window's scripts fit together: one room state behind the page-wide names, and
// the page helpers taken from page_util.js rather than written again in each script.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { FakeApp } from '../harness/harness.mjs';
import { webRoot } from '../harness/page_scripts.mjs';

let app, w;
before(async () => {
  app = new FakeApp({ local: { login_user: JSON.stringify({ user_idx: 5, user_nm: '나' }), tenant_code: 'acme' },
    commands: { sync_get_recent: () => [], http_proxy: () => ({ status: 200, headers: {}, body: '{"result":"success","messages":[]}' }) } });
  w = (await app.open('desktop/i_chat.html', { label: 'chat_7' })).window;
});
after(() => app.close());

test('the page-wide room names and BtRoom are one state, whichever side is written', () => {
  const names = [['ch_idx', 'idx'], ['login_user', 'user'], ['ch_info', 'info'], ['ch_user_list', 'members'],
    ['msg_list', 'messages'], ['img_list', 'images'], ['video_list', 'videos'], ['audio_list', 'audios'],
    ['file_list', 'files'], ['min_msg_idx', 'minMsgIdx'], ['has_more_msg', 'hasMore'], ['is_loading_prev', 'loadingPrev']];
  assert.equal(w.BtRoom.idx, '7', 'the room comes from the window label');
  assert.equal(w.BtRoom.user.user_idx, 5);
  for (const [name, key] of names) {
    const kept = w.BtRoom[key];
    const a = { via: name }, b = { via: key };
    w[name] = a;
    assert.equal(w.BtRoom[key], a, `${name} = … reaches BtRoom.${key}`);
    w.BtRoom[key] = b;
    assert.equal(w[name], b, `BtRoom.${key} = … reaches ${name}`);
    w.BtRoom[key] = kept;
  }
});

test('BtRoom is made before the room modules, which use it rather than the page-wide names', () => {
  const html = readFileSync(`${webRoot}/i_chat.html`, 'utf8');
  const room = [...html.matchAll(/<script src="(js\/brimtalk\/[^"]+)"/g)].map((m) => m[1])
    .filter((s) => s.startsWith('js/brimtalk/chat_modules/') || s === 'js/brimtalk/chat.js');
  assert.equal(room[0], 'js/brimtalk/chat_modules/state.js', 'the room state comes first');
  const alias = /\bwindow\.(ch_idx|login_user|ch_info|ch_user_list|msg_list|img_list|video_list|audio_list|file_list|min_msg_idx|has_more_msg|is_loading_prev)\b/;
  for (const s of room.slice(1)) {
    const hit = alias.exec(readFileSync(`${webRoot}/${s}`, 'utf8'));
    assert.equal(hit, null, `${s} reaches the room state as window.${hit && hit[1]}`);
  }
});

test('the room window and the people page load page_util.js first and keep no copy of its helpers', () => {
  const copy = /function\s+(str|errText|\$id|inShell|hasHost)\s*\(/;
  for (const page of ['i_chat.html', 'i_users.html']) {
    const html = readFileSync(`${webRoot}/${page}`, 'utf8');
    const scripts = [...html.matchAll(/<script src="(js\/[^"]+)"/g)].map((m) => m[1]);
    const own = scripts.filter((s) => s.startsWith('js/brimtalk/'));
    assert.equal(own[0], 'js/brimtalk/page_util.js', `${page}: page_util.js before the page's own scripts`);
    for (const s of own.slice(1)) {
      // deploy_settings.js is written by the deployment, not kept in the tree.
      if (!existsSync(`${webRoot}/${s}`)) continue;
      const hit = copy.exec(readFileSync(`${webRoot}/${s}`, 'utf8'));
      assert.equal(hit, null, `${page}: ${s} defines its own ${hit && hit[1]}`);
    }
  }
});
