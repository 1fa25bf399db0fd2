// The update banner of the room page: a few seconds after the page starts it asks the shell's
// updater for a newer version, offers it in the banner and installs it on request.
(function () {
  'use strict';

  var CHECK_DELAY_MS = 5000;

  function start() {
    var banner = document.getElementById('appUpdateBanner');
    if (!banner) return;
    var msg = document.getElementById('appUpdateMsg');
    var action = document.getElementById('appUpdateAction');
    var dismiss = document.getElementById('appUpdateDismiss');
    var bar = document.getElementById('appUpdateProgress');
    var pending = null;

    if (dismiss) dismiss.addEventListener('click', function () { banner.style.display = 'none'; });

    function offer(update) {
      banner.style.display = 'flex';
      if (update.installable === false) {
        // The system's package manager installed the program and updates it: nothing to download here.
        if (msg) msg.textContent = '새 버전 v' + update.version + ' 사용 가능 · 새 버전은 시스템 패키지 관리자로 설치해 주세요.';
        if (action) action.style.display = 'none';
        return;
      }
      pending = update;
      if (msg) msg.textContent = '새 버전 v' + update.version + ' 사용 가능';
      if (action) {
        action.textContent = '지금 업데이트';
        action.disabled = false;
      }
    }

    function failed(e) {
      console.error('[updater] 업데이트 실패:', e);
      if (action) {
        action.textContent = '업데이트 실패';
        action.disabled = false;
      }
      if (bar) bar.style.display = 'none';
    }

    function install() {
      if (!pending || (action && action.disabled)) return;
      var total = 0;
      var max = 100;
      var known = true;
      if (action) {
        action.disabled = true;
        action.textContent = '다운로드 중...';
      }
      if (bar) {
        bar.max = 100;
        bar.value = 0;
        bar.style.display = '';
      }
      function onEvent(e) {
        if (!e) return;
        if (e.event === 'Started') {
          var length = e.data && e.data.contentLength;
          if (typeof length === 'number' && length > 0) {
            max = length;
            if (bar) bar.max = length;
          } else {
            // Without a length there is no percentage to show: the bar runs indeterminate.
            known = false;
            if (bar) bar.removeAttribute('value');
          }
        } else if (e.event === 'Progress') {
          total += (e.data && e.data.chunkLength) || 0;
          if (!known) return;
          if (bar) bar.value = total;
          var pct = max > 0 ? Math.floor((total / max) * 100) : 0;
          if (action) action.textContent = '다운로드 ' + pct + '%';
        } else if (e.event === 'Finished') {
          if (action) action.textContent = '재시작 중...';
        }
      }
      Promise.resolve()
        .then(function () { return pending.downloadAndInstall(onEvent); })
        .then(function () { return window.HostAPI.relaunch(); })
        .catch(failed);
    }

    if (action) action.addEventListener('click', install);

    setTimeout(function () {
      Promise.resolve()
        .then(function () { return window.HostAPI.checkForUpdate(); })
        .then(function (update) { if (update) offer(update); })
        .catch(function (e) { console.debug('[updater] 업데이트 확인 실패:', e); });
    }, CHECK_DELAY_MS);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
