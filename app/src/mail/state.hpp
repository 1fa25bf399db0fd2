#pragma once
// The mail subsystem's managed state `MailState`, and the owners' settings read through it.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mail/config.hpp"
#include "mail/preview_cache.hpp"
#include "mail/records.hpp"
#include "mail/session_pool.hpp"
#include "mail/settings_cache.hpp"
#include "mail/store/secret_box.hpp"
#include "util/event_sink.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::db {
class DbState;
}

namespace bt::mail {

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

// The owner's settings: the record kept in the state's settings cache, else read on the
// blocking pool (load_mail_settings) and kept.
boost::asio::awaitable<bt::Result<std::optional<MailSettings>>> load_async(bt::db::DbState& db, MailState& mail,
                                                                           std::string owner);

// The answer of a command for an owner without settings.
inline constexpr std::string_view kNoSettingsText = "메일 설정이 없습니다.";

}  // namespace bt::mail
