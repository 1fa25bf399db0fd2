#pragma once
// The message list's previews kept in the local database (table `mail_previews`), so that
// the first list after the app starts again reads no text part the app has read before. A
// text part is what a server cannot answer from its cache: reading one in a new session
// makes a Maildir server look its folder's file names up again, which for a folder of
// thousands costs several times the whole header list.
//
// An entry is named by `PreviewCache::key` (account, folder, UIDVALIDITY, UID), which names
// one message whose content never changes, so an entry never goes stale. The table holds at
// most `kKeptPreviews` entries; the ones written longest ago go first.
//
// Threads: blocking (SQLite under the DbState lock); call from the blocking pool.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/db_state.hpp"
#include "util/result.hpp"

namespace bt::mail {

inline constexpr std::size_t kKeptPreviews = 20000;

// The stored previews of those keys that have one.
bt::Result<std::map<std::string, std::string>> load_previews(bt::db::DbState& db, const std::vector<std::string>& keys);

// Stores (or replaces) the entries in one transaction, then forgets the oldest past `keep`.
bt::Result<void> save_previews(bt::db::DbState& db, const std::vector<std::pair<std::string, std::string>>& entries,
                               std::size_t keep = kKeptPreviews);

}  // namespace bt::mail
