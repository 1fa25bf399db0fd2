#pragma once
// The chat connection's managed state `WsState`; its settings and limits are in
// chat/config.hpp. Its inside, shared by the commands, the supervisor and the sessions, is
// detail::WsCore (ws/core.hpp).
#include <memory>
#include <string>

#include "chat/config.hpp"
#include "util/event_sink.hpp"

namespace bt::chat {

namespace detail {
struct WsCore;
}

// The chat connection's managed state, created empty: no connection, no settings, no session
// user, an empty channel cache, not connected. One per process.
class WsState {
 public:
  WsState();
  explicit WsState(ChatConfig config);
  // Stops what this state still runs (as ws_disconnect does) and its heartbeat.
  ~WsState();
  WsState(const WsState&) = delete;
  WsState& operator=(const WsState&) = delete;

  // Where the connection's events go and the version the device heartbeat sends, both wired
  // once at registration. A connect or room-list fetch takes the values of its start.
  void set_event_sink(EventSink sink);
  void set_app_version(std::string version);

  detail::WsCore& core() const { return *core_; }
  const std::shared_ptr<detail::WsCore>& shared_core() const { return core_; }

 private:
  std::shared_ptr<detail::WsCore> core_;
};

}  // namespace bt::chat
