// Page API: the `store` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.store) return;
  var invoke = H.core.invoke;
  function Store(rid, path) { this.rid = rid; this.path = path; }
  ['set', 'get', 'has', 'delete', 'clear', 'reset', 'keys', 'values', 'entries', 'length', 'reload', 'save'].forEach(function (n) {
    Store.prototype[n] = function (key, value) {
      var args = { rid: this.rid };
      if (key !== undefined) args.key = key;
      if (value !== undefined) args.value = value;
      return invoke('plugin:store|' + n, args);
    };
  });
  function load(path, options) {
    return invoke('plugin:store|load', { path: path, options: options || {} }).then(function (rid) { return new Store(rid, path); });
  }
  var ns = {
    Store: Store,
    load: load,
    getStore: function (path) {
      return invoke('plugin:store|get_store', { path: path }).then(function (rid) { return rid === null ? null : new Store(rid, path); });
    }
  };
  Object.defineProperty(H, 'store', { value: ns, writable: false, enumerable: false, configurable: false });
})();
