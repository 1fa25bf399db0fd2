#pragma once
// The process-wide device identity (a random id chosen at every start and the computer's
// name) and the active-device flag that the heartbeat keeps. Any thread.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace bt::device {

// The platform this build reports to the tenant server and to pages.
inline constexpr std::string_view kPlatform = "linux";

// Sets the device id (the given one, else a new random version 4 UUID) and the device name,
// each only when it is not set yet; values already set stay. Safe to call concurrently.
void ensure_device_identity(std::optional<std::string> device_id = std::nullopt);

// The values set by ensure_device_identity; nullopt while unset.
std::optional<std::string> device_id();
std::optional<std::string> device_name();

// The device name rule: the HOSTNAME variable when it is set and valid UTF-8 text, else the
// system's host name under the same condition, else "unknown-host". Values are used unchanged.
std::string device_name_from(const char* hostname_env, std::optional<std::string> system_hostname);

// A new random version 4 UUID in lower-case 8-4-4-4-12 form, or nullopt when the system
// random source cannot supply bytes.
std::optional<std::string> random_uuid_v4();

// Whether this device is the user's active device: false at start, written by the heartbeat.
class ActiveDeviceFlag {
 public:
  bool load() const { return value_.load(); }
  void store(bool v) { value_.store(v); }

 private:
  std::atomic<bool> value_{false};
};

// The process's flag.
ActiveDeviceFlag& active_device_flag();

// The answer of `device_info`: {device_id, device_name, is_active, platform} in that order,
// "unknown" for an unset id or name.
bt::ordered_json device_info();

// The answer of `active_mode_status`: the current flag.
bool active_mode_status();

}  // namespace bt::device
