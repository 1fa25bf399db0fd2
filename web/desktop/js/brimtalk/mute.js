// The room mute store `BTMute`: the set of silenced rooms, kept in the shared localStorage
// key `bt_muted_rooms` (a JSON array of room numbers) as a cache of the server's
// notification settings. Nothing is held in memory: every read takes the stored array
// afresh and every change writes it whole, so all windows see a change at their next read.
(function () {
  'use strict';
  var KEY = 'bt_muted_rooms';
  var TAG = '[mute]';

  function read() {
    try {
      var v = JSON.parse(window.localStorage.getItem(KEY));
      if (!Array.isArray(v)) return [];
      return v.map(Number).filter(function (n) { return isFinite(n); });
    } catch (e) { return []; }
  }
  function write(list) {
    try { window.localStorage.setItem(KEY, JSON.stringify(list)); } catch (e) { /* storage refused: dropped */ }
  }
  var tenantServer = window.BtPage.tenantServer;
  function restApi() { return window.HostAPI && typeof window.HostAPI.httpGet === 'function' ? window.HostAPI : null; }

  function isMuted(ch) {
    var n = Number(ch);
    if (!isFinite(n)) return false;
    return read().indexOf(n) >= 0;
  }

  function setLocal(ch, muted) {
    var n = Number(ch);
    if (!isFinite(n)) return;
    var list = read().filter(function (x) { return x !== n; });
    if (muted) list.push(n);
    write(list);
  }

  function refresh() {
    var h = restApi(), base = tenantServer();
    if (!h || !base) return Promise.resolve();
    return Promise.resolve().then(function () {
      return h.httpGet(base + '/brim/chat/ch/notify/state');
    }).then(function (res) {
      var body = res && res.data;
      if (window.BtPage.ok(res) && body && Array.isArray(body.muted)) {
        write(body.muted.map(Number).filter(function (n) { return isFinite(n); }));
      }
    }).catch(function (e) {
      console.warn(TAG + ' 캐시 갱신 실패:', e && e.message ? e.message : String(e));
    });
  }

  // Flips the room locally at once, then stores the new state on the server. A request
  // that fails, an error status or a `result` other than "success" puts the previous
  // state back and rejects.
  function toggle(ch) {
    var next = !isMuted(ch);
    setLocal(ch, next);
    var h = restApi(), base = tenantServer();
    return Promise.resolve().then(function () {
      if (!h || !base) throw new Error('host API unavailable');
      return h.httpPost(base + '/brim/chat/ch/set/notify', { ch_idx: Number(ch), mute: next ? 1 : 0 });
    }).then(function (res) {
      if (!window.BtPage.accepted(res)) throw new Error('알림 설정 저장 실패 (' + (res ? res.status : 'no answer') + ')');
      return next;
    }).then(null, function (e) {
      setLocal(ch, !next);
      throw e;
    });
  }

  window.BTMute = { isMuted: isMuted, setLocal: setLocal, refresh: refresh, toggle: toggle };

  var token = null;
  try { token = window.localStorage.getItem('atoken'); } catch (e) { token = null; }
  if (token) setTimeout(refresh, 0);
})();
