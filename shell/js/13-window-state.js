// Page API: the `windowState` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.windowState) return;
  var invoke = H.core.invoke;
  var StateFlags = { SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63 };
  var ns = {
    StateFlags: StateFlags,
    saveWindowState: function (flags) { return invoke('plugin:window-state|save_window_state', { flags: flags === undefined ? 63 : flags }); },
    restoreState: function (label, flags) { return invoke('plugin:window-state|restore_state', { label: label, flags: flags === undefined ? 63 : flags }); },
    restoreStateCurrent: function (flags) { return ns.restoreState(H.window.getCurrentWindow().label, flags); },
    filename: function () { return invoke('plugin:window-state|filename', {}); }
  };
  Object.defineProperty(H, 'windowState', { value: ns, writable: false, enumerable: false, configurable: false });
})();
