// `make demo`: the tenant fixture seeded with the demo company and the app in development
// mode (automation, with the development origin pointed at the fixture) on this display.
// Sign in with the printed company code, account and password. The fixture stops when the
// app exits (tray menu → quit) or on Ctrl+C.
import { startDemoApp } from '../tests/fixtures/demo/app.mjs';
import { programsWithHome, sleep } from '../tests/fixtures/webdriver/driver.mjs';

if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
  console.error('make demo: no display (DISPLAY is not set); try `make screenshots` instead');
  process.exit(2);
}
const app = await startDemoApp();
const { demo, t } = app;
console.log(`demo tenant on ${t.origin}
  company code: ${demo.tenant}   (invite code for the tenant search: ${demo.invite})
  account:      ${demo.login.user_id} / ${demo.login.user_pw}   (${demo.me.user_nm}, ${demo.company})
quit the app from its tray menu, or press Ctrl+C here`);
let stopping = false;
const stop = async (code) => {
  if (stopping) return;
  stopping = true;
  await app.stop();
  process.exit(code);
};
process.on('SIGINT', () => stop(0));
process.on('SIGTERM', () => stop(0));
await sleep(2000);
let unread = false;
while (!stopping) {
  if (!programsWithHome(app.s.home).length) break;
  // Once signed in, the unread messages arrive (badges on the room list).
  if (!unread) {
    try {
      if ((await app.s.url()).endsWith('/desktop/i_channel.html')) {
        unread = true;
        await app.deliverUnread();
        await app.s.run('if (window.refreshUnreadBadges) refreshUnreadBadges(); return true;');
      }
    } catch (e) { console.warn('demo: unread messages not delivered:', e.message); }
  }
  await sleep(500);
}
console.log('the app has exited; stopping the demo tenant');
await stop(0);
