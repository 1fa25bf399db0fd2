#include "toast/toast_stack.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace bt::toast {

bt::Result<std::vector<ToastEntry>> ToastStack::push(ToastEntry entry) {
  return list_.with([&](std::vector<ToastEntry>& list) {
    list.push_back(std::move(entry));
    if (list.size() > kMaxToasts) list.erase(list.begin(), list.end() - kMaxToasts);
    return list;
  });
}

bt::Result<std::vector<ToastEntry>> ToastStack::remove(std::string_view label) {
  return list_.with([&](std::vector<ToastEntry>& list) {
    std::erase_if(list, [&](const ToastEntry& e) { return e.label == label; });
    return list;
  });
}

bt::Result<std::vector<ToastEntry>> ToastStack::snapshot() {
  return list_.with([](std::vector<ToastEntry>& list) { return list; });
}

std::string next_toast_label() {
  static std::atomic<std::uint64_t> counter{1};
  return "toast_" + std::to_string(counter.fetch_add(1));
}

namespace {
template <class T>
bt::ordered_json or_null(const std::optional<T>& v) {
  return v ? bt::ordered_json(*v) : bt::ordered_json(nullptr);
}
}  // namespace

bt::ordered_json to_json(const std::vector<ToastEntry>& entries) {
  bt::ordered_json out = bt::ordered_json::array();
  for (const auto& e : entries) {
    const ChatToastInput& in = e.input;
    bt::ordered_json o = bt::ordered_json::object();
    o["label"] = e.label;
    o["title"] = in.title;
    o["body"] = in.body;
    o["channel"] = or_null(in.channel);
    o["avatar_url"] = or_null(in.avatar_url);
    o["avatar_color"] = or_null(in.avatar_color);
    o["initial"] = or_null(in.initial);
    o["is_bot"] = in.is_bot;
    o["ch_idx"] = or_null(in.ch_idx);
    o["timestamp"] = or_null(in.timestamp);
    o["target"] = or_null(in.target);
    out.push_back(std::move(o));
  }
  return out;
}

HostBounds parked_bounds(const std::optional<shell::MonitorInfo>& m) {
  if (!m) return {5000, 5000, 1, 1};
  return {m->x + m->width + 5000, m->y + m->height + 5000, 1, 1};
}

HostBounds placed_bounds(std::size_t count, const shell::MonitorInfo& m) {
  const int n = static_cast<int>(std::min(count, kMaxToasts));
  const int height = n * 124 + (n - 1) * 8 + 64;
  const bool work = m.work_width > 0 && m.work_height > 0;  // else: no work area known
  const int right = work ? m.work_x + m.work_width : m.x + m.width;
  const int bottom = work ? m.work_y + m.work_height : m.y + m.height;
  return {right - 380 - 16, bottom - height - 16, 380, height};
}

}  // namespace bt::toast
