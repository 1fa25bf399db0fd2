// An in-memory stand-in of the host's cache commands, enough for the engine's own rules.
export function fakeCache() {
  const cache = { state: new Map(), messages: new Map(), files: new Map(), channels: null, deleted: [] };
  cache.commands = {
    sync_state_get: ({ key }) => (cache.state.has(key) ? cache.state.get(key) : null),
    sync_state_set: ({ key, value }) => { if (value === null) cache.state.delete(key); else cache.state.set(key, value); return null; },
    sync_wipe: () => { cache.state.clear(); cache.messages.clear(); cache.files.clear(); cache.channels = null; return null; },
    sync_upsert_messages: ({ rows }) => { for (const r of rows) cache.messages.set(r.msg_idx, r); return rows.length; },
    sync_upsert_files: ({ rows }) => { for (const r of rows) cache.files.set(r.idx, r); return rows.length; },
    sync_mark_deleted: ({ msgIdx }) => { cache.deleted.push(msgIdx); return 1; },
    sync_replace_channels: ({ rows }) => { cache.channels = rows; return rows.length; },
  };
  return cache;
}
