#include "database/search_index.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "database/convert.hpp"
#include "database/sqlite_util.hpp"
#include "util/utf8.hpp"

namespace bt::db::search_index {
namespace {

// Above this many queued messages the candidate merge costs more than the plain scan.
constexpr std::int64_t kQueueScanLimit = 20000;
// A keyword whose trigrams are common but whose whole text is rare can yield many false
// candidates; past this many the search gives up on the index and scans.
constexpr std::int64_t kCandidateBudget = 100000;
// At most this many trigram terms per query; any subset still finds every match.
constexpr std::size_t kMaxTerms = 8;

constexpr const char* kScanSql =
    "SELECT * FROM sync_messages WHERE msg LIKE ?1 ESCAPE '\\' "
    "AND (msg_type IS NULL OR msg_type NOT IN ('deleted', 'delete')) "
    "ORDER BY msg_idx DESC LIMIT ?2 OFFSET ?3";

constexpr const char* kProbeSql =
    "SELECT * FROM sync_messages WHERE msg_idx = ?1 AND msg LIKE ?2 ESCAPE '\\' "
    "AND (msg_type IS NULL OR msg_type NOT IN ('deleted', 'delete'))";

// Keywords of one or two characters: every pair of neighbouring characters of the indexed
// text, plus its last character alone, so that a one-character keyword is a prefix query
// and a two-character keyword a single term. It reads the trigram table's stored text.
constexpr const char* kCreateBigram =
    "CREATE VIRTUAL TABLE sync_search_bigram USING fts5(msg, content = 'sync_search_fts', content_rowid = 'rowid', "
    "tokenize = 'bigram', detail = none, prefix = '1', columnsize = 0);";

constexpr const char* kCreateObjects =
    "CREATE VIRTUAL TABLE sync_search_fts USING fts5(msg, tokenize = 'trigram', detail = none, columnsize = 0);"
    "CREATE VIRTUAL TABLE sync_search_bigram USING fts5(msg, content = 'sync_search_fts', content_rowid = 'rowid', "
    "tokenize = 'bigram', detail = none, prefix = '1', columnsize = 0);"
    "CREATE TABLE sync_search_queue (msg_idx INTEGER PRIMARY KEY);"
    "CREATE TRIGGER sync_search_queue_insert AFTER INSERT ON sync_messages BEGIN "
    "INSERT OR IGNORE INTO sync_search_queue (msg_idx) VALUES (new.msg_idx); END;"
    "CREATE TRIGGER sync_search_queue_update AFTER UPDATE OF msg_idx, msg ON sync_messages BEGIN "
    "INSERT OR IGNORE INTO sync_search_queue (msg_idx) VALUES (old.msg_idx), (new.msg_idx); END;"
    "CREATE TRIGGER sync_search_queue_delete AFTER DELETE ON sync_messages BEGIN "
    "INSERT OR IGNORE INTO sync_search_queue (msg_idx) VALUES (old.msg_idx); END;";

constexpr const char* kDropObjects =
    "DROP TRIGGER IF EXISTS sync_search_queue_insert;"
    "DROP TRIGGER IF EXISTS sync_search_queue_update;"
    "DROP TRIGGER IF EXISTS sync_search_queue_delete;"
    "DROP TABLE IF EXISTS sync_search_bigram;"
    "DROP TABLE IF EXISTS sync_search_fts;"
    "DROP TABLE IF EXISTS sync_search_queue;";

// Which index objects the file has: the trigram table, the queue and its triggers (all or
// nothing counts), and the bigram table added later.
struct Present {
  bool base = false;
  bool bigram = false;
};

bt::Result<Present> objects_present(sqlite3* db) {
  auto st = Statement::prepare(
      db,
      "SELECT count(*) FILTER (WHERE name <> 'sync_search_bigram'), "
      "count(*) FILTER (WHERE name = 'sync_search_bigram') FROM sqlite_master WHERE "
      "(type = 'table' AND name IN ('sync_search_fts', 'sync_search_queue', 'sync_search_bigram')) OR "
      "(type = 'trigger' AND tbl_name = 'sync_messages' AND name IN "
      "('sync_search_queue_insert', 'sync_search_queue_update', 'sync_search_queue_delete'))");
  if (!st) return bt::fail(st.error());
  auto r = st->step();
  if (!r) return bt::fail(r.error());
  return Present{st->column_int64(0) == 5, st->column_int64(1) == 1};
}

// The characters of a text as SQLite's LIKE reads them: UTF-8 decoded with its lenient
// rules (a malformed sequence is U+FFFD, a stray continuation byte stands for itself),
// ending at the first NUL; ASCII letters folded to lower case, as LIKE compares them. Each
// character is handed to `fn` re-encoded as UTF-8, with its byte range in the text.
template <class Fn>
void like_chars(const char* text, int size, Fn&& fn) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + size;
  const unsigned char* at = p;
  while (at < end && *at != 0) {
    const unsigned char* start = at;
    std::uint32_t c = *at++;
    if (c >= 0xC0) {
      // The payload bits of the lead byte (none for 0xFE and 0xFF).
      c = c < 0xE0   ? c & 0x1F
          : c < 0xF0 ? c & 0x0F
          : c < 0xF8 ? c & 0x07
          : c < 0xFC ? c & 0x03
          : c < 0xFE ? c & 0x01
                     : 0;
      while (at < end && (*at & 0xC0) == 0x80) c = (c << 6) + (0x3F & *at++);
      if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    } else if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    }
    char buf[4];
    int n;
    if (c < 0x80) {
      buf[0] = static_cast<char>(c), n = 1;
    } else if (c < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (c >> 6)), buf[1] = static_cast<char>(0x80 | (c & 0x3F)), n = 2;
    } else if (c < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (c >> 12)), buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (c & 0x3F)), n = 3;
    } else {
      c &= 0x1FFFFF;  // what a five-byte lead can build; still one character, as LIKE sees it
      buf[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07)), buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)), buf[3] = static_cast<char>(0x80 | (c & 0x3F)), n = 4;
    }
    fn(std::string_view(buf, static_cast<std::size_t>(n)), static_cast<int>(start - p), static_cast<int>(at - p));
  }
}

// The "bigram" tokenizer. A document gives each pair of neighbouring characters and its
// last character alone; a query text gives its pairs (a single character: that character).
// Characters are LIKE's (see like_chars), so a term found in the index is exactly a piece
// that LIKE finds in the text.
struct BigramTokenizer {
  static int create(void*, const char**, int, Fts5Tokenizer** out) {
    static char instance;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
  }
  static void destroy(Fts5Tokenizer*) {}
  static int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size,
                      int (*token)(void*, int, const char*, int, int, int)) {
    const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
    char pair[8];
    int prev_len = 0, prev_start = 0, prev_end = 0, count = 0, rc = SQLITE_OK;
    like_chars(text, size, [&](std::string_view ch, int start, int end) {
      if (rc != SQLITE_OK) return;
      if (prev_len > 0) {
        std::memcpy(pair + prev_len, ch.data(), ch.size());
        rc = token(ctx, 0, pair, prev_len + static_cast<int>(ch.size()), prev_start, end);
      }
      std::memcpy(pair, ch.data(), ch.size());
      prev_len = static_cast<int>(ch.size());
      prev_start = start;
      prev_end = end;
      ++count;
    });
    if (rc == SQLITE_OK && prev_len > 0 && (!query || count == 1))
      rc = token(ctx, 0, pair, prev_len, prev_start, prev_end);
    return rc;
  }
};

}  // namespace

bool register_tokenizers(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return false;
  }
  fts5_api* api = nullptr;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (api == nullptr) return false;
  fts5_tokenizer tok{&BigramTokenizer::create, &BigramTokenizer::destroy, &BigramTokenizer::tokenize};
  return api->xCreateTokenizer(api, "bigram", nullptr, &tok, nullptr) == SQLITE_OK;
}

namespace {

// Byte offsets of the code points of `s` (valid UTF-8), plus s.size() at the end.
std::vector<std::size_t> char_offsets(std::string_view s) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at.push_back(i);
  at.push_back(s.size());
  return at;
}

// A full-text query that every text containing `keyword` (any letter case) satisfies: an
// AND of quoted three-character pieces of it. Empty when the keyword is too short.
std::string trigram_query(std::string_view keyword) {
  auto at = char_offsets(keyword);
  std::size_t chars = at.size() - 1;
  if (chars < 3) return {};
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= chars && starts.size() + 1 < kMaxTerms; i += 3) starts.push_back(i);
  if (starts.back() != chars - 3) starts.push_back(chars - 3);
  std::string q;
  for (std::size_t s : starts) {
    if (!q.empty()) q += " AND ";
    q += '"';
    for (char c : keyword.substr(at[s], at[s + 3] - at[s])) {
      if (c == '"') q += '"';
      q += c;
    }
    q += '"';
  }
  return q;
}

// The bigram query for a keyword of one or two characters: a prefix query on the one
// character, or the pair as one term. Empty for longer keywords.
std::string bigram_query(std::string_view keyword) {
  std::size_t chars = char_offsets(keyword).size() - 1;
  if (chars == 0 || chars > 2) return {};
  std::string q = "\"";
  for (char c : keyword) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  if (chars == 1) q += '*';
  return q;
}

bt::Result<bt::json> scan(sqlite3* db, std::string_view pattern, std::int64_t limit, std::int64_t offset) {
  return query_rows_as_json(db, kScanSql, {std::string(pattern), limit, offset});
}

// Walks the candidates (full-text hits and queued messages, merged by descending index)
// and keeps those the probe accepts. Answers nullopt when the candidate budget ran out.
bt::Result<std::optional<bt::json>> merge_candidates(sqlite3* db, const char* hits_sql, const std::string& query,
                                                     std::string_view pattern, std::int64_t limit,
                                                     std::int64_t offset) {
  auto hits = Statement::prepare(db, hits_sql);
  if (!hits) return bt::fail(hits.error());
  if (auto r = hits->bind_text(1, query); !r) return bt::fail(r.error());
  auto queued = Statement::prepare(db, "SELECT msg_idx FROM sync_search_queue ORDER BY msg_idx DESC");
  if (!queued) return bt::fail(queued.error());
  auto probe = Statement::prepare(db, kProbeSql);
  if (!probe) return bt::fail(probe.error());
  if (auto r = probe->bind_text(2, pattern); !r) return bt::fail(r.error());
  auto names = column_names(probe->get());

  // Current head of each source; nullopt once exhausted.
  auto next = [](Statement& s) -> bt::Result<std::optional<std::int64_t>> {
    auto r = s.step();
    if (!r) return bt::fail(r.error());
    if (!*r) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{s.column_int64(0)};
  };
  auto a = next(*hits);
  if (!a) return bt::fail(a.error());
  auto b = next(*queued);
  if (!b) return bt::fail(b.error());
  std::optional<std::int64_t> ha = *a, hb = *b;

  bt::json rows = bt::json::array();
  std::int64_t skipped = 0, examined = 0;
  while ((ha || hb) && static_cast<std::int64_t>(rows.size()) < limit) {
    if (++examined > kCandidateBudget) return std::optional<bt::json>{};
    std::int64_t id = !hb || (ha && *ha >= *hb) ? *ha : *hb;
    if (ha && *ha == id) {
      auto n = next(*hits);
      if (!n) return bt::fail(n.error());
      ha = *n;
    }
    if (hb && *hb == id) {
      auto n = next(*queued);
      if (!n) return bt::fail(n.error());
      hb = *n;
    }
    probe->reset();
    if (auto r = probe->bind_int64(1, id); !r) return bt::fail(r.error());
    auto found = probe->step();
    if (!found) return bt::fail(found.error());
    if (!*found) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    rows.push_back(row_to_json(probe->get(), names));
  }
  return std::optional<bt::json>{std::move(rows)};
}

}  // namespace

bt::Result<bool> ensure(sqlite3* db) {
  if (!register_tokenizers(db)) return false;  // no FTS5 here: scan instead
  auto present = objects_present(db);
  if (!present) return bt::fail(present.error());
  if (present->base && present->bigram) return true;
  auto tx = Transaction::begin(db, "BEGIN IMMEDIATE");
  if (!tx) return bt::fail(tx.error());
  if (present->base) {
    // A file from before the bigram table: build it from the text the trigram table holds,
    // so nothing is queued again. Messages still queued are indexed into both later.
    if (auto r = exec_batch(db, kCreateBigram); !r) return bt::fail(r.error());
    if (auto r = exec_batch(db, "INSERT INTO sync_search_bigram (rowid, msg) SELECT rowid, msg FROM sync_search_fts");
        !r)
      return bt::fail(r.error());
  } else {
    if (auto r = exec_batch(db, kDropObjects); !r) return bt::fail(r.error());
    if (auto r = exec_batch(db, kCreateObjects); !r) return false;  // no FTS5 trigram here: scan instead
    if (auto r = exec_batch(db, "INSERT INTO sync_search_queue (msg_idx) SELECT msg_idx FROM sync_messages"); !r)
      return bt::fail(r.error());
  }
  if (auto r = tx->commit(); !r) return bt::fail(r.error());
  return true;
}

bt::Result<void> recreate_empty(sqlite3* db) {
  if (auto r = exec_batch(db, kDropObjects); !r) return r;
  return exec_batch(db, kCreateObjects);
}

bt::Result<std::int64_t> queued_count(sqlite3* db) {
  auto st = Statement::prepare(db, "SELECT count(*) FROM sync_search_queue");
  if (!st) return bt::fail(st.error());
  auto r = st->step();
  if (!r) return bt::fail(r.error());
  return st->column_int64(0);
}

bt::Result<std::int64_t> index_step(sqlite3* db, std::int64_t max_rows) {
  auto tx = Transaction::begin(db, "BEGIN IMMEDIATE");
  if (!tx) return bt::fail(tx.error());
  auto bound = Statement::prepare(
      db, "SELECT max(msg_idx) FROM (SELECT msg_idx FROM sync_search_queue ORDER BY msg_idx LIMIT ?1)");
  if (!bound) return bt::fail(bound.error());
  if (auto r = bound->bind_int64(1, max_rows); !r) return bt::fail(r.error());
  auto r = bound->step();
  if (!r) return bt::fail(r.error());
  if (bound->column_type(0) == SQLITE_NULL) return std::int64_t{0};
  std::int64_t hi = bound->column_int64(0);
  const char* steps[] = {
      // The bigram table reads the trigram table's text, and taking a text out of it needs
      // the text it was indexed with: it goes first. Only indices up to the highest indexed
      // one can have indexed text to take out.
      "INSERT INTO sync_search_bigram (sync_search_bigram, rowid, msg) SELECT 'delete', f.rowid, f.msg "
      "FROM sync_search_fts f WHERE f.rowid IN (SELECT msg_idx FROM sync_search_queue WHERE msg_idx <= ?1 "
      "AND msg_idx <= (SELECT rowid FROM sync_search_fts ORDER BY rowid DESC LIMIT 1))",
      "DELETE FROM sync_search_fts WHERE rowid IN (SELECT msg_idx FROM sync_search_queue WHERE msg_idx <= ?1 "
      "AND msg_idx <= (SELECT rowid FROM sync_search_fts ORDER BY rowid DESC LIMIT 1))",
      // CROSS JOIN keeps the queue as the outer loop; otherwise the planner walks every
      // message up to the bound.
      "INSERT INTO sync_search_fts (rowid, msg) SELECT m.msg_idx, m.msg FROM sync_search_queue q "
      "CROSS JOIN sync_messages m ON m.msg_idx = q.msg_idx WHERE q.msg_idx <= ?1 AND m.msg IS NOT NULL",
      "INSERT INTO sync_search_bigram (rowid, msg) SELECT m.msg_idx, m.msg FROM sync_search_queue q "
      "CROSS JOIN sync_messages m ON m.msg_idx = q.msg_idx WHERE q.msg_idx <= ?1 AND m.msg IS NOT NULL",
      "DELETE FROM sync_search_queue WHERE msg_idx <= ?1",
  };
  for (const char* sql : steps) {
    auto st = Statement::prepare(db, sql);
    if (!st) return bt::fail(st.error());
    if (auto b = st->bind_int64(1, hi); !b) return bt::fail(b.error());
    if (auto s = st->run(); !s) return bt::fail(s.error());
  }
  std::int64_t consumed = sqlite3_changes64(db);
  if (auto c = tx->commit(); !c) return bt::fail(c.error());
  return consumed;
}

bt::Result<bt::json> search(sqlite3* db, std::string_view keyword, std::string_view pattern, std::int64_t limit,
                            std::int64_t offset, Plan plan, bool index_ready) {
  // LIKE stops reading a pattern at a NUL character, and the index only knows whole texts:
  // such keywords, and anything not valid UTF-8, take the scan.
  bool usable =
      plan == Plan::Auto && index_ready && utf8::valid(keyword) && keyword.find('\0') == std::string_view::npos;
  std::string query = usable ? trigram_query(keyword) : std::string();
  const char* hits_sql = "SELECT rowid FROM sync_search_fts WHERE sync_search_fts MATCH ?1 ORDER BY rowid DESC";
  if (usable && query.empty()) {
    query = bigram_query(keyword);
    hits_sql = "SELECT rowid FROM sync_search_bigram WHERE sync_search_bigram MATCH ?1 ORDER BY rowid DESC";
  }
  if (query.empty()) return scan(db, pattern, limit, offset);
  auto queued = queued_count(db);
  if (!queued) return bt::fail(queued.error());
  if (*queued > kQueueScanLimit) return scan(db, pattern, limit, offset);
  auto merged = merge_candidates(db, hits_sql, query, pattern, limit, offset);
  if (!merged) return bt::fail(merged.error());
  if (!*merged) return scan(db, pattern, limit, offset);
  return std::move(**merged);
}

}  // namespace bt::db::search_index
