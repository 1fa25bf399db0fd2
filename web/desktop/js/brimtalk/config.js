// Page configuration: where this tenant's servers are.
// Each tenant has its own origin, the tenant code followed by the service domain. At load
// this script computes the tenant origin (`baseOrigin`, `webServerURL`: REST and pages) and
// the chat socket URL (`webSocketURL`) from the tenant code kept in web storage, and the same
// pair as `svrUrl` and `wsUrl`; `updateTenantUrls` (called by the sign-in pages and by the
// socket start with the user's tenant) points the first three at another tenant (`svrUrl`
// and `wsUrl` keep their values of the load). It re-bases stored file URLs onto the current
// tenant and publishes `getTenantCode` for the scripts that call it by that name. Classic
// script: every global is also on `window`.
/* exported SAAS_DOMAIN, buildTenantOrigin, updateTenantUrls, resolveFileUrl, getTenantCode,
   baseOrigin, webServerURL, webSocketURL, svrUrl, wsUrl */

// The service's base domain (a deployment setting).
var SAAS_DOMAIN = 'chat.keelstone.com';

// `company_id` is the older name of `tenant_code`: copy it over once per storage.
(function () {
  function migrate(storage) {
    try {
      if (!storage.getItem('tenant_code')) {
        var old = storage.getItem('company_id');
        if (old) storage.setItem('tenant_code', old);
      }
    } catch (e) { /* storage unavailable: nothing to migrate */ }
  }
  try { migrate(window.localStorage); } catch (e) { /* no local storage */ }
  try { migrate(window.sessionStorage); } catch (e) { /* no session storage */ }
})();

// The tenant origin pair {http, ws} for a tenant code, or null. The development override
// `BRIMTALK_DEV_ORIGIN` replaces every tenant origin, only when the program runs in
// development mode: a value left in web storage never sends a user's token elsewhere. A code
// that is not a DNS label (letters, digits, hyphen, 1 to 63 characters) counts as no code.
function buildTenantOrigin(code) {
  var dev = null;
  if (window.HostAPI && window.HostAPI.isDevMode()) {
    try { dev = window.localStorage.getItem('BRIMTALK_DEV_ORIGIN'); } catch (e) { dev = null; }
  }
  if (dev) return { http: dev, ws: dev.replace(/^http/, 'ws') };
  var c = String(code == null ? '' : code).trim().toLowerCase();
  if (!c) return null;
  if (!/^[a-z0-9-]{1,63}$/.test(c)) {
    console.warn('[config] tenant code ignored: not a valid DNS label');
    return null;
  }
  return { http: 'https://' + c + '.' + SAAS_DOMAIN, ws: 'wss://' + c + '.' + SAAS_DOMAIN };
}

// Points `baseOrigin`, `webServerURL` and `webSocketURL` at a tenant. Storing the code is
// the caller's task; a code that gives no origin changes nothing.
function updateTenantUrls(code) {
  var pair = buildTenantOrigin(code);
  if (!pair) return;
  baseOrigin = pair.http;
  webServerURL = pair.http;
  webSocketURL = pair.ws + '/ws';
}

// A file or image URL re-based onto the current tenant origin: the part from its first
// "/brim/" on is kept; URLs without "/brim/" are answered unchanged.
function resolveFileUrl(url) {
  if (!url || !webServerURL || typeof url !== 'string') return url;
  if (url.indexOf(webServerURL + '/brim/') === 0) return url;
  if (url.indexOf('/brim/') === 0) return webServerURL + url;
  var at = url.indexOf('/brim/');
  if (at >= 0) return webServerURL + url.slice(at);
  return url;
}

// The tenant code: session `tenant_code`, local `tenant_code`, session `company_id`,
// local `company_id`, the first that is not empty; else the empty text. Unlike
// BtPage.tenantCode (the same rule for page scripts), a storage error reaches the caller.
function getTenantCode() {
  return sessionStorage.getItem('tenant_code') || localStorage.getItem('tenant_code') ||
    sessionStorage.getItem('company_id') || localStorage.getItem('company_id') || '';
}

var baseOrigin, webServerURL, webSocketURL, svrUrl, wsUrl;
(function () {
  var code = null;
  try { code = window.sessionStorage.getItem('tenant_code') || window.localStorage.getItem('tenant_code'); } catch (e) { code = null; }
  var pair = buildTenantOrigin(code) || { http: 'https://' + SAAS_DOMAIN, ws: 'wss://' + SAAS_DOMAIN };
  baseOrigin = pair.http;
  webServerURL = pair.http;
  webSocketURL = pair.ws + '/ws';
  svrUrl = pair.http;
  wsUrl = pair.ws + '/ws';
})();
