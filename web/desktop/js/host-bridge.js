// Compatibility bridge for pages written for an older message-passing desktop shell: they
// ask `require("electron")` for `ipcRenderer` and send named messages over channels. Each
// channel becomes a host command, a host event or a small piece of page logic here. Remote
// requests such pages make through jQuery go through the host's `http_proxy` command.
(function () {
  'use strict';

  var TAG = '[host-bridge]';
  var H = window.__HOST__;

  function lastSlash(p) { return Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')); }
  var pathModule = {
    dirname: function (p) {
      p = String(p == null ? '' : p);
      if (!p) return '.';
      var at = lastSlash(p);
      return at < 0 ? '' : p.slice(0, at);
    },
    basename: function (p) {
      p = String(p == null ? '' : p);
      return p ? p.slice(lastSlash(p) + 1) : '';
    },
    join: function () { return Array.prototype.slice.call(arguments).join('/'); },
    extname: function (p) {
      p = String(p == null ? '' : p);
      var at = p.lastIndexOf('.');
      return at < 0 ? '' : p.slice(at);
    }
  };

  if (!H || !H.core || typeof H.core.invoke !== 'function') {
    console.warn(TAG + ' __HOST__ 없음: 셸 밖에서는 IPC가 동작하지 않습니다.');
    if (typeof window.require !== 'function') {
      var quiet = {
        send: function () {},
        invoke: function () { return Promise.resolve(); },
        on: function () { return quiet; },
        once: function () { return quiet; },
        removeAllListeners: function () { return quiet; }
      };
      window.require = function (name) {
        if (name === 'electron') return { ipcRenderer: quiet, shell: {}, remote: {} };
        if (name === 'jquery' || name === 'jQuery') return window.jQuery;
        if (name === 'path') return { dirname: pathModule.dirname, basename: pathModule.basename, join: pathModule.join };
        return {};
      };
    }
    return;
  }

  var invoke = H.core.invoke;
  function emit(event, payload) { return H.event.emit(event, payload === undefined ? null : payload); }
  function logged(label) { return function (e) { console.error(TAG + ' ' + label, e); }; }
  function describe(v) {
    if (typeof v === 'string') return v;
    try { return JSON.stringify(v); } catch (e) { return String(v); }
  }
  function saveDialog(options) {
    if (!H.dialog || typeof H.dialog.save !== 'function') return Promise.reject(new Error('the save dialog is not available'));
    return H.dialog.save(options);
  }
  function utcDate() {
    var d = new Date();
    return d.getUTCFullYear() + String(d.getUTCMonth() + 1).padStart(2, '0') + String(d.getUTCDate()).padStart(2, '0');
  }
  function text(v) { return v === undefined || v === null ? '' : String(v); }
  // A spreadsheet refuses sheet names with []:*?/\ or over 31 characters.
  function sheetName(name) { return String(name).replace(/[\[\]:*?\/\\]/g, '_').slice(0, 31) || 'Sheet1'; }
  function workbookBytes(XLSX, sheet, name) {
    var wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, sheet, sheetName(name));
    return new Uint8Array(XLSX.write(wb, { bookType: 'xlsx', type: 'array' }));
  }

  async function exportChat(a) {
    a = a || {};
    try {
      var name = a.channelName || '대화내용';
      var xlsx = a.format === 'xlsx';
      var path = await saveDialog({ defaultPath: name + '_' + utcDate() + (xlsx ? '.xlsx' : '.txt') });
      if (!path) return emit('export-chat-result', { success: false, canceled: true });
      var messages = Array.isArray(a.messages) ? a.messages : [];
      var bytes;
      var XLSX = window.XLSX;
      if (xlsx && XLSX && XLSX.utils) {
        var rows = messages.map(function (m) { return { '이름': text(m && m.name), '메시지': text(m && m.msg), '시간': text(m && m.reg_date) }; });
        var sheet = XLSX.utils.json_to_sheet(rows, { header: ['이름', '메시지', '시간'] });
        sheet['!cols'] = [{ wch: 15 }, { wch: 50 }, { wch: 20 }];
        bytes = workbookBytes(XLSX, sheet, name);
      } else {
        var body = messages.map(function (m) {
          return '[' + text(m && m.reg_date) + '] ' + text(m && m.name) + ': ' + text(m && m.msg);
        }).join('\n');
        bytes = utf8Bytes('\uFEFF' + body);
      }
      await invoke('write_file_bytes', { path: path, data: bytes });
      return emit('export-chat-result', { success: true, filePath: path });
    } catch (e) {
      return emit('export-chat-result', { success: false, error: (e && e.message) || String(e) });
    }
  }

  async function exportOrgChart(a) {
    a = a || {};
    var XLSX = window.XLSX;
    if (!H.dialog || typeof H.dialog.save !== 'function' || !XLSX || !XLSX.utils) return;
    try {
      var name = a.chartName || '조직도';
      var path = await saveDialog({ defaultPath: name + '_' + utcDate() + '.xlsx' });
      if (!path) return emit('export-org-chart-result', { success: false, canceled: true });
      var sheet = XLSX.utils.json_to_sheet(Array.isArray(a.data) ? a.data : []);
      await invoke('write_file_bytes', { path: path, data: workbookBytes(XLSX, sheet, name) });
      return emit('export-org-chart-result', { success: true, filePath: path });
    } catch (e) {
      return emit('export-org-chart-result', { success: false, error: (e && e.message) || String(e) });
    }
  }

  function utf8Bytes(s) {
    if (typeof TextEncoder === 'function') return new TextEncoder().encode(s);
    var bin = unescape(encodeURIComponent(s.replace(/[\uD800-\uDFFF]/g, '\uFFFD')));
    var out = new Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  function isNonZeroNumber(v) { return typeof v === 'number' && isFinite(v) && v !== 0; }

  var RELAYED = ['chList-update', 'chList-to-main', 'register-chat-window', 'req-send-invite', 'req-leave-room', 'msg-to-main'];
  var EXTENSION_COMMANDS = ['list', 'registry', 'install', 'uninstall', 'toggle', 'set-registry'];

  // One channel's work; answers a promise (what `invoke` hands back).
  function route(channel, args) {
    var a1 = args[0];
    var a2 = args[1];
    var obj = a1 && typeof a1 === 'object' ? a1 : {};
    switch (channel) {
      case 'get-app-version':
        return invoke('get_app_version', {});
      case 'open-file':
      case 'open-folder':
        return invoke('open_path', { path: a1 });
      case 'show-notification':
        return Promise.resolve();
      case 'child':
        return invoke('open_child_window', { chIdx: Number(a1), urlParams: typeof args[3] === 'string' ? args[3] : '' });
      case 'download-file':
        return saveDialog({ defaultPath: obj.filename || 'download' }).then(function (path) {
          if (!path) return undefined;
          return invoke('download_file', { request: { url: obj.url, save_path: path, headers: obj.headers || null } });
        });
      case 'select':
        // No command runs page SQL: the page hears an empty failure.
        return emit(a2, { success: false, data: [] });
      case 'insert_userinfo': {
        var info = obj.json_text !== undefined && obj.json_text !== null ? obj.json_text : obj.user_info;
        if (info === undefined || info === null) info = '{}';
        if (typeof info !== 'string') info = JSON.stringify(info);
        return invoke('db_insert_userinfo', { data: { user_id: obj.user_id || '', user_pw: null, json_text: info } })
          .catch(logged('insert_userinfo 실패:'));
      }
      case 'insert_channel':
      case 'insert_messages':
        return invoke('db_' + channel, { data: { user_id: obj.user_id || '', data: obj.data || [] } })
          .catch(logged(channel + ' 실패:'));
      case 'delete_channel':
        return invoke('db_delete_channel', { userId: obj.user_id || '' }).catch(logged('delete_channel 실패:'));
      case 'delete_messages':
        return invoke('db_delete_messages', { userId: obj.user_id || '', chIdx: obj.ch_idx === undefined ? null : obj.ch_idx })
          .catch(logged('delete_messages 실패:'));
      case 'getMainData': {
        var data = window.mainData && typeof window.mainData === 'object' ? window.mainData[a1] : null;
        return emit(a2, { success: true, data: data === undefined ? null : data });
      }
      case 'login':
        return emit('ipc-login', a1);
      case 'logout':
        return emit('ipc-logout', null);
      case 'send-msg':
        if (a1 === undefined || a1 === null || a2 === undefined || a2 === null) return Promise.resolve();
        return invoke('brimtalk_send_msg', { chIdx: Number(a1), payload: a2 }).catch(logged('send_msg 실패:'));
      case 'send-delete-msg': {
        var ch = a1 && typeof a1 === 'object' && a1.ch_idx !== undefined ? a1.ch_idx : a1;
        var msg = a1 && typeof a1 === 'object' ? a1.msg_idx : undefined;
        if (!isNonZeroNumber(ch) || !isNonZeroNumber(msg)) return Promise.resolve();
        return invoke('brimtalk_delete_msg', { chIdx: ch, msgIdx: msg }).catch(logged('delete_msg 실패:'));
      }
      case 'open-pm': {
        var pm = null;
        try { pm = window.localStorage.getItem('redmine'); } catch (e) { pm = null; }
        if (!pm) {
          console.warn(TAG + ' PM URL(redmine)이 localStorage에 없습니다.');
          return Promise.resolve();
        }
        return H.opener.openUrl(pm);
      }
      case 'start-capture':
        return invoke('capture_fullscreen', {}).then(function (dataUrl) {
          return invoke('open_child_window', { chIdx: -999, urlParams: 'mode=capture&bg=' + encodeURIComponent(dataUrl) });
        }).catch(function (e) {
          logged('캡처 시작 실패:')(e);
          // The member asked for a capture: say why there is none (on Wayland without a
          // screenshot portal, say), not only in the log.
          if (H.dialog && typeof H.dialog.message === 'function') {
            return Promise.resolve(H.dialog.message('화면을 캡처하지 못했습니다.\n' + describe(e), { title: '화면 캡처', kind: 'error' }))
              .catch(function () { /* the log has it */ });
          }
          return undefined;
        });
      case 'capture-data':
        return invoke('capture_screen', { rect: a1 }).then(function (dataUrl) {
          return Promise.resolve(emit('display-image', dataUrl)).then(function () {
            return invoke('open_child_window', { chIdx: -998, urlParams: 'mode=preview' });
          });
        }).catch(logged('캡처 실패:'));
      case 'save-image':
        return saveDialog({ defaultPath: 'capture-' + Date.now() + '.png', filters: [{ name: 'PNG', extensions: ['png'] }] })
          .then(function (path) {
            if (!path) return undefined;
            return invoke('save_capture', { dataUrl: a1, savePath: path });
          });
      case 'copy-image':
        return Promise.resolve().then(function () { return H.clipboardManager.writeImage(a1); })
          .catch(function (e) { console.warn(TAG + ' 클립보드 복사 실패:', e); });
      case 'cancel-capture':
      case 'cancel-preview':
        return invoke('close_child_window', { chIdx: -999 }).catch(function () {}).then(function () {
          return invoke('close_child_window', { chIdx: -998 }).catch(function () {});
        });
      case 'export-chat':
        return exportChat(a1);
      case 'export-org-chart':
        return exportOrgChart(a1);
      case 'open-expand-window':
        console.warn(TAG + ' 전체보기 윈도우 미구현: ' + describe(a1));
        return Promise.resolve();
    }
    if (RELAYED.indexOf(channel) >= 0) return emit('ipc-' + channel, args.length === 1 ? a1 : args);
    if (typeof channel === 'string' && channel.indexOf('extensions:') === 0) {
      var sub = channel.slice('extensions:'.length);
      if (EXTENSION_COMMANDS.indexOf(sub) >= 0) return Promise.reject('Command extensions_' + sub.replace(/-/g, '_') + ' not found');
      console.warn(TAG + ' 확장 기능 미지원: ' + channel);
      return Promise.resolve();
    }
    console.warn(TAG + ' 알 수 없는 IPC 채널: ' + channel, args);
    return Promise.resolve();
  }

  function routed(channel, args) {
    try {
      return Promise.resolve(route(channel, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  var stops = {};  // channel -> promises of the stop functions of its `on` listeners
  var ipcRenderer = {
    send: function (channel) {
      var args = Array.prototype.slice.call(arguments, 1);
      routed(channel, args).catch(function (e) { console.error(TAG + " send('" + channel + "') error:", e); });
    },
    invoke: function (channel) { return routed(channel, Array.prototype.slice.call(arguments, 1)); },
    on: function (channel, listener) {
      var stop = H.event.listen(channel, function (e) { listener(null, e && e.payload); });
      (stops[channel] = stops[channel] || []).push(stop);
      stop.catch(function (e) { console.error(TAG + " on('" + channel + "') error:", e); });
      return ipcRenderer;
    },
    once: function (channel, listener) {
      var done = false;
      var stopFn = null;
      H.event.listen(channel, function (e) {
        if (done) return;
        done = true;
        if (stopFn) stopFn();
        listener(null, e && e.payload);
      }).then(function (fn) {
        stopFn = fn;
        if (done) fn();
      }, function (e) { console.error(TAG + " once('" + channel + "') error:", e); });
      return ipcRenderer;
    },
    removeAllListeners: function (channel) {
      (stops[channel] || []).forEach(function (stop) { stop.then(function (fn) { fn(); }, function () {}); });
      delete stops[channel];
      return ipcRenderer;
    }
  };

  function currentWindow() { return H.window.getCurrentWindow(); }
  var electron = {
    ipcRenderer: ipcRenderer,
    shell: {
      openExternal: function (url) { return H.opener.openUrl(url); },
      openPath: function (path) { return invoke('open_path', { path: path }); }
    },
    remote: {
      getCurrentWindow: function () {
        return {
          hide: function () { return currentWindow().hide(); },
          show: function () { return currentWindow().show(); }
        };
      }
    }
  };

  window.require = function (name) {
    name = String(name);
    if (name === 'electron') return electron;
    if (name === 'jquery' || name === 'jQuery') return window.jQuery;
    if (/\.css$/.test(name)) return {};
    if (name === 'path') return pathModule;
    if (!/\.js$/.test(name) && name.indexOf('config') < 0) console.warn(TAG + " require('" + name + "') 미지원");
    return {};
  };

  if (typeof window.process === 'undefined') {
    var platform = (window.navigator && window.navigator.platform) || '';
    window.process = {
      versions: { chrome: 'WebKitGTK', node: 'not available in this shell', electron: 'not available in this shell' },
      platform: platform.indexOf('Win') >= 0 ? 'win32' : platform.indexOf('Mac') >= 0 ? 'darwin' : 'linux'
    };
  }

  // ---- jQuery requests to remote servers go through the host's proxy ---------------------
  function isLocalUrl(url) {
    if (!url) return true;
    var u = String(url);
    if (/^(blob:|data:|\/|host:\/\/|file:\/\/)/i.test(u)) return true;
    if (!/^[a-z][a-z0-9+.-]*:/i.test(u)) return true;  // relative: the page's own origin
    try {
      var host = new URL(u).hostname;
      return host === 'localhost' || host === '127.0.0.1';
    } catch (e) {
      return true;
    }
  }

  function headerLines(headers) {
    return Object.keys(headers || {}).map(function (k) { return k + ': ' + headers[k] + '\r\n'; }).join('');
  }

  function installTransport() {
    var $ = window.jQuery;
    if (!$ || typeof $.ajaxTransport !== 'function' || $.__hostBridgeTransport) return;
    $.__hostBridgeTransport = true;
    $.ajaxTransport('+*', function (options) {
      if (isLocalUrl(options.url)) return undefined;
      return {
        send: function (headers, complete) {
          var method = String(options.type || 'GET').toUpperCase();
          var body = method === 'GET' || method === 'HEAD' || options.data === undefined || options.data === null ? null : options.data;
          invoke('http_proxy', { request: { url: options.url, method: method, headers: headers || {}, body: body } }).then(
            function (res) { complete(res.status, 'success', { text: res.body }, headerLines(res.headers)); },
            function (e) { complete(0, 'error', { text: String(e) }, ''); });
        },
        abort: function () {}
      };
    });
  }

  installTransport();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', installTransport);
})();
