// The embedded pages' scripts for page tests that run them in a jsdom window of their own:
// `pageScript(rel)` is web/desktop/<rel> compiled once per process, for
// `runInContext`.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

export const webRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'web', 'desktop');

const compiled = new Map();
export function pageScript(rel) {
  if (!compiled.has(rel)) {
    const file = join(webRoot, rel);
    compiled.set(rel, new vm.Script(readFileSync(file, 'utf8'), { filename: file }));
  }
  return compiled.get(rel);
}
