// A desktop toast: a live message from another member in a room that is not open.
export default async function (g) {
  const { t, demo } = g;
  await g.invoke('show_chat_toast', { input: { title: '박민수', body: '배포 점검 결과 공유드립니다. 모든 항목 통과했어요 🎉',
    channel: '개발팀', avatar_color: '#0ea5e9', initial: '박', is_bot: false, ch_idx: demo.rooms.dev, timestamp: '10:52' } });
  await g.invoke('show_chat_toast', { input: { title: '브림봇', body: '오늘 16:30 배포 점검이 30분 뒤에 시작됩니다.',
    channel: null, avatar_color: '#6366f1', initial: '브', is_bot: true, ch_idx: demo.rooms.bot, timestamp: '16:00' } });
  await g.until('toast_host', `document.querySelectorAll('.toast').length === 2`, 'two toasts');
  await g.sleep(700);
  await g.shot('toast', 'toast_host');
  void t;
}
