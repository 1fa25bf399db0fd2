// The quick bar's service page windows: the AI chat with a conversation, the voice notes
// with a note open, the card book with a card open, and the forms page with its frame.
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

  await open('voice_window', 'voice-view.html', '회의녹음', 900, 760, `document.querySelectorAll('.svc-card').length > 0`);
  await g.shot('voice-list', 'voice_window');
  await g.probe('voice_window', `(document.querySelector('.svc-card').click(), true)`);
  await g.until('voice_window', `document.getElementById('vDetail').classList.contains('is-open')`, 'the note');
  await g.shot('voice-detail', 'voice_window');
  await g.invoke('plugin:window|close', { label: 'voice_window' });

  await open('cards_window', 'cards-view.html', '명함첩', 900, 760, `document.querySelectorAll('.svc-row').length > 0`);
  await g.shot('cards-list', 'cards_window');
  await g.probe('cards_window', `(document.querySelector('.svc-row').click(), true)`);
  await g.until('cards_window', `document.getElementById('cDetail').classList.contains('is-open') && document.querySelectorAll('.svc-memo').length > 0`, 'the card');
  await g.shot('cards-detail', 'cards_window');
  await g.probe('cards_window', `(document.getElementById('cShare').click(), true)`);
  await g.until('cards_window', `document.querySelectorAll('#btssList .btss-room').length > 0`, 'the share sheet');
  await g.sleep(300);
  await g.shot('cards-share', 'cards_window');
  await g.invoke('plugin:window|close', { label: 'cards_window' });

  await g.run(`localStorage.setItem('survey_server_url', ${JSON.stringify(t.origin)}); return true;`);
  await open('form_window', 'form.html', 'FORM', 1000, 780, `!!document.getElementById('fFrame').src`);
  await g.sleep(600);
  await g.shot('form', 'form_window');
  await g.invoke('plugin:window|close', { label: 'form_window' });
  await g.run(`localStorage.removeItem('survey_server_url'); return true;`);
}
