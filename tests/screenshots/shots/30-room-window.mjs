// The room window of the demo group: history with date dividers, others' and own bubbles,
// system, bot, file, link and long (collapsed) messages; the side panel, the member-list
// and expand modals, the rename dialog and the in-room filter; the one-to-one and bot rooms.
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
  await g.closeRoom(R.dev);

  const dm = await g.openRoom(R.lee);
  await g.shot('room-one-to-one', dm);
  await g.closeRoom(R.lee);

  const bot = await g.openRoom(R.bot);
  await g.shot('room-bot', bot);
  await g.closeRoom(R.bot);
}
