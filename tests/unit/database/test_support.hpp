#pragma once
// Shared fixture of the database suites: a fresh temporary data folder per test and a
// DbState on it, plus small helpers for raw SQLite access to the same file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "database/commands.hpp"
#include "database/convert.hpp"
#include "database/search_index.hpp"
#include "database/sqlite_util.hpp"

namespace bt::db::testing {

// A folder under the system temp dir, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("bt-db-" + std::to_string(::getpid()) + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A raw connection to a database file, for building fixtures and checking results.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "open " << file;
    // As on the application's connection, so the search index tables can be read.
    search_index::register_tokenizers(db_);
    // Fixtures need no durability; it keeps building them quick.
    sqlite3_exec(db_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  sqlite3* get() const { return db_; }

  void exec(const std::string& sql) {
    auto r = exec_batch(db_, sql.c_str());
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }
  // The rows of `sql` as JSON objects (fails the test on an error).
  bt::json rows(const std::string& sql) {
    auto r = query_rows_as_json(db_, sql);
    EXPECT_TRUE(r) << r.error() << "\n" << sql;
    return r ? *r : bt::json::array();
  }
  // The single value of `sql`.
  bt::json value(const std::string& sql) {
    auto st = Statement::prepare(db_, sql);
    if (!st) {
      ADD_FAILURE() << st.error();
      return nullptr;
    }
    auto r = st->step();
    if (!r || !*r) return nullptr;
    return column_to_json(st->get(), 0);
  }

 private:
  sqlite3* db_ = nullptr;
};

// A DbState on a fresh temporary folder. Background indexing is off so that what is
// indexed is up to the test.
class DbFixture : public ::testing::Test {
 protected:
  DbFixture() : state_(std::make_unique<DbState>(dir_.path())) { state_->set_background_indexing(false); }
  std::filesystem::path file() const { return dir_.path() / "brimtalk.db"; }
  DbState& state() { return *state_; }
  // Closes and drops the state (as at the end of a process) and starts a new one.
  void reopen_state() {
    state_ = std::make_unique<DbState>(dir_.path());
    state_->set_background_indexing(false);
  }

  TempDir dir_;
  std::unique_ptr<DbState> state_;
};

// The value of a successful result, failing the test with the error text otherwise.
template <class T>
T ok(bt::Result<T> r) {
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? std::move(*r) : T{};
}

inline void ok(bt::Result<void> r) { EXPECT_TRUE(r.has_value()) << r.error(); }

inline std::string err(const auto& r) {
  EXPECT_FALSE(r.has_value());
  return r ? std::string("<no error>") : r.error();
}

}  // namespace bt::db::testing
