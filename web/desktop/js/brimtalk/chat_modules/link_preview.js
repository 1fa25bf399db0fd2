// ChatLinkPreview: the card under a message that names a link (its title, picture, site and
// description from the tenant's link metadata). The timeline (message.js) asks for the
// previews of each bubble it draws. The lookups wait in a small queue of their own, a few at
// a time: what others post (a room full of links, a tenant whose lookup stalls) never fills
// the host's places for calls to the tenant, so the member's own calls go on meanwhile.
(function () {
  'use strict';

  var U = window.ChatUtils;
  var P = window.BtPage, errText = P.errText, $id = P.$id, inShell = P.inShell;
  var tenantServer = window.BtPage.tenantServer;

  var previewCache = {};
  var previewPending = {};  // one request per URL, shared by every box that shows it
  var LOOKUPS_AT_ONCE = 4;
  var lookups = { running: 0, waiting: [] };

  // Runs `start` (a function answering a promise) once one of the queue's places is free;
  // settles as that promise does.
  function queued(start) {
    return new Promise(function (resolve, reject) {
      lookups.waiting.push(function () {
        lookups.running++;
        var run = Promise.resolve().then(start);
        run.then(resolve, reject);
        run.catch(function () {}).then(function () {
          lookups.running--;
          nextLookup();
        });
      });
      nextLookup();
    });
  }
  function nextLookup() {
    while (lookups.running < LOOKUPS_AT_ONCE && lookups.waiting.length) lookups.waiting.shift()();
  }

  // Every preview box under `root` (or in the page) that has not been asked for yet.
  function loadAllLinkPreviews(root) {
    (root && root.querySelectorAll ? root : document).querySelectorAll('.link-preview-container:not(.loaded)').forEach(function (box) {
      box.classList.add('loaded');
      var url = box.getAttribute('data-url'), idx = box.getAttribute('data-idx');
      if (url && idx) loadLinkPreview(idx, url);
    });
  }
  function loadLinkPreview(idx, url) {
    if (previewCache[url]) { drawPreview(idx, previewCache[url]); return Promise.resolve(); }
    if (!inShell()) return Promise.resolve();
    if (!previewPending[url]) {
      previewPending[url] = queued(function () {
        return window.HostAPI.httpGet(tenantServer() + '/brim/chat/url/meta?url=' + encodeURIComponent(url));
      }).then(function (res) {
        var d = res && res.data;
        if (P.accepted(res, true) && d.data) previewCache[url] = d.data;
        return previewCache[url] || null;
      }).catch(function (e) { console.warn('link preview error:', errText(e)); return null; });
    }
    return previewPending[url].then(function (data) { if (data) drawPreview(idx, data); });
  }
  function drawPreview(idx, data) {
    var box = $id('link-preview-' + idx);
    if (!box || !data || !data.title) return;
    var href = U.safeHttpUrl(data.url);
    var img = U.safeHttpUrl(data.image), fav = U.safeHttpUrl(data.favicon);
    var host = '';
    try { host = new URL(href).hostname; } catch (e) { host = ''; }
    var site = data.site_name || host;
    box.innerHTML = '<a class="link-preview-card"' + (href ? ' href="' + P.escapeHtml(href) + '"' : '') + ' target="_blank" rel="noopener noreferrer">' +
      (img ? '<div class="lp-image"><img src="' + P.escapeHtml(img) + '" alt=""></div>' : '') +
      (data.site_name || data.favicon ? '<div class="lp-site">' + (fav ? '<img class="lp-favicon" src="' + P.escapeHtml(fav) + '" alt="">' : '') + '<span>' + P.escapeHtml(site) + '</span></div>' : '') +
      '<div class="lp-title">' + P.escapeHtml(data.title) + '</div>' +
      (data.description ? '<div class="lp-desc">' + P.escapeHtml(data.description) + '</div>' : '') + '</a>';
  }

  // A card's picture or site icon that cannot be loaded is hidden.
  document.addEventListener('error', function (e) {
    var img = e.target;
    if (!img || img.tagName !== 'IMG') return;
    if (img.closest('.lp-image')) img.closest('.lp-image').style.display = 'none';
    else if (img.classList.contains('lp-favicon')) img.style.display = 'none';
  }, true);

  window.ChatLinkPreview = { loadAll: loadAllLinkPreviews, load: loadLinkPreview };
})();
