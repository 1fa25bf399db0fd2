// The quick bar's service page windows: the AI chat with a conversation, the voice notes
// with a note open, the card book with a card open, and the forms page with its frame; then
// each page when the tenant's answers fail (error states with "다시 시도", the failed share).
export default async function (g) {
  const { t, demo } = g;
  const svc = t.seedServices(demo.tenant);
  svc.reply = () => ['주간 보고를 **세 줄**로 정리했습니다.\n\n', '1. 배포 완료\n2. 테스트 보강\n', '3. 다음 주 계획 수립'];
  const open = async (label, page, title, w, h, ready) => {
    await g.run(`HostAPI.openPageWindow(${JSON.stringify(label)}, ${JSON.stringify(page)}, ${JSON.stringify(title)}, ${w}, ${h}); return true;`);
    await g.until(label, `document.readyState === 'complete' && (${ready})`, page);
    await g.sleep(400);
  };

  await open('ai_chat_window', 'ai-chat.html', 'AI챗봇', 900, 760, `document.querySelectorAll('#aModel option').length > 0`);
  await g.shot('ai-chat-empty', 'ai_chat_window');
  await g.probe('ai_chat_window', `(() => { const i = document.getElementById('aInput'); i.value = '이번 주 보고서를 세 줄로 요약해줘';
    document.getElementById('aSend').click(); return true; })()`);
  await g.until('ai_chat_window', `!document.querySelector('.a-bubble.streaming') && document.querySelectorAll('.a-msg').length === 2`, 'the reply');
  await g.sleep(300);
  await g.shot('ai-chat-reply', 'ai_chat_window');
  await g.probe('ai_chat_window', `(document.getElementById('aMenu').click(), true)`);
  await g.until('ai_chat_window', `document.querySelectorAll('.a-sitem').length > 0`, 'the sessions');
  await g.sleep(300);
  await g.shot('ai-chat-sessions', 'ai_chat_window');
  await g.invoke('plugin:window|close', { label: 'ai_chat_window' });

  // Failures: no model list, a reply that failed, a session list that failed.
  t.failNext('GET', '/brim/ai/models', { status: 500 });
  t.failNext('POST', '/brim/ai/chat', { status: 502, body: 'bad gateway' });
  t.failNext('GET', '/brim/ai/sessions', { status: 500 });
  await open('ai_chat_window', 'ai-chat.html', 'AI챗봇', 900, 760, `document.getElementById('aModelErr').classList.contains('is-shown')`);
  await g.probe('ai_chat_window', `(() => { const i = document.getElementById('aInput'); i.value = '회의록 정리해줘';
    document.getElementById('aSend').click(); return true; })()`);
  await g.until('ai_chat_window', `!!document.querySelector('.a-bubble.is-error .a-retry')`, 'the failed reply');
  await g.sleep(300);
  await g.shot('ai-chat-errors', 'ai_chat_window');
  await g.probe('ai_chat_window', `(document.getElementById('aMenu').click(), true)`);
  await g.until('ai_chat_window', `!!document.querySelector('#aSlist .svc-retry')`, 'the failed sessions');
  await g.sleep(300);
  await g.shot('ai-chat-sessions-error', 'ai_chat_window');
  await g.invoke('plugin:window|close', { label: 'ai_chat_window' });

  await open('voice_window', 'voice-view.html', '회의녹음', 900, 760, `document.querySelectorAll('.svc-card').length > 0`);
  await g.shot('voice-list', 'voice_window');
  await g.probe('voice_window', `(document.querySelector('.svc-card').click(), true)`);
  await g.until('voice_window', `document.getElementById('vDetail').classList.contains('is-open')`, 'the note');
  await g.shot('voice-detail', 'voice_window');
  await g.invoke('plugin:window|close', { label: 'voice_window' });
  t.failNext('GET', '/brim/voice/list', { status: 500 });
  await open('voice_window', 'voice-view.html', '회의녹음', 900, 760, `!!document.querySelector('#vList .svc-retry')`);
  await g.shot('voice-error', 'voice_window');
  await g.invoke('plugin:window|close', { label: 'voice_window' });

  await open('cards_window', 'cards-view.html', '명함첩', 900, 760, `document.querySelectorAll('.svc-row').length > 0`);
  await g.shot('cards-list', 'cards_window');
  await g.probe('cards_window', `(document.querySelector('.svc-row').click(), true)`);
  await g.until('cards_window', `document.getElementById('cDetail').classList.contains('is-open') && document.querySelectorAll('.svc-memo').length > 0`, 'the card');
  await g.shot('cards-detail', 'cards_window');
  t.failNext('GET', '/brim/chat/ch/list', { status: 500 });
  await g.probe('cards_window', `(document.getElementById('cShare').click(), true)`);
  await g.until('cards_window', `!!document.querySelector('#btssList .btss-retry')`, 'the failed room list');
  await g.sleep(300);
  await g.shot('cards-share-rooms-error', 'cards_window');
  await g.probe('cards_window', `(document.querySelector('#btssList .btss-retry').click(), true)`);
  await g.until('cards_window', `document.querySelectorAll('#btssList .btss-room').length > 0`, 'the share sheet');
  await g.sleep(300);
  await g.shot('cards-share', 'cards_window');
  t.failNext('POST', '/brim/chat/msg/insert', { status: 500 });
  await g.probe('cards_window', `(document.querySelector('#btssList .btss-room').click(), true)`);
  await g.until('cards_window', `getComputedStyle(document.getElementById('btssFail')).display !== 'none'`, 'the failed share');
  await g.sleep(300);
  await g.shot('cards-share-failed', 'cards_window');
  await g.invoke('plugin:window|close', { label: 'cards_window' });
  t.failNext('GET', '/brim/cards/list', { status: 500 });
  t.failNext('GET', `/brim/cards/${svc.cards[0].id}/memos`, { status: 500 });
  await open('cards_window', 'cards-view.html', '명함첩', 900, 760, `!!document.querySelector('#cList .svc-retry')`);
  await g.shot('cards-error', 'cards_window');
  await g.probe('cards_window', `(document.querySelector('#cList .svc-retry').click(), true)`);
  await g.until('cards_window', `document.querySelectorAll('.svc-row').length > 0`, 'the retried list');
  await g.probe('cards_window', `(document.querySelector('.svc-row').click(), true)`);
  await g.until('cards_window', `!!document.querySelector('#cMemos .svc-retry')`, 'the failed memos');
  await g.shot('cards-memos-error', 'cards_window');
  await g.invoke('plugin:window|close', { label: 'cards_window' });

  await g.run(`localStorage.setItem('survey_server_url', ${JSON.stringify(t.origin)}); return true;`);
  await open('form_window', 'form.html', 'FORM', 1000, 780, `!!document.getElementById('fFrame').src`);
  await g.sleep(600);
  await g.shot('form', 'form_window');
  await g.invoke('plugin:window|close', { label: 'form_window' });
  // A forms service nobody answers at (port 9 of the loopback: discard, never listened on here).
  await g.run(`localStorage.setItem('survey_server_url', 'http://127.0.0.1:9'); return true;`);
  await open('form_window', 'form.html', 'FORM', 1000, 780, `!!document.querySelector('#fState .svc-retry')`);
  await g.shot('form-error', 'form_window');
  await g.invoke('plugin:window|close', { label: 'form_window' });
  await g.run(`localStorage.removeItem('survey_server_url'); return true;`);
}
