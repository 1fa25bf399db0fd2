/*
 * Holds the device id and name in two process-wide write-once cells, filled by
 * ensure_device_identity and read without locks by device_id and device_name. Each cell runs its
 * maker once under std::call_once and publishes by a release store to ready, which readers pair
 * with an acquire load, so a reader sees either nullopt or the whole value. The active-device flag
 * is a function-local static read by device_info and active_mode_status.
 */
#include "device/identity.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace bt::device {
namespace {

struct SetOnce {
  std::once_flag once;
  std::optional<std::string> value;  // written once under `once`, read after it
  std::atomic<bool> ready{false};
};

SetOnce& id_cell() {
  static SetOnce c;
  return c;
}
SetOnce& name_cell() {
  static SetOnce c;
  return c;
}

std::optional<std::string> read_cell(SetOnce& c) {
  if (!c.ready.load(std::memory_order_acquire)) return std::nullopt;
  // value is never written after ready is set, so the copy cannot race.
  return c.value;
}

void set_cell(SetOnce& c, const auto& make) {
  std::call_once(c.once, [&] {
    c.value = make();
    // When the maker gives nullopt, ready stays false and the cell stays unset for good, because
    // call_once has already spent its flag.
    if (c.value) c.ready.store(true, std::memory_order_release);
  });
}

std::optional<std::string> system_hostname() {
  std::array<char, 256> buf{};
  // The buffer is zeroed and one byte is kept back, so the name is terminated even when it is
  // truncated.
  if (gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  std::string name(buf.data());
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> random_uuid_v4() {
  try {
    return bt::random_uuid_v4();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::string device_name_from(const char* hostname_env, std::optional<std::string> system_name) {
  if (hostname_env && utf8::valid(hostname_env)) return hostname_env;
  if (system_name && utf8::valid(*system_name)) return *system_name;
  return "unknown-host";
}

void ensure_device_identity(std::optional<std::string> id) {
  // A given id wins. If random_uuid_v4 fails, the id stays unset and later calls do not retry.
  set_cell(id_cell(), [&]() -> std::optional<std::string> { return id ? std::move(id) : random_uuid_v4(); });
  set_cell(name_cell(),
           [] { return std::optional<std::string>(device_name_from(std::getenv("HOSTNAME"), system_hostname())); });
}

std::optional<std::string> device_id() { return read_cell(id_cell()); }
std::optional<std::string> device_name() { return read_cell(name_cell()); }

ActiveDeviceFlag& active_device_flag() {
  static ActiveDeviceFlag flag;
  return flag;
}

bt::ordered_json device_info() {
  bt::ordered_json out;
  out["device_id"] = device_id().value_or("unknown");
  out["device_name"] = device_name().value_or("unknown");
  out["is_active"] = active_device_flag().load();
  out["platform"] = kPlatform;
  return out;
}

bool active_mode_status() { return active_device_flag().load(); }

}  // namespace bt::device
