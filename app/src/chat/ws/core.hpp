#pragma once
// Inside of WsState, shared by the commands, the supervisor and the sessions. The lock order
// is `connection_mu` first; only connect and disconnect hold it while taking another lock.
// No lock here is ever held across a wait, so plain mutexes serve every reader, including the
// GTK main thread and the heartbeat.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/config.hpp"
#include "chat/ws/outgoing_queue.hpp"
#include "chat/ws/relay_dedupe.hpp"
#include "chat/ws/stop_signal.hpp"
#include "util/event_sink.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"

namespace bt::device {
class Heartbeat;
}

namespace bt::chat {
inline constexpr const char* kLoginRequired = "로그인 필요: brimtalk_set_session 호출 후 사용";
}

namespace bt::chat::detail {

// The running connection: its id and the sending end of its stop channel.
struct RunningConnection {
  uint64_t id = 0;
  std::shared_ptr<StopSignal> stop;
};

// Settings of the connection with id `connection_id`.
struct StoredSettings {
  uint64_t connection_id = 0;
  ConnectionSettings settings;
};

struct WsCore {
  explicit WsCore(ChatConfig c) : config(std::move(c)) {}

  const ChatConfig config;

  Guarded<std::vector<bt::json>> channel_cache;
  std::mutex connection_mu;
  std::optional<RunningConnection> connection;  // under connection_mu
  std::mutex settings_mu;
  std::optional<StoredSettings> connection_settings;  // under settings_mu
  Guarded<std::optional<int64_t>> session_user;

  // The live session: `socket_connected` is true exactly while `live_session` is set.
  std::atomic<bool> socket_connected{false};
  std::mutex live_mu;
  uint64_t live_session = 0;  // under live_mu
  OutgoingQueueSlot outgoing;
  RecentSends recent_relays{config.relay_repeat_window};

  std::atomic<uint64_t> last_connection_id{0};
  std::atomic<uint64_t> current_connection_id{0};  // 0 while stopped
  std::atomic<uint64_t> last_session_id{0};

  // Wired at registration (WsState::set_event_sink, set_app_version).
  std::mutex wiring_mu;
  EventSink event_sink;     // under wiring_mu
  std::string app_version;  // under wiring_mu; the version the device heartbeat sends

  EventSink sink() {
    std::lock_guard lock(wiring_mu);
    return event_sink;
  }
  std::string version() {
    std::lock_guard lock(wiring_mu);
    return app_version;
  }

  std::atomic<bool> heartbeat_started{false};
  std::mutex heartbeat_mu;
  std::shared_ptr<bt::device::Heartbeat> heartbeat;

  void trace(std::string_view what, int64_t value) const {
    if (config.trace) config.trace(what, value);
  }

  // Sends the stop to the running connection and clears the session user, the connection
  // settings and the channel cache (ws_disconnect, and the state's end).
  void disconnect() {
    std::lock_guard lock(connection_mu);
    if (connection) {
      connection->stop->stop();
      connection.reset();
    }
    current_connection_id.store(0);
    (void)session_user.with([](std::optional<int64_t>& u) { u.reset(); });
    {
      // Always cleared: a later connect must never dial with this user's token.
      std::lock_guard settings_lock(settings_mu);
      connection_settings.reset();
    }
    (void)channel_cache.with([](std::vector<bt::json>& cache) { cache.clear(); });
  }
};

}  // namespace bt::chat::detail
