// The answers of the helpers that replaced the pages' own copies, where the copies answered
// differently: the signed-in user's index, a 2xx answer, the service colour and a question.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeApp } from '../harness/harness.mjs';

const apps = [];
after(() => Promise.all(apps.map((a) => a.close())));

function page(local = {}) {
  const app = new FakeApp({ local });
  apps.push(app);
  return app.openScripts('desktop/i_channel.html', { load: ['js/host-api.js', 'js/host-session.js', 'js/brimtalk/page_util.js'] }).window;
}

test('myIdx: a number, or null for every kind of missing user', () => {
  const cases = [
    [{ user_idx: 5 }, 5], [{ user_idx: '7' }, 7], [{ user_idx: 0 }, 0],
    [{ user_idx: '' }, null], [{ user_idx: '  ' }, null], [{ user_idx: null }, null], [{}, null],
    [{ user_idx: 'abc' }, null], [{ user_idx: true }, null], [{ user_idx: Infinity }, null],
  ];
  for (const [user, want] of cases) {
    assert.equal(page({ login_user: JSON.stringify(user) }).BtPage.myIdx(), want, JSON.stringify(user));
  }
  assert.equal(page().BtPage.myIdx(), null, 'nobody signed in');
  assert.equal(page({ login_user: '{not json' }).BtPage.myIdx(), null, 'a record that does not parse');
});

test('ok: the status alone decides', () => {
  const P = page().BtPage;
  const cases = [[200, true], [204, true], [299, true], [199, false], [300, false], [404, false], [undefined, false]];
  for (const [status, want] of cases) assert.equal(P.ok({ status, data: { result: 'fail' } }), want, String(status));
  assert.equal(P.ok(null), false);
  assert.equal(P.ok(undefined), false);
});

test('serviceColor: n modulo 6 from the end for a negative n; no number counts as 0', () => {
  const P = page().BtPage;
  const at = (i) => P.SERVICE_PALETTE[i];
  const cases = [[0, 0], [7, 1], [5, 5], [-1, 5], [-7, 5], [-6, 0], ['13', 1], [7.9, 1], [-0.5, 0],
    [null, 0], [undefined, 0], ['x', 0], [NaN, 0], [Infinity, 0]];
  for (const [n, want] of cases) assert.equal(P.serviceColor(n), at(want), String(n));
});

test('confirm: the dialog\'s answer as a boolean; a question that cannot be put is a no', async () => {
  const w = page();
  const fired = [];
  w.Swal = { fire: (o) => { fired.push(o); return Promise.resolve({ isConfirmed: o.confirmButtonText === '삭제' }); } };
  assert.equal(await w.BtPage.confirm('지울까요?', '삭제'), true);
  assert.equal(await w.BtPage.confirm('<b>계속</b>할까요?'), false);
  assert.deepEqual(fired.map((o) => [o.text, o.confirmButtonText, o.cancelButtonText, o.showCancelButton]),
    [['지울까요?', '삭제', '취소', true], ['<b>계속</b>할까요?', '확인', '취소', true]]);
  assert.ok(fired.every((o) => o.html === undefined && o.title === undefined), 'the question is text');

  delete w.Swal;
  const asked = [];
  w.confirm = (q) => { asked.push(q); return asked.length === 1; };
  assert.equal(await w.BtPage.confirm('첫 질문'), true);
  assert.equal(await w.BtPage.confirm('둘째 질문'), false);
  assert.deepEqual(asked, ['첫 질문', '둘째 질문']);
  w.confirm = () => { throw new Error('no dialogs here'); };
  assert.equal(await w.BtPage.confirm('지울까요?'), false);
  assert.equal((await w.BtPage.dialog({ text: '지울까요?', showCancelButton: true })).isConfirmed, false);
});
