// A small rig for the sign-in and cache page scripts: jsdom windows of one app that share
// local storage, a stand-in `__HOST__` (commands, events to every window, window labels and
// focus), REST answers behind `http_proxy`, and one fake clock for every window's timers and
// Date.now, so back-off and single-flight delays run without waiting.
//
//   const rig = new Rig({ commands: { sync_state_get: ... }, rest: (req) => ({ status, body }) });
//   const w = rig.open({ label: 'main', load: ['js/host-api.js', 'js/sync-core.js', 'js/sync.js'] });
//   rig.emit('receive_msg', payload); await rig.settle(); await rig.advance(5000);
//   rig.calls('sync_upsert_messages'); rig.emitted('local-msg-updated'); w.logs
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { JSDOM, VirtualConsole } from 'jsdom';
import { pageScript as script, webRoot } from '../harness/page_scripts.mjs';
import { MemoryStorage } from '../harness/storage.mjs';

export { MemoryStorage, webRoot };

const realImmediate = (fn) => setImmediate(fn);

export class Rig {
  constructor({ commands = {}, rest = null, local = {}, now = Date.UTC(2026, 6, 18, 3, 0, 0) } = {}) {
    this.commands = commands;
    this.rest = rest;
    this.local = new MemoryStorage(local);
    this.now = now;
    this.timers = [];
    this.timerId = 0;
    this.windows = [];
    this.allCalls = [];
    this.events = [];
  }

  // ---- clock ---------------------------------------------------------------------------
  addTimer(fn, ms, repeat) {
    const id = ++this.timerId;
    this.timers.push({ id, at: this.now + Math.max(0, Number(ms) || 0), fn, repeat: repeat ? Math.max(1, ms) : 0 });
    return id;
  }
  clearTimer(id) { this.timers = this.timers.filter((t) => t.id !== id); }
  pending() { return this.timers.map((t) => t.at - this.now).sort((a, b) => a - b); }

  // Lets promises and host answers settle (several turns of the real event loop).
  async settle(turns = 8) {
    for (let i = 0; i < turns; i++) await new Promise(realImmediate);
  }

  // Moves the clock forward, running every timer that falls due, in order.
  async advance(ms) {
    const end = this.now + ms;
    await this.settle();
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const next = this.timers[0];
      if (!next || next.at > end) break;
      this.now = next.at;
      if (next.repeat) next.at += next.repeat; else this.timers.shift();
      try { next.fn(); } catch (e) { /* a page error, as in a browser */ }
      await this.settle();
    }
    this.now = end;
    await this.settle();
  }

  // ---- host ------------------------------------------------------------------------------
  calls(name) { return this.allCalls.filter((c) => c.cmd === name); }
  emitted(name) { return this.events.filter((e) => e.event === name); }

  emit(event, payload, from = null) {
    this.events.push({ event, payload: payload === undefined ? undefined : structuredClone(payload), from });
    for (const w of this.windows) {
      if (w.closed) continue;
      for (const h of w.listeners.get(event) || []) {
        try { h({ event, payload: structuredClone(payload) }); } catch (e) { w.logs.push({ level: 'uncaught', text: String(e) }); }
      }
    }
  }

  async invoke(w, cmd, args) {
    const call = { cmd, args: args === undefined ? undefined : structuredClone(args), label: w.label };
    this.allCalls.push(call);
    w.calls.push(call);
    await null;
    if (this.commands[cmd]) return this.commands[cmd](args === undefined ? undefined : structuredClone(args), w);
    if (cmd === 'http_proxy' && this.rest) {
      const answer = await this.rest(args.request, w);
      return { status: answer.status, headers: answer.headers || {},
        body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body) };
    }
    return null;
  }

  // One window. `load` lists scripts below web/desktop; `html` is the body markup.
  open({ label = 'main', load = [], html = '', session = {}, path = '/desktop/i_channel.html', focused = false, host = true } = {}) {
    const logs = [];
    const vc = new VirtualConsole();
    for (const level of ['log', 'warn', 'error', 'info']) {
      vc.on(level, (...a) => logs.push({ level, text: a.map((x) => (typeof x === 'string' ? x : JSON.stringify(x))).join(' ') }));
    }
    vc.on('jsdomError', (e) => logs.push({ level: /navigation/i.test(e.message) ? 'navigation' : 'jsdomError', text: e.message }));
    const dom = new JSDOM(`<!DOCTYPE html><html><head><title>BRIMTALK</title></head><body>${html}</body></html>`,
      { url: 'app://localhost' + path, runScripts: 'outside-only', pretendToBeVisual: true, virtualConsole: vc });
    const win = dom.window;
    const w = { label, window: win, document: win.document, logs, calls: [], listeners: new Map(), focused, closed: false };
    Object.defineProperty(win, 'localStorage', { value: this.local, configurable: true });
    Object.defineProperty(win, 'sessionStorage', { value: new MemoryStorage(session), configurable: true });
    win.setTimeout = (fn, ms) => this.addTimer(fn, ms, false);
    win.clearTimeout = (id) => this.clearTimer(id);
    win.setInterval = (fn, ms) => this.addTimer(fn, ms, true);
    win.clearInterval = (id) => this.clearTimer(id);
    win.__rigNow = () => this.now;
    new vm.Script('Date.now = function () { return __rigNow(); };').runInContext(dom.getInternalVMContext());
    Object.defineProperty(win.document, 'hasFocus', { value: () => w.focused, configurable: true });
    if (host) {
      const rig = this;
      class Win {
        constructor(l) { this.label = l; }
        isFocused() { return Promise.resolve(l2w(this.label)?.focused ?? false); }
        show() { return Promise.resolve(); }
        setFocus() { return Promise.resolve(); }
        close() { return Promise.resolve(); }
        listen() { return Promise.resolve(() => {}); }
        once() { return Promise.resolve(() => {}); }
        static async getByLabel(l) { return rig.windows.some((x) => x.label === l && !x.closed) ? new Win(l) : null; }
      }
      const l2w = (l) => rig.windows.find((x) => x.label === l && !x.closed);
      win.__HOST__ = {
        app: { devMode: true },  // the suites' tenant is the development override
        core: { invoke: (cmd, args) => this.invoke(w, cmd, args) },
        event: {
          listen: async (name, handler) => {
            if (!w.listeners.has(name)) w.listeners.set(name, []);
            w.listeners.get(name).push(handler);
            return () => {};
          },
          emit: async (name, payload) => { this.emit(name, payload, label); },
        },
        window: { getCurrentWindow: () => new Win(label) },
        webviewWindow: { WebviewWindow: Win, getCurrentWebviewWindow: () => new Win(label) },
      };
    }
    w.run = (rel) => script(rel).runInContext(dom.getInternalVMContext());
    w.evaluate = (text, filename) => new vm.Script(text, { filename }).runInContext(dom.getInternalVMContext());
    w.runFile = (file) => new vm.Script(readFileSync(file, 'utf8'), { filename: file }).runInContext(dom.getInternalVMContext());
    w.focus = () => { w.focused = true; win.dispatchEvent(new win.Event('focus')); };
    w.close = () => { w.closed = true; win.close(); };
    w.logged = (re) => logs.filter((l) => re.test(l.text));
    this.windows.push(w);
    for (const rel of load) w.run(rel);
    return w;
  }

  close() { for (const w of this.windows) if (!w.closed) w.close(); }
}

// An in-memory stand-in of the host's cache commands, enough for the engine's own rules.
export function fakeCache() {
  const cache = { state: new Map(), messages: new Map(), files: new Map(), channels: null, deleted: [] };
  cache.commands = {
    sync_state_get: ({ key }) => (cache.state.has(key) ? cache.state.get(key) : null),
    sync_state_set: ({ key, value }) => { if (value === null) cache.state.delete(key); else cache.state.set(key, value); return null; },
    sync_wipe: () => { cache.state.clear(); cache.messages.clear(); cache.files.clear(); cache.channels = null; return null; },
    sync_upsert_messages: ({ rows }) => { for (const r of rows) cache.messages.set(r.msg_idx, r); return rows.length; },
    sync_upsert_files: ({ rows }) => { for (const r of rows) cache.files.set(r.idx, r); return rows.length; },
    sync_mark_deleted: ({ msgIdx }) => { cache.deleted.push(msgIdx); return 1; },
    sync_replace_channels: ({ rows }) => { cache.channels = rows; return rows.length; },
  };
  return cache;
}
