// MailState and the owners' settings read through it.
#include "mail/state.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "mail/store/settings_store.hpp"
#include "mail/watch_control.hpp"
#include "runtime/blocking_call.hpp"

namespace bt::mail {

namespace asio = boost::asio;
using asio::awaitable;
using detail::WatchControl;

MailState::MailState(MailConfig config, KeyHome key_home, std::filesystem::path key_file)
    : config_(std::move(config)), box_(key_home, std::move(key_file)) {}

MailState::~MailState() {
  {
    std::lock_guard lock(registry_mu_);
    for (auto& [owner, ctl] : registry_) WatchControl::abort(ctl);
    registry_.clear();
  }
  // The tasks refer to this state: let them wind down (they stop at their next wait).
  for (int i = 0; i < 1000 && running_.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void MailState::set_event_sink(EventSink sink) {
  std::lock_guard lock(sink_mu_);
  sink_ = std::move(sink);
}

void MailState::emit(std::string_view event, const bt::json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(sink_mu_);
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

void MailState::register_watcher(const std::string& owner, std::shared_ptr<WatchControl> ctl) {
  std::shared_ptr<WatchControl> old;
  {
    std::lock_guard lock(registry_mu_);
    auto& slot = registry_[owner];
    old = std::exchange(slot, std::move(ctl));
  }
  if (old) WatchControl::abort(old);
}

bool MailState::stop_watcher(const std::string& owner) {
  std::shared_ptr<WatchControl> old;
  {
    std::lock_guard lock(registry_mu_);
    auto it = registry_.find(owner);
    if (it == registry_.end()) return false;
    old = std::move(it->second);
    registry_.erase(it);
  }
  WatchControl::abort(old);
  return true;
}

using Loaded = bt::Result<std::optional<MailSettings>>;

// The owner's settings from the cache, else read on the blocking pool and kept.
awaitable<Loaded> load_async(bt::db::DbState& db, MailState& mail, std::string owner) {
  if (auto kept = mail.settings_cache().find(owner)) co_return Loaded(std::move(kept));
  const std::uint64_t generation = mail.settings_cache().generation();
  auto home = co_await asio::this_coro::executor;
  co_await bt::runtime::to_blocking_pool();
  Loaded loaded = load_mail_settings(db, mail.secrets(), owner);
  co_await bt::runtime::back_to(home);
  if (loaded && *loaded) mail.settings_cache().put(owner, **loaded, generation);
  co_return loaded;
}

}  // namespace bt::mail
