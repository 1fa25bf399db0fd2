// Page API: the `clipboardManager` namespace.
(function () {
  'use strict';
  var H = window.__HOST__;
  if (!H || H.clipboardManager) return;
  var invoke = H.core.invoke;
  function bytesOf(image) {
    if (typeof image === 'string') return image;
    if (image && image.rid !== undefined) return image.rid;
    return Array.from(image);
  }
  var ns = {
    writeText: function (text, opts) { return invoke('plugin:clipboard-manager|write_text', { text: text, label: opts && opts.label || null }); },
    readText: function () { return invoke('plugin:clipboard-manager|read_text', {}); },
    writeHtml: function (html, alt) { return invoke('plugin:clipboard-manager|write_html', { html: html, altText: alt || null }); },
    writeImage: function (image) { return invoke('plugin:clipboard-manager|write_image', { image: bytesOf(image) }); },
    readImage: function () { return invoke('plugin:clipboard-manager|read_image', {}); },
    clear: function () { return invoke('plugin:clipboard-manager|clear', {}); }
  };
  Object.defineProperty(H, 'clipboardManager', { value: ns, writable: false, enumerable: false, configurable: false });
})();
