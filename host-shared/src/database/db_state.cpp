#include "database/db_state.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "database/schema.hpp"
#include "database/search_index.hpp"
#include "runtime/runtime.hpp"
#include "util/log.hpp"

namespace bt::db {
namespace {

// Messages indexed per holding of the lock by the background indexer: a few tens of
// milliseconds, so a command never waits long behind it.
constexpr std::int64_t kIndexChunk = 2000;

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
  std::unique_lock lock(mu_);
  closing_ = true;
  jobs_done_.wait(lock, [this] { return jobs_in_flight_ == 0; });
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

  // Messages cached before the index existed are indexed in the background.
  if (search_ready_ && background_indexing_ && !index_job_scheduled_) {
    index_job_scheduled_ = true;
    ++jobs_in_flight_;
    bt::runtime::post_blocking([this] { index_chunk_job(); });
  }
  return {};
}

bool DbState::search_index_ready() {
  std::lock_guard lock(mu_);
  return db_ != nullptr && search_ready_;
}

void DbState::note_messages_written() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr || !search_ready_ || !background_indexing_ || index_job_scheduled_ || closing_) return;
  index_job_scheduled_ = true;
  ++jobs_in_flight_;
  bt::runtime::post_blocking([this] { index_chunk_job(); });
}

void DbState::index_chunk_job() {
  std::lock_guard lock(mu_);
  bool more = false;
  if (!closing_ && db_ != nullptr && background_indexing_) {
    auto n = search_index::index_step(db_, kIndexChunk);
    rollback_open_transaction(db_);
    if (!n)
      bt::log_line("db", "search indexing paused: " + n.error());
    else
      more = *n == kIndexChunk;
  }
  if (more) {
    // One chunk per task: waiting commands get the lock between chunks.
    bt::runtime::post_blocking([this] { index_chunk_job(); });
    return;
  }
  // Cleared under the lock, so a write after this point schedules a new job.
  index_job_scheduled_ = false;
  --jobs_in_flight_;
  jobs_done_.notify_all();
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
