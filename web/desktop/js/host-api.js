// HostAPI: the one way app pages reach the native host.
// Raw commands and events, REST calls to the tenant server through the `http_proxy`
// command (bearer token, tenant header, one token refresh shared by every window and one
// retry on 401), window openers, the calling window, the save dialog and file operations,
// the program's mode, updates and restart, and the older database members. In the window
// `main` it also turns new-mail events into toasts; in every window it refreshes the
// access token ahead of its expiry. Outside the shell it publishes a stub with the same
// members. Pages reach the shell's page API `__HOST__` only through this object (the
// compatibility bridge and the toast host aside).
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
    // The save dialog (defaultPath, filters): the chosen path, or null when cancelled.
    ['saveDialog', function () { return Promise.resolve(null); }],
    // A newer version of the program (version, downloadAndInstall), or null.
    ['checkForUpdate', function () { return Promise.resolve(null); }],
    // Restarts the program (after an update is installed).
    ['relaunch', nothing]
  ];

  // HostAPI with the members of `impl`, taken in the order of the list.
  function publish(impl) {
    var api = {};
    MEMBERS.forEach(function (m) { api[m[0]] = impl[m[0]]; });
    window.HostAPI = api;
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
  var LOCK_KEY = 'bt_refresh_lock';
  var LOCK_LIVE_MS = 10000;

  // ---- web storage and the tenant code: BtPage's --------------------------------------
  // page_util.js comes right after this script on every page, and nothing here reads storage
  // before the page has loaded, so the helpers are looked up when called.
  function page() { return window.BtPage; }

  function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }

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

  // ---- tokens -------------------------------------------------------------------------
  function updateChatToken(token) {
    Promise.resolve().then(function () { return invoke('brimtalk_update_token', { token: token }); })
      .catch(function () { /* the chat connection may not run */ });
  }

  function storeTokens(answer) {
    if (!answer) return;
    if (answer.token) {
      page().lsSet('atoken', answer.token);
      updateChatToken(answer.token);
    }
    if (answer.refresh_token) page().lsSet('rtoken', answer.refresh_token);
    if (answer.expires_in !== undefined && answer.expires_in !== null && isFinite(Number(answer.expires_in))) {
      page().lsSet('atoken_exp', String(Date.now() + 1000 * Number(answer.expires_in)));
    }
  }

  // A refused refresh ends the member's session (the tokens go; the page goes to the start).
  function signOut() { endSession('expired'); }

  // Only the tenant's word ends a session: a refresh it refused (a 4xx answer, or a 2xx
  // without a token) or one that cannot be asked (no refresh token). A refresh that failed on
  // the way (no connection, a time-out, a call that waited for a place and went unsent, a
  // server error) keeps the tokens, and the next call or retry refreshes again.
  function refusal(message) {
    var e = new Error(message);
    e.refused = true;
    return e;
  }
  function isRefusal(e) { return !!e && typeof e === 'object' && e.refused === true; }

  // ---- the cross-window refresh lock --------------------------------------------------
  function readLock() {
    try {
      var rec = JSON.parse(window.localStorage.getItem(LOCK_KEY));
      return rec && typeof rec === 'object' ? rec : null;
    } catch (e) { return null; }
  }
  function lockIsLive(rec) { return !!rec && typeof rec.ts === 'number' && Date.now() - rec.ts < LOCK_LIVE_MS; }
  function writeLock(id) { page().lsSet(LOCK_KEY, JSON.stringify({ id: id, ts: Date.now() })); }
  function releaseLock(id) {
    var rec = readLock();
    if (rec && rec.id === id) page().lsRemove(LOCK_KEY);
  }

  function newToken(old) {
    var now = page().lsGet('atoken');
    return now && now !== old ? now : null;
  }

  function refreshError(message) { return new Error(message); }

  // One refresh of this page: waits for another window's refresh while its lock is live,
  // else takes the lock and asks the server.
  async function refreshRun() {
    var oldToken = page().lsGet('atoken');
    if (!page().lsGet('rtoken')) throw refusal('no-refresh');
    var lockId = String(Math.random()).slice(2) + ':' + Date.now();

    for (var pass = 0; pass < 3; pass++) {
      if (lockIsLive(readLock())) {
        for (var poll = 0; poll < 50; poll++) {
          await sleep(200);
          var seen = newToken(oldToken);
          if (seen) {
            updateChatToken(seen);
            return seen;
          }
          if (!readLock()) break;
        }
        continue;
      }

      writeLock(lockId);
      await sleep(30 + Math.floor(40 * Math.random()));
      var rec = readLock();
      if (!rec || rec.id !== lockId) continue;

      try {
        var already = newToken(oldToken);
        if (already) return already;
        var rtoken = page().lsGet('rtoken');
        if (!rtoken) throw refusal('no-refresh');
        var headers = { 'Content-Type': 'application/json' };
        var tenant = page().tenantCode();
        if (tenant) headers['X-Tenant-Code'] = tenant;
        var res = await invoke('http_proxy', {
          request: {
            url: (window.webServerURL || '') + '/brim/refresh',
            method: 'POST',
            headers: headers,
            body: JSON.stringify({ refresh_token: rtoken })
          }
        });
        var data = parseJson(res && res.body);
        if (page().ok(res) && data && typeof data === 'object' &&
            data.result === 'success' && data.token) {
          storeTokens(data);
          return data.token;
        }
        var meanwhile = newToken(oldToken);
        if (meanwhile) return meanwhile;
        var status = Number(res && res.status);
        if ((status >= 400 && status < 500) || page().ok(res)) throw refusal('refresh-failed');
        throw refreshError('refresh-failed');
      } finally {
        releaseLock(lockId);
      }
    }
    var last = newToken(oldToken);
    if (last) return last;
    throw refreshError('refresh-failed');
  }

  var pendingRefresh = null;

  // The shared refresh: every caller of this page gets the pending promise while one runs.
  function refreshAccessOnce() {
    if (pendingRefresh) return pendingRefresh;
    var p = refreshRun();
    pendingRefresh = p;
    var forget = function () { if (pendingRefresh === p) pendingRefresh = null; };
    p.then(forget, forget);
    return p;
  }

  // ---- REST -----------------------------------------------------------------------------
  function restAnswer(res) {
    res = res || {};
    var body = typeof res.body === 'string' ? res.body : '';
    return { status: res.status, data: parseJson(body), body: body, headers: res.headers || {} };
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
        return refreshAccessOnce().then(function () {
          return httpRequest(url, method, body, headers, true);
        }, function (e) {
          // A refresh that failed on the way: the call fails as one that could not be made.
          if (!isRefusal(e)) throw e;
          signOut();
          return restAnswer(res);
        });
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
      return refreshAccessOnce().then(function () {
        return uploadFile(request, true);
      }, function (e) {
        if (!isRefusal(e)) throw e;
        signOut();
        return res;
      });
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

  // ---- the end of a session -------------------------------------------------------------
  // One home for the end of a member's session, whichever road leads there: the settings
  // page's sign-out ("signout"), the logout event ("logout") and a refused token refresh
  // ("expired"). Each road keeps its own storage rule (SESSION_KEYS); all of them stop the
  // member's mail watcher, ask the chat connection to stop, close the member's windows and
  // the toasts still on screen, clear the tray's unread badge, and remove what the service
  // windows left in the web data of the tenant's origins. No failure stops the rest. A window
  // other than `main` closes itself at the end and tells `main`; `main` goes to the start page,
  // so that nothing of the member stays on screen.
  var END_WAIT_MS = 4000;
  var SESSION_KEYS = {
    logout: ['atoken', 'rtoken', 'atoken_exp', 'login_user', 'mail_owner_user_id'],
    expired: ['atoken', 'rtoken', 'atoken_exp', 'mail_owner_user_id']
  };
  // The end under way, and the session the last end was for (its stored tokens as the end
  // left them): a session ends once, and one signed in afterwards in the same page can end.
  var ending = null;
  var ended = null;

  function sessionKey() { return (page().lsGet('rtoken') || '') + ' ' + (page().lsGet('atoken') || ''); }

  function withTimeout(p, ms) { return Promise.race([p, sleep(ms)]); }
  function quietly(what, fn) {
    return Promise.resolve().then(fn).catch(function (e) { console.warn('[host-api] ' + what + ' 실패:', page().errText(e)); });
  }

  // The tenant's web origins the service windows were opened on (the PM and web-mail pages).
  function serviceOrigins() {
    var out = [];
    [window.webServerURL, window.baseOrigin].forEach(function (u) {
      if (typeof u !== 'string' || !u) return;
      try {
        var o = new URL(u).origin;
        if (/^https?:\/\//.test(o) && out.indexOf(o) < 0) out.push(o);
      } catch (e) { /* not an address */ }
    });
    return out;
  }

  function closeWindow(label) {
    return quietly('창 닫기(' + label + ')', function () {
      if (/^chat_-?\d+$/.test(label)) return invoke('close_child_window', { chIdx: Number(label.slice(5)) });
      return invoke('plugin:window|close', { label: label });
    });
  }

  // Every window of the member but `main`, the toast host and the calling window.
  function closeMemberWindows(self) {
    return quietly('창 목록 확인', function () {
      return invoke('plugin:window|get_all_windows').then(function (labels) {
        var own = (Array.isArray(labels) ? labels : []).map(String).filter(function (l) {
          return l && l !== 'main' && l !== self && l.indexOf('toast_') !== 0;
        });
        return Promise.all(own.map(closeWindow));
      });
    });
  }

  function closeToasts() {
    return quietly('알림 닫기', function () {
      return invoke('get_chat_toast_data', { label: 'toast_host' }).then(function (list) {
        return Promise.all((Array.isArray(list) ? list : []).map(function (t) {
          return quietly('알림 닫기', function () { return invoke('close_chat_toast', { label: String(t.label) }); });
        }));
      });
    });
  }

  function dropSessionStorage(kind) {
    if (kind === 'signout') {
      try { window.localStorage.clear(); } catch (e) { console.warn('[host-api] 저장소 비우기 실패:', page().errText(e)); }
      return;
    }
    (SESSION_KEYS[kind] || SESSION_KEYS.expired).forEach(function (k) { page().lsRemove(k); });
  }

  function toStartPage() {
    try {
      if (!/index\.html$/.test(window.location.pathname)) window.location.href = 'index.html';
    } catch (e) { /* navigation refused */ }
  }

  async function runEndSession(kind) {
    var self = getCurrentWindowLabel();
    var owner = page().mailOwner();
    var rtoken = page().lsGet('rtoken');
    var origins = serviceOrigins();
    if (kind === 'expired') dropSessionStorage(kind);
    // The member's mail watcher and chat socket first: nothing of theirs arrives any more.
    await withTimeout(Promise.all([
      quietly('메일 알림 중지', function () { return invoke('mail_stop_watcher', { ownerUserId: owner }); }),
      quietly('logout', function () { return invoke('logout'); })
    ]), END_WAIT_MS);
    var server = kind !== 'expired' && rtoken ? quietly('로그아웃 요청', function () {
      return httpPost(page().tenantServer() + '/brim/logout', { refresh_token: rtoken });
    }) : null;
    await withTimeout(Promise.all([closeMemberWindows(self), server]), END_WAIT_MS);
    dropSessionStorage(kind);
    // The member's unread count leaves the tray with them.
    quietly('트레이 배지', function () { return invoke('set_tray_unread_count', { count: 0 }); });
    await withTimeout(closeToasts(), END_WAIT_MS);
    if (origins.length) {
      await withTimeout(quietly('웹 데이터 삭제', function () { return invoke('clear_service_data', { origins: origins }); }),
        END_WAIT_MS);
    }
    if (self === 'main') {
      toStartPage();
      return;
    }
    await quietly('세션 종료 알림', function () { return H.event.emit('session-ended', { kind: kind }); });
    await closeWindow(self);
  }

  // Answers once the session has ended; a second call while one runs gets the same promise,
  // and one after it, with no session signed in since, the settled one.
  function endSession(kind) {
    if (ending) return ending;
    if (ended && ended.key === sessionKey()) return ended.done;
    var run = runEndSession(kind === 'signout' || kind === 'logout' ? kind : 'expired');
    var settle = function () {
      ended = { key: sessionKey(), done: Promise.resolve() };
      ending = null;
    };
    ending = run.then(settle, function (e) { settle(); throw e; });
    return ending;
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

  publish({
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
    storeTokens: storeTokens,
    refreshAccessOnce: refreshAccessOnce,
    uploadFile: uploadFile,
    openChatWindow: openChatWindow,
    openPageWindow: openPageWindow,
    openPM: openPM,
    openMailWindow: openMailWindow,
    openMailComposeWindow: openMailComposeWindow,
    openMailPageWindow: openMailPageWindow,
    endSession: endSession,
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
    saveDialog: saveDialog,
    checkForUpdate: checkForUpdate,
    relaunch: relaunch
  });

  // The mail owner of the member signed in now; the local owner while nobody is.
  function currentMailOwner() {
    return page().lsGet('atoken') ? page().mailOwner() : page().LOCAL_MAIL_OWNER;
  }

  // The tray's "메일함 열기": the mail page shows a member's mailbox, so it opens only while a
  // member is signed in (an access token is stored); otherwise `main` comes forward on its
  // start page.
  function trayOpenMail() {
    if (page().lsGet('atoken')) return openMailPageWindow();
    toStartPage();
    var w = currentWindow();
    if (!w) return Promise.resolve();
    return Promise.resolve().then(function () { return showAndFocus(w); })
      .catch(function (e) { console.warn('[host-api] 시작 화면 표시 실패:', page().errText(e)); });
  }

  // ---- the end of a session, as `main` hears of it -----------------------------------------
  // The logout event ends the session from `main` (whichever page it shows); a session that
  // ended in another window sends `main` to the start page. The tray's mail item asks `main`.
  (function () {
    try { if (window.top !== window) return; } catch (e) { return; }
    if (getCurrentWindowLabel() !== 'main') return;
    Promise.resolve().then(function () {
      return H.event.listen('ipc-logout', function () { endSession('logout'); });
    }).catch(function (e) { console.warn('[host-api] logout listener failed:', e); });
    Promise.resolve().then(function () {
      return H.event.listen('session-ended', function () { toStartPage(); });
    }).catch(function (e) { console.warn('[host-api] session listener failed:', e); });
    Promise.resolve().then(function () {
      return H.event.listen('tray-open-mail', function () { trayOpenMail(); });
    }).catch(function (e) { console.warn('[host-api] tray listener failed:', e); });
  })();

  // ---- mail notifications (window `main` only) ------------------------------------------
  (function () {
    if (window.__brimtalkMailNotificationListenerReady) return;
    window.__brimtalkMailNotificationListenerReady = true;
    try { if (window.top !== window) return; } catch (e) { return; }
    if (getCurrentWindowLabel() !== 'main') return;
    // A mail toast's record says where its click leads: the chat server's new-mail notice
    // (target "mail") to the web mail, a toast of the owner's mail watcher (target
    // "mail_page", a `mail-new` that names its owner) to the app's own mail page.
    Promise.resolve().then(function () {
      return H.event.listen('toast-open-mail', function (e) {
        if (e && e.payload === 'mail_page') openMailPageWindow();
        else openMailWindow();
      });
    }).catch(function (e) { console.warn('[host-api] mail notification listener failed:', e); });
    Promise.resolve().then(function () {
      return H.event.listen('mail-new', function (e) {
        var p = (e && e.payload) || {};
        var count = Number(p.newCount) || 1;
        var body = p.subject || (count > 1 ? count + '개의 새 메일이 도착했습니다.' : '새 메일이 도착했습니다.');
        var watcher = p.ownerUserId !== undefined && p.ownerUserId !== null && String(p.ownerUserId) !== '';
        // A watcher's mail is shown only to its owner: never to whoever signs in next.
        if (watcher && String(p.ownerUserId).trim() !== currentMailOwner()) return;
        Promise.resolve().then(function () {
          return invoke('show_chat_toast', {
            input: { title: p.sender || '새 메일', body: body, channel: '메일', initial: 'M', target: watcher ? 'mail_page' : 'mail' }
          });
        }).catch(function (err) { console.warn('[host-api] mail notification skipped:', err); });
      });
    }).catch(function (e) { console.warn('[host-api] mail notification listener failed:', e); });
  })();

  // ---- refresh ahead of expiry ----------------------------------------------------------
  (function () {
    if (window.__brimtalkRefreshTimer) return;
    var check = function () {
      if (!page().lsGet('atoken') || !page().lsGet('rtoken')) return;
      var exp = Number(page().lsGet('atoken_exp') || 0);
      if (exp && isFinite(exp) && exp - Date.now() >= 300000) return;
      refreshAccessOnce().catch(function (e) {
        console.warn('[host-api] 선제 갱신 실패(무시):', e && e.message);
      });
    };
    window.__brimtalkRefreshTimer = setInterval(check, 1500000);
    setTimeout(check, 3000 + Math.floor(2000 * Math.random()));
  })();

  console.log('[host-api] HostAPI 로드 완료');
})();
