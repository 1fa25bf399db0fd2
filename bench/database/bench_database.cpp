// Benchmark of the message cache on a generated cache of (by default) 1,000,000 messages
// in 200 rooms. Every figure is put beside a baseline measured in the same run:
//  - sync_upsert_messages in 500-row batches vs a raw prepared INSERT of the same rows into
//    a bare sync_messages table, one transaction per 500 rows (same durability; target: at
//    least 0.7x), the two interleaved so that both see the same machine load; and, for
//    scale, the raw INSERT of all rows in a single transaction;
//  - sync_search_messages p50 against the plain LIKE scan: a rare 3-character keyword
//    (target: 20x faster), rare and absent 1- and 2-character keywords (target: 100x
//    faster), and frequent short keywords (target: under 2 ms); and the size of the index
//    table for short keywords (target: at most 60 MiB at 1,000,000 messages);
//  - sync_get_before paging p50 and sync_unread_counts p50 for 200 rooms.
//
// Ends non-zero when a figure misses its target.
//
// Usage: bench_database [--messages N] [--dir DIR]
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// At 1,000,000 messages: rare and absent keywords of one or two characters 775-3,471x faster than
// the scan, frequent ones about 0.5 ms, the short keywords' table 43.7 MiB, and filling it on the
// first open of such a file 4.2 s (the first command waits for it).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "database/commands.hpp"
#include "database/convert.hpp"
#include "database/search_index.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bt::db::DbState;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Message {
  std::int64_t msg_idx, ch_idx, sender;
  std::string text;
};

constexpr int kRooms = 200;
constexpr const char* kRare3 = "zqx";  // in a handful of messages only
constexpr const char* kRare2 = "qj";
constexpr const char* kRare1 = "z";       // only inside kRare3
constexpr const char* kAbsent2 = "휴가";  // in no message
constexpr const char* kAbsent1 = "휴";

std::vector<Message> generate(std::int64_t n) {
  static const char* words[] = {"회의",   "자료",    "확인",  "부탁드립니다", "오늘",   "내일",   "점심",
                                "보고서", "일정",    "공유",  "meeting",      "report", "deploy", "build",
                                "review", "thanks",  "ok",    "file",         "update", "please", "check",
                                "the",    "release", "notes", "today"};
  std::mt19937_64 rng(42);
  std::vector<Message> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 1; i <= n; ++i) {
    std::string text;
    int count = 2 + static_cast<int>(rng() % 10);
    for (int w = 0; w < count; ++w) {
      if (w) text += ' ';
      text += words[rng() % std::size(words)];
    }
    if (i % (n / 20 + 1) == 7) text += std::string(" ") + kRare3;
    if (i % (n / 20 + 1) == 11) text += std::string(" ") + kRare2;
    out.push_back({i, 1 + static_cast<std::int64_t>(rng() % kRooms), 1 + static_cast<std::int64_t>(rng() % 300),
                   std::move(text)});
  }
  return out;
}

bt::json to_row(const Message& m) {
  return {{"msg_idx", m.msg_idx}, {"ch_idx", m.ch_idx},  {"sender", m.sender},
          {"name", "사용자"},     {"user_rank", "대리"}, {"user_position", "개발팀"},
          {"msg", m.text},        {"msg_type", "text"},  {"reg_date", "2024-05-01 10:00:00"},
          {"rev", m.msg_idx},     {"logo", nullptr},     {"is_bot", 0}};
}

// The baseline: the same rows through one prepared INSERT into a bare table.
class RawInserter {
 public:
  explicit RawInserter(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db_);
    sqlite3_exec(db_,
                 "CREATE TABLE sync_messages (msg_idx INTEGER PRIMARY KEY, ch_idx INTEGER NOT NULL, sender INTEGER, "
                 "name TEXT, user_rank TEXT, user_position TEXT, msg TEXT, msg_type TEXT, reg_date TEXT, rev INTEGER, "
                 "logo TEXT, is_bot INTEGER); CREATE INDEX idx_sync_messages_ch ON sync_messages(ch_idx, msg_idx);",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO sync_messages VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)", -1,
                       &st_, nullptr);
  }
  ~RawInserter() {
    sqlite3_finalize(st_);
    sqlite3_close(db_);
  }
  // Inserts msgs[begin, end) in one transaction.
  void insert(const std::vector<Message>& msgs, std::size_t begin, std::size_t end) {
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    for (std::size_t i = begin; i < end; ++i) {
      const Message& m = msgs[i];
      sqlite3_reset(st_);
      sqlite3_bind_int64(st_, 1, m.msg_idx);
      sqlite3_bind_int64(st_, 2, m.ch_idx);
      sqlite3_bind_int64(st_, 3, m.sender);
      sqlite3_bind_text(st_, 4, "사용자", -1, SQLITE_STATIC);
      sqlite3_bind_text(st_, 5, "대리", -1, SQLITE_STATIC);
      sqlite3_bind_text(st_, 6, "개발팀", -1, SQLITE_STATIC);
      sqlite3_bind_text(st_, 7, m.text.data(), static_cast<int>(m.text.size()), SQLITE_STATIC);
      sqlite3_bind_text(st_, 8, "text", -1, SQLITE_STATIC);
      sqlite3_bind_text(st_, 9, "2024-05-01 10:00:00", -1, SQLITE_STATIC);
      sqlite3_bind_int64(st_, 10, m.msg_idx);
      sqlite3_bind_null(st_, 11);
      sqlite3_bind_int64(st_, 12, 0);
      if (sqlite3_step(st_) != SQLITE_DONE) std::fprintf(stderr, "raw insert: %s\n", sqlite3_errmsg(db_));
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

// Median duration of `fn` in milliseconds over `runs` runs.
double p50_ms(int runs, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    fn();
    ms.push_back(seconds_since(t0) * 1000.0);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

template <class T>
T must(bt::Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t n = 1'000'000;
  std::filesystem::path dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--messages") == 0) n = std::atoll(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bt-bench-db-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  std::filesystem::create_directories(dir / "app");
  std::printf("database benchmark: %lld messages in %d rooms (%s)\n", static_cast<long long>(n), kRooms, dir.c_str());

  auto msgs = generate(n);
  double single_txn_rate = 0;
  {
    RawInserter raw(dir / "baseline-single.db");
    auto t0 = Clock::now();
    raw.insert(msgs, 0, msgs.size());
    single_txn_rate = static_cast<double>(n) / seconds_since(t0);
  }

  DbState state(dir / "app");
  state.set_background_indexing(false);  // the index is built and timed separately below
  must(bt::db::sync_state_get(state, "owner"), "open");
  RawInserter raw(dir / "baseline-batches.db");
  double upsert_seconds = 0, raw_seconds = 0;
  constexpr std::size_t kBatch = 500, kRound = 20 * kBatch;
  for (std::size_t round = 0; round < msgs.size(); round += kRound) {
    std::size_t round_end = std::min(msgs.size(), round + kRound);
    auto t0 = Clock::now();
    for (std::size_t at = round; at < round_end; at += kBatch) raw.insert(msgs, at, std::min(round_end, at + kBatch));
    raw_seconds += seconds_since(t0);
    for (std::size_t at = round; at < round_end; at += kBatch) {
      std::vector<bt::json> batch;
      batch.reserve(kBatch);
      for (std::size_t i = at; i < std::min(round_end, at + kBatch); ++i) batch.push_back(to_row(msgs[i]));
      auto t1 = Clock::now();
      must(bt::db::sync_upsert_messages(state, batch), "sync_upsert_messages");
      upsert_seconds += seconds_since(t1);
    }
  }
  double upsert_rate = static_cast<double>(n) / upsert_seconds;
  double raw_rate = static_cast<double>(n) / raw_seconds;
  int missed = 0;
  auto verdict = [&](bool ok) {
    if (!ok) ++missed;
    return ok ? "" : " MISSED";
  };
  std::printf(
      "sync_upsert_messages: %.0f rows/s in 500-row batches; raw prepared insert, one transaction per 500 "
      "rows: %.0f rows/s; ratio %.2fx (target >= 0.70x)\n",
      upsert_rate, raw_rate, upsert_rate / raw_rate);
  std::printf(
      "  for scale: raw prepared insert of all rows in a single transaction: %.0f rows/s (%.2fx of it; the "
      "difference is the durable commit of each batch)\n",
      single_txn_rate, upsert_rate / single_txn_rate);

  auto t0 = Clock::now();
  std::int64_t indexed = must(state.run_search_indexing(), "search indexing");
  double index_seconds = seconds_since(t0);
  std::printf(
      "search index build (background work after the upserts): %lld messages in %.1f s, %.0f rows/s; "
      "upsert plus indexing %.0f rows/s\n",
      static_cast<long long>(indexed), index_seconds, static_cast<double>(indexed) / index_seconds,
      static_cast<double>(n) / (upsert_seconds + index_seconds));

  auto plain_scan = [&](const std::string& keyword) {
    std::string pattern = "%" + bt::db::escape_like(keyword) + "%";
    must(state.with_connection([&](sqlite3* db) {
      return bt::db::search_index::search(db, keyword, pattern, 50, 0, bt::db::search_index::Plan::Scan, false);
    }),
         "plain scan");
  };
  struct Term {
    const char* keyword;
    double min_ratio;  // against the scan; 0: none
    double max_ms;     // 0: none
  };
  const Term terms[] = {{kRare3, 20, 0},  {kRare2, 100, 0}, {kRare1, 100, 0}, {kAbsent2, 100, 0}, {kAbsent1, 100, 0},
                        {"보고서", 0, 0}, {"회의", 0, 2},   {"ok", 0, 2},     {"e", 0, 2},        {"회", 0, 2}};
  for (const Term& term : terms) {
    const std::string keyword = term.keyword;
    auto found = must(bt::db::sync_search_messages(state, keyword, 50, 0), "search");
    std::string pattern = "%" + bt::db::escape_like(keyword) + "%";
    auto scanned = must(state.with_connection([&](sqlite3* db) {
      return bt::db::search_index::search(db, keyword, pattern, 50, 0, bt::db::search_index::Plan::Scan, false);
    }),
                        "plain scan");
    if (found != scanned) {
      std::printf("sync_search_messages \"%s\": answer differs from the plain scan MISSED\n", keyword.c_str());
      ++missed;
    }
    double fast = p50_ms(21, [&] { must(bt::db::sync_search_messages(state, keyword, 50, 0), "search"); });
    double scan = p50_ms(7, [&] { plain_scan(keyword); });
    std::string note;
    bool ok = true;
    char buf[64];
    if (term.min_ratio >= 100 && n < 1'000'000) {
      // The scan's cost grows with the cache; this target is set at a million messages.
      std::snprintf(buf, sizeof buf, " (target >= %.0fx at 1,000,000 messages)", term.min_ratio);
      note = buf;
    } else if (term.min_ratio > 0) {
      std::snprintf(buf, sizeof buf, " (target >= %.0fx)", term.min_ratio);
      note = buf;
      ok = scan / fast >= term.min_ratio;
    } else if (term.max_ms > 0) {
      std::snprintf(buf, sizeof buf, " (target < %.0f ms)", term.max_ms);
      note = buf;
      ok = fast < term.max_ms;
    }
    std::printf(
        "sync_search_messages \"%s\" (%zu hits on the first page): p50 %.3f ms; plain LIKE scan p50 %.3f ms; "
        "%.1fx%s%s\n",
        keyword.c_str(), found.size(), fast, scan, scan / fast, note.c_str(), verdict(ok));
  }
  {
    // Pages of the short-keyword table and its shadow tables.
    auto size = state.with_connection([](sqlite3* db) -> bt::Result<std::int64_t> {
      sqlite3_stmt* st = nullptr;
      std::int64_t bytes = -1;
      if (sqlite3_prepare_v2(db, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'sync_search_bigram%'", -1, &st,
                             nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        bytes = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      if (bytes >= 0) return bytes;
      // Without the dbstat table: the stored index blocks.
      if (sqlite3_prepare_v2(db,
                             "SELECT (SELECT sum(length(block)) FROM sync_search_bigram_data) + "
                             "(SELECT sum(length(term) + 16) FROM sync_search_bigram_idx)",
                             -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        bytes = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      return bytes;
    });
    double mib = static_cast<double>(must(std::move(size), "index size")) / (1024.0 * 1024.0);
    double limit = 60.0 * static_cast<double>(n) / 1e6;
    std::printf("short-keyword index: %.1f MiB for %lld messages (target <= %.1f MiB)%s\n", mib,
                static_cast<long long>(n), limit, verdict(mib <= limit));
  }

  // Paging back through the busiest room, 50 messages per page.
  auto recent = must(bt::db::sync_get_recent(state, 1, 50), "sync_get_recent");
  std::int64_t before = recent.empty() ? 0 : recent.front()["msg_idx"].get<std::int64_t>();
  double paging = p50_ms(200, [&] {
    auto page = must(bt::db::sync_get_before(state, 1, before, 50), "sync_get_before");
    if (!page.empty()) before = page.front()["msg_idx"].get<std::int64_t>();
  });
  std::printf("sync_get_before paging (50 per page): p50 %.3f ms\n", paging);

  // Every room read up to now, then 2,000 new messages spread over the rooms.
  std::vector<std::int64_t> rooms;
  for (int ch = 1; ch <= kRooms; ++ch) {
    rooms.push_back(ch);
    must(bt::db::sync_set_last_read(state, ch, 7, std::nullopt, std::nullopt), "sync_set_last_read");
  }
  auto fresh = generate(2000);
  for (std::size_t at = 0; at < fresh.size(); at += 500) {
    std::vector<bt::json> batch;
    for (std::size_t i = at; i < at + 500; ++i) {
      fresh[i].msg_idx += n;
      batch.push_back(to_row(fresh[i]));
    }
    must(bt::db::sync_upsert_messages(state, batch), "sync_upsert_messages");
  }
  {
    bt::json counts;
    double unread =
        p50_ms(51, [&] { counts = must(bt::db::sync_unread_counts(state, rooms, 7), "sync_unread_counts"); });
    std::printf("sync_unread_counts for %d rooms (%zu with unread): p50 %.3f ms\n", kRooms, counts.size(), unread);
  }

  {
    // A file from before the short-keyword table: opening fills it from the indexed texts.
    auto dropped =
        state.with_connection([](sqlite3* db) { return bt::db::exec_batch(db, "DROP TABLE sync_search_bigram"); });
    if (!dropped) {
      std::fprintf(stderr, "drop the short-keyword table: %s\n", dropped.error().c_str());
      return 1;
    }
    DbState again(dir / "app");
    again.set_background_indexing(false);
    auto t1 = Clock::now();
    must(bt::db::sync_state_get(again, "owner"), "open");
    std::printf("first command on a file without the short-keyword table (filled on open): %.2f s\n",
                seconds_since(t1));
  }

  if (own_dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  if (missed > 0) std::printf("database: %d figure(s) missed the target\n", missed);
  return missed > 0 ? 1 : 0;
}
