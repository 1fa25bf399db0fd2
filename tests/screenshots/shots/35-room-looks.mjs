// The room window's looks that only a drawn page shows: a long bot answer collapsed with its
// fade, a video that could not be loaded, and the mention list over members whose names hold
// a blank (one of them with a picture that fails).

// A bot answer far taller than the collapse height, drawn as a live message.
const LONG_BOT = `(() => {
  const ch = String(ch_idx), now = ChatUtils.getTodayString();
  const items = Array.from({ length: 14 }, (_, i) => '- ' + (i + 1) + '번 항목: 배포 점검 결과와 후속 작업을 정리했습니다.').join('\\n');
  const msg = '**주간 보고 요약**\\n' + items + '\\n\\n| 구분 | 상태 |\\n|---|---|\\n| 로그인 | 완료 |\\n| 채팅 | 진행 중 |\\n\\n마지막 줄은 접힌 아래에 있습니다.';
  ChatMessage.eventbus_callback(null, { body: { gubun: 'text', data: { msg_idx: 981001, channel: ch, type: 'text', sender: 900,
    user_idx: 900, name: '브림봇', is_bot: 1, reg_date: now, msg } } });
  ChatMessage.drawLive();
  return true;
})()`;

// A video whose address the server does not know; loading it fails.
const FAILED_VIDEO = `(() => {
  const ch = String(ch_idx), now = ChatUtils.getTodayString();
  const other = ch_user_list.find((u) => String(u.user_idx) !== String(login_user.user_idx));
  ChatMessage.eventbus_callback(null, { body: { gubun: 'attach', data: { msg_idx: 981002, channel: ch, type: 'attach',
    sender: other.user_idx, name: other.user_nm, reg_date: now,
    video: [{ idx: 981002, msg_idx: 981002, file_type: 'video/mp4', src: '/brim/chat/file/get?idx=981002', o_filename: '시연.mp4' }] } } });
  ChatMessage.drawLive();
  const v = document.querySelector('#ch_msg_981002 video');
  v.preload = 'auto';
  v.load();
  return true;
})()`;

// Members whose names hold a blank, typed after an at sign with the blank.
const MENTION = `(() => {
  ch_user_list.push({ user_idx: 981101, user_nm: 'AI 봇', is_bot: 1 },
    { user_idx: 981102, user_nm: 'Sarah Kim', user_rank: '매니저', user_position: '마케팅', logo: webServerURL + '/brim/chat/file/get?idx=981102' },
    { user_idx: 981103, user_nm: 'Sarah Lee', user_rank: '선임' });
  const ta = document.getElementById('setemoj');
  ta.focus();
  ta.value = '내일 발표는 @Sarah ';
  ta.setSelectionRange(ta.value.length, ta.value.length);
  ta.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
})()`;

export default async function (g) {
  const room = await g.openRoom(g.demo.rooms.dev);

  await g.probe(room, LONG_BOT);
  await g.until(room, `!!document.querySelector('#ch_msg_981001 .bot-msg-content.collapsed')`, 'the collapsed bot block');
  await g.probe(room, `(document.getElementById('ch_msg_981001').scrollIntoView({ block: 'end' }), true)`);
  await g.sleep(300);
  await g.shot('room-bot-collapsed', room);

  await g.probe(room, FAILED_VIDEO);
  await g.until(room, `!!document.querySelector('#ch_msg_981002 .bt-video-fallback')`, 'the video placeholder', 15000);
  await g.probe(room, `(ChatUtils.chatScroll(), true)`);
  await g.sleep(300);
  await g.shot('room-video-failed', room);

  await g.probe(room, MENTION);
  await g.until(room, `document.querySelectorAll('#mention-dropdown .mention-item').length === 2`, 'the mention list');
  await g.until(room, `!document.querySelector('#mention-dropdown img.mention-logo')`, 'the letter in place of the picture', 10000);
  await g.sleep(300);
  await g.shot('room-mention-space', room);
  await g.probe(room, `(ChatMessage.closeMentionDropdown(), document.getElementById('setemoj').value = '', true)`);
  await g.closeRoom(g.demo.rooms.dev);
}
