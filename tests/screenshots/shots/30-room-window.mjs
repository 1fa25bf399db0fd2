// The room window of the demo group: history with date dividers, others' and own bubbles,
// system, bot, file, link and long (collapsed) messages; the side panel, the member-list
// and expand modals, the rename dialog and the in-room filter; shared cards, deleted messages,
// a failed upload, a folded notice and a message list that cannot be loaded; the one-to-one and
// bot rooms; a send pending, failed, and failed at the end of a full room; a stored message whose
// echo never comes, pending and then drawn from what the tenant stored.
import { CARDS_AND_FAILED_UPLOAD, FOLDED_NOTICE } from '../../fixtures/demo/room_states.mjs';

export default async function (g) {
  const R = g.demo.rooms;
  const room = await g.openRoom(R.dev);
  await g.until(room, `!!document.querySelector('.link-preview-card')`, 'the link preview', 10000).catch(() => {});
  await g.probe(room, `(document.querySelector('.contact-chat').scrollTop = 1e9, true)`);
  await g.sleep(300);
  await g.shot('room-window', room);

  await g.probe(room, `(() => { const li = document.querySelector('.chatappend .collapsible-text.collapsed, .chatappend .btn-more:not([style*="none"])');
    (li && li.closest('li[id^="ch_msg_"]') || document.querySelector('.chatappend > li')).scrollIntoView({ block: 'center' }); return true; })()`);
  await g.sleep(300);
  await g.shot('room-window-history', room);

  await g.probe(room, `(fnSlideMenu(), true)`);
  await g.sleep(500);
  await g.shot('room-side-panel', room);
  // The notice list from the panel: a dialog with the focus in it; Escape gives it back.
  await g.probe(room, `(() => { const h = [...document.querySelectorAll('#slide-menu h6')].find((x) => x.textContent.includes('공지사항'));
    h.focus(); h.click(); return true; })()`);
  await g.until(room, `document.getElementById('noticeListModal').contains(document.activeElement)`, 'the notice list with the focus');
  await g.sleep(400);
  await g.shot('room-notice-list', room);
  await g.probe(room, `(document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })), true)`);
  await g.until(room, `!document.getElementById('noticeListModal').contains(document.activeElement) && document.activeElement.textContent.includes('공지사항')`,
    'the focus back on 공지사항');
  await g.probe(room, `(fnSlideClose(), true)`);

  await g.probe(room, `(openMemberModal(), true)`);
  await g.sleep(500);
  await g.shot('room-members', room);
  await g.probe(room, `(document.querySelector('#memberListModal .member-close').click(), true)`);

  const expanded = await g.probe(room, `(() => { const b = [...document.querySelectorAll('.btn-more')].find((x) => x.style.display !== 'none');
    if (b) b.click(); return !!b; })()`);
  if (expanded) {
    await g.sleep(400);
    await g.shot('room-expand', room);
    await g.probe(room, `(document.querySelector('#expandTextModal .expand-close').click(), true)`);
  }

  await g.probe(room, `(renameRoom(), true)`);
  await g.until(room, `!!document.querySelector('.swal2-popup')`, 'the rename dialog');
  await g.sleep(500);
  await g.shot('room-rename', room);
  await g.probe(room, `(Swal.close(), true)`);

  await g.probe(room, `(() => { searchFormHandle(); const f = document.getElementById('chat-search-input'); f.value = '디자인';
    searchChannelText(f); return true; })()`);
  await g.sleep(300);
  await g.shot('room-filter', room);
  await g.probe(room, `(searchFormHandle(false), true)`);

  // Shared cards, a form request and deleted messages in the timeline, a failed upload under
  // them; then a folded notice.
  g.t.failNext('POST', '/brim/chat/file/upload', { status: 500 });
  await g.probe(room, CARDS_AND_FAILED_UPLOAD);
  await g.sleep(1000);
  await g.shot('room-cards', room);
  await g.probe(room, `(document.querySelector('.chatappend .file-attachment').scrollIntoView({ block: 'center' }), true)`);
  await g.sleep(300);
  await g.shot('room-file-card', room);
  await g.probe(room, FOLDED_NOTICE);
  await g.probe(room, `(ChatUtils.chatScroll(), true)`);
  await g.sleep(300);
  await g.shot('room-notice-folded', room);
  await g.closeRoom(R.dev);

  // A message list that cannot be loaded: the cached lines, the failure and "다시 시도".
  g.t.failNext('GET', '/brim/chat/msg/list', { status: 500 });
  const failed = await g.openRoom(R.dev);
  await g.until(failed, `!!document.getElementById('chat-load-error') && document.getElementById('chat-load-error').style.display !== 'none'`, 'the load failure');
  await g.sleep(300);
  await g.shot('room-load-failed', failed);
  await g.closeRoom(R.dev);

  const dm = await g.openRoom(R.lee);
  await g.shot('room-one-to-one', dm);
  await g.closeRoom(R.lee);

  const bot = await g.openRoom(R.bot);
  await g.shot('room-bot', bot);
  await g.closeRoom(R.bot);

  // A send the network holds: pending after 2 s, failed with "다시 시도" once the proxy gives
  // up at 30 s. The project room, so no later shot holds the message.
  const held = g.t.delayNext('POST', '/brim/chat/msg/insert', { delayMs: 33000 });
  const proj = await g.openRoom(R.project);
  await g.probe(proj, `(() => { const ta = document.getElementById('setemoj');
    ta.value = '회의록 공유드립니다'; document.getElementById('send-msg').click(); return true; })()`);
  await g.until(proj, `!!document.querySelector('#chat-sending .send-pending')`, 'the pending mark', 8000);
  await g.sleep(300);
  await g.shot('room-send-pending', proj);
  await g.until(proj, `!!document.querySelector('#chat-sending .send-retry')`, 'the failed mark', 40000);
  await g.sleep(300);
  await g.shot('room-send-failed', proj);
  await held;
  await g.closeRoom(R.project);

  // A failed send at the end of a full room: the note and "다시 시도" in view under the failed
  // bubble. The proxy gives up at 30 s, before the server's refusal, so nothing is stored.
  const refused = g.t.failNext('POST', '/brim/chat/msg/insert', { status: 500, delayMs: 33000 });
  const full = await g.openRoom(R.dev);
  await g.probe(full, `(document.querySelector('.contact-chat').scrollTop = 1e9, true)`);
  await g.probe(full, `(() => { const ta = document.getElementById('setemoj');
    ta.value = '오늘 배포는 3시에 진행합니다'; document.getElementById('send-msg').click(); return true; })()`);
  await g.until(full, `!!document.querySelector('#chat-sending .send-retry')`, 'the failed mark', 40000);
  await g.sleep(300);
  await g.shot('room-send-failed-full', full);
  await refused;
  await g.closeRoom(R.dev);

  // A message the tenant stored whose echo never comes (the chat server's echo off): pending
  // until the wait is over, then drawn from what the tenant stored.
  await g.t.chat({ op: 'echo', on: false });
  try {
    const quiet = await g.openRoom(R.project);
    // The tenant answers after the pending mark is up (2 s), so the picture is taken in the
    // echo's whole wait after the answer, not in a race with it.
    const stored = g.t.delayNext('POST', '/brim/chat/msg/insert', { delayMs: 2500 });
    await g.probe(quiet, `(() => { const ta = document.getElementById('setemoj');
      ta.value = '메아리 없이 저장된 메시지'; document.getElementById('send-msg').click(); return true; })()`);
    await stored;
    await g.until(quiet, `!!document.querySelector('#chat-sending .send-pending')`, 'the pending mark of a stored message', 8000);
    await g.shot('room-stored-pending', quiet);
    await g.until(quiet, `!document.querySelector('#chat-sending > li') &&
      [...document.querySelectorAll('.chatappend > li.replies')].some((li) => li.textContent.includes('메아리 없이 저장된 메시지'))`,
    'drawn from the stored answer', 10000);
    await g.sleep(300);
    await g.shot('room-stored-drawn', quiet);
    await g.closeRoom(R.project);
  } finally {
    await g.t.chat({ op: 'echo', on: true });
  }
}

