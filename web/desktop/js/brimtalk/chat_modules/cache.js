// ChatCache: the room window's door to the host's message cache (the sync commands), each
// call behind the cache owner guard of sync.js. The timeline (message.js) reads and writes
// the cache only through it.
(function () {
  'use strict';

  var inShell = window.BtPage.inShell;

  // A call waits for the guard: "defer" (no user signed in yet) fails it, anything else lets it go.
  function cacheCall(cmd, args) {
    var guard = window.BrimtalkSyncOwner && typeof window.BrimtalkSyncOwner.ensure === 'function'
      ? window.BrimtalkSyncOwner.ensure() : Promise.resolve('keep');
    return Promise.resolve(guard).then(function (action) {
      if (action === 'defer') throw new Error('로컬 DB owner 미확정(로그인 전)');
      return window.HostAPI.invoke(cmd, args);
    });
  }
  var adapter = {
    getRecentMessages: function (ch, n) { return cacheCall('sync_get_recent', { chIdx: Number(ch), limit: Number(n) }); },
    getMessagesBefore: function (ch, before, n) {
      return cacheCall('sync_get_before', { chIdx: Number(ch), beforeIdx: Number(before), limit: Number(n) });
    },
    getFilesForMessages: function (ids) {
      var list = (ids || []).map(Number).filter(function (n) { return isFinite(n); });
      return list.length ? cacheCall('sync_get_files', { msgIdxList: list }) : Promise.resolve([]);
    },
    upsertMessages: function (rows) { return rows && rows.length ? cacheCall('sync_upsert_messages', { rows: rows }) : Promise.resolve(0); },
    upsertFiles: function (entries) {
      var rows = (entries || []).filter(function (f) { return f && window.SyncCore.isValidId(f.idx); });
      return rows.length ? cacheCall('sync_upsert_files', { rows: rows }) : Promise.resolve(0);
    },
    getBackfillDone: function (ch) { return cacheCall('sync_backfill_get', { chIdx: Number(ch) }); },
    setBackfillDone: function (ch) { return cacheCall('sync_backfill_set', { chIdx: Number(ch) }); }
  };
  // The adapter inside the program with the sync functions loaded; null elsewhere (no cache).
  function available() { return inShell() && window.SyncCore ? adapter : null; }

  window.ChatCache = { adapter: adapter, available: available };
})();
