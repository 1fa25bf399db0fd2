// The embedded pages' scripts for page tests that run them in a jsdom window of their own:
// `pageScript(rel)` is web/desktop/<rel> compiled once per process, for
// `runInContext`; a vendor file, which the build copies from npm, comes from node_modules.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { vendorSource } from './harness.mjs';

export const webRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'web', 'desktop');

const compiled = new Map();
export function pageScript(rel) {
  if (!compiled.has(rel)) {
    const file = join(webRoot, rel);
    const text = existsSync(file) ? readFileSync(file, 'utf8') : vendorSource('desktop/' + rel);
    if (text === null) throw new Error(`no page script ${rel}: not in web/desktop, not a vendor file`);
    compiled.set(rel, new vm.Script(text, { filename: file }));
  }
  return compiled.get(rel);
}
