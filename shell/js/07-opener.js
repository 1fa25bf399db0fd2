// Page API: the `opener` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.opener) return;
  var invoke = H.core.invoke;
  var ns = {
    openUrl: function (url, openWith) { return invoke('plugin:opener|open_url', { url: String(url), with: openWith || null }); },
    openPath: function (path, openWith) { return invoke('plugin:opener|open_path', { path: String(path), with: openWith || null }); },
    revealItemInDir: function (path) { return invoke('plugin:opener|reveal_item_in_dir', { paths: [].concat(path) }); }
  };
  Object.defineProperty(H, 'opener', { value: ns, writable: false, enumerable: false, configurable: false });
})();
