// The member's session, kept for every window: the stored tokens and the one token refresh all
// windows share (a lock in local storage), with the rule of which failed refresh ends the
// session; the refresh ahead of the token's expiry; the one end of a session, whichever road
// leads there; and in the window `main` the listeners of the session's events (logout, a
// session ended elsewhere, the tray's mail item) and the toasts of new mail. It loads right after
// host-api.js and reaches the host only through HostAPI, on which it sets the members
// `storeTokens`, `refreshAccessOnce` and `endSession`. Outside the shell HostAPI's stub keeps its
// own members and this script does nothing.
(function () {
  'use strict';

  var api = window.HostAPI;
  if (!api || !api.inShell()) return;

  var invoke = api.invoke;
  var LOCK_KEY = 'bt_refresh_lock';
  var LOCK_LIVE_MS = 10000;

  // page_util.js comes after this script on every page, and nothing here reads storage before
  // the page has loaded, so the helpers are looked up when called.
  function page() { return window.BtPage; }

  function sleep(ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); }

  // The body of a proxy answer, parsed; its text when it is not JSON.
  function answerData(res) {
    var body = res && res.body;
    if (typeof body !== 'string') return body;
    try { return JSON.parse(body); } catch (e) { return body; }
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

  // Only the tenant's word ends a session: a refresh it refused (a 4xx answer, or a 2xx
  // without a token) or one that cannot be asked (no refresh token). A refresh that failed on
  // the way (no connection, a time-out, a call that waited for a place and went unsent, a
  // server error) keeps the tokens, and the next call or retry refreshes again. A refusal is
  // the error marked `refused`: HostAPI's 401 retry and the chat page's reconnect end the
  // session on it.
  function refusal(message) {
    var e = new Error(message);
    e.refused = true;
    return e;
  }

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
        var data = answerData(res);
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
    return Promise.resolve().then(fn).catch(function (e) { console.warn('[host-session] ' + what + ' 실패:', page().errText(e)); });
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
      try { window.localStorage.clear(); } catch (e) { console.warn('[host-session] 저장소 비우기 실패:', page().errText(e)); }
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
    var self = api.getCurrentWindowLabel();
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
      return api.httpPost(page().tenantServer() + '/brim/logout', { refresh_token: rtoken });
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
    await quietly('세션 종료 알림', function () { return api.emit('session-ended', { kind: kind }); });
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

  api.storeTokens = storeTokens;
  api.refreshAccessOnce = refreshAccessOnce;
  api.endSession = endSession;

  // The mail owner of the member signed in now; the local owner while nobody is.
  function currentMailOwner() {
    return page().lsGet('atoken') ? page().mailOwner() : page().LOCAL_MAIL_OWNER;
  }

  // The tray's "메일함 열기": the mail page shows a member's mailbox, so it opens only while a
  // member is signed in (an access token is stored); otherwise `main` comes forward on its
  // start page.
  function trayOpenMail() {
    if (page().lsGet('atoken')) return api.openMailPageWindow();
    toStartPage();
    var w = api.currentWindow();
    if (!w) return Promise.resolve();
    return Promise.resolve().then(function () { return w.show(); }).then(function () { return w.setFocus(); })
      .catch(function (e) { console.warn('[host-session] 시작 화면 표시 실패:', page().errText(e)); });
  }

  // ---- the end of a session, as `main` hears of it -----------------------------------------
  // The logout event ends the session from `main` (whichever page it shows); a session that
  // ended in another window sends `main` to the start page. The tray's mail item asks `main`.
  (function () {
    try { if (window.top !== window) return; } catch (e) { return; }
    if (api.getCurrentWindowLabel() !== 'main') return;
    Promise.resolve().then(function () {
      return api.listen('ipc-logout', function () { endSession('logout'); });
    }).catch(function (e) { console.warn('[host-session] logout listener failed:', e); });
    Promise.resolve().then(function () {
      return api.listen('session-ended', function () { toStartPage(); });
    }).catch(function (e) { console.warn('[host-session] session listener failed:', e); });
    Promise.resolve().then(function () {
      return api.listen('tray-open-mail', function () { trayOpenMail(); });
    }).catch(function (e) { console.warn('[host-session] tray listener failed:', e); });
  })();

  // ---- mail notifications (window `main` only) ------------------------------------------
  (function () {
    if (window.__brimtalkMailNotificationListenerReady) return;
    window.__brimtalkMailNotificationListenerReady = true;
    try { if (window.top !== window) return; } catch (e) { return; }
    if (api.getCurrentWindowLabel() !== 'main') return;
    // A mail toast's record says where its click leads: the chat server's new-mail notice
    // (target "mail") to the web mail, a toast of the owner's mail watcher (target
    // "mail_page", a `mail-new` that names its owner) to the app's own mail page.
    Promise.resolve().then(function () {
      return api.listen('toast-open-mail', function (e) {
        if (e && e.payload === 'mail_page') api.openMailPageWindow();
        else api.openMailWindow();
      });
    }).catch(function (e) { console.warn('[host-api] mail notification listener failed:', e); });
    Promise.resolve().then(function () {
      return api.listen('mail-new', function (e) {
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

  console.log('[host-session] 세션 로드 완료');
})();
