/*
 * Holds byte arrays for owners under random 16-digit hex references, with limits on one entry's
 * size and on the total, and each entry expires once `lifetime` passes without a touch. An entry
 * either arrives whole through put, or is opened with its size and then filled piece by piece:
 * begin_piece claims room for a piece, end_piece stores it, and append does both. A complete entry
 * leaves either once through take, or slice by slice through read_slice, which drops it when every
 * byte has been read once. total_ counts announced sizes, not memory held; every call takes the
 * mutex, and most sweep expired entries first.
 */
#include "bridge/byte_store.hpp"

#include <algorithm>
#include <iterator>
#include <new>

#include "util/hex.hpp"

namespace shell::bridge {

ByteStore::ByteStore(Limits limits, std::function<Clock::time_point()> now) : limits_(limits), now_(std::move(now)) {}

void ByteStore::sweep(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.expires > now) {
      ++it;
      continue;
    }
    total_ -= it->second.size;
    it = entries_.erase(it);
  }
}

std::string ByteStore::open(std::string_view owner, std::size_t size) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  sweep(now);
  // Subtracting from max_total instead of adding to total_ cannot overflow, because every
  // admission keeps total_ within max_total: with max_total 100 and total_ 70, a size of 40 is
  // refused since 40 > 30.
  if (size > limits_.max_entry || size > limits_.max_total - total_) return {};
  std::string ref = bt::random_hex(16);
  // The room is counted now; memory is taken as the pieces arrive (end_piece).
  Entry e{.owner = std::string(owner), .size = size, .expires = now + limits_.lifetime};
  total_ += size;
  entries_.insert_or_assign(ref, std::move(e));
  return ref;
}

bool ByteStore::begin_piece(std::string_view owner, std::string_view ref, std::size_t n) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  sweep(now);
  auto it = entries_.find(ref);
  if (it == entries_.end() || it->second.owner != owner) return false;
  Entry& e = it->second;
  // on_the_way counts bytes claimed but not yet stored, so overlapping pieces together stay within
  // the size: with size 10, 4 stored and 3 on the way, a piece of at most 3 is admitted.
  if (n > e.size - e.bytes.size() - e.on_the_way) return false;
  e.on_the_way += n;
  e.expires = now + limits_.lifetime;
  return true;
}

bool ByteStore::end_piece(std::string_view owner, std::string_view ref, const std::uint8_t* data, std::size_t n) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  sweep(now);
  auto it = entries_.find(ref);
  // A piece larger than what was claimed, or one with no begin_piece before it, is refused.
  if (it == entries_.end() || it->second.owner != owner || n > it->second.on_the_way) return false;
  Entry& e = it->second;
  e.on_the_way -= n;
  try {
    // Grows by doubling, never past the announced size.
    const std::size_t need = e.bytes.size() + n;
    // With capacity 4 and need 6, this reserves min(size, 8).
    if (need > e.bytes.capacity()) e.bytes.reserve(std::min(e.size, std::max(need, e.bytes.capacity() * 2)));
    e.bytes.insert(e.bytes.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    // No memory for the rest: the entry can never be complete, so it goes now.
    total_ -= e.size;
    entries_.erase(it);
    return false;
  }
  e.expires = now + limits_.lifetime;
  return true;
}

bool ByteStore::append(std::string_view owner, std::string_view ref, const std::uint8_t* data, std::size_t n) {
  return begin_piece(owner, ref, n) && end_piece(owner, ref, data, n);
}

std::string ByteStore::put(std::string_view owner, std::vector<std::uint8_t>&& bytes) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  sweep(now);
  const std::size_t size = bytes.size();
  if (size > limits_.max_entry || size > limits_.max_total - total_) return {};
  std::string ref = bt::random_hex(16);
  total_ += size;
  entries_.insert_or_assign(
      ref,
      Entry{.owner = std::string(owner), .size = size, .bytes = std::move(bytes), .expires = now + limits_.lifetime});
  return ref;
}

void ByteStore::drop(std::string_view owner, std::string_view ref) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(ref);
  if (it == entries_.end() || it->second.owner != owner) return;
  total_ -= it->second.size;
  entries_.erase(it);
}

std::optional<std::vector<std::uint8_t>> ByteStore::take(std::string_view owner, std::string_view ref) {
  std::lock_guard lock(mutex_);
  sweep(now_());
  auto it = entries_.find(ref);
  // Another window's reference, or one still arriving, is left alone.
  if (it == entries_.end() || it->second.owner != owner || it->second.bytes.size() != it->second.size)
    return std::nullopt;
  // The bytes move out before the entry is erased, and its whole announced size goes back to the
  // total.
  std::vector<std::uint8_t> out = std::move(it->second.bytes);
  total_ -= it->second.size;
  entries_.erase(it);
  return out;
}

std::optional<std::vector<std::uint8_t>> ByteStore::read_slice(std::string_view owner, std::string_view ref,
                                                               std::size_t offset, std::size_t n) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  sweep(now);
  auto it = entries_.find(ref);
  if (it == entries_.end() || it->second.owner != owner || it->second.bytes.size() != it->second.size)
    return std::nullopt;
  Entry& e = it->second;
  // Written without offset + n so that a huge n cannot wrap around; an empty slice is refused.
  if (n == 0 || offset > e.size || n > e.size - offset) return std::nullopt;
  // `read` maps the start of each slice already handed out to its end; the two checks refuse a
  // slice that overlaps the next one or the one before.
  auto next = e.read.lower_bound(offset);
  if (next != e.read.end() && next->first < offset + n) return std::nullopt;
  if (next != e.read.begin() && std::prev(next)->second > offset) return std::nullopt;
  std::vector<std::uint8_t> out(e.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                e.bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
  e.read.emplace_hint(next, offset, offset + n);
  e.read_bytes += n;
  e.expires = now + limits_.lifetime;
  // Slices never overlap, so read_bytes reaches size only when every byte has been read exactly
  // once.
  if (e.read_bytes == e.size) {
    total_ -= e.size;
    entries_.erase(it);
  }
  return out;
}

// Drops every entry of one owner, complete or not, without sweeping expired ones.
void ByteStore::drop_owner(std::string_view owner) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    total_ -= it->second.size;
    it = entries_.erase(it);
  }
}

std::size_t ByteStore::held_bytes() {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace shell::bridge
