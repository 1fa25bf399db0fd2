// Memory of the program with all its web processes: signed in on the room list, then with the
// first room window, then with three. Targets: the room list at most 240 MB, the first room
// window at most +30 MB, each further one at most +20 MB.
//
// Two figures per step. PSS divides every shared page among all the processes on the machine
// that map it, so the program's share of the WebKit, GTK and ICU pages moves by tens of MB
// whenever another WebKit program starts or ends beside it (measured: the room list 165-275 MB
// in runs minutes apart). "Own" (`ownKiB`) counts what the program's processes hold as if
// nothing else ran: each resident page of a mapped file once, everything else by its PSS. It
// is never below PSS and moves by about 1 MB between runs. The targets are PSS figures, read
// on a machine where no other WebKit program runs (there the two differ by about 30 MB: library
// pages that Xvfb maps too, Mesa's LLVM among them, and those of the test tools). Each step first settles for two and a half of the web process's memory checks (every
// 10 s, the shell's memory-pressure settings): after one the first room window read 22-28 MB
// in three runs, after two 21-22 MB. Then it takes the median of seven samples.
// BENCH_MEMORY_DETAIL=1 also prints each process.
import { startDemoApp } from '../../tests/fixtures/demo/app.mjs';
import { programsWithHome, sleep } from '../../tests/fixtures/webdriver/driver.mjs';
import { ownKiB, processName as name, processTree, pssKiB } from '../lib/proc.mjs';

const SETTLE_MS = Number(process.env.BENCH_MEMORY_SETTLE_MS || 25000);
const SAMPLES = 7;

const app = await startDemoApp();
const roots = () => programsWithHome(app.s.home).filter((p) => !/WebKitWebDriver/.test(name(p)));
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
async function measure(what) {
  await sleep(SETTLE_MS);
  const pss = [], own = [];
  let pids = [];
  for (let i = 0; i < SAMPLES; i++) {
    pids = processTree(roots());
    pss.push(pids.reduce((a, p) => a + pssKiB(p), 0));
    own.push(ownKiB(pids));
    await sleep(500);
  }
  if (process.env.BENCH_MEMORY_DETAIL) {
    for (const p of pids) console.log(`memory     ${what}: ${name(p)} (${p}) PSS ${(pssKiB(p) / 1024).toFixed(1)} MB, own ${(ownKiB([p]) / 1024).toFixed(1)} MB`);
  }
  return { pss: median(pss) / 1024, own: median(own) / 1024 };
}
try {
  await app.signIn();
  const list = await measure('room list');
  const R = app.demo.rooms;
  await app.openRoom(R.dev);
  const one = await measure('one room');
  await app.openRoom(R.lee);
  await app.openRoom(R.bot);
  const three = await measure('three rooms');
  const f = (x) => `${x.toFixed(1)} MB`;
  const line = (k) => `signed in on the room list ${f(list[k])}; first room window +${f(one[k] - list[k])}; ` +
    `each further +${f((three[k] - one[k]) / 2)}; three rooms ${f(three[k])}`;
  console.log(`memory   PSS: ${line('pss')} (targets <= 240 MB, +30 MB, +20 MB)`);
  console.log(`memory   own: ${line('own')}`);
} finally {
  await app.stop();
}
