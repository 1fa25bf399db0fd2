// Page-test harness: runs a real page of web/ in jsdom the way the app shows it.
//
//   import { FakeApp } from '../harness/harness.mjs';
//   const app = new FakeApp({ commands: { sync_get_recent: ({ chIdx }) => rows }, local: { atoken: 'A1' } });
//   const page = await app.open('desktop/i_chat.html?chIdx=7', { label: 'chat_7' });
//   await page.waitFor(() => page.document.querySelector('#chat_list li'));
//   app.emit('brimtalk-ws-message', { ... });    // an event from the host, to every window
//   page.commands('sync_set_last_read')          // what the page invoked, in order
//   await app.close();
//
// What it does
// - The page's HTML is parsed by jsdom and its scripts (inline and `src`) run in document
//   order, as the web view runs them; `DOMContentLoaded` and `load` fire after them.
//   `src` paths resolve against the page URL inside web/ (`app://localhost/` is web/).
// - Before the first script, the shell's own page-API scripts (shell/js/*.js) run with a
//   fake message handler in place of WebKit's: `__HOST__` is the real one, its calls arrive
//   at the app's command router below. The window label is the `label` option.
// - Vendor scripts (which the build copies into its own folder, not into web/) come from
//   `vendor` (path -> file or script text) or from node_modules by the build's table
//   (`VENDOR_FILES`, cmake/web_vendor.tsv: single files, joined files and rewritten ones, as
//   the build writes them); anything still missing runs as an empty script and is listed in
//   `page.missing`.
// - The page API reports development mode (`devMode`, default true, as the end-to-end suites
//   run the program); `devMode: false` plays a user's start of the program.
// - After the page-API scripts the deployment's page settings run as the host runs them
//   (cmake/deploy_settings.js.in), with the push token `pushToken` (default: none).
// - All windows of one FakeApp share localStorage (one origin); each window has its own
//   sessionStorage unless `session` is given (a MemoryStorage, or its entries).
// - `clock: true` (or `clock: { now }`, a time in ms; default 2026-07-18 03:00 UTC) gives
//   the app one fake clock, `app.clock`, for every window it opens: setTimeout, setInterval,
//   their clear functions and Date (`Date.now()`, `new Date()`) follow it and nothing else.
//   `await app.clock.tick(ms)` moves it on, running each timer that falls due in order and
//   letting what it started settle; `app.clock.settle()` lets promises and host answers
//   settle (a few turns of the real event loop) without moving it; `app.clock.now`, and
//   `app.clock.pending()` the delays of the timers still waiting. A closed window's timers
//   are dropped. Without `clock` the windows keep jsdom's real timers; a page that loads on
//   them takes the clock later: `app.startClock({ now })` (default: the real time) puts
//   every open window and every later one on it, timers already set stay real, and
//   `app.clock.stop()` gives the windows their real timers and Date back (timers still
//   waiting on the clock are dropped).
//
// Commands (the router, in this order)
// - `commands[name](args, page)`: scripted answers; return a value, or throw a text to
//   reject (as the native side's error envelope does). Also settable later: app.commands.x = fn.
// - `plugin:event|listen|unlisten|emit|emit_to`: events between the windows of this app,
//   as the native event bus delivers them (emit goes to every window, emit_to to one).
// - `plugin:window|*`: `get_all_windows` lists the open pages plus `app.windows` labels;
//   show/set_focus/hide/close are recorded in `app.windowOps` ([op, label]); close closes the page.
// - `plugin:webview|create_webview_window`: recorded in `app.created` ({label, options}).
// - `http_proxy`: when `tenant` is set (a base URL such as "http://127.0.0.1:PORT"), the
//   request is sent for real with fetch after its origin is replaced by `tenant`; answers
//   {status, body, headers} like the native proxy. Only loopback hosts are ever contacted.
//   `tenant` may instead be a function (request, page) => {status, body, headers} (a body
//   that is no text is sent as JSON): a scripted tenant for a script's own suite.
// - anything else answers null (`strict: true` rejects "Command X not found" instead).
// Every call is recorded: `app.calls` ({cmd, args, label}) and `page.calls`; `app.callsOf(name)`
// and `app.emitsOf(event)` pick one command's calls and one event's emits.
// `await app.idle()` settles when no `http_proxy` answer is on its way any more (and the pages
// have taken the last ones in): the event a test waits for before checking that nothing happened.
//
// A script's own suite may open a window of scripts instead of a page:
//   const w = app.openScripts('desktop/i_channel.html', { load: ['js/host-api.js'] });
// a blank document at that path (of `origin`, default the app's) in which the `load` scripts
// (paths under web/desktop) run at once, in order, before the call returns; `w.run(rel)` runs
// one more; `html` is the body's markup. `host` is what stands for the shell's page API:
// 'standIn' (the default) a `__HOST__` of its shape whose members a test may replace, its
// calls routed as above (with `dialog.save` a command of that name, `event.listen` handlers
// by event in `w.listeners`, reached by app.emit too, `event.emit` to every window at once
// and recorded in app.emitted, window show/focus in app.windowOps as 'show'/'set_focus',
// new windows in app.created); 'shell' the real page API; false none. Such a window has the
// focus while `w.focused` is true (`focused` option; document.hasFocus() and the stand-in's
// isFocused() answer it); `w.focus()` gives it the focus with the window's `focus` event.
//
// Values from a page belong to its realm: compare them through plain(v).
// Page object: window, document, label, calls, logs (console lines), logged(re) (the lines
// that match), missing, errors (uncaught script errors), commands(name), evaluate(text,
// filename), run(rel), runFile(file), waitFor(fn, {timeout}), close().
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomUUID } from 'node:crypto';
import vm from 'node:vm';
import { JSDOM, ResourceLoader, VirtualConsole } from 'jsdom';
import { MemoryStorage } from './storage.mjs';
import { pageScript } from './page_scripts.mjs';

export { MemoryStorage };

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, '..', '..', '..');
export const webRoot = join(repoRoot, 'web');
const shellJs = join(repoRoot, 'shell', 'js');
const nodeModules = join(repoRoot, 'node_modules');

// Vendor paths of the pages to the npm files they are made of at build time
// (cmake/web_vendor.tsv): { sources, replace }, so page tests run without the build's copy.
// Folders and web fonts are left out.
function vendorTable() {
  const table = {};
  const file = join(repoRoot, 'cmake', 'web_vendor.tsv');
  if (!existsSync(file)) return table;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (!line.trim() || line.startsWith('#')) continue;
    const [tree, source, option = ''] = line.split('\t');
    if (!tree || !source || source.endsWith('/') || source.includes(':')) continue;
    const m = /^replace=([^=]*)=(.*)$/.exec(option.trim());
    table[tree.trim()] = { sources: source.trim().split(','), replace: m ? [m[1], m[2]] : null };
  }
  return table;
}
export const VENDOR_FILES = vendorTable();

// The text the build writes for a row of the table (joined and rewritten files end each
// part with a line feed, as cmake/web_vendor.cmake writes them); null when a part is missing.
function vendorText({ sources, replace }) {
  const files = sources.map((s) => join(nodeModules, s));
  if (!files.every((f) => existsSync(f))) return null;
  if (files.length === 1 && !replace) return readFileSync(files[0], 'utf8');
  const text = files.map((f) => readFileSync(f, 'utf8') + '\n').join('');
  return replace ? text.split(replace[0]).join(replace[1]) : text;
}

// The text the build serves at a vendor path of the tree (such as
// 'desktop/js/jquery-2.2.4.min.js'), or null when the path is no vendor file.
export function vendorSource(treePath) {
  const row = VENDOR_FILES[treePath];
  return row ? vendorText(row) : null;
}

// A page value as a plain object of this realm (for deepEqual).
export const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// The harness waits in real time, whatever clock the pages are on.
const realSetTimeout = globalThis.setTimeout;
export const sleep = (ms) => new Promise((r) => realSetTimeout(r, ms));

// One fake clock for the windows of an app (see the top of this file).
export class PageClock {
  constructor(app, now = Date.UTC(2026, 6, 18, 3, 0, 0)) {
    this.app = app;
    this.now = now;
    this.timers = [];
    this.lastId = 0;
    this.real = new Map();   // page -> the window's own timers and Date, for stop()
  }

  add(page, fn, ms, args, repeat) {
    const id = ++this.lastId;
    const delay = Math.max(0, Number(ms) || 0);
    this.timers.push({ id, page, at: this.now + delay, fn, args, every: repeat ? Math.max(1, delay) : 0 });
    return id;
  }
  clear(id) { this.timers = this.timers.filter((t) => t.id !== id); }
  drop(page) { this.timers = this.timers.filter((t) => t.page !== page); }
  pending() { return this.timers.map((t) => t.at - this.now).sort((a, b) => a - b); }

  // Lets promises and host answers settle: `turns` turns of the real event loop.
  async settle(turns = 8) {
    for (let i = 0; i < turns; i++) await new Promise((r) => setImmediate(r));
  }

  // Moves the clock on by `ms`, running every timer that falls due, in order.
  async tick(ms) {
    const end = this.now + ms;
    await this.settle();
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const next = this.timers[0];
      if (!next || next.at > end) break;
      this.now = next.at;
      if (next.every) next.at += next.every; else this.timers.shift();
      if (typeof next.fn === 'function') {
        try { next.fn(...next.args); } catch (e) { next.page.errors.push(e); }
      }
      await this.settle();
    }
    this.now = end;
    await this.settle();
  }

  // Every window back on its real timers and Date; the timers still waiting are dropped.
  stop() {
    for (const [page, own] of this.real) Object.assign(page.window, own);
    this.real.clear();
    this.timers = [];
    if (this.app.clock === this) this.app.clock = null;
  }

  // The window's timers and Date on this clock.
  install(page, w) {
    const clock = this;
    this.real.set(page, { setTimeout: w.setTimeout, setInterval: w.setInterval, clearTimeout: w.clearTimeout,
      clearInterval: w.clearInterval, Date: w.Date });
    w.setTimeout = (fn, ms, ...args) => clock.add(page, fn, ms, args, false);
    w.setInterval = (fn, ms, ...args) => clock.add(page, fn, ms, args, true);
    w.clearTimeout = (id) => clock.clear(id);
    w.clearInterval = (id) => clock.clear(id);
    const RealDate = w.Date;
    function ClockDate(...args) {
      if (!new.target) return new RealDate(clock.now).toString();
      return args.length ? new RealDate(...args) : new RealDate(clock.now);
    }
    ClockDate.prototype = RealDate.prototype;
    ClockDate.now = () => clock.now;
    ClockDate.parse = RealDate.parse;
    ClockDate.UTC = RealDate.UTC;
    Object.defineProperty(w, 'Date', { value: ClockDate, writable: true, configurable: true });
  }
}

function shellScript(label, pushToken) {
  const files = readdirSync(shellJs).filter((f) => f.endsWith('.js')).sort();
  const settings = readFileSync(join(repoRoot, 'cmake', 'deploy_settings.js.in'), 'utf8')
    .replace('@BRIMTALK_PUSH_TOKEN@', pushToken);
  const all = [...files.map((f) => readFileSync(join(shellJs, f), 'utf8')), settings].join('\n;\n');
  return { all, key: randomUUID(), label, files };
}

const isLoopback = (host) => host === '127.0.0.1' || host === 'localhost' || host === '[::1]';

class Loader extends ResourceLoader {
  constructor(page) { super(); this.page = page; }
  fetch(url) {
    const text = this.page.app.scriptText(url, this.page);
    const p = Promise.resolve(Buffer.from(text, 'utf8'));
    p.abort = () => {};
    return p;
  }
}

export class FakeApp {
  constructor({ commands = {}, local = {}, tenant = null, strict = false, vendor = {}, origin = 'app://localhost',
    devMode = true, pushToken = '', clock = false } = {}) {
    this.commands = { ...commands };
    this.clock = clock ? new PageClock(this, clock === true ? undefined : clock.now) : null;
    this.devMode = devMode;
    this.pushToken = pushToken;
    this.local = local instanceof MemoryStorage ? local : new MemoryStorage(local);
    this.tenant = tenant;
    this.strict = strict;
    this.vendor = vendor;
    this.origin = origin;
    this.pages = new Map();   // label -> Page
    this.windows = [];        // extra labels that get_all_windows reports
    this.calls = [];
    this.created = [];
    this.windowOps = [];
    this.emitted = [];        // events pages emitted: {event, payload, from}
    this.inflight = new Set();   // http_proxy answers not yet handed back
  }

  // The text of a script URL the page asked for.
  scriptText(url, page) {
    const u = new URL(url);
    const rel = normalize(decodeURIComponent(u.pathname)).replace(/^\/+/, '');
    if (rel.startsWith('..')) throw new Error(`script outside web/: ${url}`);
    const v = this.vendor[rel];
    if (v !== undefined) return existsSync(v) ? readFileSync(v, 'utf8') : v;
    const file = join(webRoot, rel);
    if (existsSync(file)) return readFileSync(file, 'utf8');
    const built = VENDOR_FILES[rel] && vendorText(VENDOR_FILES[rel]);
    if (built !== null && built !== undefined) return built;
    page.missing.push(rel);
    return '';
  }

  // Opens `path` (relative to web/, may carry a query) as window `label`; resolves after `load`.
  async open(path, { label = 'main', session, html } = {}) {
    const page = new Page(this, label, path, session, html);
    this.pages.set(label, page);
    await page.loaded;
    return page;
  }

  // A window of scripts at `path` (see the top of this file); returns at once.
  openScripts(path, { label = 'main', session, load = [], host = 'standIn', origin = this.origin, html = '', focused = false } = {}) {
    const page = new Page(this, label, path, session, `<!DOCTYPE html><html><head><title>BRIMTALK</title></head><body>${html}</body></html>`,
      { host, origin, scripts: true, focused });
    this.pages.set(label, page);
    for (const rel of load) page.run(rel);
    return page;
  }

  // Puts every open window, and every later one, on a fake clock from now on (see the top).
  startClock({ now = Date.now() } = {}) {
    if (this.clock) return this.clock;
    this.clock = new PageClock(this, now);
    for (const page of this.pages.values()) this.clock.install(page, page.window);
    return this.clock;
  }

  // What the pages invoked of `name`, and what they emitted as `event`, in order.
  callsOf(name) { return this.calls.filter((c) => c.cmd === name); }
  emitsOf(event) { return this.emitted.filter((e) => e.event === event); }

  // An event from the host to every window (as the native emit does).
  emit(event, payload, { target = null } = {}) {
    for (const page of this.pages.values()) {
      if (target && page.label !== target) continue;
      page.deliver(event, payload);
    }
  }

  async route(page, cmd, args) {
    this.calls.push({ cmd, args, label: page.label });
    page.calls.push({ cmd, args });
    if (this.commands[cmd]) return this.commands[cmd](args, page);
    switch (cmd) {
      case 'plugin:event|listen': case 'plugin:event|unlisten': return null;
      case 'plugin:event|emit':
        this.emitted.push({ event: args.event, payload: args.payload, from: page.label });
        this.emit(args.event, args.payload);
        return null;
      case 'plugin:event|emit_to':
        this.emitted.push({ event: args.event, payload: args.payload, from: page.label, target: args.target });
        this.emit(args.event, args.payload, { target: args.target });
        return null;
      case 'plugin:window|get_all_windows': return [...new Set([...this.pages.keys(), ...this.windows])];
      case 'plugin:webview|create_webview_window':
        this.created.push({ label: args.options.label, options: args.options });
        return null;
      case 'http_proxy':
        if (typeof this.tenant === 'function') return this.track(this.scripted(args.request, page));
        if (this.tenant) return this.track(this.proxy(args.request));
        break;
      default:
        if (cmd.startsWith('plugin:window|')) {
          const op = cmd.slice('plugin:window|'.length);
          this.windowOps.push([op, args.label]);
          if ((op === 'close' || op === 'destroy') && this.pages.has(args.label)) this.pages.get(args.label).close();
          if (op.startsWith('is_')) return true;
          return null;
        }
    }
    if (this.strict) throw `Command ${cmd} not found`;
    return null;
  }

  track(answer) {
    this.inflight.add(answer);
    const done = () => this.inflight.delete(answer);
    answer.then(done, done);
    return answer;
  }

  // Settles once no `http_proxy` answer is on its way and the pages have had a turn to take
  // the last ones in: a test that checks something did NOT happen waits here, not on a clock.
  async idle() {
    const turn = () => new Promise((r) => setImmediate(r));
    await turn();
    while (this.inflight.size) {
      await Promise.allSettled([...this.inflight]);
      await turn();
    }
    await turn();
  }

  // `http_proxy` answered by a scripted tenant.
  async scripted(request, page) {
    const answer = await this.tenant(request, page);
    return { status: answer.status, headers: answer.headers || {},
      body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body) };
  }

  // `http_proxy` against the real local tenant server.
  async proxy(request) {
    const target = new URL(request.url);
    const base = new URL(this.tenant);
    target.protocol = base.protocol; target.host = base.host;
    if (!isLoopback(target.hostname)) throw 'the test proxy only reaches loopback';
    const res = await fetch(target, {
      method: request.method || 'GET', headers: request.headers || {},
      body: request.body === undefined || request.body === null || /^(GET|HEAD)$/i.test(request.method || 'GET') ? undefined : request.body,
      redirect: 'follow',
    });
    const headers = {};
    res.headers.forEach((v, k) => { headers[k.toLowerCase()] = v; });
    return { status: res.status, body: await res.text(), headers };
  }

  async close() {
    for (const page of [...this.pages.values()]) page.close();
    await sleep(0);
  }
}

// The stand-in page API of a window of scripts: the members host-api.js and the compatibility
// bridge use, each call routed by the app as a page's would be.
function standInHost(page) {
  const app = page.app;
  const invoke = (cmd, args) => Promise.resolve().then(() => app.route(page, cmd, args === undefined ? undefined : structuredClone(args)));
  class Win {
    constructor(l) { this.label = l; }
    show() { app.windowOps.push(['show', this.label]); return Promise.resolve(); }
    hide() { return Promise.resolve(); }
    setFocus() { app.windowOps.push(['set_focus', this.label]); return Promise.resolve(); }
    isFocused() { return Promise.resolve(app.pages.get(this.label)?.focused ?? false); }
    close() { return Promise.resolve(); }
    listen() { return Promise.resolve(() => {}); }
    once(event, fn) { (this.onceHandlers ||= {})[event] = fn; return Promise.resolve(() => {}); }
  }
  class WebviewWindow extends Win {
    constructor(l, options) { super(l); if (options) app.created.push({ label: l, options }); }
    static async getByLabel(l) { return [...app.pages.keys(), ...app.windows].includes(l) ? new WebviewWindow(l) : null; }
  }
  return {
    app: { devMode: app.devMode },
    core: { invoke },
    event: {
      listen: async (name, handler) => {
        if (!page.handlers.has(name)) page.handlers.set(name, []);
        page.handlers.get(name).push(handler);
        // One handler's error is the page's own (reported, as a browser does), not the next one's.
        page.listeners.set(name, (e) => {
          for (const h of [...(page.handlers.get(name) || [])]) {
            try { h(e); } catch (err) { page.errors.push(err); }
          }
        });
        return () => {
          const left = (page.handlers.get(name) || []).filter((h) => h !== handler);
          page.handlers.set(name, left);
          if (!left.length) page.listeners.delete(name);
        };
      },
      // Every window hears it at once, the sender too, as the native event bus delivers it.
      emit: async (name, payload) => {
        app.emitted.push({ event: name, payload: payload === undefined ? undefined : structuredClone(payload), from: page.label });
        app.emit(name, payload);
      },
    },
    window: { getCurrentWindow: () => new Win(page.label) },
    webviewWindow: { WebviewWindow, getCurrentWebviewWindow: () => new WebviewWindow(page.label) },
    dialog: { save: (options) => invoke('dialog.save', options) },
  };
}

class Page {
  constructor(app, label, path, session, html, { host = 'shell', origin = app.origin, scripts = false, focused = false } = {}) {
    this.app = app;
    this.label = label;
    this.focused = focused;
    this.calls = [];
    this.logs = [];
    this.errors = [];
    this.missing = [];
    this.listeners = new Map();  // a stand-in page API's event handlers: name -> one function for them all
    this.handlers = new Map();   // name -> [handler]
    this.closed = false;
    const url = new URL(path.replace(/^\/+/, ''), origin + '/');
    const file = join(webRoot, normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, ''));
    const source = html ?? readFileSync(file, 'utf8');
    const virtualConsole = new VirtualConsole();
    for (const level of ['log', 'warn', 'error', 'info', 'debug']) {
      virtualConsole.on(level, (...a) => this.logs.push({ level, text: a.map(String).join(' ') }));
    }
    virtualConsole.on('jsdomError', (e) => {
      if (/navigation/i.test(e.message)) this.logs.push({ level: 'navigation', text: e.message });
      else this.errors.push(e.detail || e);
    });
    const shell = shellScript(label, app.pushToken);
    const self = this;
    this.dom = new JSDOM(source, {
      url: url.href, runScripts: 'dangerously', resources: new Loader(this), pretendToBeVisual: true, virtualConsole,
      beforeParse(w) {
        Object.defineProperty(w, 'localStorage', { value: app.local, configurable: true });
        Object.defineProperty(w, 'sessionStorage', { value: session instanceof MemoryStorage ? session : new MemoryStorage(session), configurable: true });
        w.scrollTo = () => {};
        w.HTMLElement.prototype.scrollIntoView = function () {};
        if (app.clock) app.clock.install(self, w);
        if (scripts) Object.defineProperty(w.document, 'hasFocus', { value: () => self.focused, configurable: true });
        if (host === 'standIn') w.__HOST__ = standInHost(self);
        if (host !== 'shell') return;
        w.webkit = { messageHandlers: { __host: { postMessage: (text) => self.post(text, shell.key) } } };
        const info = JSON.stringify({ name: 'BRIMTALK', version: '1.0.2', identifier: 'com.keelstone.brimtalk', devMode: app.devMode });
        w.eval(shell.all.replace('"__BT_BRIDGE_KEY__"', JSON.stringify(shell.key))
          .replace('"__BT_WINDOW_LABEL__"', JSON.stringify(label)).replace('"__BT_APP_INFO__"', info));
      },
    });
    this.window = this.dom.window;
    this.document = this.window.document;
    this.loaded = new Promise((resolve) => {
      if (this.document.readyState === 'complete') resolve();
      else this.window.addEventListener('load', () => resolve());
    });
  }

  // The fake WebKit message handler: the text the shell's invoke posts, answered with an envelope.
  post(text, key) {
    const [k, name, ...rest] = text.split('\n');
    if (k !== key) return new Promise(() => {});  // foreign caller: dropped, as the native side does
    const cmd = JSON.parse(name);
    const args = JSON.parse(rest.join('\n'));
    return Promise.resolve()
      .then(() => this.app.route(this, cmd, args))
      .then((v) => JSON.stringify({ ok: true, value: v === undefined ? null : v }),
        (e) => JSON.stringify({ ok: false, error: typeof e === 'string' ? e : String(e && e.message || e) }));
  }

  deliver(event, payload) {
    if (this.closed) return;
    const internals = this.window.__HOST_INTERNALS__;
    if (internals) internals.dispatch(event, payload === undefined ? null : structuredClone(payload));
    else if (this.listeners.has(event)) this.listeners.get(event)({ event, payload: payload === undefined ? null : structuredClone(payload) });
  }

  commands(name) { return this.calls.filter((c) => c.cmd === name); }
  logged(re) { return this.logs.filter((l) => re.test(l.text)); }
  // Runs `text` in the page; with a `filename`, as a script of that name (its top-level
  // declarations are the page's, as an inline script's are).
  evaluate(text, filename) {
    if (filename === undefined) return this.window.eval(text);
    return new vm.Script(text, { filename }).runInContext(this.dom.getInternalVMContext());
  }
  // Runs web/desktop/<rel> (or the vendor file of that path) in the page.
  run(rel) { return pageScript(rel).runInContext(this.dom.getInternalVMContext()); }
  // Runs a script file from outside web/ (such as a package's own build of a vendor file).
  runFile(file) { return this.evaluate(readFileSync(file, 'utf8'), file); }
  // The window comes forward: it has the focus and hears its `focus` event.
  focus() { this.focused = true; this.window.dispatchEvent(new this.window.Event('focus')); }
  // The navigations jsdom did not follow (a page that set location.href, say).
  get navigations() { return this.logs.filter((l) => l.level === 'navigation'); }

  // Waits until fn() is truthy (checked every 5 ms); rejects with `what` after `timeout` ms.
  async waitFor(fn, { timeout = 3000, what = String(fn) } = {}) {
    const until = Date.now() + timeout;
    for (;;) {
      let v;
      try { v = fn(); } catch (e) { v = undefined; }
      if (v) return v;
      if (Date.now() > until) throw new Error(`waitFor timed out: ${what}`);
      await sleep(5);
    }
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    if (this.app.clock) { this.app.clock.drop(this); this.app.clock.real.delete(this); }
    this.app.pages.delete(this.label);
    this.window.close();
  }
}
