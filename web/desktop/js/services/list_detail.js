// BtSvcList: the list and detail drawing the voice-note and business-card pages share: a
// list loaded from the tenant and drawn one item at a time, with an empty text for no items
// and the error state for an answer the page cannot read, and the detail layer that opens
// over the list. Load it after states.js.
(function () {
  'use strict';

  var S = window.BtSvcStates;

  // Draws `items` into `box` with `drawItem(item)` (an element); what is no object is left
  // out, and no items at all show `emptyText`.
  function drawList(box, items, emptyText, drawItem) {
    box.textContent = '';
    items = Array.isArray(items) ? items.filter(function (x) { return x && typeof x === 'object'; }) : [];
    if (!items.length) {
      box.appendChild(window.BtPage.el('div', 'ds-empty', emptyText));
      return;
    }
    items.forEach(function (x) { box.appendChild(drawItem(x)); });
  }

  var lastLoad = new WeakMap();   // box -> number of its newest load

  // Requests `path` and hands the list under `key` to `draw`; a failed or malformed answer
  // is said in `box` as `failText` with "다시 시도" running `retry`, never drawn as no items.
  // Only the newest load of a box draws: an older answer that comes later is dropped.
  function loadList(box, path, key, draw, failText, retry) {
    var n = (lastLoad.get(box) || 0) + 1;
    lastLoad.set(box, n);
    var newest = function () { return lastLoad.get(box) === n; };
    return S.get(path).then(function (res) {
      if (!newest()) return;
      var d = S.answered(res);
      if (!d || !Array.isArray(d[key])) throw new Error(key + ' list ' + (res && res.status));
      draw(d[key]);
    }).catch(function () { if (newest()) S.errorState(box, failText, retry); });
  }

  function openLayer(layer) {
    layer.classList.add('is-open');
    layer.setAttribute('aria-hidden', 'false');
  }
  function closeLayer(layer) {
    layer.classList.remove('is-open');
    layer.setAttribute('aria-hidden', 'true');
  }

  window.BtSvcList = { drawList: drawList, loadList: loadList, openLayer: openLayer, closeLayer: closeLayer };
})();
