// Page API: the `process` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.process) return;
  var invoke = H.core.invoke;
  var ns = {
    exit: function (code) { return invoke('plugin:process|exit', { code: code === undefined ? 0 : code }); },
    relaunch: function () { return invoke('plugin:process|restart', {}); }
  };
  Object.defineProperty(H, 'process', { value: ns, writable: false, enumerable: false, configurable: false });
})();
