// BtPage: the small helpers every main-window and mail page script shares. Load it after
// host-api.js and before the page's own script; it needs nothing else and touches nothing.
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
  // Inside the program: the host façade is there and is not its stub.
  function inShell() { return !!(window.HostAPI && window.HostAPI.inShell()); }
  // Web storage; a storage that refuses counts as holding nothing.
  function lsGet(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } }
  function lsSet(k, v) { try { window.localStorage.setItem(k, v); } catch (e) { /* ignored */ } }
  function lsRemove(k) { try { window.localStorage.removeItem(k); } catch (e) { /* ignored */ } }
  function ssGet(k) { try { return window.sessionStorage.getItem(k); } catch (e) { return null; } }
  // A text made safe to stand in markup, attribute values included.
  function escapeHtml(s) {
    return str(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#039;');
  }
  // The signed-in user as stored at sign-in; {} when there is none or it does not parse.
  function loginUser() {
    try { var u = JSON.parse(lsGet('login_user')); return u && typeof u === 'object' ? u : {}; } catch (e) { return {}; }
  }

  window.BtPage = {
    str: str, errText: errText, $id: $id, el: el, api: api, inShell: inShell,
    lsGet: lsGet, lsSet: lsSet, lsRemove: lsRemove, ssGet: ssGet, loginUser: loginUser, escapeHtml: escapeHtml
  };
})();
