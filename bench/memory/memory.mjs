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
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// Signed in on the room list under Xvfb the app holds about 290 MB own: the program 175 MB, the
// one web process 225 MB, the network process 64 MB, counted per process; together roughly 180 MB
// are pages of libraries counted once (WebKit 54 MB, Mesa's llvmpipe with LLVM 55 MB in the
// program and in the web process, JavaScriptCore 20 MB, GTK, ICU, flite, the fonts) and the rest
// heaps. A window on an empty page adds 4-8 MB; the room page's style sheets about 3 MB and its
// scripts about 5 MB more. What made a room window cost about 30 MB (and each further one 32 MB)
// was freed heap and cache that the web process never gave back: WebKit trims only when it
// believes memory is short, by default at a third of the machine's RAM. The shell gives the web
// context memory-pressure settings (a 250 MB budget checked every 10 s: collect and trim past 50
// MB of the process's own memory, strictly past 100 MB, never kill); the first room window now
// adds 18-23 MB and each further one 3-10 MB, and idle CPU over 30 s stays within noise. Signed
// in, the web process holds about 59 MB of its own (private dirty). Tried and not kept: the strict
// step past 50 MB (caches past 25 MB). It returns what a page left behind (the sign-in pages; a
// reload of the room list adds 11 MB that the conservative step keeps), so the room list settled
// 3-4 MB lower (own 274.6 to 270.5 and 275.1 to 271.7 MB beside the old build), but the strict
// step then runs on every check: a full collection and all compiled code thrown away every 10 s,
// idle CPU over 30 s 130 against 80 ms, each further room window 8-10 MB instead of 3-6. Lower
// still (past 37 MB) returned nothing more. About 6 MB of what the sign-in pages leave survives
// even the strict step (two reloads of the room list settle 205.8 against 211.5 MB in the web
// process); what holds it is not found yet. What stays in the web process: 23 MB anonymous memory,
// the heap, and the libraries' own relocated data (libwebkit 3 MB, LLVM 8 MB, flite 3 MB, the same
// libwebkit and flite data again in the program and the network process, which holds under 2 MB of
// anonymous memory). Nanum Gothic and DejaVu are mapped from the start page on (the default
// sans-serif and serif faces for Korean text), not by the room list's text. The room list page no
// longer loads the libraries none of its scripts use (jQuery, jsTree, the date picker, axios,
// CryptoJS, the chunked uploader): about 4 MB. Pretendard, the pages' text font, was one 2 MB
// variable WOFF2 that the web process held encoded and decoded (13 MB with the room list);
// `main.css` now imports its 92 subsets by Unicode range, and a page loads only the ranges its
// text uses (6 MB less). The program limits glibc to two malloc arenas (`M_ARENA_MAX`, and
// `MALLOC_ARENA_MAX=2` in the environment the web and network processes inherit, unless the user
// set one): per-thread arenas kept what the worker threads and the libraries' threads once grew
// to, 1.2 MB PSS on the room list (244.9 to 243.7 MB; own 274.5 to 273.3 MB). Trimming the sign-in
// pages' unused sheets and scripts (jQuery, axios, Font Awesome 4, the template sheets) moved
// nothing measurable and was not kept. Two cuts in the program met the room list target (243.1 to
// 238.4 MB PSS, own 273 to 268 MB): poppler and what it pulls in (NSS, libtiff, OpenJPEG, JBIG,
// Lerc: 2.5 MB, relocated and initialised at start) load with the first PDF instead of at start,
// and the compressed front end no longer stays mapped after a page is served (the sign-in and room
// list pages had left 2.5 MB of the 9 MB blob resident, more or less from run to run with what the
// kernel mapped around each read). Not exporting the program's symbols (the `--export-dynamic`
// that GLib's module loader asks for) moved nothing measurable; not kept. Turning off
// JavaScriptCore's optimising JIT (`JSC_useDFGJIT=false`) saved 3 MB but slows every hot script;
// not kept. Tried and not kept: the document-viewer cache model (30 MB more: each window parses
// and decodes again what the memory cache shared) and no back/forward page cache (no change). The
// emoji font (a system font, mapped: under 1 MB resident) and the icon fonts (web fonts, fetched
// only for glyphs a page draws) cost little. So do the room list's remaining vendor sheets:
// Bootstrap 4.6.2 (2,005 rules, 20 of them match, all element rules), Font Awesome 6's
// `all.min.css` (1,914 rules, 22 match) and the Montserrat/Roboto/Rubik faces (none loaded)
// replaced by their matching rules alone moved the room list by 0.3 MB, within noise, so they
// stay.
//
// GPU rendering is off by default (`ShellContext::gpu_rendering`, on with `BRIMTALK_GPU=1`). Under
// X11 GDK opened GLX when it opened the display, and WebKit opened an EGL display in the program
// to ask which render device to hand the web process; with Mesa's software driver each loaded
// `swrast_dri.so`, which links libLLVM and runs its static constructors (46-47 MB resident at
// load, nothing drawn). Without the GPU the shell sets, before `gtk_init` (these are environment
// knobs only): `GDK_GL=disable`, `WEBKIT_DISABLE_DMABUF_RENDERER=1`, a render device file named up
// front (`WEBKIT_WEB_RENDER_DEVICE_FILE`, so WebKit opens no EGL display to look for one; only on
// a display whose scale is 1: at `GDK_SCALE=2` a named device made every page after the first lay
// out in device pixels, the toast page 760 wide instead of 380, so there the program maps LLVM)
// and `WEBKIT_SKIA_ENABLE_CPU_RENDERING=1`; the views get the `NEVER` hardware-acceleration
// policy, so a user's app draws as the tests' (the test driver disables compositing). The program
// then maps no GL library: 174 MB own alone before, 114 MB after; the whole app on the room list
// 291 to 276 MB. The web process still loads Mesa: WebKitGTK 2.50 sends its pages accelerated
// compositing on whatever the settings say, and a page with it on opens the shared EGL display
// (surfaceless; the web process aborts when there is none). Neither `NEVER`, the CPU-rendering and
// DMA-BUF switches, turning the compositing features off, nor Mesa's softpipe (the library is
// still loaded) keep it out, and without a driver (no EGL vendor, or no DRI driver path) the web
// process aborts; the 47 MB of LLVM pages stay, now in the web process only. The room list and
// room window screenshots are pixel for pixel the same; the rooms bench moves within its noise
// (first draw 63 against 64 ms, 100 live messages 71 against 104 ms, GPU off against on). The room
// list also stopped linking the Font Awesome 4 sheets (it draws Font Awesome 6 glyphs), the second
// copy of Bootstrap 4.6.2 and the template sheets none of its elements match (BootstrapVue, nuxt,
// search, Swiper 5, vue-lb, tree): about 1 MB.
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
