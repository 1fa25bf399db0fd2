#pragma once
// Every window that runs the page-side chat session relays the same page event to the host,
// so one send of the user can arrive here once per window. RecentSends remembers the texts
// queued within a short window and answers whether a text is new; a real second send of the
// user always differs (the server gives every stored message a new index).
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace bt::chat {

class RecentSends {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RecentSends(std::chrono::milliseconds window, Clock now = std::chrono::steady_clock::now);

  // True when `text` was not seen within the window (it is then remembered); false for a
  // repeat. Any thread.
  bool first_within_window(std::string_view text);
  // Forgets `text` (its send failed, so a repeat is a retry, not a relay).
  void forget(std::string_view text);

 private:
  struct Seen {
    std::chrono::steady_clock::time_point at;
    std::string text;
  };
  static constexpr size_t kMaxRemembered = 512;
  const std::chrono::milliseconds window_;
  const Clock now_;
  std::mutex mu_;
  std::deque<Seen> seen_;  // oldest first
};

}  // namespace bt::chat
