// The room list: rooms with pictures, last messages, times, unread badges and the mute mark;
// the name filter; the loading and empty states.
export default async function (g) {
  const { s } = g;
  await g.shot('room-list');

  // Two rooms the user has never opened, with what arrived in them since sign-in: their
  // badges and dots like every other room's.
  const code = g.demo.tenant, lee = g.demo.users[0];
  const member = (u) => ({ user_idx: u.user_idx, user_nm: u.user_nm, logo: '' });
  const pad = (n) => String(n).padStart(2, '0');
  const d = new Date();
  const now = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:00`;
  const fresh = [[91, '신규 프로젝트 TF', ['킥오프 자료 올렸습니다.', '내일 10시에 뵙겠습니다.', '회의실은 3층 대회의실입니다.']],
    [92, '송년회 준비', ['장소 후보 정리했어요!']]];
  const rows = () => s.run(`return document.querySelectorAll('#brim_chat_list [id^="ch_list_"]').length`);
  const before = await rows();
  for (const [ch, name] of fresh) {
    g.t.addRoom(code, { ch_idx: ch, ch_nm: name, name, ch_type: 'GRP', sts_cd: 1, ch_users: [member(g.demo.me), member(lee)],
      last_msg: '', last_msg_date: now });
  }
  await g.invoke('brimtalk_fetch_channels');
  await g.waitFor(async () => (await rows()) === before + 2, { what: 'the new rooms' });
  let idx = 990000;
  for (const [ch, , lines] of fresh) {
    for (const msg of lines) {
      await g.t.pushRoom(ch, { msg_idx: ++idx, ch_idx: ch, sender: lee.user_idx, name: lee.user_nm, msg, type: 'text', reg_date: now });
    }
  }
  await g.waitFor(() => s.run(`const b = (ch) => document.querySelector('#ch_list_' + ch + ' .btm-unread').textContent;
    return b(91) === '3' && b(92) === '1'`), { what: 'the badges of the rooms never opened' });
  await s.run(`document.querySelector('.ch-main').scrollTop = 0; return true;`);
  await g.sleep(300);
  await g.shot('room-list-never-opened');
  const data = g.t.data(code);
  data.rooms = data.rooms.filter((r) => !fresh.some(([ch]) => ch === r.ch_idx));
  await g.invoke('brimtalk_fetch_channels');
  await g.waitFor(async () => (await rows()) === before, { what: 'the list without them' });

  await s.run(`fnSearchOn(); const i = document.getElementById('ch-search-input'); i.value = '개발';
    searchListText(i); return true;`);
  await g.sleep(300);
  await g.shot('room-list-filter');
  // The field cleared again: every room is back, the field still open.
  await s.run(`const i = document.getElementById('ch-search-input'); i.value = ''; searchListText(i); return true;`);
  await g.sleep(300);
  await g.shot('room-list-filter-cleared');
  await s.run(`fnSearchClose(); return true;`);

  // A user in 2,000 rooms, scrolled to the middle of the list (this page's copy only; the
  // next visit draws the rooms again).
  await s.run(`const names = ['김철수', '이영희', '박민수', '최지원', '정다은', '강호동', '윤서연', '한지민'];
    window.ch_list = Array.from({ length: 2000 }, (_, i) => ({ ch_idx: 100000 + i, name: names[i % 8] + ' 팀 대화방 ' + i, ch_type: 'GRP',
      ch_users: [{ user_idx: ${g.demo.me.user_idx}, user_nm: '나' }, { user_idx: 900 + (i % 8), user_nm: names[i % 8] }, { user_idx: 910 + (i % 5), user_nm: names[(i + 3) % 8] }],
      last_msg: '마지막 메시지 ' + i + ': 내일 회의 자료 확인 부탁드립니다', last_msg_date: '2026-01-' + String(1 + (i % 28)).padStart(2, '0') + ' 10:00:00' }));
    viewChList();
    const main = document.querySelector('.ch-main'); main.scrollTop = main.scrollHeight / 2; return true;`);
  await g.sleep(400);
  await g.shot('room-list-2000-scrolled');
  await s.navigate('app://localhost/desktop/i_channel.html');
  await g.waitRoomList();

  // An empty list from the server: the empty state (the next visit draws the rooms again).
  g.t.failNext('GET', '/brim/chat/ch/list', { status: 200, body: { result: 'success', data: [] } });
  await g.invoke('brimtalk_fetch_channels');
  await g.waitFor(() => s.run(`const b = document.getElementById('ch-list-status'); return !!b && b.style.display !== 'none'`), { what: 'the empty state' });
  await g.sleep(200);
  await g.shot('room-list-empty');
  await s.navigate('app://localhost/desktop/i_channel.html');
  await g.waitRoomList();
}
