// The forms page: the forms service's own page in a frame, whose share requests become
// room messages through the share sheet.
(function () {
  'use strict';

  // Deployment setting: the forms service used when web storage names none.
  var FORMS_DEFAULT_ORIGIN = 'https://forms.keelstone.com';

  var P = window.BtPage;
  var str = P.str;
  function stored(key) { return P.lsGet(key) || ''; }
  function isWebAddress(s) {
    try {
      var u = new URL(s);
      return (u.protocol === 'http:' || u.protocol === 'https:') && !!u.hostname;
    } catch (e) { return false; }
  }

  // The forms service's base address: `survey_server_url` without trailing slashes when it
  // is an http or https address, else the default.
  function formsBase() {
    var s = stored('survey_server_url').trim().replace(/\/+$/, '');
    return s && isWebAddress(s) ? s : FORMS_DEFAULT_ORIGIN;
  }
  function formsOrigin() { return new URL(formsBase()).origin; }

  // The share request a window message carries, or null when the page must ignore it:
  // only from the forms origin, with the share type and an http or https form address.
  function shareRequest(event, expectedOrigin) {
    if (!event || event.origin !== expectedOrigin) return null;
    var d = event.data;
    if (!d || typeof d !== 'object' || d.type !== 'btform:share') return null;
    var url = str(d.url).trim();
    if (!url || !isWebAddress(url)) return null;
    return { url: url, title: str(d.title) };
  }

  function shareText(req) { return '📋 폼 참여 요청\n' + req.title + '\n' + req.url; }

  function share(req) {
    var sheet = window.BtShareSheet;
    if (!sheet || typeof sheet.open !== 'function') return;
    sheet.open(req.title || '폼', function (room, name) {
      Promise.resolve().then(function () { return sheet.sendText(room, name, shareText(req)); }).then(function () {
        sheet.showResult(room && room.ch_idx, name);
      }, function () { sheet.showFailure('공유에 실패했습니다.'); });
    });
  }

  // How long the frame may take before a frame still empty counts as failed. A load that
  // fails fires no event in the frame; one that comes later still shows.
  var LOAD_WAIT_MS = 8000;
  var frame = P.$id('fFrame');
  var frameState = P.$id('fState');
  var loadTimer = null;
  function showFrame() {
    frameState.hidden = true;
    frame.hidden = false;
  }
  function showFailed() {
    frame.hidden = true;
    frameState.hidden = false;
    window.BtSvcStates.errorState(frameState, '폼 페이지를 불러오지 못했습니다', load);
  }
  function load() {
    showFrame();
    frame.src = formsBase() + '/surveys.html';
    clearTimeout(loadTimer);
    loadTimer = setTimeout(function () { if (loadFailed()) showFailed(); }, LOAD_WAIT_MS);
  }
  // The forms page is a document of another origin, which this page cannot reach. A frame
  // whose load failed still holds the empty document of this page's own origin.
  function loadFailed() {
    if (!frame.getAttribute('src')) return false;
    var doc;
    try { doc = frame.contentDocument; } catch (e) { return false; }
    return !!doc && (!doc.body || !doc.body.childNodes.length);
  }
  frame.addEventListener('load', function () {
    clearTimeout(loadTimer);
    if (loadFailed()) showFailed();
    else showFrame();
  });
  P.$id('fReload').addEventListener('click', load);
  window.addEventListener('message', function (event) {
    var req = shareRequest(event, formsOrigin());
    if (req) share(req);
  });
  load();

  window.BtForm = { formsBase: formsBase, formsOrigin: formsOrigin, shareRequest: shareRequest, shareText: shareText, loadFailed: loadFailed };
})();
