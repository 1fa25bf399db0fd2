// Page API: creates __HOST__ with the shell's core namespaces. Runs before any page script.
// The texts it posts and reads are the bridge's shapes (docs/architecture.md, tested with the
// host against tests/fixtures/bridge/cases.json).
(function () {
  'use strict';
  if (window.__HOST__) return;
  var KEY = "__BT_BRIDGE_KEY__";
  var LABEL = "__BT_WINDOW_LABEL__";
  var INFO = "__BT_APP_INFO__";
  // The shell's message handler lives in a script world of its own, which only the relay
  // of top-level documents enters: no frame can post to it. Calls reach the relay as
  // events on this document (handled at once, in order) and come back the same way.
  // Where the handler is in the page's own world (a test harness), it is used directly.
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__host;
  var direct = handler ? function (head, body) { return handler.postMessage(head + '\n' + body); } : relayPost();
  var post = direct;

  function relayPost() {
    var doc = document, CE = window.CustomEvent, fire = EventTarget.prototype.dispatchEvent;
    var pending = new Map();
    var seq = 0;
    // An answer is two events, the call's id and then the text: joined, a long answer would
    // be copied whole before it could be read.
    var to = null;
    EventTarget.prototype.addEventListener.call(doc, '__bt_bridge_reply_to', function (e) {
      to = typeof e.detail === 'string' ? e.detail : null;
    });
    EventTarget.prototype.addEventListener.call(doc, '__bt_bridge_reply', function (e) {
      var id = to, d = e.detail;
      to = null;
      var done = id === null ? null : pending.get(id);
      if (!done || typeof d !== 'string') return;
      pending.delete(id);
      done(d);
    });
    // The argument text goes in an event of its own, as the string it is: joined to the
    // call's first lines it would be copied whole before it left the page.
    return function (head, body) {
      return new Promise(function (resolve) {
        var id = String(++seq);
        pending.set(id, resolve);
        fire.call(doc, new CE('__bt_bridge_body', { detail: body }));
        fire.call(doc, new CE('__bt_bridge_call', { detail: id + '\n' + head }));
      });
    };
  }

  // Byte arrays in arguments. A Uint8Array (or Uint8ClampedArray, or ArrayBuffer) goes to the
  // command as its byte values; one of 64 KiB or more is handed to the shell first, as the
  // bodies of POSTs to the app origin's byte endpoint with the bridge key, and the call carries
  // the reference the shell answered (used once, by this window's next calls, within a
  // minute), listed with the call. Pages of other origins (development loopback pages) send
  // numbers. The other way, a command's large byte answer comes as a reference to read out
  // (see readOut); small ones, and every one to pages of other origins, as numbers.
  var BYTES_URL = 'app://localhost/__host/bytes';
  var BIG_BYTES = 65536;
  var nativeFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var canHandIn = !!nativeFetch && window.location && window.location.protocol === 'app:';
  function byteView(v) {
    if (v === null || typeof v !== 'object') return null;
    var tag = Object.prototype.toString.call(v);
    if (tag === '[object Uint8Array]' || tag === '[object Uint8ClampedArray]') return v;
    if (tag === '[object ArrayBuffer]') return new Uint8Array(v);
    return null;
  }
  // Whether the value holds a byte array (or anything with its own toJSON, which might give
  // one) anywhere: when not, the text is made without the replacer, which costs about as
  // much again as the text itself for large arguments such as a batch of rows.
  function mayHoldBytes(v) {
    if (v === null || typeof v !== 'object') return false;
    if (byteView(v) || typeof v.toJSON === 'function') return true;
    if (Array.isArray(v)) {
      for (var i = 0; i < v.length; i++) if (mayHoldBytes(v[i])) return true;
      return false;
    }
    for (var k in v) if (Object.prototype.hasOwnProperty.call(v, k) && mayHoldBytes(v[k])) return true;
    return false;
  }
  // The argument text; the large arrays met are listed in `big` (first pass) or replaced by
  // the references of `refs`, in the same order (second pass).
  function argumentText(args, big, refs) {
    if (args === undefined || args === null) return '{}';
    var plain = false;
    try { plain = !mayHoldBytes(args); } catch (e) { plain = false; }
    if (plain) {
      var quick = JSON.stringify(args);
      return quick === undefined ? '{}' : quick;
    }
    var n = 0;
    var text = JSON.stringify(args, function (k, v) {
      var view = byteView(v);
      if (!view) return v;
      if (canHandIn && view.byteLength >= BIG_BYTES) {
        if (refs) return { __host_bytes: refs[n++] };
        big.push(view);
        return null;
      }
      return Array.from(view);
    });
    return text === undefined ? '{}' : text;
  }
  // One array goes as pieces of at most 2 MiB (views, not copies), so neither side holds
  // more than a few pieces beside the array while it moves; the first piece opens the entry.
  var PIECE = 2 << 20;
  function handIn(view) {
    var total = view.byteLength, ref = null, at = 0;
    function next() {
      var end = Math.min(total, at + PIECE);
      var headers = { 'X-Host-Key': KEY, 'X-Host-Length': String(total), 'X-Host-Piece': String(end - at) };
      if (ref) headers['X-Host-Ref'] = ref;
      return nativeFetch(BYTES_URL, {
        method: 'POST', body: view.subarray(at, end), cache: 'no-store', credentials: 'omit', headers: headers
      }).then(function (res) {
        return res.text().then(function (t) {
          if (!res.ok) throw 'the host refused the bytes (' + res.status + '): ' + t;
          ref = t;
          at = end;
          return at < total ? next() : ref;
        });
      }, function (e) { throw 'the bytes could not be handed to the host: ' + String(e && e.message || e); });
    }
    return next();
  }
  function handInAll(big) {
    var refs = [];
    return big.reduce(function (chain, view) {
      return chain.then(function () { return handIn(view).then(function (r) { refs.push(r); }); });
    }, Promise.resolve()).then(function () { return refs; });
  }

  // A large byte answer stays in the shell under a reference: GETs with the bridge key read
  // it (every byte once, from this window only) into a Uint8Array of its size, a slice each,
  // a few at a time: WebKit passes an app answer on in 8 KiB parts and its cost per part
  // grows with the parts of the same answer before it.
  var SLICE = 1 << 20;
  var READERS = 2;
  function readOut(ref, size) {
    if (!nativeFetch) return Promise.reject('the bytes of the answer cannot be read');
    if (typeof size !== 'number' || !(size >= 0)) return Promise.reject('the host named no size for the bytes of the answer');
    var out, next = 0;
    try {
      out = new Uint8Array(size);
    } catch (e) {
      return Promise.reject('the page has no room for the ' + size + ' bytes of the answer');
    }
    function readSlice(at, n) {
      return nativeFetch(BYTES_URL, {
        method: 'GET', cache: 'no-store', credentials: 'omit',
        headers: { 'X-Host-Key': KEY, 'X-Host-Ref': ref, 'X-Host-Offset': String(at), 'X-Host-Piece': String(n) }
      }).then(function (res) {
        if (!res.ok) return res.text().then(function (t) { throw 'the host did not hand the bytes over (' + res.status + '): ' + t; });
        return res.arrayBuffer();
      }, function (e) { throw 'the bytes of the answer could not be read: ' + String(e && e.message || e); })
        .then(function (b) {
          if (b.byteLength !== n) throw 'the host handed over ' + b.byteLength + ' of ' + n + ' bytes';
          out.set(new Uint8Array(b), at);
          // The slice's own copy goes now, not at some later collection (only a saving: a
          // buffer that cannot be transferred stays for the collector).
          try {
            if (typeof b.transfer === 'function') b.transfer(0);
          } catch (e) { /* kept */ }
        });
    }
    function reader() {
      if (next >= size) return Promise.resolve();
      var at = next;
      next = Math.min(size, at + SLICE);
      return readSlice(at, next - at).then(reader);
    }
    var readers = [];
    for (var i = 0; i < READERS; i++) readers.push(reader());
    return Promise.all(readers).then(function () { return out; });
  }

  // An answer is its envelope's JSON, or "#<n>\n", an envelope of n characters whose "raw"
  // names the long strings that follow it as they are ([member or null, length], in order).
  function envelopeOf(text) {
    if (text.charCodeAt(0) !== 35) return JSON.parse(text);
    var nl = text.indexOf('\n');
    var at = nl + 1 + Number(text.slice(1, nl));
    var env = JSON.parse(text.slice(nl + 1, at));
    var raw = env.raw;
    for (var i = 0; i < raw.length; i++) {
      var s = text.substr(at, raw[i][1]);
      at += raw[i][1];
      if (raw[i][0] === null) env.value = s;
      else env.value[raw[i][0]] = s;
    }
    return env;
  }

  function invoke(cmd, args) {
    if (!post) return Promise.reject('the host bridge is not available');
    var big = [];
    var body;
    try {
      body = argumentText(args, big, null);
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    // The references put into the arguments go with the call, after the command: only they
    // are turned back into bytes (an object of that shape elsewhere is data).
    var head = JSON.stringify(String(cmd));
    var ready = big.length ? handInAll(big).then(function (refs) {
      head = JSON.stringify([String(cmd)].concat(refs));
      return argumentText(args, null, refs);
    }) : Promise.resolve(body);
    return ready.then(function (text) {
      return post(KEY + '\n' + head, text);
    }).then(function (text) {
      var env = envelopeOf(text);
      if (!env.ok) throw env.error;
      return typeof env.bytes === 'string' ? readOut(env.bytes, env.size) : env.value;
    });
  }

  // ---- callbacks and channels --------------------------------------------------
  var callbacks = new Map();
  var nextId = 1;
  function transformCallback(cb, once) {
    var id = nextId++;
    callbacks.set(id, function (v) {
      if (once) callbacks.delete(id);
      if (cb) cb(v);
    });
    return id;
  }
  function Channel(onmessage) {
    this.onmessage = onmessage || function () {};
    var self = this;
    this.id = transformCallback(function (m) { self.onmessage(m); });
  }
  Channel.prototype.toJSON = function () { return '__CHANNEL__:' + this.id; };

  // ---- events --------------------------------------------------------------------
  var listeners = new Map();  // event name -> Map(id -> handler)
  function dispatch(event, payload) {
    var m = listeners.get(event);
    if (!m) return;
    Array.from(m.entries()).forEach(function (pair) {
      try { pair[1]({ event: event, id: pair[0], payload: payload }); } catch (e) { console.error(e); }
    });
  }
  function addListener(event, fn) {
    var id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, fn);
    return id;
  }
  function removeListener(event, id) {
    var m = listeners.get(event);
    if (m) m.delete(id);
  }
  function listen(event, fn, options) {
    return invoke('plugin:event|listen', { event: event, target: options && options.target || null }).then(function () {
      var id = addListener(event, fn);
      return function unlisten() {
        removeListener(event, id);
        invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
      };
    });
  }
  function once(event, fn, options) {
    var un = null;
    return listen(event, function (e) {
      if (un) un();
      fn(e);
    }, options).then(function (u) { un = u; return u; });
  }
  function emit(event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload }); }
  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload === undefined ? null : payload });
  }
  var HostEvent = {
    WINDOW_RESIZED: 'host://resize', WINDOW_MOVED: 'host://move', WINDOW_CLOSE_REQUESTED: 'host://close-requested',
    WINDOW_DESTROYED: 'host://destroyed', WINDOW_FOCUS: 'host://focus', WINDOW_BLUR: 'host://blur',
    DRAG_ENTER: 'host://drag-enter', DRAG_OVER: 'host://drag-over', DRAG_DROP: 'host://drag-drop',
    DRAG_LEAVE: 'host://drag-leave', WEBVIEW_CREATED: 'host://webview-created'
  };

  Object.defineProperty(window, '__HOST_INTERNALS__', {
    value: Object.freeze({
      dispatch: dispatch,
      callback: function (id, value) { var cb = callbacks.get(id); if (cb) cb(value); }
    }),
    writable: false, enumerable: false, configurable: false
  });

  // ---- windows -----------------------------------------------------------------------
  function Window(label) {
    this.label = label;
    this._local = new Map();
  }
  function windowCall(name) {
    return function (value) {
      var args = { label: this.label };
      if (value !== undefined) args.value = value;
      return invoke('plugin:window|' + name, args);
    };
  }
  ['show', 'hide', 'close', 'destroy', 'minimize', 'unminimize', 'maximize', 'unmaximize', 'center',
    'isVisible', 'isFocused', 'isMinimized', 'isMaximized', 'title', 'scaleFactor'].forEach(function (n) {
    var cmd = n.replace(/[A-Z]/g, function (c) { return '_' + c.toLowerCase(); });
    Window.prototype[n] = windowCall(cmd);
  });
  Window.prototype.setFocus = windowCall('set_focus');
  Window.prototype.setTitle = windowCall('set_title');
  Window.prototype.setAlwaysOnTop = windowCall('set_always_on_top');
  Window.prototype.setSize = windowCall('set_size');
  Window.prototype.setPosition = windowCall('set_position');
  Window.prototype._emitLocal = function (event, payload) {
    var fns = this._local.get(event);
    if (!fns) return;
    this._local.delete(event);
    fns.forEach(function (fn) { try { fn({ event: event, payload: payload }); } catch (e) { console.error(e); } });
  };
  Window.prototype.listen = function (event, fn) {
    if (event === 'host://created' || event === 'host://error') {
      if (!this._local.has(event)) this._local.set(event, []);
      this._local.get(event).push(fn);
      return Promise.resolve(function () {});
    }
    return listen(event, fn, { target: this.label });
  };
  Window.prototype.once = function (event, fn) {
    if (event === 'host://created' || event === 'host://error') return this.listen(event, fn);
    return once(event, fn, { target: this.label });
  };
  Window.prototype.emit = function (event, payload) { return emit(event, payload); };
  Window.prototype.emitTo = function (target, event, payload) { return emitTo(target, event, payload); };
  Window.prototype.onCloseRequested = function (fn) { return this.listen(HostEvent.WINDOW_CLOSE_REQUESTED, fn); };
  Window.prototype.onDragDropEvent = function (fn) { return this.listen(HostEvent.DRAG_DROP, fn); };
  // The class's lookups, bound to the class itself: pages call them detached too
  // (`window.getAllWindows()`, `const { getByLabel } = WebviewWindow`).
  function lookups(Cls) {
    Cls.getByLabel = function (label) {
      return invoke('plugin:window|get_all_windows', {}).then(function (all) {
        return all.indexOf(label) >= 0 ? new Cls(label, { _existing: true }) : null;
      });
    };
    Cls.getAll = function () {
      return invoke('plugin:window|get_all_windows', {}).then(function (all) {
        return all.map(function (l) { return new Cls(l, { _existing: true }); });
      });
    };
    Cls.getCurrent = function () { return new Cls(LABEL, { _existing: true }); };
  }
  lookups(Window);

  function WebviewWindow(label, options) {
    Window.call(this, label);
    options = options || {};
    if (options._existing) return;
    var self = this;
    var opts = Object.assign({}, options, { label: label });
    invoke('plugin:webview|create_webview_window', { options: opts }).then(function () {
      setTimeout(function () { self._emitLocal('host://created', null); }, 0);
    }, function (e) {
      setTimeout(function () { self._emitLocal('host://error', e); }, 0);
    });
  }
  WebviewWindow.prototype = Object.create(Window.prototype);
  WebviewWindow.prototype.constructor = WebviewWindow;
  lookups(WebviewWindow);

  function getCurrentWindow() { return Window.getCurrent(); }
  function getCurrentWebviewWindow() { return WebviewWindow.getCurrent(); }

  // ---- plain helpers ------------------------------------------------------------------
  function LogicalSize(w, h) { this.type = 'Logical'; this.width = w; this.height = h; }
  function PhysicalSize(w, h) { this.type = 'Physical'; this.width = w; this.height = h; }
  function LogicalPosition(x, y) { this.type = 'Logical'; this.x = x; this.y = y; }
  function PhysicalPosition(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }

  var BaseDirectory = {
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8, Public: 9,
    Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15, AppCache: 16, AppLog: 17,
    Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23
  };
  var path = {
    BaseDirectory: BaseDirectory,
    sep: function () { return '/'; },
    delimiter: function () { return ':'; },
    join: function () { return invoke('plugin:path|join', { paths: Array.from(arguments) }); },
    normalize: function (p) { return invoke('plugin:path|normalize', { path: p }); },
    resolve: function () { return invoke('plugin:path|resolve', { paths: Array.from(arguments) }); },
    dirname: function (p) { return invoke('plugin:path|dirname', { path: p }); },
    basename: function (p, ext) { return invoke('plugin:path|basename', { path: p, ext: ext || null }); },
    extname: function (p) { return invoke('plugin:path|extname', { path: p }); },
    isAbsolute: function (p) { return invoke('plugin:path|is_absolute', { path: p }); }
  };
  Object.keys(BaseDirectory).forEach(function (k) {
    path[k.charAt(0).toLowerCase() + k.slice(1) + 'Dir'] = function () {
      return invoke('plugin:path|resolve_directory', { directory: BaseDirectory[k] });
    };
  });

  var mocks = {
    mockIPC: function (fn) { post = function (head, body) {
      var name = JSON.parse(head.slice(head.indexOf('\n') + 1));
      return Promise.resolve(fn(Array.isArray(name) ? name[0] : name, JSON.parse(body)))
        .then(function (v) { return JSON.stringify({ ok: true, value: v === undefined ? null : v }); },
          function (e) { return JSON.stringify({ ok: false, error: String(e) }); });
    }; },
    mockWindows: function () {},
    clearMocks: function () { post = direct; }
  };

  window.__HOST__ = {
    app: {
      // True only when the program was started in development mode.
      devMode: INFO.devMode === true,
      getName: function () { return Promise.resolve(INFO.name); },
      getVersion: function () { return Promise.resolve(INFO.version); },
      getIdentifier: function () { return Promise.resolve(INFO.identifier); },
      getShellVersion: function () { return invoke('plugin:app|version', {}); },
      defaultWindowIcon: function () { return invoke('plugin:app|default_window_icon', {}); },
      show: function () { return invoke('plugin:app|app_show', {}); },
      hide: function () { return invoke('plugin:app|app_hide', {}); },
      setTheme: function (t) { return invoke('plugin:app|set_app_theme', { theme: t || null }); }
    },
    core: {
      invoke: invoke,
      Channel: Channel,
      transformCallback: transformCallback,
      convertFileSrc: function (p) { return 'asset://localhost/' + encodeURIComponent(p); },
      addPluginListener: function (plugin, event, cb) {
        return listen('plugin:' + plugin + '::' + event, function (e) { cb(e.payload); });
      },
      checkPermissions: function (plugin) { return invoke('plugin:' + plugin + '|check_permissions', {}); },
      requestPermissions: function (plugin) { return invoke('plugin:' + plugin + '|request_permissions', {}); },
      isHost: function () { return true; }
    },
    dpi: { LogicalSize: LogicalSize, PhysicalSize: PhysicalSize, LogicalPosition: LogicalPosition, PhysicalPosition: PhysicalPosition },
    event: { listen: listen, once: once, emit: emit, emitTo: emitTo, HostEvent: HostEvent },
    mocks: mocks,
    path: path,
    webview: {
      getCurrentWebview: getCurrentWebviewWindow,
      getAllWebviews: WebviewWindow.getAll,
      Webview: WebviewWindow
    },
    webviewWindow: {
      WebviewWindow: WebviewWindow,
      getCurrentWebviewWindow: getCurrentWebviewWindow,
      getAllWebviewWindows: WebviewWindow.getAll
    },
    window: {
      Window: Window,
      getCurrentWindow: getCurrentWindow,
      getAllWindows: Window.getAll,
      primaryMonitor: function () { return invoke('plugin:window|primary_monitor', {}); },
      currentMonitor: function () { return invoke('plugin:window|current_monitor', { label: LABEL }); },
      availableMonitors: function () { return invoke('plugin:window|available_monitors', {}); },
      LogicalSize: LogicalSize, PhysicalSize: PhysicalSize, LogicalPosition: LogicalPosition, PhysicalPosition: PhysicalPosition
    }
  };
})();
