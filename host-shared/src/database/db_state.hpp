#pragma once
// The database state: one connection to brimtalk.db, opened by the first database command
// and kept until the process ends, behind one blocking lock.
//
// Threads: any thread may call; every use of the connection happens under the lock. The
// dispatcher runs database commands on one serial executor, so they keep their order;
// the mail subsystem takes the same lock through `with_connection`.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "database/sqlite_util.hpp"
#include "util/result.hpp"

namespace bt::db {

inline constexpr std::string_view kAppIdentifier = "com.keelstone.chat";
inline constexpr std::string_view kDbFileName = "brimtalk.db";
inline constexpr int kBusyTimeoutMs = 5000;

// Texts of the command sequence.
inline constexpr std::string_view kNotInitialized = "DB not initialized";
inline constexpr std::string_view kMailNotInitialized = "DB 미초기화";
inline constexpr std::string_view kNoDataDir = "Failed to get app data dir";

// The per-user data folder: $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with
// "com.keelstone.chat". Creates it (mode 0700) when missing. Fails with
// "Failed to get app data dir" when no home folder is known.
bt::Result<std::filesystem::path> default_data_dir();

class DbState {
 public:
  // Uses `default_data_dir()`, resolved when the database is first opened.
  DbState();
  // Keeps the database in `data_dir` (created with mode 0700 when missing).
  explicit DbState(std::filesystem::path data_dir);
  // Waits for background index work, then closes the connection.
  ~DbState();
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;

  // Changes the folder; only before the first open.
  void set_data_dir(std::filesystem::path data_dir);

  // Background indexing of new messages for the search (on by default). When off, the
  // search stays correct and scans what is not indexed; `run_search_indexing` catches up.
  void set_background_indexing(bool on);

  // When background indexing starts: once no messages were written for `idle`, or once
  // about `chunk_rows` are queued; it then indexes `chunk_rows` per holding of the lock.
  // So a burst of batch writes (a catch-up) is not slowed by a commit of the index after
  // each batch. Defaults: 250 ms, 5,000 rows.
  void set_index_debounce(std::chrono::milliseconds idle, std::int64_t chunk_rows);

  // Opens the file, builds or upgrades its schema and keeps the connection; does nothing
  // when it is open already. Takes the lock and releases it before returning. Errors:
  // "Failed to get app data dir", or SQLite's text (the state then stays empty and the
  // next call tries again).
  bt::Result<void> open();

  // Runs `fn(sqlite3*)` on the open connection under the lock and answers its result
  // (a bt::Result). Without a connection answers `not_open_text`. A transaction `fn` left
  // open is rolled back; an exception thrown by `fn` becomes its error text.
  template <class F>
  auto with_connection(F&& fn, std::string_view not_open_text = kNotInitialized) -> std::invoke_result_t<F&, sqlite3*>;

  // True once the file is open with a usable search index.
  bool search_index_ready();

  // Indexes up to `max_rows` queued messages now (all when negative), in chunks, taking the
  // lock per chunk. Answers the number of messages indexed.
  bt::Result<std::int64_t> run_search_indexing(std::int64_t max_rows = -1);

  // Called after a command changed `rows` messages: schedules background indexing when
  // enabled.
  void note_messages_written(std::int64_t rows);

 private:
  // Wakes the indexer thread (starting it on first use); `mu_` held.
  void wake_indexer_locked();
  void indexer_loop();

  std::mutex mu_;
  sqlite3* db_ = nullptr;
  std::filesystem::path data_dir_;
  bool search_ready_ = false;
  bool background_indexing_ = true;
  bool closing_ = false;
  // Background indexing: whether messages may be queued, about how many, and when the
  // last write was.
  bool index_wanted_ = false;
  std::int64_t queued_estimate_ = 0;
  std::chrono::steady_clock::time_point last_write_{};
  std::chrono::milliseconds index_idle_{250};
  std::int64_t index_chunk_rows_ = 5000;
  std::condition_variable index_wake_;
  std::thread indexer_;
};

// Makes sure the connection is open (see DbState::open).
bt::Result<void> open_database(DbState& state);

// Opens the database like `open_database`, then creates the mail subsystem's table
// `mail_settings` when missing. Errors: the opening texts, "DB 미초기화", SQLite's text.
bt::Result<void> ensure_mail_settings_table(DbState& state);

template <class F>
auto DbState::with_connection(F&& fn, std::string_view not_open_text) -> std::invoke_result_t<F&, sqlite3*> {
  using R = std::invoke_result_t<F&, sqlite3*>;
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return R(bt::fail(std::string(not_open_text)));
  // A transaction can only be left open by a failure in the middle of an earlier holder.
  rollback_open_transaction(db_);
  try {
    R result = fn(db_);
    rollback_open_transaction(db_);
    return result;
  } catch (const std::exception& e) {
    rollback_open_transaction(db_);
    return R(bt::fail(std::string(e.what())));
  }
}

}  // namespace bt::db
