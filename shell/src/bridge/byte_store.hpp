#pragma once
// Bytes a page hands to the shell ahead of a call (app://localhost/__host/bytes), held until
// that call's arguments take them. Each entry belongs to the window that sent it, is taken at
// most once and expires after a short while; one entry and all entries together are capped.
// No GTK; any thread. Private to shell/src.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::bridge {

// The path of the byte endpoint on the app origin, and the request header that carries the
// bridge key.
inline constexpr std::string_view kBytesPath = "/__host/bytes";
inline constexpr std::string_view kBytesKeyHeader = "X-Host-Key";

struct ByteStoreLimits {
  std::size_t max_entry = std::size_t{1} << 30;  // one page's array (1 GiB)
  std::size_t max_total = std::size_t{1} << 30;  // everything held at once
  std::chrono::milliseconds lifetime{60'000};    // from the hand-in to the call
};

class ByteStore {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = ByteStoreLimits;

  explicit ByteStore(Limits limits = {}, std::function<Clock::time_point()> now = Clock::now);

  // Whether `size` more bytes may be held now (expired entries are dropped first).
  bool admits(std::size_t size);
  // Holds `bytes` for `owner` and answers the new entry's reference (32 random hex digits);
  // empty when they do not fit.
  std::string put(std::string_view owner, std::vector<std::uint8_t> bytes);
  // The bytes under `ref`, removed, when `owner` handed them in and they have not expired.
  std::optional<std::vector<std::uint8_t>> take(std::string_view owner, std::string_view ref);
  // Drops every entry of `owner` (its window is gone).
  void drop_owner(std::string_view owner);
  std::size_t held_bytes();

  const Limits& limits() const { return limits_; }

 private:
  struct Entry {
    std::string owner;
    std::vector<std::uint8_t> bytes;
    Clock::time_point expires;
  };
  void sweep(Clock::time_point now);  // with mutex_ held

  Limits limits_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::size_t total_ = 0;
};

}  // namespace shell::bridge
