// Layout and migrations of brimtalk.db. Fixtures for every older version (0 to 15) and for
// odd files (missing tables or columns, columns out of order, a step interrupted half-way)
// each open to a layout identical to a fresh version-16 file, with every row kept; a file
// above 16 opens unchanged.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "database/schema.hpp"
#include "test_support.hpp"

namespace bt::db::testing {
namespace {

// Signatures are compared as plain strings, so any layout difference shows up as a text mismatch.
std::string signature_of(const std::filesystem::path& file) {
  RawDb raw(file);
  return ok(schema_signature(raw.get()));
}

// Opens the file in `dir` the way the application does: by running a database command.
void open_with_command(const std::filesystem::path& dir) {
  DbState state(dir);
  state.set_background_indexing(false);
  // A simple read is enough to make the state open the file and bring it up to date. Indexing was
  // switched off before this first command.
  ok(sync_state_get(state, "owner"));
}

// The layout of a file that the migrations of this build brought to `version`.
void build_version(const std::filesystem::path& file, int version) {
  RawDb raw(file);
  // Only the base batches run for version 0. Then steps 1 to `version` are applied in order.
  ok(run_schema_batches(raw.get()));
  for (int step = 1; step <= version; ++step) ok(apply_migration_step(raw.get(), step));
  // The version is stamped explicitly because the steps were run one by one here, and the stamp is
  // what a later open reads.
  raw.exec("PRAGMA user_version = " + std::to_string(version));
}

std::vector<std::string> user_tables(RawDb& raw) {
  std::vector<std::string> out;
  // SQLite's own tables and the sync_search_ tables are left out, so the search index is never
  // filled or compared.
  for (const auto& r : raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                "AND name NOT LIKE 'sync_search_%' ORDER BY name"))
    out.push_back(r["name"].get<std::string>());
  return out;
}

// Two rows in every table, with a value for every column.
void fill_rows(const std::filesystem::path& file) {
  RawDb raw(file);
  for (const std::string& table : user_tables(raw)) {
    auto cols = raw.rows("SELECT name, type FROM pragma_table_info('" + table + "')");
    for (int k = 1; k <= 2; ++k) {
      std::string names, values;
      for (const auto& c : cols) {
        std::string name = c["name"], type = c["type"];
        names += (names.empty() ? "" : ", ") + name;
        // A column named state gets 'pending' in any table. INTEGER columns get k*1000 plus the
        // length of the names string so far, which already includes the current name: "id" first
        // in row 1 gives 1002. REAL columns get 1.5 or 2.5. Other columns get text naming the
        // table, column and row, so a value moved to another column is noticed.
        std::string v = name == "state"               ? "'pending'"
                        : type.starts_with("INTEGER") ? std::to_string(k * 1000 + names.size())
                        : type == "REAL"              ? std::to_string(k) + ".5"
                                                      : "'" + table + "." + name + "." + std::to_string(k) + "'";
        values += (values.empty() ? "" : ", ") + v;
      }
      raw.exec("INSERT INTO \"" + table + "\" (" + names + ") VALUES (" + values + ")");
    }
  }
}

// Every table's rows over its own columns, order-independent.
std::map<std::string, std::multiset<std::string>> snapshot_rows(
    const std::filesystem::path& file, const std::map<std::string, std::string>& columns = {}) {
  RawDb raw(file);
  std::map<std::string, std::multiset<std::string>> out;
  for (const std::string& table : user_tables(raw)) {
    auto it = columns.find(table);
    // The after-snapshot reads each table's pre-upgrade column list. Added columns then stay out
    // of the dump, and reordered columns are read back in their old order. Tables not in the map
    // use *.
    std::string cols = it != columns.end() ? it->second : "*";
    // Each row's dump goes into a multiset, so order does not matter and duplicate rows still
    // count.
    for (const auto& row : raw.rows("SELECT " + cols + " FROM \"" + table + "\"")) out[table].insert(row.dump());
  }
  return out;
}

std::map<std::string, std::string> column_lists(const std::filesystem::path& file) {
  RawDb raw(file);
  std::map<std::string, std::string> out;
  for (const std::string& table : user_tables(raw)) {
    std::string cols;
    for (const auto& c : raw.rows("SELECT name FROM pragma_table_info('" + table + "')"))
      cols += (cols.empty() ? "" : ", ") + c["name"].get<std::string>();
    out[table] = cols;
  }
  return out;
}

class Schema : public ::testing::Test {
 protected:
  // The signature of a file created fresh by this build.
  static const std::string& fresh_signature() {
    // The lambda runs once per process. Its temporary folder is removed, and only the signature
    // string is kept.
    static const std::string sig = [] {
      TempDir dir;
      open_with_command(dir.path());
      return signature_of(dir.path() / "brimtalk.db");
    }();
    return sig;
  }

  // Opens the fixture built by `make` and checks layout, version and rows.
  void expect_upgrades(const std::string& label, const std::function<void(const std::filesystem::path&)>& make,
                       int expected_version = 16) {
    SCOPED_TRACE(label);
    TempDir dir;
    auto file = dir.path() / "brimtalk.db";
    // The order matters: build the fixture, fill it, and record columns and rows, all before the
    // first open migrates it.
    make(file);
    fill_rows(file);
    auto columns = column_lists(file);
    auto before = snapshot_rows(file);
    open_with_command(dir.path());
    EXPECT_EQ(signature_of(file), fresh_signature());
    RawDb raw(file);
    EXPECT_EQ(raw.value("PRAGMA user_version"), expected_version);
    EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
    auto after = snapshot_rows(file, columns);
    // Only tables that existed before the open are compared. Because operator[] is used, a table
    // lost in the upgrade compares as an empty set and fails.
    for (const auto& [table, rows] : before) EXPECT_EQ(after[table], rows) << "rows of " << table;
  }
};

TEST_F(Schema, AFreshFileHasTheVersion16Layout) {
  const char* src = std::getenv("BRIMTALK_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  auto golden = std::filesystem::path(src) / "tests/unit/database/fixtures/schema_v16.txt";
  // With BT_UPDATE_GOLDEN set, the golden file is rewritten first, so the comparison below then
  // passes by construction.
  if (std::getenv("BT_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << fresh_signature();
  std::ifstream in(golden);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(fresh_signature(), expected.str()) << "update fixtures/schema_v16.txt only for a deliberate change";
}

TEST_F(Schema, EveryOlderVersionUpgradesWithItsRows) {
  for (int version = 0; version <= 15; ++version) {
    // Each older version is built by this build's own steps, not from stored files.
    expect_upgrades("version " + std::to_string(version), [&](const auto& file) { build_version(file, version); });
  }
}

TEST_F(Schema, OddFilesAreRepaired) {
  expect_upgrades("version 14 written without is_bot and last_read_msg_idx", [](const auto& file) {
    build_version(file, 13);
    RawDb raw(file);
    // These version-14 tables lack is_bot and last_read_msg_idx, which the upgrade must add in
    // their fresh positions.
    raw.exec(
        "CREATE TABLE sync_messages (msg_idx INTEGER PRIMARY KEY, ch_idx INTEGER NOT NULL, sender INTEGER, name TEXT, "
        "user_rank TEXT, user_position TEXT, msg TEXT, msg_type TEXT, reg_date TEXT, rev INTEGER, logo TEXT);"
        "CREATE INDEX idx_sync_messages_ch ON sync_messages(ch_idx, msg_idx);"
        "CREATE TABLE sync_files (idx INTEGER PRIMARY KEY, msg_idx INTEGER, ch_idx INTEGER, file_type TEXT, src TEXT, "
        "thumb TEXT, thumb_w INTEGER, thumb_h INTEGER, o_filename TEXT, s_filename TEXT);"
        "CREATE INDEX idx_sync_files_msg ON sync_files(msg_idx); CREATE INDEX idx_sync_files_ch ON sync_files(ch_idx);"
        "CREATE TABLE sync_channels (ch_idx INTEGER PRIMARY KEY, ch_nm TEXT, ch_type TEXT, last_msg TEXT, "
        "last_msg_date TEXT, raw TEXT);"
        "CREATE TABLE sync_state (key TEXT PRIMARY KEY, value TEXT);"
        "CREATE TABLE ch_backfill (ch_idx INTEGER PRIMARY KEY, done INTEGER DEFAULT 0);"
        "CREATE TABLE channel_reads (ch_idx INTEGER, user_idx INTEGER, last_read_date TEXT, "
        "PRIMARY KEY (ch_idx, user_idx));"
        "PRAGMA user_version = 14;");
  });
  expect_upgrades("version 16 whose channel_reads got its column appended", [](const auto& file) {
    build_version(file, 16);
    RawDb raw(file);
    // Appending the column puts it after last_read_date. The signature then matches only if the
    // open rebuilds the table in the fresh column order.
    raw.exec(
        "DROP TABLE channel_reads;"
        "CREATE TABLE channel_reads (ch_idx INTEGER, user_idx INTEGER, last_read_date TEXT, "
        "PRIMARY KEY (ch_idx, user_idx));"
        "ALTER TABLE channel_reads ADD COLUMN last_read_msg_idx INTEGER NOT NULL DEFAULT 0;");
  });
  expect_upgrades("version 16 without the chat-history tables", [](const auto& file) {
    build_version(file, 16);
    RawDb raw(file);
    ok(drop_chat_history_tables(raw.get()));
  });
  expect_upgrades("version 16 whose sync_messages lacks a middle column", [](const auto& file) {
    build_version(file, 16);
    RawDb raw(file);
    raw.exec("ALTER TABLE sync_messages DROP COLUMN logo");
  });
  expect_upgrades("negative version", [](const auto& file) {
    build_version(file, 16);
    RawDb raw(file);
    // A negative version must still be upgraded and end at 16.
    raw.exec("PRAGMA user_version = -3");
  });
  expect_upgrades("step 1 interrupted after two of its statements", [](const auto& file) {
    build_version(file, 0);
    RawDb raw(file);
    // These columns already exist when step 1 runs again, so the step has to tolerate them.
    raw.exec(
        "ALTER TABLE bots ADD COLUMN slug TEXT;"
        "ALTER TABLE bots ADD COLUMN visibility TEXT NOT NULL DEFAULT 'user';");
  });
  expect_upgrades("step 3 interrupted half-way", [](const auto& file) {
    build_version(file, 2);
    RawDb raw(file);
    raw.exec(
        "ALTER TABLE bot_sessions ADD COLUMN ch_idx INTEGER; ALTER TABLE bot_sessions ADD COLUMN title TEXT;"
        "ALTER TABLE bot_sessions ADD COLUMN project_ref TEXT;");
  });
  expect_upgrades("login cache and a bot table missing", [](const auto& file) {
    build_version(file, 16);
    RawDb raw(file);
    raw.exec("DROP TABLE MESSAGES; DROP TABLE bot_runs;");
  });
}

TEST_F(Schema, MigratedColumnsGetTheirDefaults) {
  TempDir dir;
  auto file = dir.path() / "brimtalk.db";
  build_version(file, 13);
  {
    RawDb raw(file);
    // Rows are written before the open so the test can see what the upgrade fills into the columns
    // it adds.
    raw.exec(
        "CREATE TABLE sync_messages (msg_idx INTEGER PRIMARY KEY, ch_idx INTEGER NOT NULL, msg TEXT);"
        "CREATE TABLE channel_reads (ch_idx INTEGER, user_idx INTEGER, PRIMARY KEY (ch_idx, user_idx));"
        "INSERT INTO sync_messages VALUES (5, 1, 'kept');"
        "INSERT INTO channel_reads VALUES (1, 7);"
        "PRAGMA user_version = 14;");
  }
  open_with_command(dir.path());
  EXPECT_EQ(signature_of(file), Schema::fresh_signature());
  RawDb raw(file);
  // The added columns hold NULL, except last_read_msg_idx, which takes its default of 0.
  EXPECT_EQ(raw.rows("SELECT msg_idx, msg, is_bot, logo FROM sync_messages"),
            bt::json::parse(R"([{"msg_idx":5,"msg":"kept","is_bot":null,"logo":null}])"));
  EXPECT_EQ(raw.rows("SELECT * FROM channel_reads"),
            bt::json::parse(R"([{"ch_idx":1,"user_idx":7,"last_read_msg_idx":0,"last_read_date":null}])"));
}

TEST_F(Schema, Step13KeepsTheNewestSlugPerOwner) {
  TempDir dir;
  auto file = dir.path() / "brimtalk.db";
  build_version(file, 12);
  {
    RawDb raw(file);
    // a and b share owner 1, the slug 'helper' and both timestamps. Only b keeps the slug. c keeps
    // its slug under owner 2, and NULL slugs are left alone.
    raw.exec(
        "INSERT INTO bots (id, owner_user_id, name, mode, adapter_id, created_at, updated_at, slug) VALUES "
        "('a', 1, 'n', 'm', 'x', 0, 0, 'helper'), ('b', 1, 'n', 'm', 'x', 0, 0, 'helper'), "
        "('c', 2, 'n', 'm', 'x', 0, 0, 'helper'), ('d', 1, 'n', 'm', 'x', 0, 0, NULL)");
  }
  open_with_command(dir.path());
  RawDb raw(file);
  EXPECT_EQ(raw.rows("SELECT id, slug FROM bots ORDER BY id"),
            bt::json::parse(R"([{"id":"a","slug":null},{"id":"b","slug":"helper"},{"id":"c","slug":"helper"},
                                {"id":"d","slug":null}])"));
}

TEST_F(Schema, AFailingStepKeepsTheLastFinishedVersionUntilItSucceeds) {
  TempDir dir;
  auto file = dir.path() / "brimtalk.db";
  build_version(file, 12);
  {
    RawDb raw(file);
    // A table holding the index's name makes the CREATE INDEX of step 13 fail.
    raw.exec("CREATE TABLE idx_bots_owner_slug_unique (x)");  // blocks the index of step 13
  }
  DbState state(dir.path());
  state.set_background_indexing(false);
  // The failure repeats on the same state. The version stays 12, and sync_messages, created after
  // step 13, never appears, so no later step ran.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(err(sync_state_get(state, "k")), "there is already a table named idx_bots_owner_slug_unique");
    RawDb raw(file);
    EXPECT_EQ(raw.value("PRAGMA user_version"), 12);
    EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name = 'sync_messages'"), 0);
  }
  {
    RawDb raw(file);
    raw.exec("DROP TABLE idx_bots_owner_slug_unique");
  }
  // Once the blocker is gone, the same state opens successfully, so the earlier failure was not
  // remembered.
  EXPECT_EQ(ok(sync_state_get(state, "k")), nullptr);
  EXPECT_EQ(signature_of(file), fresh_signature());
}

TEST_F(Schema, OpeningACurrentFileChangesNothing) {
  TempDir dir;
  auto file = dir.path() / "brimtalk.db";
  open_with_command(dir.path());
  // A byte-for-byte compare catches any write at all, not only layout changes.
  auto read_file = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  std::string before = read_file();
  open_with_command(dir.path());
  EXPECT_EQ(read_file(), before);
}

TEST_F(Schema, ANewerFileOpensWithoutAnyChange) {
  // Written by a newer program: a table and a column this build would add are missing, and
  // no search index exists. Opening it and running commands on it writes nothing.
  TempDir dir;
  auto file = dir.path() / "brimtalk.db";
  build_version(file, 16);
  {
    RawDb raw(file);
    // Version 17, with a table and a column missing that this build would otherwise add.
    raw.exec("DROP TABLE sync_files; ALTER TABLE bots DROP COLUMN server_fallback_json; PRAGMA user_version = 17;");
  }
  fill_rows(file);
  auto read_file = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string before = read_file();
  {
    DbState state(dir.path());
    state.set_background_indexing(false);
    // fill_rows wrote this key/value pair, so reads work on the newer file without migrating it.
    EXPECT_EQ(ok(sync_state_get(state, "sync_state.key.1")), bt::json("sync_state.value.1"));
    EXPECT_FALSE(state.search_index_ready());
  }
  EXPECT_EQ(read_file(), before);
  RawDb raw(file);
  EXPECT_EQ(raw.value("PRAGMA user_version"), 17);
}

TEST_F(Schema, ColumnsOfUnknownOriginAreKept) {
  TempDir dir;
  auto file = dir.path() / "brimtalk.db";
  build_version(file, 16);
  {
    RawDb raw(file);
    raw.exec(
        "DROP TABLE sync_state; CREATE TABLE sync_state (key TEXT PRIMARY KEY, extra TEXT);"
        "INSERT INTO sync_state VALUES ('owner', 'future data');");
  }
  open_with_command(dir.path());
  RawDb raw(file);
  // The extra column and its data survive, and the missing value column is added with NULL.
  EXPECT_EQ(raw.rows("SELECT * FROM sync_state"),
            bt::json::parse(R"([{"key":"owner","extra":"future data","value":null}])"));
}

}  // namespace
}  // namespace bt::db::testing
