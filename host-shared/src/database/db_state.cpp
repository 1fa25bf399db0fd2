#include "database/db_state.hpp"

#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "database/schema.hpp"
#include "database/search_index.hpp"
#include "util/log.hpp"

namespace bt::db {
namespace {

// Messages indexed per holding of the lock by `run_search_indexing`.
constexpr std::int64_t kIndexChunk = 5000;

// Creates `dir` with mode 0700 (its parents with the usual mode). Failures are left to the
// file open that follows, which then reports SQLite's text.
void make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
}

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return found->pw_dir;
  return {};
}

}  // namespace

bt::Result<std::filesystem::path> default_data_dir() {
  std::filesystem::path base;
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    std::filesystem::path home = home_dir();
    if (home.empty()) return bt::fail(std::string(kNoDataDir));
    base = home / ".local" / "share";
  }
  std::filesystem::path dir = base / kAppIdentifier;
  make_private_dir(dir);
  return dir;
}

DbState::DbState() = default;

DbState::DbState(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

DbState::~DbState() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  index_wake_.notify_all();
  if (indexer_.joinable()) indexer_.join();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void DbState::set_data_dir(std::filesystem::path data_dir) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) data_dir_ = std::move(data_dir);
}

void DbState::set_background_indexing(bool on) {
  std::lock_guard lock(mu_);
  background_indexing_ = on;
  if (on && index_wanted_) wake_indexer_locked();
}

void DbState::set_index_debounce(std::chrono::milliseconds idle, std::int64_t chunk_rows) {
  std::lock_guard lock(mu_);
  index_idle_ = idle;
  index_chunk_rows_ = std::max<std::int64_t>(1, chunk_rows);
  if (index_wanted_) wake_indexer_locked();
}

bt::Result<void> DbState::open() {
  std::lock_guard lock(mu_);
  if (db_ != nullptr) return {};
  std::filesystem::path dir = data_dir_;
  if (dir.empty()) {
    auto d = default_data_dir();
    if (!d) return bt::fail(d.error());
    dir = *d;
  } else {
    make_private_dir(dir);
  }
  std::filesystem::path file = dir / kDbFileName;

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = sqlite_error(db, rc);
    sqlite3_close(db);
    return bt::fail(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Before anything reads the schema: the short-keyword index table needs its tokenizer.
  search_index::register_tokenizers(db);

  // A file above the current version was written by a newer program: it opens without any
  // change (no batches, no migration, no repair, no search index), and the search scans.
  auto version = schema_version(db);
  if (!version) {
    sqlite3_close(db);
    return bt::fail(version.error());
  }
  const bool newer = *version > kSchemaVersion;
  bt::Result<void> schema;
  if (!newer) schema = run_schema_batches(db);
  if (schema && !newer) schema = run_migrations(db);
  if (!schema) {
    sqlite3_close(db);
    return bt::fail(schema.error());
  }
  search_ready_ = false;
  if (!newer) {
    // The search index only speeds the search up: without it the search scans.
    auto index = search_index::ensure(db);
    if (!index) bt::log_line("db", "search index unavailable: " + index.error());
    search_ready_ = index && *index;
  }
  db_ = db;

  // Messages cached before the index existed (or queued when the last process ended) are
  // indexed in the background, starting at once.
  if (search_ready_) {
    auto queued = search_index::queued_count(db);
    queued_estimate_ = queued ? *queued : 0;
    index_wanted_ = queued_estimate_ > 0;
    if (index_wanted_ && background_indexing_) wake_indexer_locked();
  }
  return {};
}

bool DbState::search_index_ready() {
  std::lock_guard lock(mu_);
  return db_ != nullptr && search_ready_;
}

void DbState::note_messages_written(std::int64_t rows) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr || !search_ready_ || closing_) return;
  last_write_ = std::chrono::steady_clock::now();
  queued_estimate_ += rows;
  index_wanted_ = true;
  if (background_indexing_) wake_indexer_locked();
}

void DbState::wake_indexer_locked() {
  if (closing_) return;
  if (!indexer_.joinable())
    indexer_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "bt-index");
      indexer_loop();
    });
  index_wake_.notify_all();
}

void DbState::indexer_loop() {
  std::unique_lock lock(mu_);
  while (!closing_) {
    if (!index_wanted_ || !background_indexing_ || db_ == nullptr || !search_ready_) {
      index_wake_.wait(lock);
      continue;
    }
    const auto due = last_write_ + index_idle_;
    if (queued_estimate_ < index_chunk_rows_ && std::chrono::steady_clock::now() < due) {
      index_wake_.wait_until(lock, due);
      continue;
    }
    auto n = search_index::index_step(db_, index_chunk_rows_);
    rollback_open_transaction(db_);
    if (!n) {
      // Tried again after the next write.
      bt::log_line("db", "search indexing paused: " + n.error());
      index_wanted_ = false;
      continue;
    }
    queued_estimate_ = std::max<std::int64_t>(0, queued_estimate_ - *n);
    if (*n < index_chunk_rows_) {
      index_wanted_ = false;
      queued_estimate_ = 0;
      continue;
    }
    // Waiting commands get the lock between chunks.
    index_wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return closing_; });
  }
}

bt::Result<std::int64_t> DbState::run_search_indexing(std::int64_t max_rows) {
  std::int64_t total = 0;
  for (;;) {
    std::int64_t want = max_rows < 0 ? kIndexChunk : std::min(kIndexChunk, max_rows - total);
    if (want <= 0) return total;
    std::lock_guard lock(mu_);
    if (db_ == nullptr || !search_ready_) return total;
    auto n = search_index::index_step(db_, want);
    rollback_open_transaction(db_);
    if (!n) return bt::fail(n.error());
    total += *n;
    if (*n < want) return total;
  }
}

bt::Result<void> open_database(DbState& state) { return state.open(); }

bt::Result<void> ensure_mail_settings_table(DbState& state) {
  if (auto r = state.open(); !r) return r;
  return state.with_connection([](sqlite3* db) { return create_mail_settings_table(db); }, kMailNotInitialized);
}

}  // namespace bt::db
