// What the memory benchmarks read from /proc: a process tree, the PSS of one process, the
// memory of a process tree as if it ran alone, and a process's name. Processes that end while they are read count as absent.
import { closeSync, openSync, readFileSync, readSync, readdirSync } from 'node:fs';

// Parent pid to its children's pids, for every process running now.
function childrenByParent() {
  const kids = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  return kids;
}

// `roots` and every process below them, each once.
export function processTree(roots) {
  const kids = childrenByParent(), seen = new Set(), todo = [...roots];
  while (todo.length) {
    const p = todo.pop();
    if (seen.has(p)) continue;
    seen.add(p);
    for (const k of kids.get(p) || []) todo.push(k);
  }
  return [...seen];
}

// Proportional set size in KiB; 0 for a process that is gone.
export function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

// What one process holds for `ownKiB`, kept apart so that readings of several processes can be
// put together later for any set of them: `kb`, its memory that is no file's by PSS and the
// pages it wrote in file mappings (copy on write) fully, and `files`, the page frames of the
// resident file pages it maps (sorted, each once). Needs the page frame numbers of
// /proc/PID/pagemap (root). A process that is gone holds nothing.
export function ownParts(pid) {
  const parts = { kb: 0, files: new Float64Array(0) };
  const frames = [];
  const buf = Buffer.alloc(1 << 20);
  let smaps, fd;
  try { smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8'); fd = openSync(`/proc/${pid}/pagemap`, 'r'); } catch { return parts; }
  try {
    let vma = null;
    const flush = () => {
      if (!vma) return;
      if (!vma.file) { parts.kb += vma.pss; return; }
      if (!vma.rss) return;
      for (let page = vma.start; page < vma.end;) {
        const n = Math.min(vma.end - page, buf.length / 8);
        const got = readSync(fd, buf, 0, n * 8, page * 8);
        for (let i = 0; i < got / 8; i++) {
          const e = buf.readBigUInt64LE(i * 8);
          if (!(e >> 63n)) continue;
          if ((e >> 61n) & 1n) frames.push(Number(e & ((1n << 55n) - 1n)));
          else parts.kb += 4;
        }
        page += n;
      }
    };
    for (const line of smaps.split('\n')) {
      const m = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ (\d+)\s*(.*)$/.exec(line);
      if (m) {
        flush();
        const path = m[4];
        const file = m[3] !== '0' && path.startsWith('/') && !path.startsWith('/memfd:') && !path.startsWith('/dev/') && !path.includes('(deleted)');
        vma = { start: parseInt(m[1], 16) / 4096, end: parseInt(m[2], 16) / 4096, file, pss: 0, rss: 0 };
        continue;
      }
      const k = /^(Pss|Rss):\s+(\d+) kB/.exec(line);
      if (k && vma) vma[k[1].toLowerCase()] = Number(k[2]);
    }
    flush();
  } catch { /* ended while it was read */ } finally { closeSync(fd); }
  parts.files = distinct(Float64Array.from(frames));
  return parts;
}

// The values of `a` sorted, each once.
function distinct(a) {
  a.sort();
  let n = 0;
  for (let i = 0; i < a.length; i++) if (i === 0 || a[i] !== a[i - 1]) a[n++] = a[i];
  return a.subarray(0, n);
}

// The `ownParts` of several processes together, in KiB: each resident page of a mapped file
// once, however many of them map it.
export function ownOfParts(list) {
  const files = new Float64Array(list.reduce((n, p) => n + p.files.length, 0));
  let kb = 0, at = 0;
  for (const p of list) {
    kb += p.kb;
    files.set(p.files, at);
    at += p.files.length;
  }
  return kb + distinct(files).length * 4;
}

// What the processes `pids` hold together as if no other program ran, in KiB: each mapping
// that is not a file by its PSS (heaps, stacks, shared memory between them), a page a process
// wrote in a file mapping (copy on write) fully, and each resident page of a mapped file once,
// however many of them map it.
export function ownKiB(pids) {
  return ownOfParts(pids.map(ownParts));
}

export function processName(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}
