// Starts build/brimtalk on the desktop of this environment (WAYLAND_DISPLAY, DISPLAY,
// GDK_BACKEND as given), raises one chat toast, runs the screenshot command given as the
// arguments while it shows, and ends the program.
import { execFileSync } from 'node:child_process';

import { invoker, startOnStartPage } from '../fixtures/webdriver/app_steps.mjs';
import { sleep, stopSession } from '../fixtures/webdriver/driver.mjs';

const s = await startOnStartPage();
try {
  const label = await invoker(s)('show_chat_toast', { input: { title: '김민지', body: '회의 자료 올려 두었어요. 확인 부탁드려요!',
    channel: '디자인팀', initial: '김', ch_idx: 7, timestamp: '09:30', target: 'chat' } });
  console.log(`show_chat_toast answered ${JSON.stringify(label)}`);
  await sleep(1500);
  execFileSync(process.argv[2], process.argv.slice(3), { stdio: 'inherit' });
} finally {
  await stopSession(s);
}
