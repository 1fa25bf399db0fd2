// The room list: rooms with pictures, last messages, times, unread badges and the mute mark;
// the name filter; the loading and empty states.
export default async function (g) {
  const { s } = g;
  await g.shot('room-list');

  await s.run(`fnSearchOn(); const i = document.getElementById('ch-search-input'); i.value = '개발';
    searchListText(i); return true;`);
  await g.sleep(300);
  await g.shot('room-list-filter');
  await s.run(`fnSearchClose(); return true;`);

  // An empty list from the server: the empty state (the next visit draws the rooms again).
  g.t.failNext('GET', '/brim/chat/ch/list', { status: 200, body: { result: 'success', data: [] } });
  await g.invoke('brimtalk_fetch_channels');
  await g.waitFor(() => s.run(`const b = document.getElementById('ch-list-status'); return !!b && b.style.display !== 'none'`), { what: 'the empty state' });
  await g.sleep(200);
  await g.shot('room-list-empty');
  await s.navigate('app://localhost/desktop/i_channel.html');
  await g.waitRoomList();
}
