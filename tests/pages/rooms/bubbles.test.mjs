// Bubbles of the room window: one table per message kind, the message shapes to what is
// drawn, and markup or addresses from messages that must stay inert.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp } from '../harness/harness.mjs';

const ME = 5;
let app, page, w;
before(async () => {
  app = new FakeApp({ local: { login_user: JSON.stringify({ user_idx: ME, user_nm: '나' }), tenant_code: 'acme' },
    commands: { sync_get_recent: () => [], http_proxy: () => ({ status: 200, headers: {}, body: '{"result":"success","messages":[]}' }) } });
  page = await app.open('desktop/i_chat.html', { label: 'chat_7' });
  w = page.window;
  w.ch_user_list = [{ user_idx: 9, user_nm: '김철수' }, { user_idx: ME, user_nm: '나' }];
});
after(() => app.close());

function draw(rec, media = {}) {
  w.img_list = media.images || []; w.video_list = media.video || []; w.audio_list = media.audio || []; w.file_list = media.files || [];
  const t = w.document.createElement('template');
  t.innerHTML = w.ChatMessage.createMessageItems(JSON.parse(JSON.stringify(rec)), ME);
  return t.content.firstElementChild;
}
const base = { msg_idx: 11, ch_idx: 7, sender: 9, name: '김철수', user_rank: '과장', user_position: '팀장', reg_date: '2026-01-05 15:05:00', logo: '' };

test('each kind draws its bubble', () => {
  const cases = [
    { what: 'system', rec: { ...base, sender: 0, msg: '누군가 나갔습니다' }, cls: 'system-message', has: '.system-text', text: '누군가 나갔습니다' },
    { what: 'system by type', rec: { ...base, type: 'system', msg: '알림' }, cls: 'system-message', has: '.system-text', text: '알림' },
    { what: 'deleted', rec: { ...base, type: 'deleted', msg: 'x' }, cls: 'sent', has: '.deleted-message', text: '삭제된 메시지입니다' },
    { what: 'own text', rec: { ...base, sender: ME, type: 'text', msg: 'hello' }, cls: 'replies', has: '.collapsible-text', text: 'hello' },
    { what: 'own text, sender as text', rec: { ...base, sender: String(ME), type: 'text', msg: 'hi' }, cls: 'replies', has: '.collapsible-text', text: 'hi' },
    { what: 'bot', rec: { ...base, type: 'text', is_bot: 1, msg: '# 제목\n- 하나' }, cls: 'sent bot-message', has: '.bot-msg-content .bot-h1', text: '제목' },
    { what: 'form card', rec: { ...base, type: 'text', msg: '📋 폼 참여 요청\n만족도 조사\nhttps://form.example/s/1' }, cls: 'sent', has: '.bt-share-survey .bt-share-go', text: '참여하기 ›' },
    { what: 'business card', rec: { ...base, type: 'text', msg: '📇 명함 공유\n홍길동\n키스톤\n✉ a@b.c' }, cls: 'sent', has: '.bt-share-namecard .bt-share-mail .bt-act-label', text: '메일' },
    { what: 'other type', rec: { ...base, type: 'poll', msg: 'x' }, cls: 'sent', has: '.msg-time', text: '3:05 오후' },
  ];
  for (const c of cases) {
    const li = draw(c.rec);
    assert.equal(li.id, 'ch_msg_11', c.what);
    assert.equal(li.className, c.cls, c.what);
    const part = li.querySelector(c.has);
    assert.ok(part, `${c.what}: ${c.has}`);
    assert.equal(part.textContent.trim(), c.text, c.what);
  }
  const other = draw({ ...base, type: 'poll', msg: 'x' });
  assert.equal(other.querySelectorAll('.msg-setting-main').length, 0, 'an unknown kind has no body');
  assert.equal(draw({ ...base, type: 'text', msg: 'a' }).querySelector('.contact-rank').textContent, '(과장/팀장)');
});

test('attachments draw their media from the page lists', () => {
  const media = {
    images: [{ idx: 1, msg_idx: 11, file_type: 'image/png', src: 'https://cdn.example/brim/a.png', thumb: 'https://cdn.example/brim/a_t.png', thumb_w: 80, thumb_h: 60 },
      { idx: 2, msg_idx: 11, file_type: 'image/gif', src: '/brim/b.gif', thumb: '/brim/b_t.gif' }],
    video: [{ idx: 3, msg_idx: 11, file_type: 'video/mp4', src: '/brim/v.mp4' }],
    audio: [{ idx: 4, msg_idx: 11, file_type: 'audio/mpeg', src: '/brim/s.mp3', o_filename: 'memo.mp3' }],
    files: [{ idx: 5, msg_idx: 11, file_type: 'application/pdf', src: '/brim/r.pdf', o_filename: 'report' },
      { idx: 6, msg_idx: 11, file_type: 'application/gzip', src: '/brim/a.tar.gz', o_filename: 'a.tar.gz' },
      { idx: 7, msg_idx: 12, file_type: 'application/pdf', src: '/brim/other.pdf', o_filename: 'other.pdf' }],
  };
  const li = draw({ ...base, type: 'attach', msg: '파일을 전송하였습니다' }, media);
  const imgs = [...li.querySelectorAll('.auto-gallery img')];
  const origin = w.webServerURL;
  assert.deepEqual(imgs.map((i) => i.getAttribute('src')), [`${origin}/brim/a_t.png`, `${origin}/brim/b.gif`], 'thumbs re-based, no thumb for a GIF');
  assert.equal(imgs[0].getAttribute('width'), '80');
  assert.equal(li.querySelector('.open_gallery_1').getAttribute('data-gallery'), '1');
  assert.equal(li.querySelector('video').getAttribute('src'), `${origin}/brim/v.mp4`);
  assert.equal(li.querySelector('.bt-audio-name').textContent, 'memo.mp3');
  assert.deepEqual([...li.querySelectorAll('.file-icon')].map((e) => e.textContent), ['FILE', 'GZ'], 'only this message\'s files');
});

test('message formatting', () => {
  const cases = [
    ['two query parameters are one link', 'see https://x.example/a?b=1&c=2 now', (h) => h.querySelector('a.chat-link').getAttribute('href') === 'https://x.example/a?b=1&c=2'],
    ['a member mention is highlighted', 'hi @김철수 there', (h) => h.querySelector('.mention').textContent === '@김철수'],
    ['a stranger is not', 'hi @박영희', (h) => !h.querySelector('.mention')],
    ['a mention right after a character, as the mention list reads it', 'x@김철수 y', (h) => h.querySelector('.mention')?.textContent === '@김철수' && h.querySelector('.collapsible-text').textContent === 'x@김철수 y'],
    ['an address in a link keeps its link', 'mailto:a@김철수 https://x.example/@김철수', (h) => h.querySelector('a.chat-link')?.getAttribute('href') === 'https://x.example/@김철수'],
  ];
  for (const [what, msg, ok] of cases) assert.ok(ok(draw({ ...base, type: 'text', msg })), what);
  const md = (t) => { const d = w.document.createElement('div'); d.innerHTML = w.ChatUtils.renderBotMarkdown(t); return d; };
  const table = md('| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |');
  assert.equal(table.querySelectorAll('thead th').length, 2);
  assert.equal(table.querySelectorAll('tbody tr').length, 2);
  const noHead = md('| a | b |\n| c | d |\n|---|---|');
  assert.equal(noHead.querySelectorAll('thead').length, 0);
  assert.equal(md('#### four').querySelector('.bot-p').textContent, '#### four');
  assert.ok(md('---').querySelector('hr.bot-hr'));
  assert.equal(md('- item').querySelector('ul.bot-list li').textContent, 'item');
  assert.equal(md('**b** *i*').querySelector('strong').textContent, 'b');
  assert.equal(md('```js\n<b>x</b>\n```').querySelector('pre.bot-code-block code').textContent, '<b>x</b>');
  assert.equal(w.ChatUtils.getDayView('2024-03-05T10:00:00'), '2024년 3월 5일');
  assert.equal(w.ChatUtils.dayFormat('2024-03-05 15:05:00'), '3:05 오후');
  assert.match(w.ChatUtils.getTodayString(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
});

test('markup and addresses from messages stay inert', () => {
  const evil = '<img src=x onerror="alert(1)"><script>alert(2)</script>';
  const cases = [
    { what: 'markup in text', rec: { ...base, type: 'text', msg: evil } },
    { what: 'markup in a bot text', rec: { ...base, type: 'text', is_bot: 1, msg: evil + '\n| <b> | x |\n|---|---|\n| y | z |' } },
    { what: 'markup in names', rec: { ...base, type: 'text', msg: 'a', name: evil, user_rank: '"><b>', user_position: "'x" } },
    { what: 'markup in a system text', rec: { ...base, sender: 'system', msg: evil } },
    { what: 'javascript: link', rec: { ...base, type: 'text', msg: 'javascript:alert(1) http://ok.example/"onmouseover="x' } },
    { what: 'quotes in card values', rec: { ...base, type: 'text', msg: '📇 명함 공유\n"><img src=x onerror=alert(1)>\n\'org\n📞 010"1\n✉ a"@b' } },
    { what: 'card with a javascript: link', rec: { ...base, type: 'text', msg: '📋 폼 참여 요청\nT\njavascript:alert(1)' } },
    { what: 'forged logo', rec: { ...base, type: 'text', msg: 'a', logo: 'javascript:alert(1)' } },
    { what: 'forged media', rec: { ...base, type: 'attach', msg_idx: 11 }, media: {
      images: [{ idx: 1, msg_idx: 11, file_type: 'image/png', src: 'javascript:alert(1)', thumb: '" onerror="alert(1)' }],
      video: [{ idx: 2, msg_idx: 11, file_type: 'video/mp4', src: 'data:text/html,<script>alert(1)</script>' }],
      files: [{ idx: 3, msg_idx: 11, file_type: 'x/y', src: 'file:///etc/passwd', o_filename: '<b>.exe' }] } },
  ];
  for (const c of cases) {
    const li = draw(c.rec, c.media);
    assert.equal(li.querySelectorAll('script, b, img[onerror]').length, 0, `${c.what}: no foreign elements`);
    for (const e of li.querySelectorAll('*')) {
      for (const a of e.attributes) {
        assert.ok(!/^on/i.test(a.name), `${c.what}: handler attribute ${a.name}`);
        if (['href', 'src', 'data-url', 'data-bg', 'data-full'].includes(a.name) && a.value) {
          assert.match(a.value, /^(https?:\/\/|\.\/img\/)/, `${c.what}: ${a.name}=${a.value}`);
        }
      }
    }
  }
  const card = draw(cases[5].rec);
  assert.equal(card.querySelector('.bt-share-name').textContent, '"><img src=x onerror=alert(1)>');
  assert.equal(card.querySelector('.bt-share-phone').getAttribute('data-phone'), '010"1');
});

test('each message shape reaches the record the page draws', async () => {
  const Core = w.SyncCore;
  // Cache rows become render records (shape 5 -> 6).
  const rows = [
    [{ msg_idx: '31', ch_idx: '7', sender: 9, msg: 'a', msg_type: null, reg_date: 'd', logo: null, is_bot: 0 }, { msg_idx: 31, ch_idx: 7, type: 'text' }],
    [{ msg_idx: 32, ch_idx: 7, sender: 9, msg: 'b', msg_type: 'delete' }, { msg_idx: 32, type: 'deleted' }],
    [{ msg_idx: 33, ch_idx: 7, sender: 0, msg: 'c', msg_type: 'system' }, { msg_idx: 33, type: 'system' }],
    [{ msg_idx: 34, ch_idx: 7, sender: 9, msg: 'd', msg_type: 'attach' }, { msg_idx: 34, type: 'attach' }],
    [{ ch_idx: 7, msg: 'no id' }, null],
  ];
  for (const [rowIn, want] of rows) {
    const rec = Core.localMessageToRender(rowIn);
    if (want === null) { assert.equal(rec, null); continue; }
    for (const [k, v] of Object.entries(want)) assert.equal(rec[k], v, `${JSON.stringify(rowIn)} ${k}`);
  }
  // Server list items become cache rows only with both identities (shape 1 -> 5).
  assert.equal(Core.syncMessageToRow({ msg_idx: 40, msg: 'no room' }), null, 'drawn but not cached');
  assert.equal(Core.syncMessageToRow({ msg_idx: 41, ch_idx: 7, user_idx: 9, type: 'text' }).sender, 9);

  // Live payloads (shape 4), as the page holds them after receive_msg.
  w.msg_list = [];
  w.document.querySelector('.chatappend').innerHTML = '';
  const live = [
    [{ msg_idx: 50, ch_idx: 7, channel: '7', sender: 9, msg: 'x', type: 'text' }, { msg_idx: 50, type: 'text' }],
    [{ msg_idx: 51, ch_idx: 7, sender: 9, msg: 'no channel', type: 'text' }, { msg_idx: 51 }],
    [{ user_idx: 77, type: 'normal', msg: 'bot', channel: '7' }, { sender: 77, type: 'text', is_bot: 1, channel: 7 }],
    [{ msg_idx: 52, channel: '12', sender: 9, msg: 'other room', type: 'text' }, null],
    [{ type: 'READ_EVENT', ch_idx: 7, last_msg_idx: 50, user_idx: 9, channel: '7' }, null],
    [{ type: 'channel_update', ch_idx: 7, title: 't', channel: '7' }, null],
    [{ type: 'notice', msg: 'n', channel: '7' }, null],
  ];
  for (const [payload, want] of live) {
    const n = w.msg_list.length;
    w.ChatMessage.onReceiveMsg(JSON.parse(JSON.stringify(payload)));
    w.ChatMessage.drawLive();
    if (want === null) { assert.equal(w.msg_list.length, n, JSON.stringify(payload)); continue; }
    const held = w.msg_list.at(-1);
    for (const [k, v] of Object.entries(want)) assert.equal(held[k], v, `${JSON.stringify(payload)} ${k}`);
    assert.ok(w.document.getElementById(`ch_msg_${held.msg_idx}`), 'drawn');
  }
  assert.match(w.msg_list.at(-1).msg_idx, /^bot_\d+/);
});

test('a sender\'s consecutive messages form one group: avatar and name once', async () => {
  const at = (i, sender, time, extra = {}) => ({ ...base, msg_idx: 200 + i, sender, name: sender === ME ? '나' : '김철수', type: 'text', msg: 'm' + i, reg_date: time, ...extra });
  w.img_list = []; w.video_list = []; w.audio_list = []; w.file_list = [];
  const list = [
    at(0, 9, '2026-01-05 10:00:00'),
    at(1, 9, '2026-01-05 10:04:59'),              // within five minutes: grouped
    at(2, 9, '2026-01-05 10:10:00'),              // more than five minutes later: a new group
    at(3, ME, '2026-01-05 10:10:30'),             // another sender
    at(4, ME, '2026-01-05 10:11:00'),             // own messages group too
    at(5, 0, '2026-01-05 10:11:10', { msg: '입장' }), // a system message ends the group
    at(6, ME, '2026-01-05 10:11:20'),
    at(7, ME, '2026-01-06 00:00:10'),             // a new day, after its divider
    at(8, ME, '2026-01-06 00:00:20', { is_bot: 1 }), // a bot of the same id is another author
    at(9, 9, 'not a date'),
    at(10, 9, 'not a date'),                      // no time, no group
  ];
  const grouped = [false, true, false, false, true, false, false, false, false, false, false];
  w.msg_list = list.map((r) => ({ ...r }));
  w.ChatMessage.viewMsgList();
  const box = w.document.querySelector('.chatappend');
  const drawn = (i) => w.document.getElementById(`ch_msg_${200 + i}`);
  list.forEach((r, i) => assert.equal(drawn(i).classList.contains('grouped'), grouped[i], `message ${i}`));
  assert.ok(drawn(0).querySelector('.profile') && drawn(0).querySelector('.contact-name'));
  assert.equal(drawn(1).querySelector('.profile, .contact-name'), null, 'a grouped bubble has neither avatar nor name');
  assert.equal(drawn(1).querySelector('.msg-time').textContent, '10:04 오전', 'but its own time');

  // Live: a message joins the bubble drawn last when that is its predecessor.
  w.ChatMessage.eventbus_callback(null, { body: { gubun: 'text', data: { msg_idx: 300, channel: '7', sender: 9, name: '김철수', msg: 'a', type: 'text', reg_date: '2026-01-06 08:00:00' } } });
  w.ChatMessage.eventbus_callback(null, { body: { gubun: 'text', data: { msg_idx: 301, channel: '7', sender: 9, name: '김철수', msg: 'b', type: 'text', reg_date: '2026-01-06 08:01:00' } } });
  w.ChatMessage.eventbus_callback(null, { body: { gubun: 'text', data: { msg_idx: 302, channel: '7', sender: ME, name: '나', msg: 'c', type: 'text', reg_date: '2026-01-06 08:01:30' } } });
  w.ChatMessage.drawLive();
  assert.deepEqual([300, 301, 302].map((i) => w.document.getElementById(`ch_msg_${i}`).classList.contains('grouped')), [false, true, false]);
  assert.equal(box.lastElementChild.id, 'ch_msg_302');
});

test('only texts that may reach the collapse height are measured', () => {
  const U = w.ChatUtils;
  const cases = [
    ['a line', 'hello', false, true],
    ['ten short lines', Array(10).fill('줄').join('\n'), false, true],
    ['thirty lines', Array(30).fill('줄').join('\n'), false, false],
    ['one very long line', '가'.repeat(2000), false, false],
    ['a short bot text', '**굵게** 답', true, true],
    ['a bot table', '| a | b |\n|---|---|\n| 1 | 2 |', true, false],
    ['a bot code block', '```\nx\n```', true, false],
    ['bot breaks', Array(20).fill('a').join('<br>'), true, false],
  ];
  for (const [what, text, bot, short] of cases) assert.equal(U.surelyShort(text, bot), short, what);
  const drawn = (msg) => { const li = draw({ ...base, type: 'text', msg });
    return [li.querySelector('.collapsible-text').classList.contains('processed'), !!li.querySelector('.btn-more')]; };
  assert.deepEqual(drawn('짧은 글'), [true, false], 'a short text is drawn measured, with no button');
  assert.deepEqual(drawn(Array(40).fill('줄').join('\n')), [false, true], 'a long one is left for msgShorten');
});

test('a message is mine only when its sender and the user index are both there and the same as text', () => {
  const cases = [
    [{ sender: ME }, ME, true], [{ sender: String(ME) }, ME, true], [{ sender: ME }, String(ME), true],
    [{ sender: 9 }, ME, false], [{}, undefined, false], [{ sender: null }, null, false], [{ sender: '' }, '', false],
    [{}, ME, false], [{ sender: ME }, undefined, false], [{ sender: '05' }, ME, false],
  ];
  for (const [msg, idx, want] of cases) assert.equal(w.BtRoom.isMine(msg, idx), want, JSON.stringify([msg, idx]));
  // Without an index given, the window's user decides.
  assert.equal(w.BtRoom.isMine({ sender: ME }), true);
  assert.equal(w.BtRoom.isMine({ sender: 9 }), false);
  const saved = w.BtRoom.user;
  try {
    w.BtRoom.user = { user_nm: '나' };
    assert.equal(w.BtRoom.isMine({ user_nm: '나' }), false, 'no sender and no user index is not mine');
  } finally { w.BtRoom.user = saved; }
  assert.equal(draw({ ...base, sender: '05', type: 'text', msg: 'x' }).className.split(' ')[0], 'sent');
});
