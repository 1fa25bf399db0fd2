// PSS of the program with all its web processes: signed in on the room list, then with the
// first room window, then with three. Targets: the room list at most 240 MB, the first room
// window at most +30 MB, each further one at most +20 MB. Each figure is taken after the
// windows have settled (a garbage collection, then the median of a few samples).
// BENCH_MEMORY_DETAIL=1 also prints each process.
import { startDemoApp } from '../../tests/fixtures/demo/app.mjs';
import { programsWithHome, sleep } from '../../tests/fixtures/webdriver/driver.mjs';
import { processName as name, processTree, pssKiB } from '../lib/proc.mjs';

const app = await startDemoApp();
const roots = () => programsWithHome(app.s.home).filter((p) => !/WebKitWebDriver/.test(name(p)));
async function measure(what) {
  for (const l of await app.invoke('plugin:window|get_all_windows')) {
    await app.invoke('eval_js_in_window', { label: l, script: 'window.gc && window.gc()' }).catch(() => {});
  }
  await sleep(3000);
  const samples = [];
  let last = [];
  for (let i = 0; i < 5; i++) {
    last = processTree(roots()).map((p) => [p, name(p), pssKiB(p)]).filter((x) => x[2] > 0);
    samples.push(last.reduce((a, x) => a + x[2], 0));
    await sleep(400);
  }
  const kb = samples.sort((a, b) => a - b)[2];
  if (process.env.BENCH_MEMORY_DETAIL) for (const [p, n, k] of last) console.log(`memory     ${what}: ${n} (${p}) ${(k / 1024).toFixed(1)} MB`);
  return kb / 1024;
}
try {
  await app.signIn();
  await sleep(4000);
  const list = await measure('room list');
  const R = app.demo.rooms;
  await app.openRoom(R.dev);
  const one = await measure('one room');
  await app.openRoom(R.lee);
  await app.openRoom(R.bot);
  const three = await measure('three rooms');
  const f = (x) => `${x.toFixed(1)} MB`;
  const further = (three - one) / 2;
  console.log(`memory   signed in on the room list ${f(list)} (target <= 240 MB); first room window +${f(one - list)} (target <= +30 MB); ` +
    `each further +${f(further)} (target <= +20 MB); three rooms ${f(three)}`);
} finally {
  await app.stop();
}
