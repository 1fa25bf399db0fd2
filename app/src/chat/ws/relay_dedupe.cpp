/*
 * Keeps recent texts oldest first in a deque under one mutex; a text repeats only while its entry
 * survives the window and the size cap.
 */
#include "ws/relay_dedupe.hpp"

namespace bt::chat {

RecentSends::RecentSends(std::chrono::milliseconds window, Clock now) : window_(window), now_(std::move(now)) {}

bool RecentSends::first_within_window(std::string_view text) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  while (!seen_.empty() && (now - seen_.front().at >= window_ || seen_.size() >= kMaxRemembered)) seen_.pop_front();
  for (const auto& s : seen_)
    if (s.text == text) return false;
  seen_.push_back({now, std::string(text)});
  return true;
}

void RecentSends::forget(std::string_view text) {
  std::lock_guard lock(mu_);
  for (auto it = seen_.begin(); it != seen_.end(); ++it) {
    if (it->text == text) {
      seen_.erase(it);
      return;
    }
  }
}

}  // namespace bt::chat
