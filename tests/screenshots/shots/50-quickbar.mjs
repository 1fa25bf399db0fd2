// The quick bar: the bottom bar of the main window and its service launcher, opened by the
// pointer and by the keyboard (the focus mark on the tile Tab reached).
import { execFileSync } from 'node:child_process';

export default async function (g) {
  const { s } = g;
  await s.run(`document.querySelector('.bt-fab').click(); return true;`);
  await g.waitFor(() => s.run(`return document.body.classList.contains('bt-launcher-open')`), { what: 'the launcher' });
  await g.sleep(400);
  await g.shot('quickbar-launcher');
  await s.run(`document.querySelector('.bt-fab').click(); return true;`);

  // Real keys: Enter on the button opens the launcher onto its first tile, Tab goes on to "메일".
  const win = await g.xwindow('main');
  await s.run(`document.querySelector('.bt-fab').focus(); return true;`);
  execFileSync('xdotool', ['windowfocus', '--sync', win.id, 'key', '--delay', '80', 'Return', 'Tab']);
  await g.waitFor(() => s.run(`return document.activeElement && document.activeElement.getAttribute('data-bt-tile') === '1'`), { what: 'the mail tile focused' });
  await g.sleep(400);
  await g.shot('quickbar-launcher-keys');
  execFileSync('xdotool', ['key', 'Escape']);
  await g.waitFor(() => s.run(`return !document.body.classList.contains('bt-launcher-open')`), { what: 'the launcher closed' });
}
