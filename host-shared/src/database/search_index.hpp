#pragma once
// Substring index over the cached message texts, used to answer the message search without
// scanning every cached message.
//
// A trigram full-text table holds the text of each indexed message, and a second full-text
// table over that stored text holds its pairs of characters, for keywords of one or two
// characters. Every write to
// sync_messages queues the message index (triggers, in the writer's own transaction), and
// `index_step` moves queued messages into the full-text table in bounded chunks, so a
// batch upsert pays only for the queue entry. The search takes its candidates from the
// full-text table plus every queued message and checks each with the very LIKE test of
// the plain scan, so its answer equals the scan's for every keyword, however much of the
// cache is indexed yet.
#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::db::search_index {

// Registers the tokenizer of the short-keyword table ("bigram") on a connection; every
// connection that reads or changes the index needs it. False without FTS5.
bool register_tokenizers(sqlite3* db);

// Makes sure the index objects exist (registering the tokenizers first); when any is missing (a new file, a file from
// an older build) it recreates all of them and queues every cached message. Answers false when the SQLite library has
// no FTS5 trigram tokenizer: the search then always scans.
bt::Result<bool> ensure(sqlite3* db);

// Drops and recreates the index objects, empty. The caller has just recreated sync_messages
// (empty) in its own transaction.
bt::Result<void> recreate_empty(sqlite3* db);

// Indexes up to `max_rows` queued messages, lowest index first, in one transaction.
// Answers how many queue entries it consumed (0: nothing was queued).
bt::Result<std::int64_t> index_step(sqlite3* db, std::int64_t max_rows);

// Number of queued (not yet indexed) messages.
bt::Result<std::int64_t> queued_count(sqlite3* db);

enum class Plan {
  Auto,  // the index when it can help (keyword of 3+ characters), else the scan
  Scan,  // always the plain LIKE scan
};

// Messages whose `msg` matches `pattern` (LIKE ... ESCAPE '\') and whose type is not a
// deletion, by descending msg_idx, skipping `offset`, at most `limit`. `keyword` is the
// trimmed, unescaped keyword that `pattern` was built from. Callers normalise limit/offset.
bt::Result<bt::json> search(sqlite3* db, std::string_view keyword, std::string_view pattern, std::int64_t limit,
                            std::int64_t offset, Plan plan, bool index_ready);

}  // namespace bt::db::search_index
