// HostAPI: the one way app pages reach the native host.
// Raw commands and events, REST calls to the tenant server through the `http_proxy` command
// (bearer token, tenant header, and on the tenant's 401 one refresh and one retry), the
// multipart upload, window openers, the calling window, the save dialog and file operations,
// the program's mode, updates and restart, and the older database members. The member's
// session (the tokens and their shared refresh, the end of a session, `main`'s listeners and
// mail toasts) is kept by host-session.js, loaded right after this script, which sets
// `storeTokens`, `refreshAccessOnce` and `endSession` on this object. Outside the shell it
// publishes a stub with the same members. Pages reach the shell's page API `__HOST__` only
// through this object (the compatibility bridge and the toast host aside).
(function () {
  'use strict';

  var H = window.__HOST__;

  // ---- the members ----------------------------------------------------------------------
  // Every member of HostAPI in the order the object lists them, each with what it does
  // outside the shell. The object inside the shell and the stub are both made from this
  // list, so a page finds the same names in either.
  var nothing = function () { return Promise.resolve(); };
  var emptyAnswer = function () { return Promise.resolve({}); };
  var noop = function () {};
  var MEMBERS = [
    ['invoke', nothing],
    ['emit', nothing],
    ['listen', function () { return Promise.resolve(noop); }],
    ['httpRequest', emptyAnswer],
    ['httpGet', emptyAnswer],
    ['httpPost', emptyAnswer],
    ['httpPut', emptyAnswer],
    ['httpDelete', emptyAnswer],
    ['getDefaultHeaders', function () { return {}; }],
    // The sign-in headers for a request to `url`: getDefaultHeaders' on the tenant's origin, null elsewhere.
    ['tenantHeaders', function () { return null; }],
    ['storeTokens', noop],
    ['refreshAccessOnce', function () { return Promise.reject(new Error('no-host')); }],
    // The host's multipart upload (`file_upload`) with the sign-in headers and, on the tenant's 401, one refresh and one retry.
    ['uploadFile', emptyAnswer],
    ['openChatWindow', noop],
    ['openPageWindow', function (label, page) { if (page) window.location.href = './' + page; }],
    ['openPM', noop],
    ['openMailWindow', noop],
    ['openMailComposeWindow', noop],
    ['openMailPageWindow', noop],
    // The end of the member's session (kind "signout", "logout" or "expired"); see endSession.
    ['endSession', nothing],
    ['getCurrentWindowLabel', function () { return 'main'; }],
    ['notify', nothing],
    ['downloadFile', nothing],
    ['openFile', noop],
    ['openExternal', noop],
    ['writeFileBytes', nothing],
    ['dbQuery', nothing],
    ['dbInsertUserinfo', nothing],
    ['dbInsertChannel', nothing],
    ['dbInsertMessages', nothing],
    ['dbDeleteChannel', nothing],
    ['dbDeleteMessages', nothing],
    // Whether the page runs inside the program.
    ['inShell', function () { return false; }],
    // Whether the program was started in development mode.
    ['isDevMode', function () { return false; }],
    // The calling window (label, show, setFocus, isFocused, close, listen), or null.
    ['currentWindow', function () { return null; }],
    // Whether the window of that label is open and has the focus.
    ['windowFocused', function () { return Promise.resolve(false); }],
    // Gives the toast window the focus when it shows toasts (answers whether it did).
    ['focusToasts', function () { return Promise.resolve(false); }],
    // The save dialog (defaultPath, filters): the chosen path, or null when cancelled.
    ['saveDialog', function () { return Promise.resolve(null); }],
    // A newer version of the program (version, downloadAndInstall), or null.
    ['checkForUpdate', function () { return Promise.resolve(null); }],
    // Restarts the program (after an update is installed).
    ['relaunch', nothing],
    // Ends the program, as the tray menu's quit item does (desktops without a tray).
    ['quitApp', nothing]
  ];

  // HostAPI with the members of `impl`, taken in the order of the list.
  function publish(impl) {
    var api = {};
    MEMBERS.forEach(function (m) { api[m[0]] = impl[m[0]]; });
    window.HostAPI = api;
    return api;
  }

  // ---- outside the shell ----------------------------------------------------------------
  if (!H || !H.core || typeof H.core.invoke !== 'function') {
    console.warn('[host-api] __HOST__ 없음: 앱 셸 밖에서 실행 중입니다 (stub HostAPI).');
    var stub = {};
    MEMBERS.forEach(function (m) { stub[m[0]] = m[1]; });
    publish(stub);
    return;
  }

  var invoke = H.core.invoke;

  // ---- web storage and the tenant code: BtPage's --------------------------------------
  // page_util.js comes right after this script on every page, and nothing here reads storage
  // before the page has loaded, so the helpers are looked up when called.
  function page() { return window.BtPage; }

  function parseJson(text) {
    if (typeof text !== 'string') return text;
    try { return JSON.parse(text); } catch (e) { return text; }
  }

  // ---- headers ------------------------------------------------------------------------
  function findHeader(headers, name) {
    var lower = name.toLowerCase();
    var keys = Object.keys(headers);
    for (var i = 0; i < keys.length; i++) if (keys[i].toLowerCase() === lower) return keys[i];
    return null;
  }

  // Copies `extra` over `base`; names match without regard to case, so a page's
  // "authorization" replaces the default "Authorization" instead of adding a second one.
  function mergeHeaders(base, extra) {
    var out = {};
    Object.keys(base).forEach(function (k) { out[k] = base[k]; });
    if (extra && typeof extra === 'object') {
      Object.keys(extra).forEach(function (k) {
        var same = findHeader(out, k);
        if (same !== null) delete out[same];
        out[k] = extra[k];
      });
    }
    return out;
  }

  function getDefaultHeaders() {
    var headers = {};
    var token = page().lsGet('atoken');
    if (token) headers.Authorization = 'Bearer ' + token;
    var tenant = page().tenantCode();
    if (tenant) headers['X-Tenant-Code'] = tenant;
    return headers;
  }

  // The tenant server's origin (of `webServerURL`), or null while none is known. Only
  // requests to it carry the token and the tenant header, and only its 401 means that the
  // token has expired: a file or image on another host never sees them.
  function tenantOrigin() {
    var base = window.webServerURL;
    if (typeof base !== 'string' || !base) return null;
    try {
      var origin = new URL(base).origin;
      return origin && origin !== 'null' ? origin : null;
    } catch (e) { return null; }
  }
  function isTenantUrl(url) {
    var origin = tenantOrigin();
    if (!origin) return false;
    try { return new URL(String(url)).origin === origin; } catch (e) { return false; }
  }

  // ---- REST -----------------------------------------------------------------------------
  function restAnswer(res) {
    res = res || {};
    var body = typeof res.body === 'string' ? res.body : '';
    return { status: res.status, data: parseJson(body), body: body, headers: res.headers || {} };
  }

  // After the tenant's 401: the session's one shared refresh, then `again`. A refresh the
  // tenant refused (its error is marked `refused`) ends the session and answers `answer`; one
  // that failed on the way rejects, so the call fails as one that could not be made.
  function renewThen(answer, again) {
    return door.refreshAccessOnce().then(again, function (e) {
      if (!(e && typeof e === 'object' && e.refused === true)) throw e;
      door.endSession('expired');
      return answer;
    });
  }

  // A REST call through the proxy. Never rejects on an HTTP status; a 401 of the tenant
  // server refreshes the token once and repeats the call once with fresh headers. Other
  // hosts get only the caller's headers, and their 401 is just an answer.
  function httpRequest(url, method, body, headers, retry) {
    var tenant = isTenantUrl(url);
    var h = mergeHeaders(tenant ? getDefaultHeaders() : {}, headers);
    var sent = null;
    if (body !== null && body !== undefined) {
      if (typeof body === 'string') {
        sent = body;
      } else {
        sent = JSON.stringify(body);
        if (sent === undefined) sent = null;
        else if (findHeader(h, 'Content-Type') === null) h['Content-Type'] = 'application/json';
      }
    }
    return invoke('http_proxy', {
      request: { url: url, method: method || 'GET', headers: h, body: sent }
    }).then(function (res) {
      if (res && res.status === 401 && !retry && tenant) {
        return renewThen(restAnswer(res), function () { return httpRequest(url, method, body, headers, true); });
      }
      return restAnswer(res);
    });
  }

  function tenantHeaders(url) { return isTenantUrl(url) ? getDefaultHeaders() : null; }

  // The host's multipart upload ({url, headers, files, fields}) with the sign-in headers of
  // its URL over the caller's; the tenant's 401 refreshes the token once and repeats the
  // upload once with fresh headers, as httpRequest does. Answers the command's answer.
  function uploadFile(request, retry) {
    var req = Object.assign({}, request);
    req.headers = mergeHeaders(tenantHeaders(req.url) || {}, request && request.headers);
    return invoke('file_upload', { request: req }).then(function (res) {
      if (!(res && res.status === 401 && !retry && isTenantUrl(req.url))) return res;
      return renewThen(res, function () { return uploadFile(request, true); });
    });
  }

  function httpGet(url, headers) { return httpRequest(url, 'GET', null, headers); }
  function httpPost(url, body, headers) { return httpRequest(url, 'POST', body, headers); }
  function httpPut(url, body, headers) { return httpRequest(url, 'PUT', body, headers); }
  function httpDelete(url, headers) { return httpRequest(url, 'DELETE', null, headers); }

  // ---- windows --------------------------------------------------------------------------
  function webviewWindowClass() {
    return H.webviewWindow && typeof H.webviewWindow.WebviewWindow === 'function' ? H.webviewWindow.WebviewWindow : null;
  }

  function lookUpWindow(WW, label) {
    return Promise.resolve().then(function () { return WW.getByLabel(label); }).catch(function () { return null; });
  }

  function showAndFocus(win) {
    return Promise.resolve(win.show()).then(function () { return win.setFocus(); });
  }

  // The calling window: the shell's window object, or its webview window; null when the
  // page API offers neither or cannot answer.
  function currentWindow() {
    try {
      if (H.window && typeof H.window.getCurrentWindow === 'function') return H.window.getCurrentWindow() || null;
      if (H.webviewWindow && typeof H.webviewWindow.getCurrentWebviewWindow === 'function') {
        return H.webviewWindow.getCurrentWebviewWindow() || null;
      }
    } catch (e) { /* no window to answer */ }
    return null;
  }

  function windowFocused(label) {
    var WW = webviewWindowClass();
    if (!WW) return Promise.resolve(false);
    return lookUpWindow(WW, label).then(function (win) {
      return win ? win.isFocused() : false;
    }).then(function (focused) { return focused === true; }, function () { return false; });
  }

  function focusToasts() {
    var WW = webviewWindowClass();
    if (!WW) return Promise.resolve(false);
    return lookUpWindow(WW, 'toast_host').then(function (win) {
      if (!win) return false;
      return Promise.resolve(win.setFocus()).then(function () { return true; });
    }).then(null, function () { return false; });
  }

  function getCurrentWindowLabel() {
    var w = currentWindow();
    return (w && w.label) || 'main';
  }

  function openChatWindow(chIdx) {
    var label = 'chat_' + chIdx;
    var WW = webviewWindowClass();
    if (!WW) {
      return Promise.resolve().then(function () {
        return invoke('open_child_window', { chIdx: Number(chIdx), urlParams: '' });
      }).then(function () {}, function (e) { console.error('[HostAPI] invoke 실패:', e); });
    }
    return lookUpWindow(WW, label).then(function (win) {
      if (win) return showAndFocus(win);
      var created = new WW(label, {
        url: 'desktop/i_chat.html', title: 'BRIMTALK', width: 450, height: 750, resizable: true, visible: false
      });
      created.once('host://error', function (e) { console.error('[HostAPI] 윈도우 에러:', e); });
      setTimeout(function () {
        Promise.resolve().then(function () { return created.show(); })
          .catch(function (e) { console.error('[HostAPI] openChatWindow 에러:', e); });
      }, 1500);
    }).then(function () {}, function (e) { console.error('[HostAPI] openChatWindow 에러:', e); });
  }

  function openPageWindow(label, page, title, width, height) {
    var WW = webviewWindowClass();
    if (!WW) {
      console.warn('[HostAPI] openPageWindow: WebviewWindow API 없음');
      return Promise.resolve();
    }
    return lookUpWindow(WW, label).then(function (win) {
      if (win) return showAndFocus(win);
      var created = new WW(label, {
        url: 'desktop/' + page, title: title || 'BRIMTALK', width: width || 900, height: height || 760,
        resizable: true, visible: true
      });
      created.once('host://error', function (e) { console.error('[HostAPI] openPageWindow 에러:', label, e); });
    }).then(function () {}, function (e) { console.error('[HostAPI] openPageWindow 에러:', label, e); });
  }

  function openExternal(url) {
    if (!H.opener || typeof H.opener.openUrl !== 'function') return;
    Promise.resolve().then(function () { return H.opener.openUrl(url); })
      .catch(function (e) { console.warn('[HostAPI] openExternal 실패:', e); });
  }

  // The PM window's own scripts live in pm_window.js; the opener hands them what it knows.
  function preparePmWindow(pmBase) {
    if (!window.BtPmWindow) return;
    var values = {};
    ['gitea_token', 'gitea_username', 'gitea_repo_owner', 'gitea_server_url'].forEach(function (k) {
      values[k] = page().lsGet(k) || '';
    });
    window.BtPmWindow.prepare(pmBase, {
      tenantCode: page().tenantCode(),
      serviceDomain: typeof window.SAAS_DOMAIN === 'string' ? window.SAAS_DOMAIN : '',
      values: values,
      inject: function (script) { return invoke('eval_js_in_window', { label: 'pm_window', script: script }); }
    });
  }

  function openPM() {
    var server = window.webServerURL || '';
    if (!server) {
      console.warn('[HostAPI] webServerURL이 설정되지 않았습니다.');
      return Promise.resolve();
    }
    var pmBase = server + '/pm';
    return Promise.resolve().then(function () {
      return invoke('open_pm_window', {
        pmBaseUrl: pmBase,
        atoken: page().lsGet('atoken') || '',
        rtoken: page().lsGet('rtoken') || '',
        loginUser: page().lsGet('login_user') || '',
        tenantCode: page().tenantCode()
      });
    }).then(function () {
      preparePmWindow(pmBase);
    }, function (e) {
      console.error('[HostAPI] PM 윈도우 열기 실패:', e);
      openExternal(pmBase + '/dashboard.html');
    });
  }

  // ---- mail windows ---------------------------------------------------------------------
  function openMailWindow() {
    var origin = window.baseOrigin || window.webServerURL || '';
    var tenant = '';
    try { if (typeof window.getTenantCode === 'function') tenant = window.getTenantCode() || ''; } catch (e) { tenant = ''; }
    if (!tenant) tenant = page().ssGet('tenant_code') || page().lsGet('tenant_code') || '';
    return httpPost(origin + '/brim/token/fork', {}).then(function (res) {
      var d = res && res.data;
      if (d && typeof d === 'object' && d.token && d.refresh_token) return { atoken: d.token, rtoken: d.refresh_token };
      throw new Error('fork 응답에 토큰 없음');
    }).catch(function (e) {
      console.warn('[HostAPI] token fork 실패 — 메신저 토큰 폴백:', (e && e.message) || e);
      return { atoken: page().lsGet('atoken') || '', rtoken: page().lsGet('rtoken') || '' };
    }).then(function (pair) {
      return invoke('open_mail_window', {
        origin: origin, atoken: pair.atoken, rtoken: pair.rtoken, tenantCode: tenant, loginUser: page().lsGet('login_user') || ''
      });
    }).then(function () {}, function (e) { console.error('[HostAPI] openMailWindow 실패:', e); });
  }

  // The app's own mail page (settings, folders, messages), in its window `mail_page_window`.
  function openMailPageWindow() {
    return Promise.resolve().then(function () { return invoke('open_mail_page_window'); })
      .then(function () {}, function (e) { console.error('[HostAPI] openMailPageWindow 실패:', e); });
  }

  function openMailComposeWindow() {
    return Promise.resolve().then(function () { return invoke('open_mail_compose_window'); })
      .then(function () {}, function (e) { console.error('[HostAPI] openMailComposeWindow 실패:', e); });
  }

  // ---- files ----------------------------------------------------------------------------
  function hasSaveDialog() { return !!H.dialog && typeof H.dialog.save === 'function'; }

  function saveDialog(options) {
    if (!hasSaveDialog()) return Promise.resolve(null);
    return Promise.resolve().then(function () { return H.dialog.save(options); });
  }

  function downloadFile(url, name, headers) {
    if (!hasSaveDialog()) return Promise.resolve();
    var fileName = name || 'download';
    var options = { defaultPath: fileName };
    var ext = /\.([A-Za-z0-9]{1,8})$/.exec(fileName);
    if (ext) {
      options.filters = [
        { name: ext[1].toUpperCase() + ' 파일', extensions: [ext[1].toLowerCase()] },
        { name: '모든 파일', extensions: ['*'] }
      ];
    }
    return saveDialog(options).then(function (path) {
      if (!path) return undefined;
      return invoke('download_file', { request: { url: url, save_path: path, headers: headers || null } });
    });
  }

  function openFile(path) {
    Promise.resolve().then(function () { return invoke('open_path', { path: path }); }).catch(function () {});
  }

  // ---- the program ----------------------------------------------------------------------
  function isDevMode() { return !!H.app && H.app.devMode === true; }

  function checkForUpdate() {
    if (!H.updater || typeof H.updater.check !== 'function') return Promise.resolve(null);
    return Promise.resolve().then(function () { return H.updater.check(); }).then(function (u) { return u || null; });
  }

  function relaunch() {
    if (!H.process || typeof H.process.relaunch !== 'function') return Promise.resolve();
    return Promise.resolve().then(function () { return H.process.relaunch(); });
  }

  function quitApp() {
    if (!H.process || typeof H.process.exit !== 'function') return Promise.resolve();
    return Promise.resolve().then(function () { return H.process.exit(0); });
  }

  // The session's members until host-session.js, which every page loads right after this
  // script, sets them.
  function sessionMissing() { return Promise.reject(new Error('host-session.js not loaded')); }

  var door = publish({
    invoke: function (name, args) { return invoke(name, args); },
    emit: function (event, payload) { return H.event.emit(event, payload); },
    listen: function (event, handler) { return H.event.listen(event, handler); },
    httpRequest: httpRequest,
    httpGet: httpGet,
    httpPost: httpPost,
    httpPut: httpPut,
    httpDelete: httpDelete,
    getDefaultHeaders: getDefaultHeaders,
    tenantHeaders: tenantHeaders,
    storeTokens: sessionMissing,
    refreshAccessOnce: sessionMissing,
    uploadFile: uploadFile,
    openChatWindow: openChatWindow,
    openPageWindow: openPageWindow,
    openPM: openPM,
    openMailWindow: openMailWindow,
    openMailComposeWindow: openMailComposeWindow,
    openMailPageWindow: openMailPageWindow,
    endSession: sessionMissing,
    getCurrentWindowLabel: getCurrentWindowLabel,
    notify: function () { return Promise.resolve(); },
    downloadFile: downloadFile,
    openFile: openFile,
    openExternal: openExternal,
    writeFileBytes: function (path, data) { return invoke('write_file_bytes', { path: path, data: data }); },
    dbQuery: function (sql) { return invoke('db_query', { sql: sql }); },
    dbInsertUserinfo: function (data) { return invoke('db_insert_userinfo', { data: data }); },
    dbInsertChannel: function (data) { return invoke('db_insert_channel', { data: data }); },
    dbInsertMessages: function (data) { return invoke('db_insert_messages', { data: data }); },
    dbDeleteChannel: function (userId) { return invoke('db_delete_channel', { userId: userId }); },
    dbDeleteMessages: function (userId, chIdx) {
      return invoke('db_delete_messages', { userId: userId, chIdx: chIdx || null });
    },
    inShell: function () { return true; },
    isDevMode: isDevMode,
    currentWindow: currentWindow,
    windowFocused: windowFocused,
    focusToasts: focusToasts,
    saveDialog: saveDialog,
    checkForUpdate: checkForUpdate,
    relaunch: relaunch,
    quitApp: quitApp
  });

  console.log('[host-api] HostAPI 로드 완료');
})();
