// Page API: the `http` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.http) return;
  var invoke = H.core.invoke;
  function fetchVia(input, init) {
    init = init || {};
    var url = typeof input === 'string' ? input : input.url;
    var headers = [];
    var h = init.headers || {};
    if (typeof Headers !== 'undefined' && h instanceof Headers) h.forEach(function (v, k) { headers.push([k, v]); });
    else if (Array.isArray(h)) headers = h.slice();
    else Object.keys(h).forEach(function (k) { headers.push([k, String(h[k])]); });
    var body = init.body === undefined || init.body === null ? null : String(init.body);
    return invoke('plugin:http|fetch', { clientConfig: { method: init.method || 'GET', url: url, headers: headers, data: body } })
      .then(function (rid) { return invoke('plugin:http|fetch_send', { rid: rid }); })
      .then(function (res) {
        return invoke('plugin:http|fetch_read_body', { rid: res.rid }).then(function (text) {
          return new Response(text, { status: res.status, statusText: res.statusText || '', headers: res.headers });
        });
      });
  }
  var ns = { fetch: fetchVia };
  Object.defineProperty(H, 'http', { value: ns, writable: false, enumerable: false, configurable: false });
})();
