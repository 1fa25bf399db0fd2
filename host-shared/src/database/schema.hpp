#pragma once
// Layout of brimtalk.db: the tables of every group, the numbered migration steps 1 to 16
// (PRAGMA user_version) and the repair that brings an odd file to the current layout.
#include <sqlite3.h>

#include <string>

#include "util/result.hpp"

namespace bt::db {

inline constexpr int kSchemaVersion = 16;

// Creates what is missing of the login/room cache and the bot tables in their first form
// (the two batches every opening runs first), in one transaction.
bt::Result<void> run_schema_batches(sqlite3* db);

// The file's schema version (PRAGMA user_version; 0 for a new file).
bt::Result<int> schema_version(sqlite3* db);

// Runs every step above the file's version, each step with its version update in one
// transaction; on a file at 16, repairs missing tables, columns and indexes in one more
// transaction. A file above 16 (written by a newer program) is left as it is. Nothing
// lowers the version. Answers SQLite's error text
// of the first failing statement; finished steps keep their effect.
bt::Result<void> run_migrations(sqlite3* db);

// Brings the schema to the layout of version `step` without touching the version number:
// creates missing tables and indexes, adds missing columns (rebuilding a table whose
// columns would otherwise end up out of order). Exposed for building test fixtures.
bt::Result<void> apply_migration_step(sqlite3* db, int step);

// Creates the six chat-history tables and their three indexes when missing.
bt::Result<void> create_chat_history_tables(sqlite3* db);

// Drops the six chat-history tables (when present).
bt::Result<void> drop_chat_history_tables(sqlite3* db);

// The mail subsystem's table (created when missing).
bt::Result<void> create_mail_settings_table(sqlite3* db);

// A stable text describing every table (columns with type, NOT NULL, default, key),
// index and trigger of the file: equal texts mean equal layouts.
bt::Result<std::string> schema_signature(sqlite3* db);

}  // namespace bt::db
