#include "bridge/byte_store.hpp"

#include <random>

namespace shell::bridge {
namespace {

std::string random_ref() {
  static std::mutex m;
  static std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::lock_guard lock(m);
  std::string r;
  for (int i = 0; i < 32; ++i) r += hex[rd() & 15];
  return r;
}

}  // namespace

ByteStore::ByteStore(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

void ByteStore::sweep(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.expires > now) {
      ++it;
      continue;
    }
    total_ -= it->second.bytes.size();
    it = entries_.erase(it);
  }
}

bool ByteStore::admits(std::size_t size) {
  std::lock_guard lock(mutex_);
  sweep(now_());
  return size <= limits_.max_entry && size <= limits_.max_total - total_;
}

std::string ByteStore::put(std::string_view owner, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  sweep(now);
  const std::size_t size = bytes.size();
  if (size > limits_.max_entry || size > limits_.max_total - total_) return {};
  std::string ref = random_ref();
  total_ += size;
  entries_.insert_or_assign(ref, Entry{std::string(owner), std::move(bytes), now + limits_.lifetime});
  return ref;
}

std::optional<std::vector<std::uint8_t>> ByteStore::take(std::string_view owner, std::string_view ref) {
  std::lock_guard lock(mutex_);
  sweep(now_());
  auto it = entries_.find(ref);
  // Another window's reference is left alone: its own call may still take it.
  if (it == entries_.end() || it->second.owner != owner) return std::nullopt;
  std::vector<std::uint8_t> out = std::move(it->second.bytes);
  total_ -= out.size();
  entries_.erase(it);
  return out;
}

void ByteStore::drop_owner(std::string_view owner) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    total_ -= it->second.bytes.size();
    it = entries_.erase(it);
  }
}

std::size_t ByteStore::held_bytes() {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace shell::bridge
