// BtPage: the helpers every page script shares, and their only home: text, errors, elements,
// the host façade, web storage, the signed-in user, its index and its mail owner, the tenant
// code, the server's answers, dialogs, escaping and the palettes. Load it before the page's own scripts (after
// host-api.js where the page has it); it needs nothing at load and sets only window.BtPage.
(function () {
  'use strict';

  // A value as text: null and undefined are the empty text.
  function str(v) { return v === null || v === undefined ? '' : String(v); }
  // The text of an error or rejection, whatever was thrown.
  function errText(e) { return e && typeof e.message === 'string' && e.message ? e.message : str(e); }
  function $id(id) { return document.getElementById(id); }
  // A new element with a class and a text (set as text, never as markup).
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = str(text);
    return e;
  }
  function api() { return window.HostAPI; }
  // A host command as a promise: it never throws where it is called, and rejects when the
  // page runs without the host or the command fails.
  function invoke(name, args) {
    return Promise.resolve().then(function () {
      var h = window.HostAPI;
      if (!h || typeof h.invoke !== 'function') throw new Error('호스트에 연결되지 않았습니다.');
      return h.invoke(name, args);
    });
  }
  // The tenant server's address without a trailing slash (the empty text before sign-in).
  function tenantServer() { return str(window.webServerURL).replace(/\/+$/, ''); }
  // A number in at least two digits: 7 -> "07".
  function pad2(n) { return (n < 10 ? '0' : '') + n; }
  // Inside the program: the host façade is there and is not its stub.
  function inShell() { return !!(window.HostAPI && window.HostAPI.inShell()); }
  // Web storage; a storage that refuses counts as holding nothing.
  function lsGet(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } }
  function lsSet(k, v) { try { window.localStorage.setItem(k, v); } catch (e) { /* ignored */ } }
  function lsRemove(k) { try { window.localStorage.removeItem(k); } catch (e) { /* ignored */ } }
  function ssGet(k) { try { return window.sessionStorage.getItem(k); } catch (e) { return null; } }
  function ssSet(k, v) { try { window.sessionStorage.setItem(k, v); } catch (e) { /* ignored */ } }
  function ssRemove(k) { try { window.sessionStorage.removeItem(k); } catch (e) { /* ignored */ } }
  // The tenant code, one rule for every page (config.js publishes it as getTenantCode):
  // session `tenant_code`, local `tenant_code`, session `company_id`, local `company_id`,
  // the first that is not empty; else the empty text.
  function tenantCode() {
    return ssGet('tenant_code') || lsGet('tenant_code') || ssGet('company_id') || lsGet('company_id') || '';
  }
  // A text made safe to stand in markup, attribute values included.
  function escapeHtml(s) {
    return str(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#039;');
  }
  // The signed-in user as stored at sign-in; {} when there is none or it does not parse.
  function loginUser() {
    try { var u = JSON.parse(lsGet('login_user')); return u && typeof u === 'object' ? u : {}; } catch (e) { return {}; }
  }
  // The signed-in user of this window: the page's `login_user` (the room window keeps it in
  // its room state), else the one stored at sign-in.
  function me() {
    var u = window.login_user;
    return u && typeof u === 'object' ? u : loginUser();
  }
  // The signed-in user's index (`user_idx` of the stored user) as a number; null when there is
  // no user, or its index is blank or not a number.
  function myIdx() {
    var v = loginUser().user_idx;
    var n = typeof v === 'number' ? v : (typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);
    return isFinite(n) ? n : null;
  }
  // The owner of the mail of nobody signed in.
  var LOCAL_MAIL_OWNER = '__local_mail__';
  // Whose mail the mail pages show and send: the signed-in user's index, its id, the stored or
  // the session `user_idx`, the first that is not blank; else the last owner recorded; else
  // the local owner. Reads only.
  function mailOwner() {
    var user = loginUser();
    var candidates = [user.user_idx, user.user_id, lsGet('user_idx'), ssGet('user_idx')];
    var found = '';
    for (var i = 0; i < candidates.length && !found; i++) found = str(candidates[i]).trim();
    return found || str(lsGet('mail_owner_user_id')).trim() || LOCAL_MAIL_OWNER;
  }
  // mailOwner(), recorded as `mail_owner_user_id`.
  function recordMailOwner() {
    var found = mailOwner();
    lsSet('mail_owner_user_id', found);
    return found;
  }
  // The display copy of `owner`'s mail account kept in local storage (never the password);
  // null when there is none or it is another owner's.
  function mailSettingsCopy(owner) {
    var key = owner || LOCAL_MAIL_OWNER;
    try {
      var rec = JSON.parse(lsGet('mail_settings_cache:' + key) || 'null');
      if (!rec || typeof rec !== 'object') return null;
      if (rec.ownerUserId !== undefined && str(rec.ownerUserId) !== key) return null;
      delete rec.password;
      return rec;
    } catch (e) {
      return null;
    }
  }
  // Keeps `record` without its password as the display copy of its owner (else of `owner`)
  // and as the latest one, and records that owner; answers it.
  function keepMailSettingsCopy(record, owner) {
    var copy = {};
    Object.keys(record || {}).forEach(function (k) { if (k !== 'password') copy[k] = record[k]; });
    var key = str(record && record.ownerUserId) || owner || LOCAL_MAIL_OWNER;
    copy.ownerUserId = key;
    var json = JSON.stringify(copy);
    lsSet('mail_settings_cache:' + key, json);
    lsSet('mail_settings_cache:latest', json);
    lsSet('mail_owner_user_id', key);
    return key;
  }

  // A REST answer of HostAPI with a 2xx status (the status only: `accepted` reads the body too).
  // The value of the header `name` among an answer's `headers` (names compare without regard
  // to case), or null.
  function headerValue(headers, name) {
    if (!headers || typeof headers !== 'object') return null;
    var lower = name.toLowerCase();
    var keys = Object.keys(headers);
    for (var i = 0; i < keys.length; i++) if (keys[i].toLowerCase() === lower) return str(headers[keys[i]]);
    return null;
  }

  function ok(res) { return !!res && res.status >= 200 && res.status <= 299; }
  // A REST answer of HostAPI the server accepted: a 2xx status and a body that does not say
  // otherwise (a `result` other than "success"). `strict`: the body must say "success".
  function accepted(res, strict) {
    if (!ok(res)) return false;
    var d = res.data, said = !!d && typeof d === 'object' && 'result' in d;
    return strict ? said && d.result === 'success' : !(said && d.result !== 'success');
  }

  // A dialog: SweetAlert2 when the page loaded it, else the browser's own (a confirm when the
  // options offer a cancel button, an alert unless they hide the confirm button). A question
  // that cannot be put counts as not confirmed.
  function dialog(options) {
    var o = options || {};
    if (window.Swal && typeof window.Swal.fire === 'function') return Promise.resolve(window.Swal.fire(o));
    if (o.showCancelButton) {
      var yes = false;
      try { yes = !!window.confirm(str(o.text || o.titleText)); } catch (e) { /* no dialog: not confirmed */ }
      return Promise.resolve({ isConfirmed: yes });
    }
    try {
      if (o.showConfirmButton !== false) window.alert(str(o.text || o.titleText));
    } catch (e) { /* no dialog */ }
    return Promise.resolve({ isConfirmed: true });
  }
  // A question (set as text) with the button `yes` (else "확인") and "취소"; resolves true
  // when it was confirmed.
  function confirm(question, yes) {
    return dialog({ text: str(question), icon: 'question', showCancelButton: true, confirmButtonText: str(yes) || '확인', cancelButtonText: '취소' })
      .then(function (r) { return !!(r && r.isConfirmed); });
  }
  // A message with a title and a text (both set as text) and the "확인" button; `extra` adds
  // or overrides the dialog's options.
  function inform(title, message, kind, extra) {
    return dialog(Object.assign({ titleText: str(title), text: str(message), icon: kind || undefined, confirmButtonText: '확인' }, extra));
  }

  // The avatar colours: a user's by the user index (anything not a number counts as 0).
  var PALETTE = ['#6366f1', '#0ea5e9', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899', '#14b8a6'];
  function paletteColor(n) {
    var x = Number(n);
    if (!isFinite(x)) x = 0;
    return PALETTE[Math.abs(Math.trunc(x)) % PALETTE.length];
  }
  // The tenant services' softer colours (cards, search, sharing); a card's or a room's by its
  // number n, at n modulo 6 counted from the end for a negative n (-1 the last), anything not a
  // number counting as 0.
  var SERVICE_PALETTE = ['#93c5fd', '#fda4af', '#86efac', '#fcd34d', '#c4b5fd', '#5eead4'];
  function serviceColor(n) {
    var x = Number(n), size = SERVICE_PALETTE.length;
    if (!isFinite(x)) x = 0;
    return SERVICE_PALETTE[(Math.trunc(x) % size + size) % size];
  }
  // The first character of a name in capitals (a whole code point, so an emoji stays whole);
  // '?' for an empty name.
  function initialOf(name) {
    var t = str(name).trim();
    return t ? Array.from(t)[0].toUpperCase() : '?';
  }

  // ---- closing a window by key ------------------------------------------------------------------
  // Every app window closes on Ctrl+W, as desktop windows do; the room and mail windows also on
  // Escape when nothing in them is open to take the Escape first (closeOnEscape). No key loses
  // what the member typed: a window whose fields hold typed text closes only after the question
  // "작성 중인 내용이 있습니다. 창을 닫을까요?" ("계속 작성" keeps it), unless the page keeps the
  // text itself (`keep`) or closes its own way (`close`, the compose window's question).
  var TEXT_INPUTS = /^(|text|search|email|password|url|tel|number)$/;
  function isTextField(t) {
    if (!t || t.nodeType !== 1) return false;
    if (t.isContentEditable) return true;
    return t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && TEXT_INPUTS.test(str(t.getAttribute('type')).toLowerCase()));
  }
  function fieldText(f) { return str(f.isContentEditable ? f.textContent : f.value).trim(); }
  var typed = [];
  document.addEventListener('input', function (e) {
    if (e.isTrusted && isTextField(e.target) && typed.indexOf(e.target) < 0) typed.push(e.target);
  }, true);
  // The fields (inside `root` when given) the member typed into that still hold text.
  function typedFields(root) {
    typed = typed.filter(function (f) { return f.isConnected; });
    return typed.filter(function (f) { return (!root || root.contains(f)) && fieldText(f) !== ''; });
  }
  // What the fields inside `root` (all when none) hold is kept: saved, or sent.
  function forgetTyped(root) { typed = typed.filter(function (f) { return !!root && !root.contains(f); }); }

  var asking = null;
  function questionBox() {
    var box = el('div', 'ds-modal is-open bt-close-question');
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-modal', 'true');
    box.setAttribute('aria-labelledby', 'bt-close-question-text');
    var inner = el('div', 'ds-modal-box'), says = el('div', 'ds-modal-body', '작성 중인 내용이 있습니다. 창을 닫을까요?');
    says.id = 'bt-close-question-text';
    var foot = el('div', 'ds-modal-foot');
    ['계속 작성', '닫기'].forEach(function (label, i) {
      var b = el('button', i ? 'ds-btn ds-btn--sm ds-btn--primary' : 'ds-btn ds-btn--sm', label);
      b.type = 'button';
      b.id = i ? 'bt-close-go' : 'bt-close-keep';
      foot.appendChild(b);
    });
    inner.appendChild(says); inner.appendChild(foot); box.appendChild(inner);
    return box;
  }
  // The question before a window with typed text closes: a dialog of the page that takes the
  // focus on "계속 작성" and gives it back when it is answered; resolves true for "닫기".
  function askToClose() {
    if (asking) return asking.promise;
    var back = document.activeElement, box = questionBox(), q = {};
    q.buttons = Array.prototype.slice.call(box.querySelectorAll('button'));
    q.promise = new Promise(function (resolve) { q.resolve = resolve; });
    q.answer = function (yes) {
      if (asking !== q) return;
      asking = null;
      box.remove();
      if (!yes && back && back.isConnected && typeof back.focus === 'function') back.focus();
      q.resolve(yes);
    };
    q.buttons.forEach(function (b, i) { b.addEventListener('click', function () { q.answer(i === 1); }); });
    asking = q;
    document.body.appendChild(box);
    q.buttons[0].focus();
    return q.promise;
  }

  var closing = { escape: false, busy: null, keep: null, close: null };
  function thisWindow() {
    return window.HostAPI && typeof window.HostAPI.currentWindow === 'function' ? window.HostAPI.currentWindow() : null;
  }
  function closeWindowNow() {
    var w = thisWindow();
    if (w) Promise.resolve().then(function () { return w.close(); }).then(null, function () { /* the window stays */ });
  }
  function closeByKey() {
    var w = thisWindow();
    if (!w) return;
    if (closing.close) return void closing.close();
    var kept = closing.keep ? closing.keep() : null;
    // The main window asks too: where no tray host can bring it back, closing it ends the
    // program.
    var lost = typedFields().filter(function (f) { return f !== kept; });
    if (lost.length) return void askToClose().then(function (yes) { if (yes) closeWindowNow(); });
    closeWindowNow();
  }
  document.addEventListener('keydown', function (e) {
    if (e.isComposing) return;
    if (asking) {
      // The question holds the keys until it is answered: Escape keeps, Tab stays in it.
      if (e.key === 'Escape') { e.preventDefault(); e.stopImmediatePropagation(); asking.answer(false); }
      else if (e.key === 'Tab') {
        e.preventDefault();
        var b = asking.buttons, i = b.indexOf(document.activeElement);
        b[(i + (e.shiftKey ? b.length - 1 : 1)) % b.length].focus();
      } else if ((e.ctrlKey || e.metaKey) && (e.key === 'w' || e.key === 'W')) e.preventDefault();
      return;
    }
    // Alt+Shift+N, in any app window: to the toasts on screen (the newest one's "열기").
    if (e.altKey && e.shiftKey && !e.ctrlKey && (e.key === 'N' || e.key === 'n' || e.code === 'KeyN')) {
      if (window.HostAPI && typeof window.HostAPI.focusToasts === 'function') { e.preventDefault(); window.HostAPI.focusToasts(); }
      return;
    }
    if (e.altKey || e.shiftKey) return;
    var ctrlW = (e.ctrlKey || e.metaKey) && (e.key === 'w' || e.key === 'W');
    var escape = closing.escape && e.key === 'Escape' && !e.ctrlKey && !e.metaKey && !e.defaultPrevented &&
      !(closing.busy && closing.busy());
    if (!ctrlW && !escape) return;
    e.preventDefault();
    closeByKey();
  }, true);

  // A window opens with the focus in its content, never on the page's body (which a screen
  // reader announces as "grayed"): on what the page marks to start with (`autofocus`,
  // `data-bt-start`), else on the first control of its main region, else on its first control.
  // The same when the window gets the focus back with nothing focused in it.
  var FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
    'textarea:not([disabled]), [tabindex="0"], [contenteditable="true"]';
  function seen(e) { return !!e && e.getClientRects().length > 0 && window.getComputedStyle(e).visibility !== 'hidden'; }
  function firstFocusable(root) {
    if (!root) return null;
    var all = root.querySelectorAll(FOCUSABLE);
    for (var i = 0; i < all.length; i++) if (seen(all[i])) return all[i];
    return null;
  }
  function focusContent() {
    var a = document.activeElement;
    if ((a && a !== document.body && a !== document.documentElement) || !document.body || !thisWindow()) return;
    var marked = document.querySelector('[autofocus], [data-bt-start]');
    var to = (seen(marked) ? marked : null) || firstFocusable(document.querySelector('main, [role="main"]')) || firstFocusable(document.body);
    if (to) to.focus({ preventScroll: true });
  }
  window.addEventListener('load', function () { setTimeout(focusContent, 400); });
  window.addEventListener('focus', function () { setTimeout(focusContent, 0); });

  // The window also closes on Escape when `busy()` says nothing in it takes the key first (it is
  // asked before the page's own Escape handlers close what is open). `how.keep()` keeps the
  // text of one field itself before the window closes (the room's draft) and answers that
  // field, whose text then needs no question; `how.close()` closes the window the page's own
  // way.
  function closeOnEscape(busy, how) {
    closing.escape = true;
    closing.busy = busy || null;
    closeWithKeys(how);
  }
  // Ctrl+W only, closed the page's way (`how` as above).
  function closeWithKeys(how) {
    closing.keep = how && how.keep || null;
    closing.close = how && how.close || null;
  }

  window.BtPage = {
    str: str, errText: errText, $id: $id, el: el, api: api, inShell: inShell, invoke: invoke,
    tenantServer: tenantServer, pad2: pad2,
    lsGet: lsGet, lsSet: lsSet, lsRemove: lsRemove, ssGet: ssGet, ssSet: ssSet, ssRemove: ssRemove,
    tenantCode: tenantCode, loginUser: loginUser, me: me, myIdx: myIdx,
    LOCAL_MAIL_OWNER: LOCAL_MAIL_OWNER, mailOwner: mailOwner, recordMailOwner: recordMailOwner,
    mailSettingsCopy: mailSettingsCopy, keepMailSettingsCopy: keepMailSettingsCopy,
    ok: ok, headerValue: headerValue, accepted: accepted, dialog: dialog, inform: inform, confirm: confirm, escapeHtml: escapeHtml,
    PALETTE: PALETTE, paletteColor: paletteColor, SERVICE_PALETTE: SERVICE_PALETTE, serviceColor: serviceColor, initialOf: initialOf,
    closeOnEscape: closeOnEscape, closeWithKeys: closeWithKeys, typedFields: typedFields, forgetTyped: forgetTyped,
    askToClose: askToClose, focusContent: focusContent
  };
})();
