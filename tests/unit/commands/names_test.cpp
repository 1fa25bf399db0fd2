// The command names: exactly the 83, matched as whole byte strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/table.hpp"

namespace {

using bt::cmd::find_command;

// Written out on purpose instead of read from the table: a name missing from the table or
// added to it fails here.
const std::vector<std::string> kNames = {
    "get_app_version",
    "eval_js_in_window",
    "device_info",
    "active_mode_status",
    "set_tray_unread_count",
    "http_proxy",
    "brimtalk_current_user_idx",
    "logout",
    "brimtalk_connect",
    "brimtalk_disconnect",
    "brimtalk_is_connected",
    "brimtalk_update_token",
    "brimtalk_fetch_channels",
    "brimtalk_join_room",
    "brimtalk_leave_room",
    "brimtalk_send_msg",
    "brimtalk_send_notice",
    "brimtalk_send_to_user",
    "brimtalk_send_read",
    "brimtalk_delete_msg",
    "db_insert_userinfo",
    "db_insert_channel",
    "db_insert_messages",
    "db_delete_channel",
    "db_delete_messages",
    "sync_state_get",
    "sync_state_set",
    "sync_backfill_get",
    "sync_backfill_set",
    "sync_mark_deleted",
    "sync_wipe",
    "sync_upsert_messages",
    "sync_upsert_files",
    "sync_get_recent",
    "sync_get_before",
    "sync_search_messages",
    "sync_get_files",
    "sync_replace_channels",
    "sync_get_channels",
    "sync_set_last_read",
    "sync_unread_counts",
    "open_child_window",
    "close_child_window",
    "open_pm_window",
    "open_mail_window",
    "open_mail_compose_window",
    "open_mail_page_window",
    "open_admin_window",
    "open_bot_task_window",
    "open_external_window",
    "clear_service_data",
    "show_chat_toast",
    "prepare_chat_toast",
    "reveal_chat_toast",
    "close_chat_toast",
    "get_chat_toast_data",
    "toast_activate",
    "mail_settings_get",
    "mail_settings_set",
    "mail_stop_watcher",
    "mail_start_watcher",
    "mail_list_folders",
    "mail_fetch_inbox",
    "mail_fetch_detail",
    "mail_set_seen",
    "mail_delete",
    "mail_send",
    "mail_upload_large_attachment",
    "mail_test_connection",
    "file_upload",
    "download_file",
    "open_path",
    "read_file_bytes",
    "write_file_bytes",
    "capture_fullscreen",
    "capture_screen",
    "save_capture",
    "pdf_extract_text",
    "xlsx_extract_text",
    "docx_extract_text",
    "pptx_extract_text",
    "hwpx_extract_text",
    "hwp_extract_text",
};

// Commands the pages see as synchronous.
const std::set<std::string> kSynchronous = {
    "get_app_version",
    "eval_js_in_window",
    "device_info",
    "active_mode_status",
    "set_tray_unread_count",
    "brimtalk_current_user_idx",
    "db_insert_userinfo",
    "db_insert_channel",
    "db_insert_messages",
    "db_delete_channel",
    "db_delete_messages",
    "sync_state_get",
    "sync_state_set",
    "sync_backfill_get",
    "sync_backfill_set",
    "sync_mark_deleted",
    "sync_wipe",
    "sync_upsert_messages",
    "sync_upsert_files",
    "sync_get_recent",
    "sync_get_before",
    "sync_search_messages",
    "sync_get_files",
    "sync_replace_channels",
    "sync_get_channels",
    "sync_set_last_read",
    "sync_unread_counts",
    "open_child_window",
    "close_child_window",
    "mail_settings_get",
    "mail_settings_set",
    "mail_stop_watcher",
    "pdf_extract_text",
    "xlsx_extract_text",
    "docx_extract_text",
    "pptx_extract_text",
    "hwpx_extract_text",
    "hwp_extract_text",
};

// Checks the table against both written-out lists in both directions, row by row and then name by
// name. The two size asserts pin the lists themselves, so deleting a line from kNames fails at
// once rather than quietly narrowing the check.
TEST(CommandNames, TableHoldsExactlyTheCommandsWithTheirModes) {
  ASSERT_EQ(kNames.size(), 83u);
  ASSERT_EQ(kSynchronous.size(), 38u);
  std::set<std::string> in_table;
  for (const auto& e : bt::cmd::command_table()) {
    // insert yields false for a name already seen, so a name held by two rows fails here, although
    // the set comparison below would still pass.
    EXPECT_TRUE(in_table.insert(std::string(e.name)).second) << "twice: " << e.name;
    // synchronous_to_pages turns the row's mode into what the pages see; each row must be
    // synchronous exactly when its name is in kSynchronous.
    EXPECT_EQ(bt::cmd::synchronous_to_pages(e.mode), kSynchronous.count(std::string(e.name)) == 1) << e.name;
  }
  // Set equality fails for a table name absent from kNames and for a listed name absent from the
  // table.
  EXPECT_EQ(in_table, std::set<std::string>(kNames.begin(), kNames.end()));
  for (const auto& name : kNames) {
    const auto* e = find_command(name);
    ASSERT_NE(e, nullptr) << name;
    // Comparing names proves the lookup returns the row for this exact name, not just some
    // non-null row.
    EXPECT_EQ(e->name, name);
  }
}

// The expected counts add up to the 83 names; for example "logout" is the only 6-byte name and
// "mail_upload_large_attachment" the only 28-byte one.
TEST(CommandNames, LengthsSpreadAsExpected) {
  // Names per length: the chat prefix keeps every name inside 6..28 bytes.
  const std::map<std::size_t, int> expected = {{6, 1},  {9, 3},  {10, 1}, {11, 3},  {12, 1},  {13, 2},
                                               {14, 6}, {15, 5}, {16, 7}, {17, 21}, {18, 13}, {19, 4},
                                               {20, 6}, {21, 6}, {23, 1}, {24, 1},  {25, 1},  {28, 1}};
  std::map<std::size_t, int> seen;
  for (const auto& name : kNames) ++seen[name.size()];
  // Map equality checks lengths and counts together, so a name of a new length, or one moved
  // between lengths, fails.
  EXPECT_EQ(seen, expected);
}

// Every string here must be refused: lengths no name has (0, 1, 5, 7, 8, 22, 26, 27, 29),
// sync_wipe with a byte added at either end, names pages call that are not commands, and six edits
// of each real name.
TEST(CommandNames, NearMissesAreRefused) {
  std::vector<std::string> misses = {
      "", "a", "abcde", std::string(29, 'a'), "sync_wipe_", "xsync_wipe",  // lengths 0..5, 29, 10, 10
      "abcdefg", "abcdefgh", std::string(22, 'a'), std::string(26, 'a'), std::string(27, 'a'),
      // names pages call that are not commands
      "db_query", "bot_dm_history_clear", "extensions_list", "extensions_registry", "extensions_install",
      "extensions_uninstall", "extensions_toggle", "extensions_set_registry",
      "get_app_version\0"  // spelled out below with its NUL
  };
  // A literal passed to std::string stops at its NUL, which would leave the real "get_app_version"
  // in the list; the two-argument form keeps all 16 bytes, so matching must compare full lengths.
  misses.back() = std::string("get_app_version\0", 16);
  for (const auto& name : kNames) {
    std::string upper = name;
    // Names hold only lowercase letters and underscores, so the upper-cased copy checks that
    // matching does not fold case.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    misses.push_back(upper);
    misses.push_back(name + " ");
    misses.push_back(" " + name);
    // Drops the last byte, so "logout" becomes "logou"; no name is empty, so size() - 1 never
    // wraps.
    misses.push_back(name.substr(0, name.size() - 1));
    misses.push_back(name + "s");
    std::string changed = name;
    // Flips the low bit of the middle byte: for "logout", index 3 'o' (0x6F) becomes 'n', giving
    // "lognut", the same length but one byte off.
    changed[changed.size() / 2] ^= 0x01;
    misses.push_back(changed);
  }
  misses.push_back("get_app");  // the first seven letters
  for (const auto& m : misses) EXPECT_EQ(find_command(m), nullptr) << '"' << m << '"';
}

// An unknown name makes dispatch return false without answering and without consuming the body, so
// the caller still has the whole call.
TEST(CommandNames, UnknownNameIsLeftToTheShell) {
  bool replied = false;
  bt::cmd::CommandCall call{"db_query", R"({"sql":"select 1"})", false,
                            bt::cmd::Reply([&](bool, std::string) { replied = true; })};
  EXPECT_FALSE(bt::cmd::dispatch({}, call));
  EXPECT_FALSE(replied);
  EXPECT_EQ(call.body, R"({"sql":"select 1"})");  // untouched for the shell
  // decode_args refuses the same name, naming it in the error text.
  auto r = bt::cmd::decode_args("db_query", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command db_query not found");
}

}  // namespace
