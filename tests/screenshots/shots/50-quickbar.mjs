// The quick bar: the bottom bar of the main window and its service launcher.
export default async function (g) {
  const { s } = g;
  await s.run(`document.querySelector('.bt-fab').click(); return true;`);
  await g.waitFor(() => s.run(`return document.body.classList.contains('bt-launcher-open')`), { what: 'the launcher' });
  await g.sleep(400);
  await g.shot('quickbar-launcher');
  await s.run(`document.querySelector('.bt-fab').click(); return true;`);
}
