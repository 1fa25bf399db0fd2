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
//
// Each step reads the same processes in every sample: those the tree holds in all of its
// samples (a process that comes or goes while the step is read is named and left out), and
// a step's figure is the median over the samples. A growth compares two steps over the
// processes of the earlier one that still run at the later one (one that ended between them
// is named and left out of both), plus those that are new. A growth below zero is noise, not
// a figure: it prints as none measurable. Each figure prints as a share of its target; the
// bench ends non-zero when a PSS figure misses its target.
// BENCH_MEMORY_DETAIL=1 also prints each process.
import { startDemoApp } from '../../tests/fixtures/demo/app.mjs';
import { programsWithHome, sleep } from '../../tests/fixtures/webdriver/driver.mjs';
import { ownOfParts, ownParts, processName as name, processTree, pssKiB } from '../lib/proc.mjs';

const SETTLE_MS = Number(process.env.BENCH_MEMORY_SETTLE_MS || 25000);
const SAMPLES = 7;

const app = await startDemoApp();
const roots = () => programsWithHome(app.s.home).filter((p) => !/WebKitWebDriver/.test(name(p)));
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const label = (pid, names) => `${names.get(pid)} (${pid})`;

// One step: SAMPLES readings of every process of the tree, each { pid: { pss, own parts } }.
async function measure(what) {
  await sleep(SETTLE_MS);
  const samples = [], names = new Map();
  for (let i = 0; i < SAMPLES; i++) {
    const reading = new Map();
    for (const p of processTree(roots())) {
      names.set(p, name(p));
      reading.set(p, { pss: pssKiB(p), own: ownParts(p) });
    }
    samples.push(reading);
    await sleep(500);
  }
  const stable = [...samples[0].keys()].filter((p) => samples.every((r) => r.has(p)));
  const unsteady = [...names.keys()].filter((p) => !stable.includes(p));
  if (unsteady.length) console.log(`memory   ${what}: left out, not there in every sample: ${unsteady.map((p) => label(p, names)).join(', ')}`);
  const step = { what, samples, names, pids: stable };
  if (process.env.BENCH_MEMORY_DETAIL) {
    for (const p of stable) {
      const f = figures(step, [p]);
      console.log(`memory     ${what}: ${label(p, names)} PSS ${f.pss.toFixed(1)} MB, own ${f.own.toFixed(1)} MB`);
    }
  }
  return step;
}

// A step's PSS and own memory (MB) over the processes `pids`: the medians over its samples.
function figures(step, pids = step.pids) {
  const pss = step.samples.map((r) => pids.reduce((a, p) => a + r.get(p).pss, 0));
  const own = step.samples.map((r) => ownOfParts(pids.map((p) => r.get(p).own)));
  return { pss: median(pss) / 1024, own: median(own) / 1024 };
}

// What the later step holds beyond the earlier one, over the same processes.
function growth(before, after) {
  const ended = before.pids.filter((p) => !after.pids.includes(p));
  if (ended.length) console.log(`memory   ${after.what}: left out, ended since ${before.what}: ${ended.map((p) => label(p, before.names)).join(', ')}`);
  const a = figures(before, before.pids.filter((p) => after.pids.includes(p))), b = figures(after);
  return { pss: b.pss - a.pss, own: b.own - a.own };
}

let missed = false;
try {
  await app.signIn();
  const list = await measure('room list');
  const R = app.demo.rooms;
  await app.openRoom(R.dev);
  const one = await measure('one room');
  await app.openRoom(R.lee);
  await app.openRoom(R.bot);
  const three = await measure('three rooms');
  const first = growth(list, one), further = growth(one, three);
  const at = { list: figures(list), three: figures(three) };
  const mb = (x) => `${x.toFixed(1)} MB`;
  const grown = (x) => (x < 0 ? 'none measurable' : `+${mb(x)}`);
  // A figure and, with a target, its share of it.
  const figure = (text, x, target) => {
    if (target === undefined) return text;
    if (x > target) missed = true;
    return `${text} (${(Math.max(x, 0) / target).toFixed(2)} of ${target} MB${x > target ? ', MISSED' : ''})`;
  };
  for (const [k, targets] of [['pss', [240, 30, 20]], ['own', []]]) {
    console.log(`memory   ${k === 'pss' ? 'PSS' : 'own'}: signed in on the room list ${figure(mb(at.list[k]), at.list[k], targets[0])}; ` +
      `first room window ${figure(grown(first[k]), first[k], targets[1])}; ` +
      `each further ${figure(grown(further[k] / 2), further[k] / 2, targets[2])}; three rooms ${mb(at.three[k])}`);
  }
} finally {
  await app.stop();
}
if (missed) process.exitCode = 1;
