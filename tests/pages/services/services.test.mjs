// The tenant-service page windows (AI chat, voice notes, business cards, forms) against the
// tenant fixture's service routes over real HTTP on 127.0.0.1 (through the harness's
// http_proxy), with the share sheet played by a recording double.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { FakeApp, plain } from '../harness/harness.mjs';
import { Tenant } from '../../fixtures/tenant/tenant.mjs';
import services from '../../fixtures/tenant/routes/services.mjs';

const ME = { user_idx: 5, user_nm: '나' };

async function startServiceTenant() {
  const t = new Tenant();
  services(t);
  t.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => { t.handle(req, res, Buffer.concat(chunks).toString('utf8')).catch(() => { res.statusCode = 500; res.end(); }); });
  });
  t.server.on('connection', (s) => { t.sockets.add(s); s.on('close', () => t.sockets.delete(s)); });
  await new Promise((r) => t.server.listen(0, '127.0.0.1', r));
  t.origin = `http://127.0.0.1:${t.server.address().port}`;
  return t;
}

// A share sheet that records what the page asks of it and picks `room` at once.
const SHEET = `window.__sheet = { opened: [], sent: [], results: [], failures: [], fail: false };
window.BtShareSheet = {
  open: function (sub, pick) { __sheet.opened.push(sub); if (__sheet.room) pick(__sheet.room, __sheet.room.name); },
  sendText: function (room, name, text) { __sheet.sent.push({ ch_idx: room.ch_idx, name: name, text: text });
    return __sheet.fail ? Promise.reject(new Error('store failed')) : Promise.resolve(); },
  showResult: function (ch, name) { __sheet.results.push([ch, name]); },
  showFailure: function (text) { __sheet.failures.push(text); },
  close: function () {}
};`;

let t;
const apps = [];
before(async () => { t = await startServiceTenant(); });
after(async () => { await t.stop(); });
afterEach(async () => { while (apps.length) await apps.pop().close(); });

async function open(page, { commands = {}, vendor = {}, label = 'svc', local = {} } = {}) {
  const { token } = t.issueTokens('acme', ME);
  const app = new FakeApp({
    tenant: t.origin, commands, vendor: { 'desktop/js/share-sheet.js': SHEET, ...vendor },
    local: { atoken: token, rtoken: 'R', atoken_exp: String(Date.now() + 3600e3), tenant_code: 'acme',
      BRIMTALK_DEV_ORIGIN: t.origin, login_user: JSON.stringify(ME), ...local },
  });
  apps.push(app);
  const p = await app.open(page, { label });
  p.$ = (sel) => p.document.querySelector(sel);
  p.$$ = (sel) => [...p.document.querySelectorAll(sel)];
  p.window.alert = (m) => { (p.alerts ||= []).push(m); };
  for (const name of ['BtAiChat', 'BtVoice', 'BtCards']) if (p.window[name]) await p.window[name].ready;
  return p;
}

describe('AI chat page', () => {
  const s = () => t.services('acme');
  afterEach(() => { s().reply = null; s().chatDelayMs = 0; s().sessions = []; });

  test('the reply extractor: content deltas of the data: lines, in order', async () => {
    const p = await open('desktop/ai-chat.html');
    const x = p.window.BtAiChat.extractReply;
    const line = (c) => `data: ${JSON.stringify({ choices: [{ delta: { content: c } }] })}`;
    const cases = [
      [`${line('안녕')}\n\n${line('하세요')}\ndata: [DONE]\n`, '안녕하세요'],
      [`  ${line('a')}  \r\n${line('b')}\r\n`, 'ab'],                 // trimmed lines, CR LF
      ['data:{"choices":[{"delta":{"content":"x"}}]}', 'x'],           // no blank after the colon
      [`data: [DONE]\n${line('after')}`, 'after'],                      // [DONE] adds nothing, ends nothing
      [`data: not json\ndata: {"choices":[{"delta":{"content":"ok"}}]}`, 'ok'],
      ['data: {"choices":[]}\ndata: {"choices":[{"delta":{}}]}\ndata: {"choices":[{"delta":{"role":"assistant"}}]}', ''],
      ['data: {"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]}', 'a'],  // the first choice only
      [`event: x\nid: 1\n: comment\n${line('y')}`, 'y'],
      ['{"raw":"data: nope"}', ''],
      ['', ''],
      [`data:\ndata:   \n${line(0)}`, '0'],
    ];
    for (const [input, want] of cases) assert.equal(x(input), want, JSON.stringify(input));
    const a = p.window.BtAiChat.answerText;
    assert.equal(a({ data: 'text body' }), 'text body');
    assert.equal(a({ data: { raw: 'data: r' } }), 'data: r');
    assert.equal(a({ data: { result: 'success' } }), '{"result":"success"}');
    assert.equal(a(undefined), '');
  });

  test('models fill the list; the reasoning switch follows the model; a failed load notices', async () => {
    s().models = [{ id: 'm1', display_name: '<b>빠른</b>', thinking: false }, { id: 'm2', display_name: '깊은', thinking: true }];
    const p = await open('desktop/ai-chat.html');
    await p.window.BtAiChat.ready;
    assert.deepEqual(p.$$('#aModel option').map((o) => [o.value, o.textContent]), [['m1', '<b>빠른</b>'], ['m2', '깊은']]);
    assert.equal(p.$('#aModel').value, 'm1');
    assert.equal(p.$('#aThinkWrap').classList.contains('is-shown'), false);
    p.$('#aModel').value = 'm2';
    p.$('#aModel').dispatchEvent(new p.window.Event('change'));
    assert.equal(p.$('#aThinkWrap').classList.contains('is-shown'), true);
    assert.equal(p.$('.a-empty-title').textContent, '새 대화를 시작하세요.');
    assert.equal(p.$('.a-empty-hint').textContent, '문서 첨부(RAG)·이미지 분석·이미지 생성 지원.');

    const failing = await open('desktop/ai-chat.html', { commands: { http_proxy: () => { throw 'error sending request'; } } });
    await failing.window.BtAiChat.ready;
    assert.equal(failing.$('#aToast').textContent, '모델 목록을 불러오지 못했습니다');
    assert.equal(failing.$$('#aModel option').length, 0);
  });

  test('sending: the request, the streamed reply as Markdown, the new session made current', async () => {
    s().models = [{ id: 'm1', display_name: 'M1', thinking: true }];
    s().reply = () => ['**굵게** ', '<img src=x onerror="window.__pwned=1">', ' 끝'];
    s().chatDelayMs = 20;
    const p = await open('desktop/ai-chat.html');
    await p.window.BtAiChat.ready;
    p.$('#aThink').checked = true;
    p.$('#aInput').value = '  질문 <b>하나</b>  ';
    p.$('#aInput').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    const sending = p.window.BtAiChat.state.busy;
    assert.equal(sending, true);
    assert.equal(p.$('.a-msg.user .a-bubble').textContent, '질문 <b>하나</b>');
    assert.equal(p.$('#aInput').value, '');
    assert.ok(p.$('.a-msg.assistant .a-bubble').classList.contains('streaming'));
    // A second send while one is in flight does nothing.
    p.$('#aInput').value = '두 번째';
    assert.equal(p.window.BtAiChat.send(), null);
    assert.equal(p.$$('.a-msg.user').length, 1);

    await p.waitFor(() => !p.window.BtAiChat.state.busy, { timeout: 5000 });
    const req = t.requests('/brim/ai/chat').at(-1).json;
    assert.deepEqual(Object.keys(req), ['model', 'message', 'thinking']);
    assert.deepEqual(req, { model: 'm1', message: '질문 <b>하나</b>', thinking: true });
    const bubble = p.$('.a-msg.assistant .a-bubble');
    assert.equal(bubble.classList.contains('streaming'), false);
    assert.equal(bubble.querySelector('strong').textContent, '굵게');
    assert.equal(bubble.querySelector('img'), null, 'server text never becomes markup');
    assert.match(bubble.textContent, /<img src=x onerror="window.__pwned=1">/);
    assert.equal(p.window.__pwned, undefined);
    assert.equal(p.window.BtAiChat.state.session, 's-new-1', 'the newest listed session is made current');

    // The next message goes into that session.
    s().reply = () => ['둘'];
    p.$('#aInput').value = '두 번째';
    await p.window.BtAiChat.send();
    assert.equal(t.requests('/brim/ai/chat').at(-1).json.session_id, 's-new-1');
    assert.equal(p.$$('.a-msg.assistant .a-bubble').at(-1).textContent.trim(), '둘');
  });

  test('an empty answer shows "(빈 응답)", a failed call "응답 실패"; an image alone is sent with an empty message', async () => {
    s().models = [];
    s().reply = () => '{"result":"success"}';
    const p = await open('desktop/ai-chat.html');
    await p.window.BtAiChat.ready;
    p.$('#aInput').value = '비어';
    await p.window.BtAiChat.send();
    assert.equal(p.$$('.a-msg.assistant .a-bubble').at(-1).textContent.trim(), '(빈 응답)');
    assert.equal(t.requests('/brim/ai/chat').at(-1).json.model, null, 'no models: model is null');
    assert.equal(p.$('#aModelErr').classList.contains('is-shown'), false, 'an empty model list is no failure');

    const file = new p.window.File([new Uint8Array([137, 80, 78, 71])], 'pic.png', { type: 'image/png' });
    await p.window.BtAiChat.pickImage(file);
    assert.equal(p.$('#aAttachName').textContent, '🖼 pic.png');
    assert.ok(p.$('#aAttachPrev').classList.contains('is-shown'));
    s().reply = () => ['사진이네요'];
    await p.window.BtAiChat.send();
    const req = t.requests('/brim/ai/chat').at(-1).json;
    assert.equal(req.message, '');
    assert.deepEqual(req.attachments, [{ type: 'image', data: 'iVBORw==', mime: 'image/png', name: 'pic.png' }]);
    assert.equal(p.$$('.a-msg.user .a-bubble').at(-1).textContent, ' 🖼');
    assert.equal(p.$('#aAttachPrev').classList.contains('is-shown'), false, 'the image is dropped once sent');
    assert.equal(p.window.BtAiChat.send(), null, 'nothing to send: empty input, no image');

    const broken = await open('desktop/ai-chat.html', { label: 'broken', commands: {
      http_proxy: (a) => { if (a.request.url.endsWith('/brim/ai/chat')) throw 'error sending request'; return { status: 200, body: '{}', headers: {} }; },
    } });
    broken.$('#aInput').value = '실패';
    await broken.window.BtAiChat.send();
    assert.equal(broken.$$('.a-msg.assistant .a-bubble.is-error span').at(-1).textContent, '응답 실패');
    assert.equal(broken.window.BtAiChat.state.busy, false);
  });

  test('image generation shows the picture from the tenant origin, or "이미지 생성 실패"', async () => {
    const p = await open('desktop/ai-chat.html');
    assert.equal(p.window.BtAiChat.generate('   '), null, 'a blank description does nothing');
    await p.window.BtAiChat.generate('바다 <풍경>');
    assert.deepEqual(t.requests('/brim/ai/image/generate').at(-1).json, { prompt: '바다 <풍경>', size: '1024x1024' });
    assert.equal(p.$$('.a-msg.user .a-bubble').at(-1).textContent, '🎨 이미지 생성: 바다 <풍경>');
    const img = p.$$('.a-msg.assistant .a-bubble').at(-1).querySelector('img');
    assert.match(img.src, new RegExp(`^${t.origin}/brim/ai/images/\\d+\\.svg$`));

    t.failNext('POST', '/brim/ai/image/generate', { status: 500, body: { result: 'fail' } });
    await p.window.BtAiChat.generate('다시');
    const last = p.$$('.a-msg.assistant .a-bubble').at(-1);
    assert.equal(last.querySelector('span').textContent, '이미지 생성 실패');
    assert.equal(last.classList.contains('streaming'), false);
    last.querySelector('.a-retry').click();
    await p.waitFor(() => last.querySelector('img'));
    assert.equal(t.requests('/brim/ai/image/generate').at(-1).json.prompt, '다시');
  });

  test('failed or malformed answers: the model banner, the reply and the session list say so and retry', async () => {
    s().models = [{ id: 'm1', display_name: 'M1', thinking: false }];
    for (const fault of [{ status: 500 }, { status: 200, body: '<html>bad gateway</html>' }, { status: 200, body: { result: 'success' } }]) {
      t.failNext('GET', '/brim/ai/models', fault);
      const p = await open('desktop/ai-chat.html', { label: `m${apps.length}` });
      assert.ok(p.$('#aModelErr').classList.contains('is-shown'), JSON.stringify(fault));
      assert.equal(p.$('#aModelErr span').textContent, '모델 목록을 불러오지 못했습니다');
      assert.equal(p.$('#aToast').textContent, '모델 목록을 불러오지 못했습니다');
      p.$('#aModelRetry').click();
      await p.waitFor(() => p.$$('#aModel option').length === 1);
      assert.equal(p.$('#aModelErr').classList.contains('is-shown'), false);
    }

    const p = await open('desktop/ai-chat.html');
    const replies = [
      { status: 500, body: { result: 'fail' } },
      { status: 200, body: { result: 'fail', message: 'quota' } },
      { status: 200, body: 'upstream timed out' },
    ];
    for (const fault of replies) {
      t.failNext('POST', '/brim/ai/chat', fault);
      p.$('#aInput').value = '질문';
      await p.window.BtAiChat.send();
      const bubble = p.$$('.a-msg.assistant .a-bubble').at(-1);
      assert.equal(bubble.querySelector('span')?.textContent, '응답 실패', JSON.stringify(fault));
      assert.equal(p.window.BtAiChat.state.session, null);
      s().reply = () => ['다시 ', '답'];
      const posted = t.requests('/brim/ai/chat').length;
      bubble.querySelector('.a-retry').click();
      await p.waitFor(() => !p.window.BtAiChat.state.busy && !bubble.classList.contains('is-error'));
      assert.equal(bubble.textContent.trim(), '다시 답');
      assert.equal(t.requests('/brim/ai/chat').length, posted + 1);
      assert.equal(t.requests('/brim/ai/chat').at(-1).json.message, '질문');
      p.$('#aNew').click();
    }
    assert.equal(p.$$('.a-msg.user').length, 0);

    s().sessions = [{ id: 's1', title: '하나', messages: [] }];
    t.failNext('GET', '/brim/ai/sessions', { status: 500 });
    p.$('#aMenu').click();
    await p.waitFor(() => p.$('#aSlist .svc-error'));
    assert.equal(p.$('#aSlist .ds-empty-title').textContent, '대화 목록을 불러오지 못했습니다');
    assert.equal(p.$('#aSlist').textContent.includes('대화가 없습니다.'), false);
    p.$('#aSlist .svc-retry').click();
    await p.waitFor(() => p.$('.a-sitem'));
    assert.equal(p.$('.a-sitem').textContent, '하나');
  });

  test('a chosen session becomes current only with its messages; a failed load keeps the old one', async () => {
    s().sessions = [
      { id: 'sa', title: 'A', messages: [{ role: 'user', content: 'A의 질문' }] },
      { id: 'sb', title: 'B', messages: [{ role: 'user', content: 'B의 질문' }] },
    ];
    const p = await open('desktop/ai-chat.html');
    const shown = () => p.$$('.a-msg .a-bubble').map((b) => b.textContent);
    await p.window.BtAiChat.openSession('sa');
    assert.deepEqual(shown(), ['A의 질문']);

    t.failNext('GET', '/brim/ai/sessions/sb/messages', { status: 500 });
    await p.window.BtAiChat.openSession('sb');
    assert.equal(p.window.BtAiChat.state.session, 'sa');
    assert.deepEqual(shown(), ['A의 질문']);
    assert.equal(p.$('#aToast').textContent, '대화를 불러오지 못했습니다');
    p.$('#aInput').value = '이어서';
    await p.window.BtAiChat.send();
    assert.equal(t.requests('/brim/ai/chat').at(-1).json.session_id, 'sa', 'the next message goes where the screen says');

    t.delayNext('GET', '/brim/ai/sessions/sb/messages', { delayMs: 300 });
    const asked = t.requests('/brim/ai/sessions/sb/messages').length;
    const loading = p.window.BtAiChat.openSession('sb');
    await p.waitFor(() => t.requests('/brim/ai/sessions/sb/messages').length === asked + 1);
    assert.equal(p.window.BtAiChat.state.session, 'sa', 'not current before its messages arrive');
    await loading;
    assert.equal(p.window.BtAiChat.state.session, 'sb');
    assert.deepEqual(shown(), ['B의 질문']);

    // A send while a choice is loading keeps the conversation on screen; the late answer is dropped.
    t.delayNext('GET', '/brim/ai/sessions/sa/messages', { delayMs: 300 });
    const late = p.window.BtAiChat.openSession('sa');
    p.$('#aInput').value = 'B에 하나 더';
    await p.window.BtAiChat.send();
    await late;
    assert.equal(t.requests('/brim/ai/chat').at(-1).json.session_id, 'sb');
    assert.equal(p.window.BtAiChat.state.session, 'sb');
    assert.equal(shown()[0], 'B의 질문');
  });

  test('sessions: the drawer lists them, choosing one shows its messages; documents need a session', async () => {
    s().sessions = [{ id: 'a/1', title: '', messages: [{ role: 'user', content: '질문' }, { role: 'assistant', content: '`코드` 답' }] }];
    const p = await open('desktop/ai-chat.html');
    await p.window.BtAiChat.pickDocument(new p.window.File(['x'], 'a.pdf'));
    assert.equal(p.$('#aToast').textContent, '먼저 대화를 시작한 뒤 문서를 올려주세요');
    p.$('#aMenu').click();
    await p.waitFor(() => p.$('.a-sitem'));
    assert.equal(p.$('.a-sitem').textContent, '새 대화');
    p.$('.a-sitem').click();
    await p.waitFor(() => p.$$('.a-msg').length === 2);
    assert.equal(p.$('#aDrawer').classList.contains('is-open'), false);
    assert.equal(p.$('.a-msg.assistant code').textContent, '코드');
    assert.equal(p.window.BtAiChat.state.session, 'a/1');
    await p.window.BtAiChat.pickDocument(new p.window.File(['x'], 'a.pdf'));
    assert.equal(p.$('#aToast').textContent, '문서 첨부는 모바일 앱에서 지원됩니다');
    p.$('#aNew').click();
    assert.equal(p.window.BtAiChat.state.session, null);
    assert.ok(p.$('.a-empty'));
  });
});

describe('voice-note page', () => {
  test('badges, previews and the detail boxes in their order', async () => {
    t.services('acme').notes = [
      { id: 1, title: '', original_name: 'a.m4a', status: 'done', summary: '', transcript_preview: '미리<b>보기</b>' },
      { id: 2, title: '', original_name: '', status: 'processing', summary: '요약', transcript: '첫 줄\n둘째 줄' },
      { id: 3, title: '실패', status: 'failed', error_msg: '손상' },
      { id: 4, title: '실패2', status: 'failed', error_msg: '' },
      { id: 6, title: '공백', status: 'in progress' },
      { id: 5, title: '기타', status: 'queued' },
    ];
    const p = await open('desktop/voice-view.html');
    await p.window.BtVoice.ready;
    assert.deepEqual(p.$$('.svc-card').map((c) => [c.querySelector('.svc-card-title').textContent,
      c.querySelector('.svc-badge').className, c.querySelector('.svc-badge').textContent, c.querySelector('.svc-card-preview')?.textContent ?? null]), [
      ['a.m4a', 'svc-badge done', '완료', '미리<b>보기</b>'],
      ['음성 노트', 'svc-badge processing', '변환중', '요약'],
      ['실패', 'svc-badge failed', '실패', null],
      ['실패2', 'svc-badge failed', '실패', null],
      ['공백', 'svc-badge', 'in progress', null],
      ['기타', 'svc-badge queued', 'queued', null],
    ]);
    const boxes = (n) => plain(p.window.BtVoice.detailBoxes(n));
    assert.deepEqual(boxes({ status: 'failed', error_msg: 'E', summary: 'S', transcript: 'T' }), [['오류', 'E'], ['요약', 'S'], ['전체 전사', 'T']]);
    assert.deepEqual(boxes({ status: 'failed', error_msg: '' }), []);
    assert.deepEqual(boxes({ status: 'processing', summary: 'S', transcript: 'T' }), [['요약', 'S'], ['전체 전사', 'T'], ['상태', '변환 중입니다…']]);
    assert.deepEqual(boxes({ status: 'done', error_msg: 'E' }), []);

    p.$$('.svc-card')[1].click();
    await p.waitFor(() => p.$('#vDetail').classList.contains('is-open'));
    assert.equal(p.$('#vTitle').textContent, '음성 노트');
    assert.deepEqual(p.$$('.svc-box-label').map((e) => e.textContent), ['요약', '전체 전사', '상태']);
    assert.equal(p.$$('.svc-box-text')[1].textContent, '첫 줄\n둘째 줄');
    p.$('#vBack').click();
    assert.equal(p.$('#vDetail').classList.contains('is-open'), false);
    assert.equal(t.requests('/brim/voice/list').length, 1, 'closing does not reload the list');
    assert.deepEqual(t.requests('/brim/voice/list')[0].query, { size: '100' });
  });

  test('no notes: "녹음이 없습니다."; a failed or malformed list an error with "다시 시도"; a failed note a notice', async () => {
    t.services('acme').notes = [];
    const p = await open('desktop/voice-view.html');
    await p.window.BtVoice.ready;
    assert.equal(p.$('#vList').textContent, '녹음이 없습니다.');

    t.seedServices('acme');
    for (const fault of [{ status: 500 }, { status: 200, body: '<html>proxy</html>' }, { status: 200, body: { result: 'fail' } }]) {
      t.failNext('GET', '/brim/voice/list', fault);
      await p.window.BtVoice.reload();
      assert.equal(p.$('#vList .ds-empty-title')?.textContent, '녹음 목록을 불러오지 못했습니다', JSON.stringify(fault));
      assert.equal(p.$('#vList').textContent.includes('녹음이 없습니다.'), false);
      p.$('#vList .svc-retry').click();
      await p.waitFor(() => p.$$('.svc-card').length === 3);
    }
    t.failNext('GET', '/brim/voice/11', { status: 502, body: 'bad gateway' });
    await p.window.BtVoice.openNote(11);
    assert.equal(p.$('#vDetail').classList.contains('is-open'), false);
    assert.equal(p.$('#vToast').textContent, '녹음을 불러오지 못했습니다');
  });
});

describe('business-card page', () => {
  test('colour by id, initial, share text and the website rule', async () => {
    t.services('acme').cards = [];
    const p = await open('desktop/cards-view.html');
    const c = p.window.BtCards;
    const colours = ['#93c5fd', '#fda4af', '#86efac', '#fcd34d', '#c4b5fd', '#5eead4'];
    for (const [id, want] of [[7, 1], [0, 0], [6, 0], [11, 5], ['13', 1], ['x7', 0], [null, 0], [undefined, 0], [-1, 5], [7.9, 1]]) {
      assert.equal(c.colorOf(id), colours[want], String(id));
    }
    assert.deepEqual(['  kim', '', '   ', '박', '😀x', null].map(c.initialOf), ['K', '?', '?', '박', '😀', '?']);

    const card = { name: '박지성', company: '브림', title: '팀장', phones: ['010-1', '', '02-2'], emails: ['a@b.c'], address: '서울', website: 'brim.kr' };
    assert.equal(c.shareText(card), '📇 명함 공유\n박지성\n브림 / 팀장\n☎ 010-1\n☎ 02-2\n✉ a@b.c\n📍 서울\n🌐 brim.kr');
    assert.equal(c.shareText({ name: 'A', company: '브림' }), '📇 명함 공유\nA\n브림');
    assert.equal(c.shareText({ name: 'A', title: '인턴', phones: 'not a list' }), '📇 명함 공유\nA\n인턴');
    assert.equal(c.shareText({ name: '<b>x</b>' }), '📇 명함 공유\n<b>x</b>');

    const sites = [
      ['brim.kr', 'http://brim.kr'],
      ['https://brim.kr/a?b=1', 'https://brim.kr/a?b=1'],
      ['HTTP://Brim.kr', 'HTTP://Brim.kr'],
      ['http:brim.kr', 'http:brim.kr'],
      ['www.brim.kr:8080/x', 'http://www.brim.kr:8080/x'],
      ['  brim.kr  ', 'http://brim.kr'],
      ['javascript:alert(1)', null],
      ['mailto:a@b.c', null],
      ['file:///etc/passwd', null],
      ['ftp://brim.kr', null],
      ['data:text/html,x', null],
      ['http://', null],
      ['', null],
    ];
    for (const [site, want] of sites) assert.equal(c.websiteAddress(site), want, site);
  });

  test('search waits 300 ms after the last keystroke; a card with memos, copy, mail and website', async () => {
    const s = t.seedServices('acme');
    s.cards.push({ id: 'q<1>', name: '<i>태그</i>', company: '', title: '', phones: [], emails: [], website: '' });
    const copied = [];
    const p = await open('desktop/cards-view.html', { commands: { open_mail_compose_window: () => null, open_external_window: () => null } });
    await p.window.BtCards.ready;
    assert.deepEqual(p.$$('.svc-row-name').map((e) => e.textContent), ['박지성', 'Alice Kim', '(이름 없음)', '<i>태그</i>']);
    assert.deepEqual(p.$$('.svc-row-sub').map((e) => e.textContent), ['브림소프트 · 팀장', 'Keelstone', '인턴', '']);
    assert.deepEqual(p.$$('.svc-avatar').map((e) => [e.textContent, e.style.background]),
      [['박', 'rgb(253, 164, 175)'], ['A', 'rgb(134, 239, 172)'], ['?', 'rgb(252, 211, 77)'], ['<', 'rgb(147, 197, 253)']]);

    const before = t.requests('/brim/cards/list').length;
    const input = p.$('#cSearch');
    const clock = p.app.startClock();
    for (const v of ['브', '브림', ' 브림 ']) {
      input.value = v;
      input.dispatchEvent(new p.window.Event('input'));
      await clock.tick(100);
    }
    await clock.tick(199);
    assert.equal(t.requests('/brim/cards/list').length, before, 'nothing while typing');
    await clock.tick(1);
    await p.waitFor(() => t.requests('/brim/cards/list').length === before + 1, { timeout: 2000 });
    await clock.tick(350);
    assert.equal(t.requests('/brim/cards/list').length, before + 1, 'one request');
    assert.deepEqual(t.requests('/brim/cards/list').at(-1).query, { q: '브림' });
    await p.waitFor(() => p.$$('.svc-row').length === 1);
    input.value = '';
    input.dispatchEvent(new p.window.Event('input'));
    await clock.tick(300);
    clock.stop();
    await p.waitFor(() => p.$$('.svc-row').length === 4, { timeout: 2000 });
    assert.deepEqual(t.requests('/brim/cards/list').at(-1).query, {}, 'cleared: every card');

    p.window.navigator.clipboard = { writeText: async (v) => { copied.push(v); } };
    await p.window.BtCards.openCard(7);
    assert.equal(p.$('#cTitle').textContent, '박지성');
    assert.deepEqual(p.$$('.svc-field').map((r) => [r.querySelector('.svc-field-label').textContent, r.querySelector('.svc-field-value').textContent,
      r.querySelector('button')?.textContent ?? null]), [
      ['회사', '브림소프트', null], ['부서', '개발본부', null], ['직함', '팀장', null], ['주소', '서울시 강남구 테헤란로 1', null],
      ['전화', '010-1234-5678', '복사'], ['메일', 'jspark@brim.example', '메일'], ['웹', 'brim.example', '열기']]);
    assert.deepEqual(p.$$('.svc-memo').map((m) => [m.querySelector('.svc-memo-text').textContent, m.querySelector('.svc-memo-date').textContent]),
      [['전시회에서 만남', '2026-01-05 10:00:00']]);

    const buttons = p.$$('.svc-field button');
    buttons[0].click();
    await p.waitFor(() => copied.length === 1);
    assert.deepEqual(copied, ['010-1234-5678']);
    await p.waitFor(() => p.$('#cToast').textContent === '복사했습니다');

    const t0 = Date.now();
    buttons[1].click();
    await p.waitFor(() => p.commands('open_mail_compose_window').length === 1);
    const draft = JSON.parse(p.window.localStorage.getItem('mail_compose_draft'));
    assert.equal(draft.to, 'jspark@brim.example');
    assert.ok(draft.ts >= t0 && draft.ts <= Date.now());

    buttons[2].click();
    await p.waitFor(() => p.commands('open_external_window').length === 1);
    assert.deepEqual(plain(p.commands('open_external_window')[0].args), { label: 'card_site_7', url: 'http://brim.example', title: '박지성 - 웹사이트' });

    // A website that is no web address is shown, never opened.
    await p.window.BtCards.openCard(9);
    const web = p.$$('.svc-field').find((r) => r.querySelector('.svc-field-label').textContent === '웹');
    assert.equal(web.querySelector('.svc-field-value').textContent, 'javascript:alert(1)');
    assert.equal(web.querySelector('button'), null);
    assert.equal(p.$('#cTitle').textContent, '명함');
  });

  test('an older search that answers late, or fails late, never replaces a newer one\'s cards', async () => {
    t.seedServices('acme');
    const p = await open('desktop/cards-view.html');
    const input = p.$('#cSearch');
    const type = (v) => { input.value = v; input.dispatchEvent(new p.window.Event('input')); };
    for (const slow of [
      () => t.delayNext('GET', '/brim/cards/list', { delayMs: 900 }),
      () => t.failNext('GET', '/brim/cards/list', { status: 500, delayMs: 900 }),
    ]) {
      const before = t.requests('/brim/cards/list').length;
      const older = slow();
      type('박');
      await p.waitFor(() => t.requests('/brim/cards/list').length === before + 1, { timeout: 2000 });
      type('Alice');
      await p.waitFor(() => p.$$('.svc-row-name').map((e) => e.textContent).join() === 'Alice Kim', { timeout: 2000 });
      await older;   // the older answer has gone out
      await p.app.idle();   // and the page has taken it in
      assert.deepEqual(p.$$('.svc-row-name').map((e) => e.textContent), ['Alice Kim']);
      assert.equal(p.$('#cList .svc-error'), null);
      assert.deepEqual(t.requests('/brim/cards/list').slice(before).map((r) => r.query.q), ['박', 'Alice']);
    }
  });

  test('sharing a card: the sheet, the text, the result, and the alert on a failed store', async () => {
    t.seedServices('acme');
    const p = await open('desktop/cards-view.html');
    p.$('#cShare').click();
    assert.deepEqual(plain(p.window.__sheet.opened), [], 'no card: nothing');
    await p.window.BtCards.openCard(8);
    p.window.__sheet.room = { ch_idx: '12', name: '개발팀' };
    p.$('#cShare').click();
    await p.waitFor(() => p.window.__sheet.results.length === 1);
    assert.deepEqual(plain(p.window.__sheet.opened), ['Alice Kim · Keelstone']);
    assert.deepEqual(plain(p.window.__sheet.sent), [{ ch_idx: '12', name: '개발팀', text: '📇 명함 공유\nAlice Kim\nKeelstone\n🌐 https://keelstone.example' }]);
    assert.deepEqual(plain(p.window.__sheet.results), [['12', '개발팀']]);
    p.window.__sheet.fail = true;
    p.$('#cShare').click();
    await p.waitFor(() => p.window.__sheet.failures.length === 1);
    assert.deepEqual(plain(p.window.__sheet.failures), ['공유에 실패했습니다.']);
    assert.equal(p.alerts, undefined, 'the themed card, not the platform alert');
    assert.equal(p.window.__sheet.results.length, 1);

    const bare = await open('desktop/cards-view.html', { label: 'bare', vendor: { 'desktop/js/share-sheet.js': '' } });
    await bare.window.BtCards.openCard(8);
    bare.$('#cShare').click();   // without BtShareSheet the button does nothing
    assert.equal(bare.errors.length, 0);
  });
});

test('business cards: a failed list, card or memo list says so and retries; an empty list is "명함이 없습니다."', async () => {
  t.seedServices('acme');
  t.failNext('GET', '/brim/cards/list', { status: 503, body: 'busy' });
  const p = await open('desktop/cards-view.html');
  assert.equal(p.$('#cList .ds-empty-title')?.textContent, '명함 목록을 불러오지 못했습니다');
  p.$('#cList .svc-retry').click();
  await p.waitFor(() => p.$$('.svc-row').length === 3);

  const input = p.$('#cSearch');
  input.value = '브림';
  t.failNext('GET', '/brim/cards/list', { status: 200, body: { result: 'success' } });
  input.dispatchEvent(new p.window.Event('input'));
  await p.waitFor(() => p.$('#cList .svc-error'), { timeout: 2000 });
  p.$('#cList .svc-retry').click();
  await p.waitFor(() => p.$$('.svc-row').length === 1);
  assert.deepEqual(t.requests('/brim/cards/list').at(-1).query, { q: '브림' }, 'the retry keeps the search');

  t.failNext('GET', '/brim/cards/7/memos', { status: 500 });
  await p.window.BtCards.openCard(7);
  assert.equal(p.$('#cMemos .ds-empty-title')?.textContent, '메모를 불러오지 못했습니다');
  p.$('#cMemos .svc-retry').click();
  await p.waitFor(() => p.$$('.svc-memo').length === 1);
  assert.equal(p.$('#cMemos .svc-error'), null);
  p.window.BtCards.closeCard();

  t.failNext('GET', '/brim/cards/8', { status: 500 });
  await p.window.BtCards.openCard(8);
  assert.equal(p.$('#cDetail').classList.contains('is-open'), false);
  assert.equal(p.$('#cToast').textContent, '명함을 불러오지 못했습니다');

  t.services('acme').cards = [];
  input.value = '';
  input.dispatchEvent(new p.window.Event('input'));
  await p.waitFor(() => p.$('#cList').textContent === '명함이 없습니다.', { timeout: 2000 });
});

describe('form page', () => {
  test('the frame loads the forms origin; share requests only from that origin, typed, with a web address', async () => {
    const p = await open('desktop/form.html', { local: { survey_server_url: 'https://forms.test//' } });
    assert.equal(p.$('#fFrame').getAttribute('src'), 'https://forms.test/surveys.html');
    assert.equal(p.$('#fFrame').title, 'FORM');
    assert.doesNotMatch(p.$('#fFrame').getAttribute('sandbox'), /allow-top-navigation/);
    const f = p.window.BtForm;
    const ok = { type: 'btform:share', url: 'https://forms.test/f/1', title: '설문' };
    const cases = [
      [{ origin: 'https://forms.test', data: ok }, { url: 'https://forms.test/f/1', title: '설문' }],
      [{ origin: 'https://forms.test', data: { ...ok, title: undefined } }, { url: 'https://forms.test/f/1', title: '' }],
      [{ origin: 'https://forms.test.evil', data: ok }, null],
      [{ origin: 'http://forms.test', data: ok }, null],
      [{ origin: 'app://localhost', data: ok }, null],
      [{ origin: 'null', data: ok }, null],
      [{ origin: 'https://forms.test', data: { ...ok, type: 'other' } }, null],
      [{ origin: 'https://forms.test', data: { ...ok, url: '' } }, null],
      [{ origin: 'https://forms.test', data: { ...ok, url: 'javascript:alert(1)' } }, null],
      [{ origin: 'https://forms.test', data: JSON.stringify(ok) }, null],
      [{ origin: 'https://forms.test', data: null }, null],
    ];
    for (const [event, want] of cases) assert.deepEqual(plain(f.shareRequest(event, 'https://forms.test')), want, JSON.stringify(event));
    assert.equal(f.shareText({ title: '설문', url: 'https://forms.test/f/1' }), '📋 폼 참여 요청\n설문\nhttps://forms.test/f/1');

    p.window.__sheet.room = { ch_idx: 3, name: '기획' };
    const post = (origin, data) => p.window.dispatchEvent(new p.window.MessageEvent('message', { origin, data }));
    post('https://evil.test', ok);
    post('https://forms.test', { ...ok, url: '' });
    await p.app.idle();
    assert.equal(p.window.__sheet.opened.length, 0);
    post('https://forms.test', { type: 'btform:share', url: 'https://forms.test/f/9', title: '' });
    await p.waitFor(() => p.window.__sheet.results.length === 1);
    assert.deepEqual(plain(p.window.__sheet.opened), ['폼']);
    assert.deepEqual(plain(p.window.__sheet.sent), [{ ch_idx: 3, name: '기획', text: '📋 폼 참여 요청\n\nhttps://forms.test/f/9' }]);
  });

  test('a stored forms address that is no web address falls back to the default; 새로고침 reloads', async () => {
    const p = await open('desktop/form.html', { local: { survey_server_url: 'javascript:alert(1)' } });
    assert.equal(p.$('#fFrame').getAttribute('src'), 'https://forms.keelstone.com/surveys.html');
    p.$('#fFrame').removeAttribute('src');
    p.$('#fReload').click();
    assert.equal(p.$('#fFrame').getAttribute('src'), 'https://forms.keelstone.com/surveys.html');
  });
});
