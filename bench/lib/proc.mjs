// What the memory benchmarks read from /proc: a process tree, the PSS of one process and its
// name. Processes that end while they are read count as absent.
import { readFileSync, readdirSync } from 'node:fs';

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

export function processName(pid) {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}
