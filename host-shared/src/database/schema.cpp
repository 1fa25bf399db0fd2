#include "database/schema.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "database/sqlite_util.hpp"
#include "util/ascii.hpp"

namespace bt::db {
namespace {

// One column: its name, its declaration after the name, and the step that introduced it
// (0 for the first form of the table, or the step that created the table).
struct Column {
  // Column name, written into SQL unquoted, so it must be a plain identifier.
  const char* name;
  // Everything after the name in the column definition: type, constraints and default, pasted
  // verbatim into CREATE TABLE and ALTER TABLE ADD COLUMN.
  const char* decl;
  // A column is part of the target layout for step s when step <= s, or when the file already has
  // it.
  int step;
};

// One table of the final layout, with enough history to rebuild the layout of any earlier step.
struct Table {
  const char* name;
  int created;  // 0: the base or bot batch; n: migration step n
  // Kept in file order; ensure_table compares the file's known columns against a prefix of this
  // list to decide between appending and rebuilding.
  std::vector<Column> columns;
  // Table-level constraints, appended after all columns in CREATE TABLE, since SQLite accepts them
  // only after the column definitions.
  std::vector<const char*> constraints;
};

// An index with the step that introduced it; `table` lets apply skip an index whose table is not
// in the file, and `sql` uses IF NOT EXISTS so rerunning it is harmless.
struct Index {
  const char* name;
  const char* table;
  int step;
  const char* sql;
};

// Step that created the chat-history tables; create_chat_history_tables selects tables and indexes
// by this exact value.
constexpr int kChatHistoryStep = 14;

// Every table of version 16, in creation order. Columns stand in their order in the file:
// a column added by a step follows the ones that existed before it.
const std::vector<Table>& tables() {
  // A function-local static is built once, on first use, and never modified afterwards, so the
  // Column pointers that Migrator and create_table_sql hold into it stay valid for the whole run.
  static const std::vector<Table> t = {
      // Login and room cache (base batch).
      {"USERINFO", 0, {{"user_id", "TEXT", 0}, {"user_pw", "TEXT", 0}, {"json_text", "TEXT", 0}}, {}},
      {"CHANNEL",
       0,
       {{"user_id", "TEXT", 0}, {"ch_idx", "INTEGER", 0}, {"reg_date", "TEXT", 0}, {"json_text", "TEXT", 0}},
       {}},
      {"MESSAGES",
       0,
       {{"user_id", "TEXT", 0},
        {"msg_idx", "INTEGER", 0},
        {"ch_idx", "INTEGER", 0},
        {"reg_date", "TEXT", 0},
        {"json_text", "TEXT", 0}},
       {}},
      // Bot, workflow, tool-server and add-on tables (bot batch and later steps).
      {"bots",
       0,
       {{"id", "TEXT PRIMARY KEY", 0},
        {"owner_user_id", "INTEGER NOT NULL", 0},
        {"remote_bot_idx", "INTEGER", 0},
        {"bot_user_idx", "INTEGER", 0},
        {"ch_idx", "INTEGER", 0},
        {"name", "TEXT NOT NULL", 0},
        {"mode", "TEXT NOT NULL", 0},
        {"adapter_id", "TEXT NOT NULL", 0},
        {"model", "TEXT", 0},
        {"workspace_id", "TEXT", 0},
        {"permission_profile", "TEXT NOT NULL DEFAULT 'safe'", 0},
        {"system_prompt", "TEXT", 0},
        {"tools_json", "TEXT NOT NULL DEFAULT '[]'", 0},
        {"force_via_litellm", "INTEGER NOT NULL DEFAULT 0", 0},
        {"enabled", "INTEGER NOT NULL DEFAULT 1", 0},
        {"created_at", "INTEGER NOT NULL", 0},
        {"updated_at", "INTEGER NOT NULL", 0},
        {"slug", "TEXT", 1},
        {"visibility", "TEXT NOT NULL DEFAULT 'user'", 1},
        {"manifest_version", "TEXT", 1},
        {"source", "TEXT NOT NULL DEFAULT 'manifest'", 1},
        {"server_fallback_json", "TEXT", 1}},
       {"UNIQUE (owner_user_id, ch_idx)", "UNIQUE (owner_user_id, remote_bot_idx)"}},
      {"workspaces",
       0,
       {{"id", "TEXT PRIMARY KEY", 0},
        {"owner_user_id", "INTEGER NOT NULL", 0},
        {"scope", "TEXT NOT NULL", 0},
        {"name", "TEXT NOT NULL", 0},
        {"root_path", "TEXT NOT NULL", 0},
        {"git_url", "TEXT", 0},
        {"branch", "TEXT", 0},
        {"created_at", "INTEGER NOT NULL", 0}},
       {}},
      {"bot_sessions",
       0,
       {{"id", "TEXT PRIMARY KEY", 0},
        {"bot_id", "TEXT NOT NULL", 0},
        {"adapter_id", "TEXT NOT NULL", 0},
        {"model", "TEXT NOT NULL", 0},
        {"native_session_id", "TEXT", 0},
        {"status", "TEXT NOT NULL", 0},
        {"created_at", "INTEGER NOT NULL", 0},
        {"closed_at", "INTEGER", 0},
        {"ch_idx", "INTEGER", 3},
        {"title", "TEXT", 3},
        {"project_ref", "TEXT", 3},
        {"issue_ref", "TEXT", 3},
        {"cwd", "TEXT", 3},
        {"last_active_at", "INTEGER", 3},
        {"permission_gate", "INTEGER NOT NULL DEFAULT 0", 6}},
       {}},
      {"bot_messages",
       0,
       {{"id", "TEXT PRIMARY KEY", 0},
        {"session_id", "TEXT NOT NULL", 0},
        {"bot_id", "TEXT NOT NULL", 0},
        {"ch_idx", "INTEGER", 0},
        {"role", "TEXT NOT NULL", 0},
        {"content_json", "TEXT NOT NULL", 0},
        {"override_adapter", "TEXT", 0},
        {"override_model", "TEXT", 0},
        {"remote_msg_id", "INTEGER", 0},
        {"created_at", "INTEGER NOT NULL", 0},
        {"tool_calls", "TEXT", 3},
        {"tool_call_id", "TEXT", 3},
        {"thinking_json", "TEXT", 5},
        {"run_id", "TEXT", 7}},
       {}},
      {"bot_runs",
       0,
       {{"id", "TEXT PRIMARY KEY", 0},
        {"session_id", "TEXT NOT NULL", 0},
        {"message_id", "TEXT NOT NULL", 0},
        {"input_tokens", "INTEGER", 0},
        {"output_tokens", "INTEGER", 0},
        {"cost_usd", "REAL", 0},
        {"stop_reason", "TEXT", 0},
        {"error_json", "TEXT", 0},
        {"started_at", "INTEGER NOT NULL", 0},
        {"ended_at", "INTEGER", 0}},
       {}},
      {"workflows",
       0,
       {{"id", "TEXT PRIMARY KEY", 0},
        {"owner_user_id", "INTEGER NOT NULL", 0},
        {"bot_id", "TEXT", 0},
        {"slug", "TEXT NOT NULL", 0},
        {"name", "TEXT NOT NULL", 0},
        {"trigger_type", "TEXT NOT NULL", 0},
        {"trigger_config_json", "TEXT", 0},
        {"steps_json", "TEXT NOT NULL", 0},
        {"status", "TEXT NOT NULL DEFAULT 'enabled'", 0},
        {"created_at", "INTEGER NOT NULL", 0},
        {"updated_at", "INTEGER NOT NULL", 0}},
       {"UNIQUE (owner_user_id, slug)"}},
      {"workflow_runs",
       0,
       {{"id", "TEXT PRIMARY KEY", 0},
        {"workflow_id", "TEXT NOT NULL", 0},
        {"trigger_payload_json", "TEXT", 0},
        {"status", "TEXT NOT NULL", 0},
        {"started_at", "INTEGER NOT NULL", 0},
        {"ended_at", "INTEGER", 0},
        {"output_json", "TEXT", 0},
        {"error_json", "TEXT", 0},
        {"workflow_slug", "TEXT", 1},
        {"owner_user_id", "INTEGER", 1},
        {"triggered_by_session", "TEXT", 1},
        {"triggered_by_ch_idx", "INTEGER", 1},
        {"current_step_id", "TEXT", 1},
        {"paused_question", "TEXT", 1},
        {"context_json", "TEXT", 1},
        {"budget_tokens_used", "INTEGER NOT NULL DEFAULT 0", 1},
        {"updated_at", "INTEGER", 1},
        {"completed_at", "INTEGER", 1}},
       {}},
      {"task_runs",
       0,
       {{"id", "TEXT PRIMARY KEY", 0},
        {"workflow_run_id", "TEXT NOT NULL", 0},
        {"step_id", "TEXT NOT NULL", 0},
        {"task_id", "TEXT NOT NULL", 0},
        {"task_type", "TEXT NOT NULL", 0},
        {"status", "TEXT NOT NULL", 0},
        {"input_json", "TEXT", 0},
        {"output_json", "TEXT", 0},
        {"error_json", "TEXT", 0},
        {"started_at", "INTEGER NOT NULL", 0},
        {"ended_at", "INTEGER", 0}},
       {}},
      {"bot_settings",
       0,
       {{"key", "TEXT PRIMARY KEY", 0}, {"value_json", "TEXT NOT NULL", 0}, {"updated_at", "INTEGER NOT NULL", 0}},
       {}},
      // Passwords never live here: the *_pass_ref columns hold keys of credential-store entries.
      {"mail_profiles",
       0,
       {{"owner_user_id", "INTEGER NOT NULL", 0},
        {"profile_id", "TEXT NOT NULL", 0},
        {"name", "TEXT NOT NULL", 0},
        {"smtp_host", "TEXT", 0},
        {"smtp_port", "INTEGER", 0},
        {"smtp_user", "TEXT", 0},
        {"from_addr", "TEXT", 0},
        {"smtp_secure", "INTEGER NOT NULL DEFAULT 0", 0},
        {"imap_host", "TEXT", 0},
        {"imap_port", "INTEGER", 0},
        {"imap_user", "TEXT", 0},
        {"imap_secure", "INTEGER NOT NULL DEFAULT 0", 0},
        {"smtp_pass_ref", "TEXT", 0},
        {"imap_pass_ref", "TEXT", 0},
        {"updated_at", "INTEGER NOT NULL", 0}},
       {"PRIMARY KEY (owner_user_id, profile_id)"}},
      {"bot_permissions",
       0,
       {{"id", "TEXT PRIMARY KEY", 0},
        {"bot_id", "TEXT NOT NULL", 0},
        {"tool", "TEXT NOT NULL", 0},
        {"args_json", "TEXT NOT NULL", 0},
        {"state", "TEXT NOT NULL CHECK (state IN ('pending', 'allowed', 'denied', 'expired'))", 0},
        {"requested_at", "INTEGER NOT NULL", 0},
        {"decided_at", "INTEGER", 0}},
       {}},
      {"bot_audit_log",
       0,
       {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT", 0},
        {"ts", "INTEGER NOT NULL", 0},
        {"bot_id", "TEXT", 0},
        {"session_id", "TEXT", 0},
        {"action", "TEXT NOT NULL", 0},
        {"target", "TEXT", 0},
        {"payload_json", "TEXT", 0}},
       {}},
      {"manifest_cache",
       1,
       {{"version", "TEXT PRIMARY KEY", 1},
        {"fetched_at", "INTEGER NOT NULL", 1},
        {"body_json", "TEXT NOT NULL", 1},
        {"etag", "TEXT", 1},
        {"is_active", "INTEGER NOT NULL DEFAULT 0", 1}},
       {}},
      {"bot_overlays",
       1,
       {{"owner_user_id", "INTEGER NOT NULL", 1},
        {"slug", "TEXT NOT NULL", 1},
        {"field", "TEXT NOT NULL", 1},
        {"value", "TEXT NOT NULL", 1},
        {"updated_at", "INTEGER NOT NULL", 1}},
       {"PRIMARY KEY (owner_user_id, slug, field)"}},
      {"user_adapter_settings",
       1,
       {{"owner_user_id", "INTEGER NOT NULL", 1},
        {"bot_slug", "TEXT NOT NULL", 1},
        {"adapter_id", "TEXT NOT NULL", 1},
        {"model", "TEXT NOT NULL", 1},
        {"fallback_chain_json", "TEXT", 1},
        {"workspace_root", "TEXT", 1},
        {"updated_at", "INTEGER NOT NULL", 1}},
       {"PRIMARY KEY (owner_user_id, bot_slug)"}},
      {"subagent_calls",
       1,
       {{"id", "TEXT PRIMARY KEY", 1},
        {"parent_run_id", "TEXT", 1},
        {"parent_call_id", "TEXT", 1},
        {"depth", "INTEGER NOT NULL", 1},
        {"bot_slug", "TEXT NOT NULL", 1},
        {"prompt", "TEXT NOT NULL", 1},
        {"result", "TEXT", 1},
        {"tokens_used", "INTEGER NOT NULL DEFAULT 0", 1},
        {"status", "TEXT NOT NULL", 1},
        {"started_at", "INTEGER NOT NULL", 1},
        {"completed_at", "INTEGER", 1}},
       {}},
      {"bot_dm_history",
       2,
       {{"id", "INTEGER PRIMARY KEY AUTOINCREMENT", 2},
        {"ch_idx", "INTEGER NOT NULL", 2},
        {"owner_user_id", "INTEGER NOT NULL", 2},
        {"role", "TEXT NOT NULL", 2},
        {"content", "TEXT NOT NULL DEFAULT ''", 2},
        {"tool_calls", "TEXT", 2},
        {"tool_call_id", "TEXT", 2},
        {"created_at", "INTEGER NOT NULL", 2}},
       {}},
      {"tool_policies",
       4,
       {{"id", "TEXT PRIMARY KEY", 4},
        {"owner_user_id", "INTEGER NOT NULL", 4},
        {"bot_id", "TEXT", 4},
        {"session_id", "TEXT", 4},
        {"tool", "TEXT NOT NULL", 4},
        {"target_pattern", "TEXT", 4},
        {"decision", "TEXT NOT NULL", 4},
        {"scope", "TEXT NOT NULL", 4},
        {"created_at", "INTEGER NOT NULL", 4},
        {"expires_at", "INTEGER", 4}},
       {}},
      {"marketplace_artifacts",
       9,
       {{"id", "TEXT PRIMARY KEY", 9},
        {"kind", "TEXT NOT NULL", 9},
        {"version", "TEXT NOT NULL", 9},
        {"name", "TEXT NOT NULL", 9},
        {"description", "TEXT", 9},
        {"author_id", "TEXT", 9},
        {"author_name", "TEXT", 9},
        {"install_dir", "TEXT NOT NULL", 9},
        {"ui_root", "TEXT", 9},
        {"headless_bin", "TEXT", 9},
        {"enabled", "INTEGER NOT NULL DEFAULT 1", 9},
        {"installed_at", "TEXT NOT NULL", 9},
        {"source_registry", "TEXT", 9},
        {"manifest_json", "TEXT NOT NULL", 9}},
       {}},
      {"marketplace_settings", 9, {{"key", "TEXT PRIMARY KEY", 9}, {"value", "TEXT NOT NULL", 9}}, {}},
      {"nodes",
       10,
       {{"id", "TEXT PRIMARY KEY", 10},
        {"slug", "TEXT NOT NULL", 10},
        {"version", "TEXT NOT NULL DEFAULT '1.0.0'", 10},
        {"owner_user_id", "INTEGER", 10},
        {"name", "TEXT NOT NULL", 10},
        {"description", "TEXT", 10},
        {"kind", "TEXT NOT NULL", 10},
        {"inputs_schema_json", "TEXT", 10},
        {"outputs_schema_json", "TEXT", 10},
        {"body_ref", "TEXT NOT NULL", 10},
        {"created_by", "TEXT NOT NULL DEFAULT 'human'", 10},
        {"share_status", "TEXT NOT NULL DEFAULT 'private'", 10},
        {"created_at", "INTEGER NOT NULL", 10},
        {"updated_at", "INTEGER NOT NULL", 10}},
       {}},
      {"mcp_servers",
       11,
       {{"id", "TEXT PRIMARY KEY", 11},
        {"owner_user_id", "INTEGER NOT NULL", 11},
        {"slug", "TEXT NOT NULL", 11},
        {"name", "TEXT NOT NULL", 11},
        {"transport", "TEXT NOT NULL DEFAULT 'stdio'", 11},
        {"command", "TEXT", 11},
        {"args_json", "TEXT", 11},
        {"env_json", "TEXT", 11},
        {"url", "TEXT", 11},
        {"headers_json", "TEXT", 11},
        {"enabled", "INTEGER NOT NULL DEFAULT 1", 11},
        {"trusted", "INTEGER NOT NULL DEFAULT 0", 11},
        {"created_at", "INTEGER NOT NULL", 11},
        {"updated_at", "INTEGER NOT NULL", 11},
        {"source", "TEXT NOT NULL DEFAULT 'local'", 12}},
       {}},
      // Chat-history cache and sync bookkeeping (step 14; steps 15 and 16 only add
      // `is_bot` and `last_read_msg_idx` to files that lack them).
      {"sync_messages",
       kChatHistoryStep,
       {{"msg_idx", "INTEGER PRIMARY KEY", 14},
        {"ch_idx", "INTEGER NOT NULL", 14},
        {"sender", "INTEGER", 14},
        {"name", "TEXT", 14},
        {"user_rank", "TEXT", 14},
        {"user_position", "TEXT", 14},
        {"msg", "TEXT", 14},
        {"msg_type", "TEXT", 14},
        {"reg_date", "TEXT", 14},
        {"rev", "INTEGER", 14},
        {"logo", "TEXT", 14},
        {"is_bot", "INTEGER", 14}},
       {}},
      {"sync_files",
       kChatHistoryStep,
       {{"idx", "INTEGER PRIMARY KEY", 14},
        {"msg_idx", "INTEGER", 14},
        {"ch_idx", "INTEGER", 14},
        {"file_type", "TEXT", 14},
        {"src", "TEXT", 14},
        {"thumb", "TEXT", 14},
        {"thumb_w", "INTEGER", 14},
        {"thumb_h", "INTEGER", 14},
        {"o_filename", "TEXT", 14},
        {"s_filename", "TEXT", 14}},
       {}},
      {"sync_channels",
       kChatHistoryStep,
       {{"ch_idx", "INTEGER PRIMARY KEY", 14},
        {"ch_nm", "TEXT", 14},
        {"ch_type", "TEXT", 14},
        {"last_msg", "TEXT", 14},
        {"last_msg_date", "TEXT", 14},
        {"raw", "TEXT", 14}},
       {}},
      {"sync_state", kChatHistoryStep, {{"key", "TEXT PRIMARY KEY", 14}, {"value", "TEXT", 14}}, {}},
      {"ch_backfill", kChatHistoryStep, {{"ch_idx", "INTEGER PRIMARY KEY", 14}, {"done", "INTEGER DEFAULT 0", 14}}, {}},
      {"channel_reads",
       kChatHistoryStep,
       {{"ch_idx", "INTEGER", 14},
        {"user_idx", "INTEGER", 14},
        {"last_read_msg_idx", "INTEGER NOT NULL DEFAULT 0", 14},
        {"last_read_date", "TEXT", 14}},
       {"PRIMARY KEY (ch_idx, user_idx)"}},
  };
  return t;
}

// Indexes are created only after every due table has been ensured, so each index statement runs
// against the table's current columns.
const std::vector<Index>& indexes() {
  static const std::vector<Index> i = {
      {"idx_bots_owner", "bots", 0, "CREATE INDEX IF NOT EXISTS idx_bots_owner ON bots(owner_user_id)"},
      {"idx_workspaces_owner", "workspaces", 0,
       "CREATE INDEX IF NOT EXISTS idx_workspaces_owner ON workspaces(owner_user_id)"},
      {"idx_workflows_owner", "workflows", 0,
       "CREATE INDEX IF NOT EXISTS idx_workflows_owner ON workflows(owner_user_id)"},
      {"idx_task_runs_workflow_run", "task_runs", 0,
       "CREATE INDEX IF NOT EXISTS idx_task_runs_workflow_run ON task_runs(workflow_run_id, step_id, started_at)"},
      {"idx_bot_sessions_bot", "bot_sessions", 0,
       "CREATE INDEX IF NOT EXISTS idx_bot_sessions_bot ON bot_sessions(bot_id)"},
      {"idx_bot_messages_session", "bot_messages", 0,
       "CREATE INDEX IF NOT EXISTS idx_bot_messages_session ON bot_messages(session_id)"},
      {"idx_bot_runs_session", "bot_runs", 0,
       "CREATE INDEX IF NOT EXISTS idx_bot_runs_session ON bot_runs(session_id)"},
      {"idx_bots_slug", "bots", 1, "CREATE INDEX IF NOT EXISTS idx_bots_slug ON bots(owner_user_id, slug)"},
      {"idx_bots_visibility", "bots", 1,
       "CREATE INDEX IF NOT EXISTS idx_bots_visibility ON bots(owner_user_id, visibility)"},
      {"idx_subagent_calls_parent_run", "subagent_calls", 1,
       "CREATE INDEX IF NOT EXISTS idx_subagent_calls_parent_run ON subagent_calls(parent_run_id)"},
      {"idx_workflow_runs_owner_status", "workflow_runs", 1,
       "CREATE INDEX IF NOT EXISTS idx_workflow_runs_owner_status ON workflow_runs(owner_user_id, status)"},
      {"idx_workflow_runs_slug", "workflow_runs", 1,
       "CREATE INDEX IF NOT EXISTS idx_workflow_runs_slug ON workflow_runs(workflow_slug)"},
      {"idx_bot_dm_history_ch", "bot_dm_history", 2,
       "CREATE INDEX IF NOT EXISTS idx_bot_dm_history_ch ON bot_dm_history(ch_idx, id DESC)"},
      {"idx_bot_sessions_room", "bot_sessions", 3,
       "CREATE UNIQUE INDEX IF NOT EXISTS idx_bot_sessions_room ON bot_sessions(bot_id, ch_idx) "
       "WHERE ch_idx IS NOT NULL AND status != 'closed'"},
      {"idx_bot_sessions_bot_active", "bot_sessions", 3,
       "CREATE INDEX IF NOT EXISTS idx_bot_sessions_bot_active ON bot_sessions(bot_id, status, last_active_at DESC)"},
      {"idx_bot_messages_session_order", "bot_messages", 3,
       "CREATE INDEX IF NOT EXISTS idx_bot_messages_session_order ON bot_messages(session_id, created_at)"},
      {"idx_tool_policies_lookup", "tool_policies", 4,
       "CREATE INDEX IF NOT EXISTS idx_tool_policies_lookup ON tool_policies(owner_user_id, tool, bot_id, session_id)"},
      {"idx_bot_messages_run", "bot_messages", 7,
       "CREATE INDEX IF NOT EXISTS idx_bot_messages_run ON bot_messages(run_id)"},
      {"idx_nodes_ref", "nodes", 10,
       "CREATE UNIQUE INDEX IF NOT EXISTS idx_nodes_ref ON nodes(slug, version, COALESCE(owner_user_id, 0))"},
      {"idx_nodes_kind", "nodes", 10, "CREATE INDEX IF NOT EXISTS idx_nodes_kind ON nodes(kind)"},
      {"idx_nodes_owner", "nodes", 10, "CREATE INDEX IF NOT EXISTS idx_nodes_owner ON nodes(owner_user_id)"},
      {"idx_nodes_share", "nodes", 10, "CREATE INDEX IF NOT EXISTS idx_nodes_share ON nodes(share_status)"},
      {"idx_mcp_servers_owner_slug", "mcp_servers", 11,
       "CREATE UNIQUE INDEX IF NOT EXISTS idx_mcp_servers_owner_slug ON mcp_servers(owner_user_id, slug)"},
      {"idx_bots_owner_slug_unique", "bots", 13,
       "CREATE UNIQUE INDEX IF NOT EXISTS idx_bots_owner_slug_unique ON bots(owner_user_id, slug) "
       "WHERE slug IS NOT NULL"},
      {"idx_sync_messages_ch", "sync_messages", 14,
       "CREATE INDEX IF NOT EXISTS idx_sync_messages_ch ON sync_messages(ch_idx, msg_idx)"},
      {"idx_sync_files_msg", "sync_files", 14, "CREATE INDEX IF NOT EXISTS idx_sync_files_msg ON sync_files(msg_idx)"},
      {"idx_sync_files_ch", "sync_files", 14, "CREATE INDEX IF NOT EXISTS idx_sync_files_ch ON sync_files(ch_idx)"},
  };
  return i;
}

// Step 13 keeps, per (owner, slug) pair, the slug of the newest row only.
constexpr const char* kDedupeBotSlugs =
    "UPDATE bots SET slug = NULL WHERE slug IS NOT NULL AND rowid NOT IN "
    "(SELECT MAX(rowid) FROM bots WHERE slug IS NOT NULL GROUP BY owner_user_id, slug)";

// Builds a CREATE TABLE statement for the given columns plus all of the table's constraints.
// `name` may differ from t.name so rebuild can create a temporary copy. For workspaces at step 0
// the result lists id TEXT PRIMARY KEY through created_at INTEGER NOT NULL, with no trailing
// constraints.
std::string create_table_sql(const Table& t, const std::string& name, const std::vector<const Column*>& cols,
                             bool if_not_exists) {
  // rebuild passes false so that creating the temporary table fails loudly rather than silently
  // reusing a stale one.
  std::string sql = if_not_exists ? "CREATE TABLE IF NOT EXISTS " : "CREATE TABLE ";
  sql += quote_ident(name) + " (";
  bool first = true;
  for (const Column* c : cols) {
    if (!first) sql += ", ";
    first = false;
    sql += std::string(c->name) + " " + c->decl;
  }
  // Constraints are always emitted in full, so they must name only columns that exist at every
  // step where the table can be created.
  for (const char* k : t.constraints) sql += std::string(", ") + k;
  sql += ")";
  return sql;
}

// Prepares and runs exactly one statement; strings holding several statements go through
// exec_batch instead.
bt::Result<void> exec_one(sqlite3* db, const std::string& sql) {
  auto st = Statement::prepare(db, sql);
  if (!st) return bt::fail(st.error());
  return st->run();
}

// What the file holds right now: table name -> column names in order, and index names.
// Names compare case-insensitively, as SQLite's do.
class Migrator {
 public:
  // Holds the connection without owning it; the cache stays empty until load is called.
  explicit Migrator(sqlite3* db) : db_(db) {}

  bt::Result<void> load() {
    // Clearing first makes load usable again after rebuild, which drops a table and its indexes.
    columns_.clear();
    index_names_.clear();
    auto st = Statement::prepare(db_,
                                 "SELECT m.type, m.name, p.name FROM sqlite_master m "
                                 "LEFT JOIN pragma_table_info(m.name) p ON m.type = 'table' "
                                 "WHERE m.type IN ('table', 'index') ORDER BY m.name, p.cid");
    if (!st) return bt::fail(st.error());
    for (;;) {
      auto r = st->step();
      if (!r) return bt::fail(r.error());
      if (!*r) break;
      std::string type = st->column_text(0);
      std::string name = ascii_lower(st->column_text(1));
      if (type == "index") {
        index_names_.insert(name);
      } else {
        // operator[] records the table even when the joined column name is NULL, so every table in
        // the file gets an entry.
        auto& cols = columns_[name];
        if (st->column_type(2) != SQLITE_NULL) cols.push_back(ascii_lower(st->column_text(2)));
      }
    }
    return {};
  }

  bt::Result<int> user_version() {
    auto st = Statement::prepare(db_, "PRAGMA user_version");
    if (!st) return bt::fail(st.error());
    auto r = st->step();
    if (!r) return bt::fail(r.error());
    return *r ? static_cast<int>(st->column_int64(0)) : 0;
  }

  // Brings the schema to the layout of version `step` (0: the two opening batches).
  bt::Result<void> apply(int step) {
    // Tables created after `step` are skipped, so apply(0) creates only the base and bot batches.
    for (const Table& t : tables()) {
      if (t.created > step) continue;
      if (auto r = ensure_table(t, step); !r) return r;
    }
    for (const Index& ix : indexes()) {
      // Indexes already present, by case-insensitive name, are left alone; index_names_ also stops
      // the same index from being created twice by one Migrator across several steps.
      if (ix.step > step || index_names_.contains(ascii_lower(ix.name))) continue;
      // Guard against an index whose table is not in the file; such an index is skipped rather
      // than failing the step.
      if (!columns_.contains(ascii_lower(ix.table))) continue;
      // The unique index on (owner_user_id, slug) would fail to build over existing duplicates, so
      // the older duplicates lose their slug first.
      if (std::string_view(ix.name) == "idx_bots_owner_slug_unique") {
        if (auto r = exec_one(db_, kDedupeBotSlugs); !r) return r;
      }
      if (auto r = exec_one(db_, ix.sql); !r) return r;
      index_names_.insert(ascii_lower(ix.name));
    }
    return {};
  }

 private:
  // Brings one table to the step's layout. An absent table is created with exactly the columns due
  // at `step`. A present table is left alone, extended with ALTER TABLE, or rebuilt, depending on
  // the order of its known columns and whether it holds columns this list does not know.
  bt::Result<void> ensure_table(const Table& t, int step) {
    std::string key = ascii_lower(t.name);
    auto found = columns_.find(key);
    if (found == columns_.end()) {
      std::vector<const Column*> cols;
      for (const Column& c : t.columns)
        if (c.step <= step) cols.push_back(&c);
      if (auto r = exec_one(db_, create_table_sql(t, t.name, cols, true)); !r) return r;
      // Keeps the cache in step with the file, so later steps run by the same Migrator see the new
      // table without reloading.
      auto& names = columns_[key];
      for (const Column* c : cols) names.push_back(ascii_lower(c->name));
      return {};
    }
    const std::vector<std::string>& existing = found->second;
    auto has = [&](const std::vector<std::string>& v, const std::string& n) {
      return std::find(v.begin(), v.end(), n) != v.end();
    };
    // Target layout: every column due at this step plus any later one already present.
    std::vector<const Column*> target;
    std::vector<std::string> known;
    for (const Column& c : t.columns) {
      known.push_back(ascii_lower(c.name));
      // Example: bot_sessions at step 3 in a file that already has permission_gate (step 6). The
      // target takes the step-0 and step-3 columns plus permission_gate, so a later column already
      // present is never dropped.
      if (c.step <= step || has(existing, known.back())) target.push_back(&c);
    }
    std::vector<std::string> present_known, unknown;
    // Splits the file's columns into those this table list knows, kept in file order, and unknown
    // ones that no Table entry declares.
    for (const std::string& n : existing) (has(known, n) ? present_known : unknown).push_back(n);
    std::vector<const Column*> missing;
    for (const Column* c : target)
      if (!has(existing, ascii_lower(c->name))) missing.push_back(c);

    // In order means the file's known columns form an exact prefix of the target. Example:
    // bot_messages that has thinking_json but lacks tool_calls and tool_call_id fails at position
    // 10, where target has tool_calls but the file has thinking_json.
    bool in_order = present_known.size() <= target.size();
    for (std::size_t i = 0; in_order && i < present_known.size(); ++i)
      in_order = present_known[i] == ascii_lower(target[i]->name);
    // Nothing is done when nothing is missing and the order is fine. A table with unknown columns
    // is also never reordered, because rebuild carries only known columns and would lose them.
    if (missing.empty() && (in_order || !unknown.empty())) return {};

    // Unknown columns force the append path even when the known columns are out of order, so those
    // columns survive.
    if (in_order || !unknown.empty()) {
      // Appending keeps the file's order; columns of unknown origin are never dropped.
      for (const Column* c : missing) {
        // ADD COLUMN always puts the new column last, which is why appending preserves order only
        // when the file is already a prefix of the target.
        std::string sql = "ALTER TABLE " + quote_ident(t.name) + " ADD COLUMN " + c->name + " " + c->decl;
        if (auto r = exec_one(db_, sql); !r) return r;
        columns_[key].push_back(ascii_lower(c->name));
      }
      return {};
    }
    // Reached only when the known columns are out of order and there are no unknown columns, so a
    // full rebuild loses no data.
    return rebuild(t, target, present_known);
  }

  // Recreates a table whose columns are out of order or have gaps, keeping every row.
  bt::Result<void> rebuild(const Table& t, const std::vector<const Column*>& target,
                           const std::vector<std::string>& carried) {
    // The temporary name is derived from the table name, so two tables never share a temporary
    // copy.
    std::string tmp = std::string(t.name) + "__rebuild";
    std::string cols;
    for (const std::string& c : carried) cols += (cols.empty() ? "" : ", ") + quote_ident(c);
    // Order matters. Any leftover temporary table is dropped, then the table is created in target
    // order and filled by copying only the carried columns by name. Target columns not carried
    // take their defaults. The original is then dropped and the copy renamed into its place.
    const std::string steps[] = {
        "DROP TABLE IF EXISTS " + quote_ident(tmp),
        create_table_sql(t, tmp, target, false),
        "INSERT INTO " + quote_ident(tmp) + " (" + cols + ") SELECT " + cols + " FROM " + quote_ident(t.name),
        "DROP TABLE " + quote_ident(t.name),
        "ALTER TABLE " + quote_ident(tmp) + " RENAME TO " + quote_ident(t.name),
    };
    // A failure midway returns at once; everything runs inside the caller's transaction when the
    // caller opened one.
    for (const std::string& sql : steps) {
      if (auto r = exec_one(db_, sql); !r) return r;
    }
    // The table's indexes went with it; read the file again so they are created anew.
    return load();
  }

  // Borrowed connection; the caller keeps ownership and must outlive the Migrator.
  sqlite3* db_;
  // Lowercased table name to the lowercased column names in file order, as last loaded or as
  // changed by this Migrator since.
  std::map<std::string, std::vector<std::string>> columns_;
  // Lowercased names of every index in the file, including SQLite's automatic ones.
  std::set<std::string> index_names_;
};

// Runs one step in its own transaction. When it also records the version, it starts with BEGIN
// IMMEDIATE, taking the write lock up front so that reading the layout and writing user_version
// cannot be interleaved with another writer.
bt::Result<void> apply_in_transaction(sqlite3* db, Migrator& m, int step, bool set_version) {
  auto tx = Transaction::begin(db, set_version ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!tx) return bt::fail(tx.error());
  if (auto r = m.apply(step); !r) return r;
  if (set_version) {
    // The version is written inside the same transaction as the schema changes, so both commit
    // together or not at all.
    if (auto r = exec_one(db, "PRAGMA user_version = " + std::to_string(step)); !r) return r;
  }
  return tx->commit();
}

}  // namespace

// Creates the base and bot batches in one transaction and leaves user_version untouched.
bt::Result<void> run_schema_batches(sqlite3* db) {
  Migrator m(db);
  if (auto r = m.load(); !r) return r;
  auto tx = Transaction::begin(db);
  if (!tx) return bt::fail(tx.error());
  if (auto r = m.apply(0); !r) return r;
  return tx->commit();
}

bt::Result<int> schema_version(sqlite3* db) { return Migrator(db).user_version(); }

// Moves the file forward one step at a time, from its recorded version up to kSchemaVersion.
// Example: a file at version 12 runs steps 13, 14 and so on, each committing and writing its own
// number before the next begins.
bt::Result<void> run_migrations(sqlite3* db) {
  Migrator m(db);
  auto version = m.user_version();
  if (!version) return bt::fail(version.error());
  if (*version > kSchemaVersion) return {};  // a newer program's layout: not ours to change
  if (auto r = m.load(); !r) return r;
  // A file already at the current version still has its final layout reapplied, which restores
  // dropped tables, missing columns or indexes without rewriting the version.
  if (*version == kSchemaVersion) return apply_in_transaction(db, m, kSchemaVersion, false);
  // std::max treats a negative recorded version as 0, so the walk starts at step 1. The same
  // Migrator serves every step; its cache reflects the changes made by earlier steps.
  for (int step = std::max(*version, 0) + 1; step <= kSchemaVersion; ++step) {
    // A failed step rolls back whole: the file keeps the version of the last finished step.
    if (auto r = apply_in_transaction(db, m, step, true); !r) return r;
  }
  return {};
}

// Applies one step's layout with no transaction of its own and no version write; the caller
// decides both.
bt::Result<void> apply_migration_step(sqlite3* db, int step) {
  Migrator m(db);
  if (auto r = m.load(); !r) return r;
  return m.apply(step);
}

// Creates every chat-history table with all of its columns and every step-14 index. It does not
// consult the file, so an existing table with fewer columns is left as it is.
bt::Result<void> create_chat_history_tables(sqlite3* db) {
  for (const Table& t : tables()) {
    if (t.created != kChatHistoryStep) continue;
    std::vector<const Column*> cols;
    for (const Column& c : t.columns) cols.push_back(&c);
    if (auto r = exec_one(db, create_table_sql(t, t.name, cols, true)); !r) return r;
  }
  for (const Index& ix : indexes()) {
    if (ix.step != kChatHistoryStep) continue;
    if (auto r = exec_one(db, ix.sql); !r) return r;
  }
  return {};
}

// One multi-statement batch; IF EXISTS makes it succeed when some or all of the tables are absent.
bt::Result<void> drop_chat_history_tables(sqlite3* db) {
  return exec_batch(db,
                    "DROP TABLE IF EXISTS sync_messages; DROP TABLE IF EXISTS sync_files; "
                    "DROP TABLE IF EXISTS sync_channels; DROP TABLE IF EXISTS sync_state; "
                    "DROP TABLE IF EXISTS ch_backfill; DROP TABLE IF EXISTS channel_reads;");
}

// mail_settings is not in tables(), so migrations never create, extend or rebuild it; this helper
// alone defines it.
bt::Result<void> create_mail_settings_table(sqlite3* db) {
  return exec_batch(db,
                    "CREATE TABLE IF NOT EXISTS mail_settings (owner_user_id TEXT PRIMARY KEY, "
                    "value_json TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
}

// Builds a deterministic text description of every table, index, trigger and view, ordered by type
// and name, so two files with equal layouts give equal strings.
bt::Result<std::string> schema_signature(sqlite3* db) {
  auto rows = Statement::prepare(db,
                                 "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                 "WHERE type IN ('table', 'index', 'trigger', 'view') ORDER BY type, name");
  if (!rows) return bt::fail(rows.error());
  std::string out;
  for (;;) {
    auto r = rows->step();
    if (!r) return bt::fail(r.error());
    if (!*r) break;
    std::string type = rows->column_text(0), name = rows->column_text(1), table = rows->column_text(2);
    // Every entry starts with "<type> <name> on <table>"; a table's columns follow on indented
    // lines.
    out += type + " " + name + " on " + table;
    if (type == "table") {
      out += "\n";
      auto cols =
          Statement::prepare(db, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
      if (!cols) return bt::fail(cols.error());
      (void)cols->bind_text(1, name);
      for (;;) {
        auto c = cols->step();
        if (!c) return bt::fail(c.error());
        if (!*c) break;
        // Each column line reads cid|name|type|notnull|default|pk, for example "
        // 0|id|TEXT|0|-|1". A NULL default prints as "-", so it is told apart from an empty-string
        // default.
        out += "  " + cols->column_text(0) + "|" + cols->column_text(1) + "|" + cols->column_text(2) + "|" +
               cols->column_text(3) + "|" + (cols->column_type(4) == SQLITE_NULL ? "-" : cols->column_text(4)) + "|" +
               cols->column_text(5) + "\n";
      }
    } else if (type == "index") {
      // Automatic indexes have no SQL text: describe them by their columns.
      out += ": " + (rows->column_type(3) == SQLITE_NULL ? std::string("auto") : rows->column_text(3));
      // Lists the indexed columns in index order, comma-separated.
      auto cols = Statement::prepare(db, "SELECT group_concat(name, ',') FROM pragma_index_info(?1)");
      if (!cols) return bt::fail(cols.error());
      (void)cols->bind_text(1, name);
      // A failed or empty step here adds no column list to the line; it does not fail the whole
      // signature.
      if (auto c = cols->step(); c && *c) out += " (" + cols->column_text(0) + ")";
      out += "\n";
    } else {
      // Triggers and views are described by their stored SQL text alone.
      out += ": " + rows->column_text(3) + "\n";
    }
  }
  return out;
}

}  // namespace bt::db
