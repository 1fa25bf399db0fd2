#pragma once
// The mail-reading commands: account settings, folders, message list and detail, seen flag,
// deletion to the trash and the new-mail watcher, with the managed state `MailState`.
//
// Threads: the settings commands block (SQLite, the key store). Their command rows hand the
// work to the key store, which runs it once the password key is settled (at once when it is,
// else in call order on the key's own thread), so the database executor never waits on the
// Secret Service. `mail_stop_watcher` only touches the registry (any thread). The others are
// coroutines for the asynchronous run time; each hops onto a strand of its own and runs one
// preamble (settings read on the blocking pool, an authenticated IMAP session, and for the
// commands inside a folder that folder selected) before its own steps.
//
// Every failure is one plain text for the page. Messages are named by `seq` as listed; an
// optional `uid` (`uids` for deletion) names them by UID instead and is preferred, so that an
// expunge by another client between list and action cannot point at another message.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "database/db_state.hpp"
#include "mail/imap/session.hpp"
#include "mail/preview_cache.hpp"
#include "mail/records.hpp"
#include "mail/session_pool.hpp"
#include "mail/settings_cache.hpp"
#include "mail/store/secret_box.hpp"
#include "mail/store/settings_store.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::mail {

using EventSink = std::function<void(std::string_view event, const bt::json& payload)>;

namespace detail {
struct WatchControl;
}

// The mail subsystem's managed state: limits, the password key store, the event sink and
// the registry of new-mail watchers (one per owner key). One per process.
class MailState {
 public:
  explicit MailState(MailConfig config = {}, KeyHome key_home = KeyHome::Automatic,
                     std::filesystem::path key_file = {});
  ~MailState();  // stops every watcher
  MailState(const MailState&) = delete;
  MailState& operator=(const MailState&) = delete;

  // Where `mail-new` goes (the application wires it to "emit to every window").
  void set_event_sink(EventSink sink);

  const MailConfig& config() const { return config_; }
  SecretBox& secrets() { return box_; }
  // The message list's previews already read (mail_fetch_inbox).
  PreviewCache& previews() { return previews_; }
  // The IMAP sessions kept open between commands (not the watchers': each keeps its own).
  SessionPool& sessions() { return sessions_; }
  // The owners' settings as last read (load_async); every writer of the settings drops it.
  SettingsCache& settings_cache() { return settings_; }

  // Watchers whose task is still running (tests).
  int running_watchers() const { return running_.load(); }

  // Registry operations (used by the watcher commands).
  void register_watcher(const std::string& owner, std::shared_ptr<detail::WatchControl> ctl);
  bool stop_watcher(const std::string& owner);
  void emit(std::string_view event, const bt::json& payload);
  std::atomic<int>& running_counter() { return running_; }

 private:
  MailConfig config_;
  SecretBox box_;
  PreviewCache previews_;
  SessionPool sessions_;
  SettingsCache settings_;
  std::mutex sink_mu_;
  EventSink sink_;
  std::mutex registry_mu_;
  std::map<std::string, std::shared_ptr<detail::WatchControl>> registry_;
  std::atomic<int> running_{0};
};

// mail_settings_get {ownerUserId}: {configured, settings}; a record found under the shared
// local key is copied under a non-blank owner.
bt::Result<bt::ordered_json> mail_settings_get(bt::db::DbState& db, MailState& mail, std::string owner);

// mail_settings_set {settings}: validates ("사용자 정보가 없습니다.", "메일 주소, 서버, 계정, 비밀번호를
// 모두 입력해주세요.", "포트가 올바르지 않습니다.") and stores the record under its owner.
bt::Result<void> mail_settings_set(bt::db::DbState& db, MailState& mail, MailSettings settings);

// The command rows of the two above: `done` is called once, from any thread, after the key is
// settled. The checks of mail_settings_set answer at once.
void mail_settings_get_row(bt::db::DbState& db, MailState& mail, std::string owner,
                           std::function<void(bt::Result<bt::ordered_json>)> done);
void mail_settings_set_row(bt::db::DbState& db, MailState& mail, MailSettings settings,
                           std::function<void(bt::Result<void>)> done);

// mail_list_folders {ownerUserId, includeStatus?}: the sorted array of MailFolder.
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_list_folders(bt::db::DbState& db, MailState& mail,
                                                                       std::string owner,
                                                                       std::optional<bool> include_status);

// mail_fetch_inbox {ownerUserId, folder?, limit?, beforeSeq?}: MailSummary array, newest first.
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_fetch_inbox(bt::db::DbState& db, MailState& mail,
                                                                      std::string owner,
                                                                      std::optional<std::string> folder,
                                                                      std::optional<std::uint32_t> limit,
                                                                      std::optional<std::uint32_t> before_seq);

// mail_fetch_detail {ownerUserId, folder?, seq, markSeen?, uid?}: MailDetail.
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_fetch_detail(bt::db::DbState& db, MailState& mail,
                                                                       std::string owner,
                                                                       std::optional<std::string> folder,
                                                                       std::uint32_t seq, std::optional<bool> mark_seen,
                                                                       std::optional<std::uint32_t> uid);

// mail_set_seen {request}: null.
boost::asio::awaitable<bt::Result<void>> mail_set_seen(bt::db::DbState& db, MailState& mail, MailSeenRequest request);

// mail_delete {request}: {movedTo, permanentlyDeleted, count}.
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_delete(bt::db::DbState& db, MailState& mail,
                                                                 MailDeleteRequest request);

// mail_start_watcher {ownerUserId, intervalSeconds?}: true when a watcher runs (replacing an
// earlier one of the owner), false when the owner has no settings.
boost::asio::awaitable<bt::Result<bool>> mail_start_watcher(bt::db::DbState& db, MailState& mail, std::string owner,
                                                            std::optional<std::uint64_t> interval_seconds);

// mail_stop_watcher {ownerUserId}: null, whether or not a watcher ran.
bt::Result<void> mail_stop_watcher(MailState& mail, std::string owner);

// One INBOX STATUS (MESSAGES UNSEEN UIDNEXT) in its own session.
struct InboxStatus {
  std::uint32_t messages = 0, unseen = 0;
  std::optional<std::uint32_t> uid_next;
};
boost::asio::awaitable<std::expected<InboxStatus, ConnectError>> probe_inbox_status(const MailSettings& settings,
                                                                                    const MailConfig& config);

// The owner's settings: the record kept in the state's settings cache, else read on the
// blocking pool (load_mail_settings) and kept.
boost::asio::awaitable<bt::Result<std::optional<MailSettings>>> load_async(bt::db::DbState& db, MailState& mail,
                                                                           std::string owner);

inline constexpr std::string_view kNoSettingsText = "메일 설정이 없습니다.";

}  // namespace bt::mail
