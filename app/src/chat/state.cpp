// WsState: its inside made, wired and stopped.
#include "chat/state.hpp"

#include <mutex>
#include <utility>

#include "chat/ws/core.hpp"
#include "device/heartbeat.hpp"

namespace bt::chat {

// Delegates to the config constructor, so the inside always exists and core() never dereferences
// null.
WsState::WsState() : WsState(ChatConfig{}) {}
WsState::WsState(ChatConfig config) : core_(std::make_shared<detail::WsCore>(std::move(config))) {}

void WsState::set_event_sink(EventSink sink) {
  std::lock_guard lock(core_->wiring_mu);
  core_->event_sink = std::move(sink);
}

void WsState::set_app_version(std::string version) {
  std::lock_guard lock(core_->wiring_mu);
  core_->app_version = std::move(version);
}

// disconnect takes and releases `connection_mu` before `heartbeat_mu` is taken, so this never
// holds both locks at once.
WsState::~WsState() {
  core_->disconnect();
  std::lock_guard lock(core_->heartbeat_mu);
  if (core_->heartbeat) core_->heartbeat->stop();
}

}  // namespace bt::chat
