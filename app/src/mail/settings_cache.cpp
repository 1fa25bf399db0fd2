/*
 * Keeps each owner's mail settings behind one mutex, with a generation counter that every drop
 * advances. A reader takes `generation` before reading the store, and `put` discards its record if
 * a drop came in between. Passwords of replaced or dropped records are overwritten in place before
 * their memory is released.
 */
#include "mail/settings_cache.hpp"

namespace bt::mail {

namespace {

// Overwrites the text in place before its memory is given back.
void wipe(std::string& text) {
  // Writing through a volatile pointer keeps the compiler from removing these stores as dead
  // writes just before the buffer is freed.
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

}  // namespace

SettingsCache::~SettingsCache() { drop_locked(); }

std::uint64_t SettingsCache::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

std::optional<MailSettings> SettingsCache::find(std::string_view owner) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(owner);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void SettingsCache::put(std::string_view owner, const MailSettings& s, std::uint64_t generation) {
  std::lock_guard lock(mu_);
  // A drop since the caller took its generation means `s` may be older than the latest write, so
  // it is not kept.
  if (generation != generation_) return;
  auto [it, added] = entries_.try_emplace(std::string(owner), s);
  if (!added) {
    wipe(it->second.password);
    it->second = s;
  }
}

void SettingsCache::drop() {
  std::lock_guard lock(mu_);
  drop_locked();
}

void SettingsCache::drop_locked() {
  ++generation_;
  for (auto& [owner, s] : entries_) wipe(s.password);
  entries_.clear();
}

}  // namespace bt::mail
