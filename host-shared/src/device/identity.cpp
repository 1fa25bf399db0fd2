#include "device/identity.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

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
  return c.value;
}

void set_cell(SetOnce& c, const auto& make) {
  std::call_once(c.once, [&] {
    c.value = make();
    if (c.value) c.ready.store(true, std::memory_order_release);
  });
}

std::optional<std::string> system_hostname() {
  std::array<char, 256> buf{};
  if (gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  std::string name(buf.data());
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

std::string device_name_from(const char* hostname_env, std::optional<std::string> system_name) {
  if (hostname_env && utf8::valid(hostname_env)) return hostname_env;
  if (system_name && utf8::valid(*system_name)) return *system_name;
  return "unknown-host";
}

void ensure_device_identity(std::optional<std::string> id) {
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
