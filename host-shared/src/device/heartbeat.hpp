#pragma once
// The device heartbeat: once the user's chat connection is up, the device reports itself to
// the tenant server every 30 seconds and keeps the server's word on whether it is the user's
// active device in the ActiveDeviceFlag.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/identity.hpp"

namespace bt::device {

// Where a beat goes and with which credential.
struct HeartbeatTarget {
  std::string server_url;  // used unchanged: "/brim/bot/bridge/heartbeat" is appended
  std::string token;
};

// The answer is a small object; anything longer is not a heartbeat answer.
inline constexpr std::size_t kMaxHeartbeatAnswerBytes = 64u << 10;

struct HeartbeatOptions {
  std::string app_version;
  // Read at every beat; nullopt (signed out) skips that beat.
  std::function<std::optional<HeartbeatTarget>()> target;
  // The paused-workflow count, read at every beat; empty gives 0.
  std::function<int64_t()> paused_workflow_count;
  std::chrono::milliseconds period{30000};
  std::chrono::milliseconds request_timeout{30000};
  std::string ca_file;  // extra trust anchors (tests)
  // A longer answer body is not read on and counts as an unreadable body.
  std::size_t max_answer_bytes = kMaxHeartbeatAnswerBytes;
  ActiveDeviceFlag* flag = nullptr;  // null: the process's flag
  // Observer after every beat: the HTTP status, 0 for a failed request, -1 for a skipped beat.
  std::function<void(int)> on_beat;
};

// A running heartbeat. It runs until stop(); the application never stops it.
class Heartbeat {
 public:
  virtual ~Heartbeat() = default;
  // Ends the task after the beat in flight, if any. Any thread.
  virtual void stop() = 0;
};

// Starts the task on the asynchronous run time; the first beat leaves at once. Beats never
// overlap: a beat that outlasts the period delays the next ones, which then catch up.
std::shared_ptr<Heartbeat> start_heartbeat(HeartbeatOptions options);

// The body of one beat, keys in this order: device_id, device_name, platform, app_version,
// paused_workflow_count.
std::string heartbeat_body(std::string_view app_version, int64_t paused_workflow_count);

// What one answer does to the flag: nullopt leaves it, a value sets it. `status` 0 means the
// request failed. A body nested too deeply is not a heartbeat answer.
std::optional<bool> flag_after_beat(int status, std::string_view body);

}  // namespace bt::device
