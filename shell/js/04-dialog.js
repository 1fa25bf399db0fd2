// Page API: the `dialog` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.dialog) return;
  var invoke = H.core.invoke;
  var ns = {
    message: function (message, options) {
      if (typeof options === 'string') options = { title: options };
      options = options || {};
      return invoke('plugin:dialog|message', { message: String(message), title: options.title || null, kind: options.kind || null, okButtonLabel: options.okLabel || null });
    },
    ask: function (message, options) { return ns.confirm(message, options); },
    confirm: function (message, options) {
      if (typeof options === 'string') options = { title: options };
      options = options || {};
      return invoke('plugin:dialog|message', { message: String(message), title: options.title || null, kind: options.kind || null, buttons: 'OkCancel' });
    },
    open: function (options) { return invoke('plugin:dialog|open', { options: options || {} }); },
    save: function (options) { return invoke('plugin:dialog|save', { options: options || {} }); }
  };
  Object.defineProperty(H, 'dialog', { value: ns, writable: false, enumerable: false, configurable: false });
})();
