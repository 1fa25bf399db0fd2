#pragma once
// The process-wide list of desktop toasts (`ToastStack`, a managed state), the label
// counter, the host window's geometry and the list's JSON form.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.hpp"
#include "toast/toast_types.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::toast {

inline constexpr std::size_t kMaxToasts = 5;

// The toast list, oldest first, behind a short lock that reports a failed holder with
// "poisoned lock: another task failed inside". Every operation answers a copy of the list
// as it stands afterwards. Any thread.
class ToastStack {
 public:
  // Appends `entry`, then drops the oldest entries beyond five.
  bt::Result<std::vector<ToastEntry>> push(ToastEntry entry);
  // Drops every entry whose label is exactly `label` (nothing when none has it).
  bt::Result<std::vector<ToastEntry>> remove(std::string_view label);
  bt::Result<std::vector<ToastEntry>> snapshot();
  void poison_for_test() { list_.poison_for_test(); }

 private:
  bt::Guarded<std::vector<ToastEntry>> list_;
};

// "toast_1", "toast_2", ...: one atomic step of a process-wide counter; never reused.
std::string next_toast_label();

// The list as the pages get it: an array of objects with the keys label, title, body,
// channel, avatar_url, avatar_color, initial, is_bot, ch_idx, timestamp, target in this
// order (absent values null).
bt::ordered_json to_json(const std::vector<ToastEntry>& entries);

// Host window bounds in logical pixels.
struct HostBounds {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const HostBounds&) const = default;
};

// The empty host: 1 x 1, 5000 beyond the bottom-right corner of the monitor (of the point
// (5000, 5000) without one).
HostBounds parked_bounds(const std::optional<shell::MonitorInfo>& monitor);

// The host for `count` toasts (at most five counted): 380 wide, 124 per toast, 8 between
// toasts and 64 for margins and shadows, 16 from the right and bottom of the work area.
HostBounds placed_bounds(std::size_t count, const shell::MonitorInfo& monitor);

}  // namespace bt::toast
