// Page API: the `autostart` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.autostart) return;
  var invoke = H.core.invoke;
  var ns = {
    enable: function () { return invoke('plugin:autostart|enable', {}); },
    disable: function () { return invoke('plugin:autostart|disable', {}); },
    isEnabled: function () { return invoke('plugin:autostart|is_enabled', {}); }
  };
  Object.defineProperty(H, 'autostart', { value: ns, writable: false, enumerable: false, configurable: false });
})();
