#pragma once
// The chat connection's settings and limits, kept by its managed state (chat/state.hpp) and
// read by its inside (chat/ws/core.hpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bt::chat {

// The values of the last connect that outlive the command.
struct ConnectionSettings {
  std::string server_url;
  std::string token;
  std::string tenant_code;
  int64_t user_idx = 0;
};

// Durations and limits of the connection. The program runs with the defaults; tests shorten them.
struct ChatConfig {
  std::chrono::milliseconds open_timeout{15000};  // resolve + TCP + TLS + WebSocket handshake
  std::chrono::milliseconds idle_timeout{90000};  // no incoming frame for this long: dead
  std::chrono::milliseconds ping_period{30000};   // {"type":"ping"} text every period
  std::chrono::milliseconds backoff_floor{1000};  // back-off := min(max(b, floor) * 2, cap)
  std::chrono::milliseconds backoff_cap{30000};
  std::chrono::milliseconds fetch_timeout{15000};  // one channel-list request
  std::vector<std::chrono::milliseconds> fetch_retry_waits{std::chrono::milliseconds(1000),
                                                           std::chrono::milliseconds(3000)};
  std::chrono::milliseconds heartbeat_period{30000};
  std::chrono::milliseconds heartbeat_timeout{30000};
  // Incoming socket limits: a larger message or frame is a read error that ends the session.
  std::size_t max_message_bytes = 64u << 20;
  std::size_t max_frame_bytes = 16u << 20;
  std::size_t max_channel_list_bytes = 8u << 20;  // a longer room-list answer is a failed attempt
  std::string extra_ca_file;                      // extra trust anchors for wss and https (tests); system roots always
  // Observer of the connection's life, for tests and benchmarks: ("backoff", ms),
  // ("session_open_failed", 0), ("session_live", session id), ("session_end", 1 reconnect / 0 stop),
  // ("supervisor_end", connection id), ("heartbeat", status).
  std::function<void(std::string_view what, int64_t value)> trace;
  int fail_write_number = 0;  // test fault: the n-th frame write of every session fails
  // A room message or deletion identical to one queued this recently is a relay of the
  // same send by another window and is not sent again.
  std::chrono::milliseconds relay_repeat_window{2000};
};

}  // namespace bt::chat
