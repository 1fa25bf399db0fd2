// SyncCore tables: engine rules, row conversion, rendering, merging, search helpers.
// Dates run with an injected clock; the suite runs with TZ=Asia/Seoul (see CMakeLists.txt).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

const require = createRequire(import.meta.url);
const C = require('../../../web/desktop/js/sync-core.js');

function table(fn, rows) {
  for (const [args, want] of rows) assert.deepEqual(fn(...args), want, `${fn.name}(${JSON.stringify(args)})`);
}

describe('owner and cursor rules', () => {
  test('isValidId', () => {
    table(C.isValidId, [[[true], false], [[false], false], [[''], false], [[null], false], [[undefined], false],
      [['abc'], false], [[NaN], false], [[Infinity], false], [['Infinity'], false], [[{}], false], [[[]], false],
      [[0], true], [['0'], true], [['123'], true], [[-4], true]]);
  });
  test('buildOwnerKey', () => {
    table(C.buildOwnerKey, [[[' acme ', '37'], 'acme:37'], [['acme', 0], 'acme:0'], [['acme', '007'], 'acme:7'],
      [['', 37], null], [[null, 37], null], [['acme', ''], null], [['acme', 'abc'], null], [['acme', null], null],
      [['acme', true], null]]);
  });
  test('resolveOwnerAction', () => {
    table(C.resolveOwnerAction, [[['acme:37', 'acme:99'], 'wipe'], [['acme:37', 'beta:37'], 'wipe'],
      [[null, 'acme:37'], 'adopt'], [['', 'acme:37'], 'adopt'], [['acme:37', null], 'defer'], [[null, ''], 'defer'],
      [['acme:37', 'acme:37'], 'keep']]);
  });
  test('resolveBootstrap', () => {
    table(C.resolveBootstrap, [[[500, null], 500], [[500, '123'], 123], [[500, 0], 0], [[500, 'abc'], 500],
      [[0, null], 0], [['abc', '45'], 45], [['900', ''], 900]]);
    for (const bad of [[undefined, null], ['', null], ['x', 'y'], [true, null]]) {
      assert.throws(() => C.resolveBootstrap(...bad), /^Error: server_max_rev 비정상: /);
    }
    assert.throws(() => C.resolveBootstrap(undefined, null), { message: 'server_max_rev 비정상: undefined' });
  });
  test('backoffMs and shouldRun', () => {
    table(C.backoffMs, [[[0], 5000], [[1], 10000], [[2], 20000], [[3], 40000], [[4], 60000], [[10], 60000],
      [[-1], 5000], [[null], 5000], [['2'], 20000]]);
    assert.deepEqual([C.BACKOFF_BASE_MS, C.BACKOFF_CAP_MS, C.SINGLE_FLIGHT_STALE_MS], [5000, 60000, 30000]);
    table(C.shouldRun, [[[100000, 70001], false], [[100000, '99000'], false], [[100000, 70000], true],
      [[100000, 'abc'], true], [[100000, null], true], [[100000, undefined], true], [[100000, ''], true]]);
  });
});

describe('row conversion', () => {
  const keys = ['ch_idx', 'is_bot', 'logo', 'msg', 'msg_idx', 'msg_type', 'name', 'reg_date', 'rev', 'sender',
    'user_position', 'user_rank'];
  test('syncMessageToRow', () => {
    const row = C.syncMessageToRow({ msg_idx: '7', ch_idx: '3', user_idx: 5, name: 'n', msg: 'hi', type: 'text',
      reg_date: '2026-01-01 10:00:00', rev: '12', is_bot: '1', extra: 'dropped' });
    assert.deepEqual(Object.keys(row).sort(), keys);
    assert.deepEqual([row.msg_idx, row.ch_idx, row.sender, row.msg_type, row.rev, row.is_bot], [7, 3, 5, 'text', 12, 1]);
    const tomb = C.syncMessageToRow({ msg_idx: 1, ch_idx: 1, type: 'deleted', msg_type: null, sender: 9 });
    assert.deepEqual([tomb.msg_type, tomb.sender, tomb.rev, tomb.is_bot], ['deleted', 9, null, null]);
    assert.equal(C.syncMessageToRow({ msg_idx: 1, ch_idx: 1, msg_type: 'attach', type: 'text' }).msg_type, 'attach');
    assert.equal(C.syncMessageToRow({ msg_idx: 1, ch_idx: 1, is_bot: 'yes' }).is_bot, null);
    for (const bad of ['', true, 'abc', null]) assert.equal(C.syncMessageToRow({ msg_idx: bad, ch_idx: 1 }), null);
    assert.equal(C.syncMessageToRow({ msg_idx: 1 }), null);
    assert.equal(C.syncMessageToRow(null), null);
  });
  test('wsMessageToRow', () => {
    const row = C.wsMessageToRow({ msg_idx: 40, ch_idx: 9, channel: '5', user_idx: 3, is_bot: '1', type: 'text', rev: 77 });
    assert.deepEqual(Object.keys(row).sort(), keys);
    assert.deepEqual([row.ch_idx, row.sender, row.is_bot, row.rev, row.msg_type], [9, 3, 1, null, 'text']);
    assert.equal(C.wsMessageToRow({ msg_idx: 41, channel: '5' }).ch_idx, 5);
    assert.equal(C.wsMessageToRow({ msg_idx: 41, channel: '5' }).msg_type, null);
    for (const bad of [null, { msg_idx: 4, channel: '5', type: 'READ_EVENT' }, { msg_idx: 4, channel: '5', type: 'READ' },
      { msg_idx: 'bot_123', channel: '5' }, { msg_idx: 0, channel: '5' }, { msg_idx: -3, channel: '5' },
      { msg_idx: 4 }, { msg_idx: 4, channel: 'x' }, { msg_idx: true, channel: '5' }]) {
      assert.equal(C.wsMessageToRow(bad), null, JSON.stringify(bad));
    }
  });
});

describe('rendering', () => {
  test('normalizeRenderType and localMessageToRender', () => {
    table(C.normalizeRenderType, [[[null], 'text'], [[undefined], 'text'], [[''], 'text'], [['delete'], 'deleted'],
      [['notice'], 'notice'], [['attach'], 'attach']]);
    const r = C.localMessageToRender({ msg_idx: '5', ch_idx: '2', msg_type: 'delete', msg: 'x', rev: 3 });
    assert.deepEqual([r.msg_idx, r.ch_idx, r.type, 'msg_type' in r, 'rev' in r], [5, 2, 'deleted', false, false]);
    assert.equal(C.localMessageToRender({ msg_idx: 1, msg_type: null }).type, 'text');
    assert.equal(C.localMessageToRender({ ch_idx: 1 }), null);
    assert.equal(C.localMessageToRender(null), null);
  });
  test('partitionLocalFiles', () => {
    const input = [{ idx: 2, msg_idx: 20, file_type: 'image/png' }, null, { idx: 1, msg_idx: 10, file_type: 'image/jpeg' },
      { idx: 4, msg_idx: '10', file_type: 'image/gif' }, { idx: 5, msg_idx: 3 }, { idx: 6, msg_idx: 4, file_type: 'video/mp4' },
      { idx: 7, msg_idx: 4, file_type: 'audio/mpeg' }];
    const before = JSON.stringify(input);
    const p = C.partitionLocalFiles(input);
    assert.deepEqual(p.images.map((f) => f.idx), [1, 4, 2]);
    assert.deepEqual([p.files.map((f) => f.idx), p.video.map((f) => f.idx), p.audio.map((f) => f.idx)], [[5], [6], [7]]);
    assert.equal(JSON.stringify(input), before);
    assert.deepEqual(C.partitionLocalFiles(null), { images: [], video: [], audio: [], files: [] });
  });
  test('imageBubbleSource', () => {
    const jpg = { src: '/full.jpg', thumb: '/t.jpg', thumb_w: 400, thumb_h: 300, file_type: 'image/jpeg' };
    assert.deepEqual(C.imageBubbleSource(jpg), { src: '/t.jpg', fallback: '/full.jpg', width: 400, height: 300 });
    assert.deepEqual(C.imageBubbleSource({ src: '/full.jpg', file_type: 'image/jpeg' }), { src: '/full.jpg', fallback: null, width: null, height: null });
    assert.deepEqual(C.imageBubbleSource({ src: '/f', thumb: '/t', thumb_w: null, thumb_h: null }), { src: '/t', fallback: '/f', width: null, height: null });
    assert.deepEqual(C.imageBubbleSource({ ...jpg, file_type: 'image/GIF' }), { src: '/full.jpg', fallback: null, width: 400, height: 300 });
    assert.equal(C.imageBubbleSource({ src: '/a', thumb: '/t', o_filename: 'X.GIF' }).fallback, null);
    assert.equal(C.imageBubbleSource({ src: '/d?content_type=image/gif&n=a.png', thumb: '/t' }).src, '/t');
    assert.equal(C.imageBubbleSource({ src: '/d?name=h.gif&x=1', thumb: '/t' }).src, '/d?name=h.gif&x=1');
    assert.equal(C.imageBubbleSource({ thumb: '/t' }), null);
    assert.equal(C.imageBubbleSource(null), null);
  });
  test('mergeMessageLists', () => {
    const shown = [{ msg_idx: 10, type: 'text', msg: 'shown' }, { msg_idx: 12, type: 'text' }];
    const r = C.mergeMessageLists(shown, [{ msg_idx: 10, type: 'text', msg: 'cached' }, { msg_idx: 11 }, { msg_idx: 13 }]);
    assert.deepEqual([r.list.map((m) => m.msg_idx), r.changed, r.list[0].msg], [[10, 11, 12, 13], 2, 'shown']);
    const five = [{ msg_idx: 5, type: 'text', msg: 'kept', server_only: 1 }];
    const t = C.mergeMessageLists(five, [{ msg_idx: '5', type: 'deleted', msg: '' }]);
    assert.deepEqual([t.list[0], t.changed, five[0].type], [{ msg_idx: 5, type: 'deleted', msg: 'kept', server_only: 1 }, 1, 'text']);
    assert.equal(C.mergeMessageLists(shown, shown).changed, 0);
    const e = C.mergeMessageLists([], [{ msg_idx: 3 }, { msg_idx: 1 }]);
    assert.deepEqual([e.list.map((m) => m.msg_idx), e.changed], [[1, 3], 2]);
    assert.deepEqual(C.mergeMessageLists(null, null), { list: [], changed: 0 });
    assert.deepEqual(C.mergeMessageLists([{ type: 'x' }], []).list, []);
  });
  test('needBackfill', () => {
    table(C.needBackfill, [[[10, 50, false], true], [[50, 50, false], false], [[60, 50, false], false], [[10, 50, true], false],
      [['10', '50', 0], true]]);
  });
  test('rooms', () => {
    const server = { ch_idx: 4, name: '방', favorite: 1, ch_users: [{ user_idx: 1 }] };
    assert.deepEqual(C.channelRowToRender({ ch_idx: 4, raw: JSON.stringify(server) }), server);
    const reduced = { ch_idx: 4, name: 'nm', ch_nm: 'nm', ch_type: 'GR', last_msg: 'l', last_msg_date: 'd', ch_users: [] };
    assert.deepEqual(C.channelRowToRender({ ch_idx: '4', ch_nm: 'nm', ch_type: 'GR', last_msg: 'l', last_msg_date: 'd', raw: '{bad' }), reduced);
    assert.deepEqual(C.channelRowToRender({ ch_idx: 4, ch_nm: 'nm', ch_type: 'GR', last_msg: 'l', last_msg_date: 'd', raw: '{"name":"x"}' }), reduced);
    assert.equal(C.channelRowToRender({ raw: '{}' }), null);
    assert.deepEqual(C.channelsToRenderList([{ ch_idx: 2 }, null, { name: 'no idx' }, { ch_idx: 1 }]).map((r) => r.ch_idx), [2, 1]);
    const dm = { ch_type: 'DM', name: 'dm', ch_users: [{ user_idx: 7, user_nm: '나' }, { user_idx: 8, user_nm: '상대' }] };
    table(C.channelDisplayName, [[[dm, 7], '상대'], [[dm, '7'], '상대'], [[dm, null], 'dm'],
      [[{ sts_cd: '9', ch_users: JSON.stringify(dm.ch_users) }, 8], '나'], [[{ ch_name: '그룹방' }], '그룹방'],
      [[{ sts_cd: 9, ch_users: '{bad', ch_nm: 'fallback' }, 1], 'fallback'], [[{}], '채널'], [[null], '채널']]);
  });
});

describe('search helpers', () => {
  test('searchTokens', () => {
    table(C.searchTokens, [[['브림톡 CHAT*'], ['브림톡', 'chat']], [['"회의"'], ['회의']], [[null], []], [['   '], []]]);
  });
  test('buildSearchSnippet', () => {
    assert.deepEqual(C.buildSearchSnippet('내일 회의는 3시입니다', '회의'), {
      segments: [{ text: '내일 ', hit: false }, { text: '회의', hit: true }, { text: '는 3시입니다', hit: false }], head: false, tail: false });
    const long = 'a'.repeat(100) + '회의' + 'b'.repeat(100);
    const s = C.buildSearchSnippet(long, '회의', { before: 20, max: 80 });
    const text = s.segments.map((x) => x.text).join('');
    assert.ok(text.length <= 80);
    assert.equal(text.indexOf('회의'), 20);
    assert.deepEqual([s.head, s.tail, s.segments.filter((x) => x.hit).length], [true, true, 1]);
    assert.deepEqual(C.buildSearchSnippet('회의실 예약', '회의 회의실').segments, [{ text: '회의실', hit: true }, { text: ' 예약', hit: false }]);
    assert.deepEqual(C.buildSearchSnippet('Hello BrimTalk', 'brimtalk').segments[1], { text: 'BrimTalk', hit: true });
    assert.deepEqual(C.buildSearchSnippet('', 'x'), { segments: [{ text: '', hit: false }], head: false, tail: false });
    assert.deepEqual(C.buildSearchSnippet('<b>x</b>', 'x').segments.map((x) => x.text), ['<b>', 'x', '</b>']);
    assert.deepEqual(C.buildSearchSnippet('aaa', 'a').segments, [{ text: 'aaa', hit: true }]);
  });
  test('searchDisplayText', () => {
    table(C.searchDisplayText, [[[{ msg_type: 'attach', msg: 'x' }, 'a.pdf'], '[파일] a.pdf'],
      [[{ msg_type: 'attach', msg: JSON.stringify([{ o_filename: '보고서.hwp' }]) }], '[파일] 보고서.hwp'],
      [[{ msg_type: 'attach', msg: '사진' }], '[파일] 사진'], [[{ msg_type: 'text', msg: null }], ''],
      [[{ msg_type: 'text', msg: 'hi' }, 'ignored'], 'hi'], [[null], '']]);
    // A bot's answer is found by its text, not its Markdown; a person's text stays as written.
    const agenda = '**오늘 일정**\n- 10:00 스탠드업\n- 14:00 디자인 리뷰 (`회의실 B`)\n\n필요하면 알림을 설정해 드릴게요.';
    table(C.searchDisplayText, [
      [[{ msg_type: 'text', is_bot: 1, msg: agenda }], '오늘 일정 10:00 스탠드업 14:00 디자인 리뷰 (회의실 B) 필요하면 알림을 설정해 드릴게요.'],
      [[{ msg_type: 'text', is_bot: true, msg: '## 요약\n---\n1. *첫째*\n* ***둘째***\n```js\nx = 1\n```' }], '요약 첫째 둘째 x = 1'],
      [[{ msg_type: 'text', is_bot: 1, msg: '| 이름 | 시간 |\n|---|:---:|\n| 회의 | 10:00 |' }], '이름 시간 회의 10:00'],
      [[{ msg_type: 'text', is_bot: 0, msg: '**굵게** - 그대로' }], '**굵게** - 그대로'],
    ]);
    assert.equal(C.buildSearchSnippet(C.searchDisplayText({ msg_type: 'text', is_bot: 1, msg: agenda }), '10:00', { before: 6, max: 20 })
      .segments.map((x) => x.text).join(''), '오늘 일정 10:00 스탠드업 14:');
  });
  test('formatSearchDate with an injected clock', () => {
    const now = new Date(2026, 6, 18, 12, 0, 0);
    table((d) => C.formatSearchDate(d, now), [[['2026-07-18 09:05:00'], '09:05'], [['2026-07-18T9:5:00'], '09:05'],
      [['2026-03-02 10:00:00'], '3월 2일'], [['2025-12-31 23:59:59'], '2025.12.31'], [[null], ''], [['어제'], ''],
      [['2026-07-18'], '']]);
    assert.equal(process.env.TZ, 'Asia/Seoul');
    // 16:00 UTC on the 17th is already the 18th in Seoul: the calendar day is the local one.
    assert.equal(C.formatSearchDate('2026-07-18 00:30:00', new Date(Date.UTC(2026, 6, 17, 16, 0, 0))), '00:30');
    assert.equal(C.formatSearchDate('2026-07-17 23:30:00', new Date(Date.UTC(2026, 6, 17, 16, 0, 0))), '7월 17일');
  });
  test('file search rows and URLs', () => {
    table(C.fileSearchOk, [[['200', { result: 'success', files: [] }], true], [[500, { result: 'success', files: [] }], false],
      [[200, { result: 'fail', files: [] }], false], [[200, { result: 'success' }], false], [[200, 'text'], false],
      [[200, null], false], [[undefined, { result: 'success', files: [] }], false], [[401, { result: 'success', files: [] }], false]]);
    assert.deepEqual(C.fileSearchRowToItem({ ch_idx: '3', msg_idx: '9', s_filename: 's.pdf', snippet: null }),
      { ch_idx: 3, msg_idx: 9, filename: 's.pdf', reg_date: '', snippet: null, thumb: null });
    assert.equal(C.fileSearchRowToItem({ ch_idx: 3, o_filename: '', s_filename: '' }).filename, '파일');
    assert.deepEqual(C.fileSearchRowToItem({ ch_idx: 3, o_filename: 'o', thumb: '/t', snippet: 'sn', reg_date: 'd' }),
      { ch_idx: 3, msg_idx: null, filename: 'o', reg_date: 'd', snippet: 'sn', thumb: '/t' });
    for (const bad of [null, {}, { ch_idx: 'x' }, { ch_idx: true }]) assert.equal(C.fileSearchRowToItem(bad), null);
    const b = 'http://t.example';
    table(C.absolutizeFileUrl, [[['/brim/f/1', b], b + '/brim/f/1'], [[b + '/brim/f/1', b + '/'], b + '/brim/f/1'],
      [['https://old.example/x/brim/f/2?a=1', b], b + '/brim/f/2?a=1'], [['data:image/png;base64,AA', b], 'data:image/png;base64,AA'],
      [[null, b], null], [['rel/x.png', ''], 'rel/x.png'], [['/brim/a', null], '/brim/a']]);
  });
  test('fileIconKind and avatarPaletteIndex', () => {
    table(C.fileIconKind, [[['보고서.pdf'], 'pdf'], [['계획.HWP'], 'doc'], [['a.png?x=1.zip'], 'img'], [['a.xyz'], 'etc'],
      [['noext'], 'etc'], [['dot.'], 'etc'], [[''], 'etc'], [[null], 'etc'], [[undefined], 'etc'], [['clip.MOV'], 'media']]);
    for (const name of ['김철수', 'A', '😀x', '']) {
      const i = C.avatarPaletteIndex(name, 6);
      assert.ok(Number.isInteger(i) && i >= 0 && i < 6);
      assert.equal(C.avatarPaletteIndex(name, 6), i);
    }
    assert.equal(C.avatarPaletteIndex('ab', 1000), (31 * 97 + 98) % 1000);
    table(C.avatarPaletteIndex, [[['x', 0], 0], [['x', -1], 0], [['x', null], 0], [[undefined, 6], 0]]);
  });
});
