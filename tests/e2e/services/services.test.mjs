// The tenant-service page windows in the real app against the tenant fixture: the quick
// bar's tiles open their own pages (never a second room list), the AI chat streams a reply
// and allows one request at a time, attaches and generates images; the voice list and a
// note; the card book's search, copy, mail draft, website and share; the forms frame's share
// request from its origin, and one from a foreign origin ignored; pages the tree lacks
// answer the not-found page.
//
// WebDriver drives the main window. The page windows are reached with eval_js_in_window: a
// probe script there emits `test-probe` with its answer, which the main window collects.
// Where a real pointer or keyboard matters (copying, the forms frame), the main window itself
// is sent to the page and driven by WebDriver. Screenshots of the four page windows go to
// build/screenshots/services/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startTenant } from '../../fixtures/tenant/tenant.mjs';
import { APP, invoker, signInThroughLoginPage, windowProbes } from '../../fixtures/webdriver/app_steps.mjs';
import { buildDir, sleep, startSession, stopSession, waitFor } from '../../fixtures/webdriver/driver.mjs';

const KIM = { user_idx: 37, user_nm: '김철수', user_rank: '과장' };
const LEE = { user_idx: 38, user_nm: '이영희' };
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const shots = path.join(buildDir, 'screenshots', 'services');

describe('service page windows', () => {
  let s, t, invoke, probe, until;
  const windows = () => invoke('plugin:window|get_all_windows');
  // WebDriver on the main window.
  const find = async (css) => (await s.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
  const click = async (css) => s.cmd('POST', `/element/${await find(css)}/click`, {});
  const clickText = async (css, text) => {
    const at = await waitFor(async () => {
      const i = await s.run(`return [...document.querySelectorAll(${JSON.stringify(css)})].findIndex((e) => e.textContent.includes(${JSON.stringify(text)}))`);
      return i >= 0 ? i + 1 : 0;
    }, { what: `${css} with ${text}` });
    const all = await s.cmd('POST', '/elements', { using: 'css selector', value: css });
    return s.cmd('POST', `/element/${all[at - 1][ELEMENT]}/click`, {});
  };
  const shoot = (label, title) => {
    mkdirSync(shots, { recursive: true });
    try {
      const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', title]).toString().trim().split('\n')[0];
      execFileSync('xdotool', ['windowraise', id]);
      execFileSync('sleep', ['0.4']);
      execFileSync('import', ['-window', id, path.join(shots, `${label}.png`)]);
    } catch (e) {
      console.log(`# no screenshot of ${label}: ${e.message}`);
    }
  };
  const inbox = (ch) => t.data('acme').messages.filter((m) => Number(m.ch_idx ?? m.channel) === ch);

  before(async () => {
    t = await startTenant({ buildDir });
    t.addUser('acme', { user_id: 'kim', user_pw: 'Passw0rd!', ...KIM });
    t.addRoom('acme', { ch_idx: 1, ch_nm: '개발팀', name: '개발팀', ch_type: 'GRP', sts_cd: 1, ch_users: [KIM, LEE], last_msg_date: '2026-01-05 10:00:00' });
    t.addRoom('acme', { ch_idx: 2, ch_nm: '기획', name: '기획', ch_type: 'GRP', sts_cd: 1, ch_users: [KIM, LEE], last_msg_date: '2026-01-06 10:00:00' });
    const svc = t.seedServices('acme');
    svc.cards[0].website = `${t.origin.replace(/^http:\/\//, '')}/card-site`;
    s = await startSession();
    invoke = invoker(s);
    ({ probe, until } = windowProbes(s, { untilTimeout: 20000 }));
    await signInThroughLoginPage(s, { origin: t.origin, tenant: 'acme', userId: 'kim', password: 'Passw0rd!',
      storage: { survey_server_url: t.origin + '/' } });
    await waitFor(async () => (await t.socketLive()).length === 1, { what: 'the room list socket' });
  });
  after(async () => {
    await stopSession(s);
    await t.stop();
  });

  test('each quick-bar tile opens its own page, never a room list', async () => {
    const tiles = [
      ['ai', 'ai_chat_window', 'ai-chat.html', 'BRIMTALK - AI챗봇', 'AI챗봇', `document.querySelectorAll('#aModel option').length === 2`],
      ['voice', 'voice_window', 'voice-view.html', 'BRIMTALK - 회의녹음', '회의녹음', `document.querySelectorAll('.svc-card').length === 3`],
      ['card', 'cards_window', 'cards-view.html', 'BRIMTALK - 명함첩', '명함첩', `document.querySelectorAll('.svc-row').length === 3`],
      ['survey', 'form_window', 'form.html', 'BRIMTALK - FORM', 'FORM', `!!document.getElementById('fFrame').src`],
    ];
    const keys = ['chat', 'mail', 'pm', 'git', 'survey', 'ai', 'voice', 'card'];
    for (const [key, label, page, docTitle, winTitle, ready] of tiles) {
      await s.run(`document.querySelector('.bt-fab').click(); document.querySelectorAll('.bt-svc-tile')[${keys.indexOf(key)}].click(); return true;`);
      await waitFor(async () => (await windows()).includes(label), { what: `the window ${label}` });
      await until(label, `location.pathname === '/desktop/${page}' && document.readyState === 'complete' && (${ready})`, `${page} with its data`);
      assert.equal(await probe(label, `document.title`), docTitle);
      assert.equal(await probe(label, `[!!document.getElementById('brim_chat_list'), typeof BrimtalkSync, typeof BtQuickbar]`).then(JSON.stringify),
        JSON.stringify([false, 'undefined', 'undefined']), `${label} runs no room list`);
      await sleep(300);
      shoot(label, winTitle);
    }
    assert.equal((await t.socketLive()).length, 1, 'still the one socket of the room list');
    // A second tap shows the open window again.
    await s.run(`document.querySelector('.bt-fab').click(); document.querySelectorAll('.bt-svc-tile')[5].click(); return true;`);
    await sleep(500);
    assert.equal((await windows()).filter((l) => l === 'ai_chat_window').length, 1);
  });

  test('pages the tree lacks answer the not-found page with status 404; other absent paths the root page', async () => {
    const statuses = await s.run(`const out = [];
      for (const p of ['/desktop/i_bot_task.html', '/admin/ai-bot-admin.html', '/admin/', '/desktop/ai-chat.html', '/favicon.ico']) {
        const r = await fetch(p); const text = await r.text();
        out.push([p, r.status, /<title>not found<\\/title>/.test(text)]);
      } return out;`);
    assert.deepEqual(statuses, [
      ['/desktop/i_bot_task.html', 404, true], ['/admin/ai-bot-admin.html', 404, true], ['/admin/', 404, true],
      ['/desktop/ai-chat.html', 200, false], ['/favicon.ico', 200, false]]);
    assert.equal(await invoke('open_admin_window', {}), null);
    await until('admin', `document.title === 'not found' && document.querySelector('.ds-empty-title').textContent === '페이지를 찾을 수 없습니다'`, 'the admin window');
    await sleep(500);
    assert.equal((await t.socketLive()).length, 1, 'the admin window started no room list');
    shoot('admin-not-found', 'Admin');
    await invoke('plugin:window|close', { label: 'admin' }).catch(() => null);
  });

  test('AI chat: a streamed reply in pieces, one request in flight, "(빈 응답)", an image attached and one generated', async () => {
    const svc = t.services('acme');
    const W = 'ai_chat_window';
    svc.reply = () => ['스트리밍 ', '**답변**', '입니다'];
    svc.chatDelayMs = 400;
    const before = t.requests('/brim/ai/chat').length;
    await probe(W, `(() => { const i = document.getElementById('aInput'); i.value = '첫 질문';
      i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); return true; })()`);
    assert.equal(await probe(W, `document.querySelector('.a-msg.assistant:last-child .a-bubble').classList.contains('streaming')`), true);
    await probe(W, `(() => { document.getElementById('aInput').value = '끼어들기'; document.getElementById('aSend').click(); return true; })()`);
    await until(W, `!document.querySelector('.a-bubble.streaming')`, 'the finished reply');
    assert.equal(t.requests('/brim/ai/chat').length, before + 1, 'the second send was refused while the first ran');
    assert.deepEqual(await probe(W, `[...document.querySelectorAll('.a-msg.user .a-bubble')].map((b) => b.textContent)`), ['첫 질문']);
    const reply = await probe(W, `[document.querySelector('.a-msg.assistant:last-child .a-bubble').textContent.trim(),
      document.querySelector('.a-msg.assistant:last-child strong')?.textContent]`);
    assert.deepEqual(reply, ['스트리밍 답변입니다', '답변']);
    assert.equal(t.requests('/brim/ai/chat').at(-1).json.message, '첫 질문');
    assert.match(t.requests('/brim/ai/chat').at(-1).headers.authorization, /^Bearer at-acme-37-/);
    await until(W, `BtAiChat.state.session === 's-new-1'`, 'the new session made current');

    svc.reply = () => [];
    svc.chatDelayMs = 0;
    await probe(W, `(() => { document.getElementById('aInput').value = '빈 답'; document.getElementById('aSend').click(); return true; })()`);
    await until(W, `!document.querySelector('.a-bubble.streaming') && document.querySelectorAll('.a-msg.assistant').length === 2`, 'the empty reply');
    assert.equal(await probe(W, `document.querySelector('.a-msg.assistant:last-child .a-bubble').textContent.trim()`), '(빈 응답)');
    assert.equal(t.requests('/brim/ai/chat').at(-1).json.session_id, 's-new-1');

    // An image through the attach sheet's file input, then sent on its own.
    svc.reply = () => ['사진을 봤어요'];
    await probe(W, `(() => { document.getElementById('aPlus').click();
      return document.getElementById('aSheet').classList.contains('is-open'); })()`);
    await probe(W, `(() => { const input = document.getElementById('aImgFile'); input.click = () => {};
      document.querySelector('[data-pick="image"]').click();
      const dt = new DataTransfer(); dt.items.add(new File([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10])], '도면.png', { type: 'image/png' }));
      input.files = dt.files; input.dispatchEvent(new Event('change')); return true; })()`);
    await until(W, `document.getElementById('aAttachName').textContent === '🖼 도면.png'`, 'the attachment strip');
    await probe(W, `(document.getElementById('aSend').click(), true)`);
    await until(W, `!document.querySelector('.a-bubble.streaming') && document.querySelectorAll('.a-msg.assistant').length === 3`, 'the image reply');
    const sent = t.requests('/brim/ai/chat').at(-1).json;
    assert.equal(sent.message, '');
    assert.deepEqual(sent.attachments, [{ type: 'image', data: 'iVBORw0KGgo=', mime: 'image/png', name: '도면.png' }]);
    assert.equal(await probe(W, `document.querySelectorAll('.a-msg.user .a-bubble')[2].textContent`), ' 🖼');

    // Image generation: the description from the prompt, the picture from the tenant origin.
    await probe(W, `(() => { window.prompt = () => '노을 진 바다'; document.getElementById('aPlus').click();
      document.querySelector('[data-pick="gen"]').click(); return true; })()`);
    const src = await until(W, `document.querySelector('.a-msg.assistant:last-child img')?.complete &&
      document.querySelector('.a-msg.assistant:last-child img').naturalWidth > 0 && document.querySelector('.a-msg.assistant:last-child img').src`, 'the generated picture');
    assert.equal(src, `${t.origin}/brim/ai/images/1.svg`);
    assert.deepEqual(t.requests('/brim/ai/image/generate').at(-1).json, { prompt: '노을 진 바다', size: '1024x1024' });
    shoot('ai_chat_window-conversation', 'AI챗봇');
    await probe(W, `(document.getElementById('aMenu').click(), true)`);
    await until(W, `document.querySelectorAll('.a-sitem.active').length === 1`, 'the session list');
    shoot('ai_chat_window-sessions', 'AI챗봇');
    await probe(W, `(document.getElementById('aDrawer').click(), true)`);
  });

  test('AI chat: a failed session load keeps the conversation current; a failed reply retries in its bubble', async () => {
    const W = 'ai_chat_window';
    const svc = t.services('acme');
    assert.equal(await probe(W, `BtAiChat.state.session`), 's-new-1');
    svc.sessions.push({ id: 's-other', title: '다른 대화', messages: [{ role: 'user', content: '다른 질문' }] });
    t.failNext('GET', '/brim/ai/sessions/s-other/messages', { status: 500 });
    await probe(W, `(document.getElementById('aMenu').click(), true)`);
    await until(W, `[...document.querySelectorAll('.a-sitem')].some((b) => b.textContent === '다른 대화')`, 'the session list');
    await probe(W, `([...document.querySelectorAll('.a-sitem')].find((b) => b.textContent === '다른 대화').click(), true)`);
    await until(W, `document.getElementById('aToast').textContent === '대화를 불러오지 못했습니다'`, 'the failure notice');
    assert.equal(await probe(W, `BtAiChat.state.session`), 's-new-1');
    assert.equal(await probe(W, `document.querySelector('.a-msg.user .a-bubble').textContent`), '첫 질문', 'the old conversation stays');

    t.failNext('POST', '/brim/ai/chat', { status: 502, body: 'bad gateway' });
    svc.reply = () => ['복구된 ', '답'];
    await probe(W, `(() => { document.getElementById('aInput').value = '다시 묻기'; document.getElementById('aSend').click(); return true; })()`);
    await until(W, `!!document.querySelector('.a-msg.assistant:last-child .a-bubble.is-error .a-retry')`, 'the failed reply');
    assert.equal(await probe(W, `document.querySelector('.a-msg.assistant:last-child .a-bubble span').textContent`), '응답 실패');
    assert.equal(t.requests('/brim/ai/chat').at(-1).json.session_id, 's-new-1');
    shoot('ai_chat_window-failed-reply', 'AI챗봇');
    await probe(W, `(document.querySelector('.a-msg.assistant:last-child .a-retry').click(), true)`);
    await until(W, `document.querySelector('.a-msg.assistant:last-child .a-bubble').textContent.trim() === '복구된 답'`, 'the retried reply');
    assert.deepEqual([t.requests('/brim/ai/chat').at(-1).json.message, t.requests('/brim/ai/chat').at(-1).json.session_id], ['다시 묻기', 's-new-1']);
  });

  test('voice notes: the list with badges, and a note in detail', async () => {
    const W = 'voice_window';
    assert.deepEqual(await probe(W, `[...document.querySelectorAll('.svc-card')].map((c) => [c.querySelector('.svc-card-title').textContent, c.querySelector('.svc-badge').textContent])`),
      [['주간 회의', '완료'], ['client-call.m4a', '변환중'], ['녹음 실패', '실패']]);
    await probe(W, `(document.querySelectorAll('.svc-card')[0].click(), true)`);
    await until(W, `document.getElementById('vDetail').classList.contains('is-open')`, 'the detail');
    assert.deepEqual(await probe(W, `[document.getElementById('vTitle').textContent, [...document.querySelectorAll('.svc-box')].map((b) =>
      [b.querySelector('.svc-box-label').textContent, b.querySelector('.svc-box-text').textContent])]`),
      ['주간 회의', [['요약', '배포 일정과 담당자를 정했습니다.'], ['전체 전사', '김: 이번 주 배포는 목요일입니다.\n이: 테스트는 수요일까지 끝내겠습니다.']]]);
    shoot('voice_window-detail', '회의녹음');
    await probe(W, `(document.querySelectorAll('.svc-card')[2].click(), true)`);
    await until(W, `document.getElementById('vTitle').textContent === '녹음 실패'`, 'the failed note');
    assert.deepEqual(await probe(W, `[...document.querySelectorAll('.svc-box-label')].map((e) => e.textContent)`), ['오류']);
    await probe(W, `(document.getElementById('vBack').click(), true)`);
    assert.equal(await probe(W, `document.getElementById('vDetail').classList.contains('is-open')`), false);
  });

  test('business cards: search, the detail, the mail draft into the compose window, the website window', async () => {
    const W = 'cards_window';
    await probe(W, `(() => { const i = document.getElementById('cSearch'); for (const v of ['브', '브림']) { i.value = v; i.dispatchEvent(new Event('input')); } return true; })()`);
    await until(W, `document.querySelectorAll('.svc-row').length === 1`, 'the search result');
    assert.deepEqual(t.requests('/brim/cards/list').at(-1).query, { q: '브림' });
    await probe(W, `(document.querySelector('.svc-row').click(), true)`);
    await until(W, `document.getElementById('cDetail').classList.contains('is-open') && document.querySelectorAll('.svc-memo').length === 1`, 'the card and its memo');
    shoot('cards_window-detail', '명함첩');

    const t0 = Date.now();
    await probe(W, `(() => { window.__drafts = []; const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) { if (k === 'mail_compose_draft') window.__drafts.push(v); return set.call(this, k, v); };
      [...document.querySelectorAll('.svc-field button')].find((b) => b.textContent === '메일').click(); return true; })()`);
    await waitFor(async () => (await windows()).includes('mail_compose_window'), { what: 'the compose window' });
    const draft = JSON.parse((await probe(W, `window.__drafts`))[0]);
    assert.equal(draft.to, 'jspark@brim.example');
    assert.ok(draft.ts >= t0 - 1000 && draft.ts <= Date.now() + 1000);
    assert.equal(await until('mail_compose_window', `location.pathname`, 'the compose page'), '/desktop/i_mail_compose.html');
    assert.equal(await until('mail_compose_window', `document.getElementById('cmp-to')?.value`, 'the recipient'), 'jspark@brim.example');

    const seen = t.requests('/card-site').length;
    await probe(W, `([...document.querySelectorAll('.svc-field button')].find((b) => b.textContent === '열기').click(), true)`);
    await waitFor(async () => (await windows()).includes('card_site_7'), { what: 'the website window' });
    await waitFor(() => t.requests('/card-site').length > seen, { what: 'the website loaded over http://' });
  });

  test('business cards in the main window: copying a number with a real click, sharing the card into a room', async () => {
    await s.navigate(APP + 'cards-view.html');
    await waitFor(async () => (await s.run(`return document.querySelectorAll('.svc-row').length`)) === 3, { what: 'the card list' });
    await clickText('.svc-row', '박지성');
    await waitFor(async () => (await s.run(`return document.getElementById('cDetail').classList.contains('is-open')`)), { what: 'the detail' });
    await clickText('.svc-field button', '복사');
    await waitFor(async () => (await s.run(`return document.getElementById('cToast').textContent`)) === '복사했습니다', { what: 'the copy notice' });
    const clip = execFileSync('xclip', ['-selection', 'clipboard', '-o']).toString();
    assert.equal(clip, '010-1234-5678');

    const before = (await t.socketTexts()).length;
    await click('#cShare');
    await waitFor(async () => (await s.run(`return document.getElementById('btssSub')?.textContent`)) === '박지성 · 브림소프트', { what: 'the share sheet' });
    await waitFor(async () => (await s.run(`return document.querySelectorAll('#btssList .btss-room').length`)) === 2, { what: 'the rooms' });
    mkdirSync(shots, { recursive: true });
    writeFileSync(path.join(shots, 'main-cards-share.png'), Buffer.from(await s.cmd('GET', '/screenshot'), 'base64'));
    await clickText('#btssList .btss-room', '기획');
    const stored = await waitFor(() => inbox(2).find((m) => String(m.msg).startsWith('📇 명함 공유')), { what: 'the shared card' });
    assert.equal(stored.msg, '📇 명함 공유\n박지성\n브림소프트 / 팀장\n☎ 010-1234-5678\n✉ jspark@brim.example\n📍 서울시 강남구 테헤란로 1\n🌐 ' + t.data('acme').services.cards[0].website);
    await waitFor(async () => (await t.socketTexts()).slice(before).some((x) => { const e = JSON.parse(x); return e.type === 'message' && e.roomId === 'room_2'; }), { what: 'the relay' });
    await waitFor(async () => (await s.run(`return getComputedStyle(document.getElementById('btssResult')).display !== 'none' && document.getElementById('btssRMsg').textContent`)), { what: 'the result card' });
    assert.match(await s.run(`return document.getElementById('btssRMsg').textContent`), /기획/);
  });

  test('business cards in the main window: a failed list retries; a failed share is the themed card; a store without data is shared', async () => {
    t.failNext('GET', '/brim/cards/list', { status: 500 });
    await s.navigate(APP + 'cards-view.html');
    await waitFor(async () => (await s.run(`return document.querySelector('#cList .ds-empty-title')?.textContent`)) === '명함 목록을 불러오지 못했습니다',
      { what: 'the list error' });
    await click('#cList .svc-retry');
    await waitFor(async () => (await s.run(`return document.querySelectorAll('.svc-row').length`)) === 3, { what: 'the retried list' });
    await clickText('.svc-row', 'Alice Kim');
    await waitFor(async () => (await s.run(`return document.getElementById('cDetail').classList.contains('is-open')`)), { what: 'the detail' });

    const share = async () => {
      await click('#cShare');
      await waitFor(async () => (await s.run(`return document.querySelectorAll('#btssList .btss-room').length`)) === 2, { what: 'the rooms' });
      await clickText('#btssList .btss-room', '기획');
    };
    const shown = (id) => s.run(`const e = document.getElementById('${id}'); return !!e && getComputedStyle(e).display !== 'none'`);
    t.failNext('POST', '/brim/chat/msg/insert', { status: 500 });
    await share();
    await waitFor(() => shown('btssFail'), { what: 'the failure card' });
    assert.equal(await s.run(`return document.getElementById('btssFMsg').textContent`), '공유에 실패했습니다.');
    await click('#btssFOk');
    assert.equal(await shown('btssFail'), false);

    t.failNext('POST', '/brim/chat/msg/insert', { status: 200, body: { result: 'success' } });
    const posted = t.requests('/brim/chat/msg/insert').length;
    await share();
    await waitFor(() => shown('btssResult'), { what: 'the result card' });
    assert.equal(await shown('btssFail'), false);
    assert.equal(t.requests('/brim/chat/msg/insert').length, posted + 1, 'posted once');
    await s.navigate(APP + 'cards-view.html');
    await waitFor(async () => (await s.run(`return document.querySelectorAll('.svc-row').length`)) === 3, { what: 'the reloaded list' });
    assert.equal(await s.run(`return !!document.getElementById('btssFail') || !!document.getElementById('btssResult')`), false, 'gone after a reload');
  });

  test('business cards: answers later than the proxy waits, met by a reload, leave the program up and say the list failed', async () => {
    // Four list requests wait 35 s, past the proxy's 30 s: the page's own and two asked beside
    // it, then, after 12 s in which no page calls the host (WebKit lets go of the script
    // context those calls came with), the reloaded page's. The first three are answered while
    // the reloaded page runs.
    const open = (await windows()).sort();
    t.delayNext('GET', '/brim/cards/list', { delayMs: 35000, count: 4 });
    const asked = t.requests('/brim/cards/list').length;
    await s.navigate(APP + 'cards-view.html');
    await s.run(`BtSvcStates.get('/brim/cards/list'); BtSvcStates.get('/brim/cards/list'); return true;`);
    await waitFor(() => t.requests('/brim/cards/list').length === asked + 3, { what: 'three slow list requests' });
    const first = Date.now();
    // No event shows WebKit dropping the idle script context: it does so after about 10 s
    // without messages, so the wait is that and 2 s to spare.
    await sleep(12000);
    await s.navigate(APP + 'cards-view.html');
    await waitFor(() => t.requests('/brim/cards/list').length === asked + 4, { what: 'the reloaded page\'s request' });
    const failed = await waitFor(async () => (await s.run(`return document.querySelector('#cList .ds-empty-title')?.textContent`)) || null,
      { what: 'the list error', timeout: 50000 });
    assert.equal(failed, '명함 목록을 불러오지 못했습니다');
    assert.ok(Date.now() - first > 40000, 'the reloaded page failed on its own late answer');
    assert.equal(await s.run(`return document.querySelector('#cList .svc-retry').textContent`), '다시 시도');
    assert.deepEqual((await windows()).sort(), open, 'every window is still there');
    await click('#cList .svc-retry');
    await waitFor(async () => (await s.run(`return document.querySelectorAll('.svc-row').length`)) === 3, { what: 'the retried list' });
  });

  test('forms: the frame posts a share request from its origin; a foreign origin is ignored', async () => {
    t.formsForeignOrigin = t.origin.replace('127.0.0.1', 'localhost');
    await s.navigate(APP + 'form.html');
    const frame = await waitFor(() => find('#fFrame'), { what: 'the frame' });
    await waitFor(() => t.requests('/foreign-share.html').length > 0, { what: 'the forms page and its foreign frame' });
    await s.cmd('POST', '/frame', { id: { [ELEMENT]: frame } });
    const foreign = await waitFor(() => find('#foreign'), { what: 'the foreign frame' });
    await s.cmd('POST', '/frame', { id: { [ELEMENT]: foreign } });
    await waitFor(async () => { await click('#share'); return true; }, { what: 'the foreign share button' });
    await s.cmd('POST', '/frame/parent', {});
    await s.cmd('POST', '/frame/parent', {});
    await s.run(`window.postMessage({ type: 'btform:share', url: 'https://evil.example/f', title: '같은 창' }, '*'); return true;`);
    await sleep(800);
    assert.equal(await s.run(`const m = document.getElementById('btssModal'); return !!m && getComputedStyle(m).display !== 'none'`), false,
      'no share sheet for a foreign origin');

    await s.cmd('POST', '/frame', { id: { [ELEMENT]: frame } });
    await waitFor(async () => { await click('#share'); return true; }, { what: 'the forms share button' });
    await s.cmd('POST', '/frame/parent', {});
    await waitFor(async () => (await s.run(`return document.getElementById('btssSub')?.textContent`)) === '2026 워크숍 일정', { what: 'the share sheet' });
    await clickText('#btssList .btss-room', '개발팀');
    const stored = await waitFor(() => inbox(1).find((m) => String(m.msg).startsWith('📋 폼 참여 요청')), { what: 'the shared form' });
    assert.equal(stored.msg, `📋 폼 참여 요청\n2026 워크숍 일정\n${t.origin}/f/42`);
    assert.equal(inbox(1).concat(inbox(2)).filter((m) => String(m.msg).includes('evil.example')).length, 0);
    assert.equal(await s.run(`return document.getElementById('fState').hidden`), true, 'a loaded forms page is no error');
  });

  test('forms: a forms service that cannot be reached says so in place of the frame; "다시 시도" loads it again', async () => {
    const port = await new Promise((resolve) => {
      const probeServer = net.createServer().listen(0, '127.0.0.1', () => {
        const p = probeServer.address().port;
        probeServer.close(() => resolve(p));
      });
    });
    await s.run(`localStorage.setItem('survey_server_url', 'http://127.0.0.1:${port}'); return true;`);
    await s.navigate(APP + 'form.html');
    await waitFor(async () => (await s.run(`return document.querySelector('#fState .ds-empty-title')?.textContent`)) === '폼 페이지를 불러오지 못했습니다',
      { what: 'the frame error', timeout: 30000 });
    assert.equal(await s.run(`return document.getElementById('fFrame').hidden`), true);
    const seen = t.requests('/surveys.html').length;
    await s.run(`localStorage.setItem('survey_server_url', ${JSON.stringify(t.origin + '/')}); return true;`);
    await click('#fState .svc-retry');
    await waitFor(() => t.requests('/surveys.html').length > seen, { what: 'the forms page asked again' });
    await waitFor(async () => JSON.stringify(await s.run(`return [document.getElementById('fFrame').hidden, document.getElementById('fState').hidden]`)) === '[false,true]',
      { what: 'the frame in place of the error' });
  });
});
