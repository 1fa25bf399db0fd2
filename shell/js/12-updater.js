// Page API: the `updater` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.updater) return;
  var invoke = H.core.invoke;
  // An update the feed offers; the host keeps it until it is installed or a newer check
  // replaces it.
  function Update(meta) {
    this.rid = meta.rid;
    this.available = meta.available !== false;
    // False for a program the system's package manager installed: it updates it, not the page.
    this.installable = meta.installable !== false;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date;
    this.body = meta.body;
    this.rawJson = meta.rawJson;
  }
  function channel(onEvent) { return new H.core.Channel(function (m) { if (onEvent) onEvent(m); }); }
  Update.prototype.download = function (onEvent, options) {
    return invoke('plugin:updater|download', { rid: this.rid, onEvent: channel(onEvent), options: options || null });
  };
  Update.prototype.install = function () { return invoke('plugin:updater|install', { rid: this.rid }); };
  Update.prototype.downloadAndInstall = function (onEvent, options) {
    return invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel(onEvent), options: options || null });
  };
  Update.prototype.close = function () { return Promise.resolve(); };
  var ns = {
    Update: Update,
    check: function (options) {
      return invoke('plugin:updater|check', options || {}).then(function (m) { return m ? new Update(m) : null; });
    }
  };
  Object.defineProperty(H, 'updater', { value: ns, writable: false, enumerable: false, configurable: false });
})();
