// The command table: one row per command, in one place. Arguments are listed in decoding
// order; the first that fails is the call's rejection.
#include "commands/table.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "appstate/app_state.hpp"
#include "capture/capture.hpp"
#include "chat/commands.hpp"
#include "commands/bind.hpp"
#include "commands/call_bound.hpp"
#include "commands/field_lists.hpp"
#include "database/commands.hpp"
#include "doctext/doctext.hpp"
#include "file/local_files.hpp"
#include "mail/objectstore/upload.hpp"
#include "mail/read/commands.hpp"
#include "mail/send/send.hpp"
#include "mail/settings_commands.hpp"
#include "proxy/proxy.hpp"
#include "toast/toast_commands.hpp"
#include "upload/upload.hpp"
#include "windows/child_windows.hpp"
#include "windows/windows.hpp"

namespace bt::cmd {
namespace {

using i64 = std::int64_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using std::optional;
using std::string;
using Rows = std::vector<json>;

// Builds the table on the first call, under the language's thread-safe initialisation of a
// function-local static, and answers the same vector on every later call. Entry pointers and spans
// handed out by find_command and command_table therefore stay valid until static teardown. Each
// row's maker (inline_cmd, async_cmd, serial_cmd, transfer_cmd, blocking_cmd, reader_cmd,
// document_cmd) fixes the mode and the served function. The arg<> list gives the keys and their
// types in decoding order.
const std::vector<CommandEntry>& rows() {
  static const std::vector<CommandEntry> t = {
      // Application shell.
      inline_cmd<&bt::appstate::get_app_version>("get_app_version"),
      inline_cmd<&bt::appstate::eval_js_in_window>("eval_js_in_window", arg<string>("label"), arg<string>("script")),
      inline_cmd<&bt::appstate::device_info>("device_info"),
      inline_cmd<&bt::appstate::active_mode_status>("active_mode_status"),
      inline_cmd<&bt::appstate::set_tray_unread_count>("set_tray_unread_count", arg<u32>("count")),
      async_cmd<&bt::proxy::http_proxy>("http_proxy", arg<bt::proxy::ProxyRequest>("request")),

      // Chat connection and session.
      inline_cmd<&bt::chat::brimtalk_current_user_idx>("brimtalk_current_user_idx"),
      async_cmd<&bt::chat::logout>("logout"),
      async_cmd<&bt::chat::brimtalk_connect>("brimtalk_connect", arg<bt::chat::WsConnectArgs>("args")),
      async_cmd<&bt::chat::brimtalk_disconnect>("brimtalk_disconnect"),
      async_cmd<&bt::chat::brimtalk_is_connected>("brimtalk_is_connected"),
      async_cmd<&bt::chat::brimtalk_update_token>("brimtalk_update_token", arg<string>("token")),
      async_cmd<&bt::chat::brimtalk_fetch_channels>("brimtalk_fetch_channels"),
      async_cmd<&bt::chat::brimtalk_join_room>("brimtalk_join_room", arg<i64>("chIdx")),
      async_cmd<&bt::chat::brimtalk_leave_room>("brimtalk_leave_room", arg<i64>("chIdx")),
      async_cmd<&bt::chat::brimtalk_send_msg>("brimtalk_send_msg", arg<i64>("chIdx"), arg<json>("payload")),
      async_cmd<&bt::chat::brimtalk_send_notice>("brimtalk_send_notice", arg<i64>("chIdx"), arg<json>("payload")),
      async_cmd<&bt::chat::brimtalk_send_to_user>("brimtalk_send_to_user", arg<i64>("userIdx"), arg<json>("payload")),
      async_cmd<&bt::chat::brimtalk_send_read>("brimtalk_send_read", arg<i64>("chIdx"), arg<i64>("msgIdx")),
      async_cmd<&bt::chat::brimtalk_delete_msg>("brimtalk_delete_msg", arg<i64>("chIdx"), arg<i64>("msgIdx")),

      // Local database and message cache.
      serial_cmd<&bt::db::db_insert_userinfo>("db_insert_userinfo", arg<bt::db::UserInfoData>("data")),
      serial_cmd<&bt::db::db_insert_channel>("db_insert_channel", arg<bt::db::ChannelData>("data")),
      serial_cmd<&bt::db::db_insert_messages>("db_insert_messages", arg<bt::db::MessagesData>("data")),
      serial_cmd<&bt::db::db_delete_channel>("db_delete_channel", arg<string>("userId")),
      serial_cmd<&bt::db::db_delete_messages>("db_delete_messages", arg<string>("userId"), arg<optional<i64>>("chIdx")),
      serial_cmd<&bt::db::sync_state_get>("sync_state_get", arg<string>("key")),
      serial_cmd<&bt::db::sync_state_set>("sync_state_set", arg<string>("key"), arg<optional<string>>("value")),
      serial_cmd<&bt::db::sync_backfill_get>("sync_backfill_get", arg<i64>("chIdx")),
      serial_cmd<&bt::db::sync_backfill_set>("sync_backfill_set", arg<i64>("chIdx")),
      serial_cmd<&bt::db::sync_mark_deleted>("sync_mark_deleted", arg<i64>("msgIdx")),
      serial_cmd<&bt::db::sync_wipe>("sync_wipe"),
      serial_cmd<&bt::db::sync_upsert_messages>("sync_upsert_messages", arg<Rows>("rows")),
      serial_cmd<&bt::db::sync_upsert_files>("sync_upsert_files", arg<Rows>("rows")),
      serial_cmd<&bt::db::sync_get_recent>("sync_get_recent", arg<i64>("chIdx"), arg<i64>("limit")),
      serial_cmd<&bt::db::sync_get_before>("sync_get_before", arg<i64>("chIdx"), arg<i64>("beforeIdx"),
                                           arg<i64>("limit")),
      serial_cmd<&bt::db::sync_search_messages>("sync_search_messages", arg<string>("keyword"), arg<i64>("limit"),
                                                arg<i64>("offset")),
      serial_cmd<&bt::db::sync_get_files>("sync_get_files", arg<std::vector<i64>>("msgIdxList")),
      serial_cmd<&bt::db::sync_replace_channels>("sync_replace_channels", arg<Rows>("rows")),
      serial_cmd<&bt::db::sync_get_channels>("sync_get_channels"),
      serial_cmd<&bt::db::sync_set_last_read>("sync_set_last_read", arg<i64>("chIdx"), arg<i64>("userIdx"),
                                              arg<optional<i64>>("msgIdx"), arg<optional<string>>("date")),
      serial_cmd<&bt::db::sync_unread_counts>("sync_unread_counts", arg<std::vector<i64>>("chIdxList"),
                                              arg<i64>("userIdx")),

      // Chat user interface, windows and toasts.
      inline_cmd<&bt::windows::open_child_window>("open_child_window", arg<i64>("chIdx"), arg<string>("urlParams")),
      inline_cmd<&bt::windows::close_child_window>("close_child_window", arg<i64>("chIdx")),
      async_cmd<&open_pm_window>("open_pm_window", arg<string>("pmBaseUrl"), arg<string>("atoken"),
                                 arg<string>("rtoken"), arg<string>("loginUser"), arg<string>("tenantCode")),
      async_cmd<&open_mail_window>("open_mail_window", arg<string>("origin"), arg<string>("atoken"),
                                   arg<string>("rtoken"), arg<string>("tenantCode"), arg<string>("loginUser")),
      async_cmd<&bt::windows::open_mail_compose_window>("open_mail_compose_window"),
      async_cmd<&bt::windows::open_mail_page_window>("open_mail_page_window"),
      async_cmd<&bt::windows::open_admin_window>("open_admin_window", arg<optional<string>>("page")),
      async_cmd<&bt::windows::open_bot_task_window>("open_bot_task_window", arg<optional<i64>>("chIdx")),
      async_cmd<&bt::windows::open_external_window>("open_external_window", arg<string>("label"), arg<string>("url"),
                                                    arg<string>("title")),
      async_cmd<&bt::windows::clear_service_data>("clear_service_data", arg<std::vector<string>>("origins")),
      async_cmd<&bt::toast::show_chat_toast>("show_chat_toast", arg<bt::toast::ChatToastInput>("input")),
      async_cmd<&bt::toast::prepare_chat_toast>("prepare_chat_toast", arg<string>("label")),
      async_cmd<&bt::toast::reveal_chat_toast>("reveal_chat_toast", arg<string>("label")),
      async_cmd<&bt::toast::close_chat_toast>("close_chat_toast", arg<string>("label")),
      async_cmd<&bt::toast::get_chat_toast_data>("get_chat_toast_data", arg<string>("label")),
      async_cmd<&bt::toast::toast_activate>("toast_activate", arg<string>("label"), arg<optional<i64>>("chIdx"),
                                            arg<optional<string>>("target")),

      // Mail. The settings commands read and write the database: same executor.
      serial_cmd<&bt::mail::mail_settings_get_row>("mail_settings_get", arg<string>("ownerUserId")),
      serial_cmd<&bt::mail::mail_settings_set_row>("mail_settings_set", arg<bt::mail::MailSettings>("settings")),
      inline_cmd<&bt::mail::mail_stop_watcher>("mail_stop_watcher", arg<string>("ownerUserId")),
      async_cmd<&bt::mail::mail_start_watcher>("mail_start_watcher", arg<string>("ownerUserId"),
                                               arg<optional<u64>>("intervalSeconds")),
      async_cmd<&bt::mail::mail_list_folders>("mail_list_folders", arg<string>("ownerUserId"),
                                              arg<optional<bool>>("includeStatus")),
      async_cmd<&bt::mail::mail_fetch_inbox>("mail_fetch_inbox", arg<string>("ownerUserId"),
                                             arg<optional<string>>("folder"), arg<optional<u32>>("limit"),
                                             arg<optional<u32>>("beforeSeq")),
      async_cmd<&bt::mail::mail_fetch_detail>("mail_fetch_detail", arg<string>("ownerUserId"),
                                              arg<optional<string>>("folder"), arg<u32>("seq"),
                                              arg<optional<bool>>("markSeen"), arg<optional<u32>>("uid")),
      async_cmd<&bt::mail::mail_set_seen>("mail_set_seen", arg<bt::mail::MailSeenRequest>("request")),
      async_cmd<&bt::mail::mail_delete>("mail_delete", arg<bt::mail::MailDeleteRequest>("request")),
      async_cmd<&bt::mail::send::mail_send>("mail_send", arg<bt::mail::MailSendRequest>("request")),
      transfer_cmd<&bt::mail::objectstore::mail_upload_large_attachment>(
          "mail_upload_large_attachment", arg<bt::mail::MailLargeAttachmentUploadRequest>("request")),
      async_cmd<&bt::mail::send::mail_test_connection>("mail_test_connection", arg<string>("ownerUserId")),

      // Files, capture and document text.
      transfer_cmd<&bt::files::file_upload>("file_upload", arg<bt::files::UploadRequest>("request")),
      transfer_cmd<&download_file>("download_file", arg<bt::files::DownloadRequest>("request")),
      blocking_cmd<&bt::files::open_path>("open_path", arg<string>("path")),
      blocking_cmd<&bt::files::read_file_bytes>("read_file_bytes", arg<string>("path")),
      blocking_cmd<&bt::files::write_file_bytes>("write_file_bytes", arg<string>("path"), arg<Bytes>("data")),
      blocking_cmd<&bt::capture::capture_fullscreen>("capture_fullscreen"),
      blocking_cmd<&bt::capture::capture_screen>("capture_screen", arg<bt::capture::PixelRect>("rect")),
      blocking_cmd<&bt::capture::save_capture>("save_capture", arg<string>("dataUrl"), arg<string>("savePath")),
      reader_cmd<&bt::doctext::pdf_extract_text>("pdf_extract_text", arg<string>("base64Data")),
      document_cmd<&bt::doctext::xlsx_extract_text>("xlsx_extract_text", arg<string>("base64Data")),
      document_cmd<&bt::doctext::docx_extract_text>("docx_extract_text", arg<string>("base64Data")),
      document_cmd<&bt::doctext::pptx_extract_text>("pptx_extract_text", arg<string>("base64Data")),
      document_cmd<&bt::doctext::hwpx_extract_text>("hwpx_extract_text", arg<string>("base64Data")),
      document_cmd<&bt::doctext::hwp_extract_text>("hwp_extract_text", arg<string>("base64Data")),
  };
  return t;
}

// These are the bounds of command name lengths: "logout" is 6 bytes and
// "mail_upload_large_attachment" is 28. find_command rejects any other length before searching, so
// a row whose name falls outside these bounds can never be found until the bounds are widened.
constexpr std::size_t kMinName = 6;
constexpr std::size_t kMaxName = 28;

// Table indexes grouped by name length, built once: names of length n are
// order[first[n] .. first[n + 1]).
struct LengthIndex {
  // Row positions in rows(), grouped by ascending name length and kept in table order within one
  // length. Each position is one byte, so only the first 256 rows (positions 0 to 255) can be
  // indexed.
  std::vector<std::uint8_t> order;
  // first[n] is where length n begins in order. Entries below kMinName stay zero and are never
  // read, because find_command refuses those lengths. first[kMaxName + 1] closes the last bucket,
  // which is why the array has kMaxName + 2 slots.
  std::array<std::uint16_t, kMaxName + 2> first{};

  // Makes one pass over the whole table per length, 23 passes for lengths 6 to 28, each appending
  // that length's rows. For example, with one row of length 6 and none of length 7, the pass gives
  // first[6] = 0, first[7] = 1 and first[8] = 1, so length 7's range [1, 1) is empty.
  LengthIndex() {
    const auto& t = rows();
    for (std::size_t n = kMinName; n <= kMaxName; ++n) {
      first[n] = static_cast<std::uint16_t>(order.size());
      for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i].name.size() == n) order.push_back(static_cast<std::uint8_t>(i));
    }
    // The sentinel lets the search bound for n = kMaxName be read as first[n + 1] like every other
    // length.
    first[kMaxName + 1] = static_cast<std::uint16_t>(order.size());
  }
};

// The index is built lazily on the first lookup, and its constructor calls rows(), so the table
// always exists before the index reads it.
const LengthIndex& length_index() {
  static const LengthIndex index;
  return index;
}

}  // namespace

bt::runtime::SerialExecutor& database_executor() {
  // Leaked on purpose, like its thread: queued work may outlive static teardown.
  static auto* executor = new bt::runtime::SerialExecutor("bt-database");
  return *executor;
}

// This executor is made like database_executor, on first use under its own name, and is never
// deleted.
bt::runtime::SerialExecutor& argument_executor() {
  static auto* executor = new bt::runtime::SerialExecutor("bt-db-args");
  return *executor;
}

// A view over the static vector itself: nothing is copied, and the view lives as long as the
// table.
std::span<const CommandEntry> command_table() { return rows(); }

const CommandEntry* find_command(std::string_view name) {
  const std::size_t n = name.size();
  // Because the subtraction is unsigned, a name shorter than kMinName wraps to a huge value and
  // fails the same test as a long one. For n = 3, n - 6 wraps far above 22, so the call returns
  // null. For n = 29, 23 > 22, so it also returns null. For n = 6, 0 <= 22, so the search goes on.
  // This also keeps index.first[n + 1] within the array.
  if (n - kMinName > kMaxName - kMinName) return nullptr;  // one unsigned comparison
  const LengthIndex& index = length_index();
  const auto& t = rows();
  // Only rows whose name has exactly n bytes are compared, so a memcmp of n bytes decides equality
  // and no prefix can match a longer name. If two rows shared a name, the earlier one in table
  // order would win.
  for (std::size_t k = index.first[n]; k < index.first[n + 1]; ++k) {
    const CommandEntry& e = t[index.order[k]];
    if (std::memcmp(e.name.data(), name.data(), n) == 0) return &e;
  }
  return nullptr;
}

bt::Result<bt::ordered_json> decode_args(std::string_view name, std::string_view body, bool bytes_payload,
                                         const TakeBytes* take, std::span<const std::string> refs) {
  // The rejection text has the "Command {} not found" form that table.hpp promises for names that
  // are not commands.
  const CommandEntry* e = find_command(name);
  if (!e) return bt::fail("Command " + std::string(name) + " not found");
  // A command without argument keys decodes from the empty object instead of `body`. Whatever text
  // the caller sent, even text that is not JSON, therefore cannot make its decode fail.
  ParsedBody parsed(e->key_count ? body : std::string_view("{}"), take, refs);
  // Runs the same decoding the command's call would run, but writes the values back as JSON
  // instead of calling the function. The first key that fails to decode is the answer.
  return e->decode_only(*e, parsed, bytes_payload);
}

bool dispatch(CallContext context, CommandCall& call) {
  // The lookup happens before anything is moved. An unknown name therefore returns false with
  // `call` intact, so the caller can still answer it.
  const CommandEntry* e = find_command(call.command);
  if (!e) return false;
  // From here the entry's start function owns the call and sends its single reply, either before
  // returning (inline) or later from its executor.
  e->start(*e, std::move(context), std::move(call));
  return true;
}

// Asks each row in table order, so the lines come back in table order. Each row adds at most one
// line, and that line names only the first state the row's function lacks.
std::vector<std::string> unregistered_states(const StateSet& states) {
  std::vector<std::string> lines;
  for (const CommandEntry& e : rows()) {
    std::string missing = e.missing_state(states);
    if (!missing.empty())
      lines.push_back("command `" + std::string(e.name) + "` takes " + missing +
                      ", which is not a registered managed state");
  }
  return lines;
}

}  // namespace bt::cmd
