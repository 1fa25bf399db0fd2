// BtSvcStates: what the tenant-service pages (AI chat, voice notes, business cards, forms)
// share about answers: which answer counts as one the page can draw, and the error state
// that stands in place of a list when it cannot. A failure is never drawn as an empty list.
(function () {
  'use strict';

  // The JSON object of an answer the page can read, or null for a failed or malformed one:
  // a status outside 2xx, a body that is no JSON object, or one whose `result` is "fail".
  function answered(res) {
    if (!window.BtPage.ok(res)) return null;
    var d = res.data;
    if (!d || typeof d !== 'object' || Array.isArray(d) || d.result === 'fail') return null;
    return d;
  }

  // A "다시 시도" button (with the extra class `cls`) that runs `retry`.
  function retryButton(retry, cls) {
    var again = document.createElement('button');
    again.type = 'button';
    again.className = 'ds-btn ds-btn--soft ds-btn--sm ' + cls;
    again.textContent = '다시 시도';
    again.addEventListener('click', function () { retry(); });
    return again;
  }

  // Replaces the content of `box` with what failed and a "다시 시도" button that runs `retry`.
  function errorState(box, text, retry) {
    box.textContent = '';
    var wrap = document.createElement('div');
    wrap.className = 'ds-empty svc-error';
    wrap.setAttribute('role', 'alert');
    var icon = document.createElement('div');
    icon.className = 'svc-error-icon';
    icon.setAttribute('aria-hidden', 'true');
    icon.textContent = '⚠️';
    wrap.appendChild(icon);
    var title = document.createElement('div');
    title.className = 'ds-empty-title';
    title.textContent = text;
    wrap.appendChild(title);
    wrap.appendChild(retryButton(retry, 'svc-retry'));
    box.appendChild(wrap);
    return wrap;
  }

  // Shows `text` in the page notice `box` for 2300 ms; a new notice replaces the old one.
  var timers = new WeakMap();
  function notice(box, text) {
    box.textContent = text;
    box.classList.add('is-shown');
    clearTimeout(timers.get(box));
    timers.set(box, setTimeout(function () { box.classList.remove('is-shown'); }, 2300));
  }

  // Requests to the tenant origin (`webServerURL`) through the host façade's REST calls; a
  // façade that throws becomes a rejection.
  var tenantServer = window.BtPage.tenantServer;
  function get(path) { return Promise.resolve().then(function () { return window.HostAPI.httpGet(tenantServer() + path); }); }
  function post(path, body) { return Promise.resolve().then(function () { return window.HostAPI.httpPost(tenantServer() + path, body); }); }

  window.BtSvcStates = {
    answered: answered, errorState: errorState, retryButton: retryButton, notice: notice,
    get: get, post: post
  };
})();
