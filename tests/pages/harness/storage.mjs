// Web storage for page tests: the page-visible methods over a Map, values kept as text the
// way a browser keeps them. Set `failing` to make every access throw, as a storage the
// browser refuses does.
export class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries).map(([k, v]) => [k, String(v)]));
    this.failing = false;
  }
  check() { if (this.failing) throw new Error('storage unavailable'); }
  getItem(k) { this.check(); return this.map.has(String(k)) ? this.map.get(String(k)) : null; }
  setItem(k, v) { this.check(); this.map.set(String(k), String(v)); }
  removeItem(k) { this.check(); this.map.delete(String(k)); }
  clear() { this.check(); this.map.clear(); }
  key(i) { this.check(); return [...this.map.keys()][i] ?? null; }
  get length() { return this.map.size; }
  toJSON() { return Object.fromEntries(this.map); }
}
