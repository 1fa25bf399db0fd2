// The people page (directory, user card, organisation chart, new-room dialog), the settings
// page with its version panel, the profile page and the search overlay, in the main window.
const APP = 'app://localhost/desktop/';

export default async function (g) {
  const { s, t } = g;
  if (t.setOrgCharts && !t.peopleState('acme').charts.length) {
    t.setOrgCharts('acme', [
      { chart: { id: 'hq', name: '본사 조직도' }, units: [
        { id: 1, name: '킬스톤', members: [{ id: 1, unitId: 1, userId: 42, userName: '한소희', userRank: '수석' }] },
        { id: 2, name: '개발팀', parentId: 1, members: [
          { id: 2, unitId: 2, userId: 37, userName: '김철수' }, { id: 3, unitId: 2, userId: 39, userName: '박민수' },
          { id: 4, unitId: 2, userId: 41, userName: '정우진' }] },
        { id: 3, name: '디자인실', parentId: 1, members: [{ id: 5, unitId: 3, userId: 38, userName: '이영희' }] },
        { id: 4, name: '기획팀', parentId: 1, members: [{ id: 6, unitId: 4, userId: 40, userName: '최지은' }] },
      ] },
      { chart: { id: 'lab', name: '연구소' }, units: [{ id: 9, name: '연구1팀', members: [] }] },
    ]);
  }
  await s.navigate(APP + 'i_users.html');
  await g.waitFor(async () => (await s.run(`return document.querySelectorAll('#brim_user_list .us-item').length`)) > 0, { what: 'the directory' });
  await g.sleep(300);
  await g.shot('people');

  const first = await s.run(`return document.querySelector('#brim_user_list .us-item').id.slice(8)`);
  await s.run(`fnUserPopup(${JSON.stringify(first)}); return true;`);
  await g.sleep(400);
  await g.shot('people-card');
  // A 1:1 check that fails: the card says so and offers "다시 시도".
  await s.run(`closeUserPopup(); return true;`);
  t.failNext('GET', '/brim/chat/1n1/check', { status: 503, body: { result: 'fail' } });
  await s.run(`fnUserPopup(${JSON.stringify(first)}); return true;`);
  await g.waitFor(async () => await s.run(`return !document.getElementById('user_popup_check').hidden`), { what: 'the failed 1:1 check' });
  await g.sleep(300);
  await g.shot('people-card-check-failed');
  await s.run(`closeUserPopup(); document.querySelector('[data-chart-id]')?.click(); return true;`);
  await g.waitFor(async () => (await s.run(`return document.querySelectorAll('#org_tree .jstree-anchor').length`)) > 0, { what: 'the chart' });
  await g.sleep(400);
  await s.run(`[...document.querySelectorAll('#org_tree .jstree-anchor')][2]?.click(); return true;`);
  await g.sleep(300);
  await g.shot('people-chart');
  await s.run(`ch_name_create(); return true;`);
  await g.sleep(500);
  await g.shot('people-new-room');
  await s.run(`Swal.close(); return true;`);

  await s.navigate(APP + 'i_setting.html');
  await g.waitFor(async () => (await s.run(`return document.getElementById('app_version_label')?.textContent || ''`)) !== '', { what: 'the settings page' });
  await g.shot('settings');
  await s.run(`fnBoardList('agreement'); return true;`);
  await g.sleep(300);
  await g.shot('settings-terms');

  await s.navigate(APP + 'i_user_update.html');
  await g.waitFor(async () => !!(await s.run(`return document.getElementById('brim_userinfo_name')?.value`)), { what: 'the profile page' });
  await g.sleep(300);
  await g.shot('profile');

  // The search overlay over the profile page: the cached messages and the server's files.
  await s.run(`BtSearch.open(); const i = document.querySelector('#btSearchOverlay input'); i.value = '회의';
    i.dispatchEvent(new Event('input')); return true;`);
  await g.waitFor(async () => await s.run(`const o = document.getElementById('btSearchOverlay');
    return !o.querySelector('.btm-sk.show') && !!o.querySelector('.btm-sec.show li')`), { what: 'the search hits' });
  await g.sleep(300);
  await g.shot('search');
  await s.run(`BtSearch.close(); return true;`);
  await g.home();
}
