// ChatLoadError: a message list the room could not load is said in the timeline, with
// "다시 시도", under whatever the cache drew; until a load has succeeded the input bar is off,
// and the header shows what the room list knows of the room. The timeline (message.js)
// shows and hides it and gives it the load to retry.
(function () {
  'use strict';

  var U = window.ChatUtils, P = window.BtPage, $id = P.$id;

  // `ok`: a load has succeeded; `params`: those of the last load, which "다시 시도" repeats.
  var load = { ok: false, params: null };
  var retry = function () {};

  function inputBar(on) {
    var bar = document.querySelector('.input-bar');
    if (bar) bar.classList.toggle('is-disabled', !on);
    ['setemoj', 'send-msg', 'chat-file-input'].forEach(function (id) { var el = $id(id); if (el) el.disabled = !on; });
    var attach = bar && bar.querySelector('.attach-btn');
    if (attach) attach.disabled = !on;
  }
  function loadErrorBox() {
    var box = $id('chat-load-error');
    if (box) return box;
    var host = $id('chating');
    if (!host) return null;
    box = P.el('div', 'chat-load-error');
    box.id = 'chat-load-error';
    box.setAttribute('role', 'alert');
    box.innerHTML = '<i class="fa-solid fa-triangle-exclamation chat-load-error__icon" aria-hidden="true"></i>' +
      '<div class="chat-load-error__title">메시지를 불러오지 못했습니다</div>' +
      '<div class="chat-load-error__hint">서버에 연결할 수 없거나 응답이 올바르지 않습니다.</div>' +
      '<button type="button" class="ds-btn ds-btn--soft ds-btn--sm chat-load-retry">다시 시도</button>';
    box.querySelector('.chat-load-retry').addEventListener('click', function () {
      this.disabled = true;
      retry(load.params);
    });
    host.appendChild(box);
    return box;
  }
  function show() {
    var box = loadErrorBox();
    if (!box) return;
    var tl = document.querySelector('.chatappend');
    if (tl) U.dropEmptyPlaceholder(tl);
    box.querySelector('.chat-load-retry').disabled = false;
    box.style.display = '';
    if (!load.ok) {
      inputBar(false);
      if (typeof window.applyKnownRoom === 'function') window.applyKnownRoom();
    }
    // Once laid out (the notice bar and the header may still be changing the view's height).
    U.nextFrame(function () { if (box.style.display !== 'none' && box.scrollIntoView) box.scrollIntoView({ block: 'end' }); });
  }
  function hide() {
    var box = $id('chat-load-error');
    if (box) box.style.display = 'none';
    load.ok = true;
    inputBar(true);
  }

  window.ChatLoadError = { state: load, show: show, hide: hide, onRetry: function (fn) { retry = fn; } };
})();
