#pragma once
// The connection supervisor and the chat session it runs. Asio header: .cpp files only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/event_sink.hpp"
#include "ws/stop_signal.hpp"

namespace bt::chat::detail {
struct WsCore;
}

namespace bt::chat::ws {

// Everything one supervisor keeps for its whole life.
struct SupervisorArgs {
  std::shared_ptr<detail::WsCore> core;
  EventSink emit;
  uint64_t connection_id = 0;
  std::string own_token;  // used while the stored settings are not this connection's
  std::string url;        // the socket URL without the token
  std::vector<int64_t> channels;
  std::shared_ptr<StopSignal> stop;
};

// The back-off rule: min(max(previous, floor) * 2, cap). From 0 with ChatConfig's defaults:
// 2000, 4000, 8000, 16000, 30000, 30000 ...
std::chrono::milliseconds next_backoff(std::chrono::milliseconds previous, std::chrono::milliseconds floor,
                                       std::chrono::milliseconds cap);

// Spawns the supervisor on its own strand. It runs one session at a time and reconnects
// after the back-off until its stop signal yields; nobody waits for it.
void spawn_supervisor(SupervisorArgs args);

// One session from opening to teardown: true asks for a reconnect, false means stopped.
boost::asio::awaitable<bool> socket_session(const SupervisorArgs& args, std::string url);

}  // namespace bt::chat::ws
