// Loads the real page scripts from web/ into jsdom windows with a stand-in `__HOST__`
// of the shell's page-API shape, a fake tenant server behind `http_proxy`, and web
// storage shared by all windows of one app (as windows of one origin share it). The
// stand-in reports development mode unless `devMode: false`.
import vm from 'node:vm';
import { JSDOM, VirtualConsole } from 'jsdom';
import { pageScript as script, webRoot } from '../harness/page_scripts.mjs';
import { MemoryStorage } from '../harness/storage.mjs';

export { MemoryStorage, webRoot };

// Real time, also while a test mocks the page timers (see withPageClock in ../harness).
const realSetTimeout = globalThis.setTimeout;
export const sleep = (ms) => new Promise((r) => realSetTimeout(r, ms));

// The tenant server as the proxy would reach it. `routes` maps "METHOD /path" to a
// handler (request, server) => {status, body, headers} (body may be an object).
export class FakeTenant {
  constructor(routes = {}) {
    this.routes = routes;
    this.seen = [];
  }
  count(key) { return this.seen.filter((r) => r.key === key).length; }
  async handle(request) {
    const url = new URL(request.url);
    const key = `${request.method || 'GET'} ${url.pathname}`;
    const entry = { key, request: structuredClone(request) };
    this.seen.push(entry);
    await sleep(5);
    const route = this.routes[key];
    const answer = route ? await route(request, this) : { status: 404, body: 'no route' };
    const body = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? '');
    return { status: answer.status, body, headers: answer.headers || { 'content-type': 'application/json' } };
  }
}

// One app window. `host: false` loads the page without the shell's page API.
export function openWindow({
  label = 'main', path = '/desktop/i_channel.html', origin = 'https://app.localhost', local, session,
  tenant, host = true, commands = {}, existingWindows = [], saveAnswer = null, load = ['js/host-api.js', 'js/brimtalk/page_util.js', 'js/brimtalk/config.js'],
  devMode = true,
} = {}) {
  const virtualConsole = new VirtualConsole();
  const logs = [];
  const navigations = [];
  for (const level of ['log', 'warn', 'error', 'info']) {
    virtualConsole.on(level, (...args) => logs.push({ level, text: args.map(String).join(' ') }));
  }
  virtualConsole.on('jsdomError', (e) => {
    if (/navigation/i.test(e.message)) navigations.push(e.message);
    else logs.push({ level: 'jsdomError', text: e.message });
  });
  const dom = new JSDOM('<!DOCTYPE html><html><head></head><body></body></html>', {
    url: origin + path, runScripts: 'outside-only', virtualConsole,
  });
  const w = dom.window;
  Object.defineProperty(w, 'localStorage', { value: local || new MemoryStorage(), configurable: true });
  Object.defineProperty(w, 'sessionStorage', { value: session || new MemoryStorage(), configurable: true });

  const calls = [];
  const created = [];
  const shown = [];
  const listeners = new Map();
  if (host) {
    const invoke = async (cmd, args) => {
      calls.push({ cmd, args: args === undefined ? undefined : structuredClone(args) });
      if (commands[cmd]) return commands[cmd](args);
      if (cmd === 'http_proxy' && tenant) return tenant.handle(args.request);
      if (cmd === 'db_query') throw `Command ${cmd} not found`;
      return null;
    };
    class Win {
      constructor(l) { this.label = l; }
      show() { shown.push(['show', this.label]); return Promise.resolve(); }
      hide() { return Promise.resolve(); }
      setFocus() { shown.push(['focus', this.label]); return Promise.resolve(); }
      close() { return Promise.resolve(); }
      listen() { return Promise.resolve(() => {}); }
      once(event, fn) { (this.onceHandlers ||= {})[event] = fn; return Promise.resolve(() => {}); }
    }
    class WebviewWindow extends Win {
      constructor(l, options) { super(l); if (options) created.push({ label: l, options }); }
      static async getByLabel(l) { return existingWindows.includes(l) ? new WebviewWindow(l) : null; }
    }
    w.__HOST__ = {
      app: { devMode },
      core: { invoke },
      event: {
        listen: async (name, handler) => { listeners.set(name, handler); return () => listeners.delete(name); },
        emit: async () => {},
      },
      window: { getCurrentWindow: () => new Win(label) },
      webviewWindow: { WebviewWindow, getCurrentWebviewWindow: () => new WebviewWindow(label) },
      dialog: { save: async (options) => { calls.push({ cmd: 'dialog.save', args: options }); return saveAnswer; } },
    };
  }
  const run = (rel) => script(rel).runInContext(dom.getInternalVMContext());
  for (const rel of load) run(rel);
  return {
    window: w, calls, logs, navigations, created, shown, listeners, run,
    // Runs a script text in the page, as `eval_js_in_window` would.
    evaluate: (text) => new vm.Script(text).runInContext(dom.getInternalVMContext()),
    commands: (name) => calls.filter((c) => c.cmd === name),
    close: () => w.close(),
  };
}
