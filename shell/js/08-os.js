// Page API: the `os` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.os) return;
  var invoke = H.core.invoke;
  // The OS plug-in places its values after the page API has run: read them at call time.
  function os() { return window.__HOST_OS__ || {}; }
  function value(k) { return function () { return os()[k]; }; }
  var ns = {
    platform: value('platform'), arch: value('arch'), family: value('family'), type: value('os_type'),
    version: value('version'), exeExtension: value('exe_extension'), eol: function () { return os().eol || '\n'; },
    hostname: function () { return invoke('plugin:os|hostname', {}); },
    locale: function () { return invoke('plugin:os|locale', {}); }
  };
  Object.defineProperty(H, 'os', { value: ns, writable: false, enumerable: false, configurable: false });
})();
