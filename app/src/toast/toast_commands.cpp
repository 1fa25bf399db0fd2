#include "toast/toast_commands.hpp"

#include <algorithm>
#include <map>

#include "windows/window_host.hpp"

namespace bt::toast {
namespace {

constexpr const char* kHost = "toast_host";

// The desktop's notice of each toast shown through its notification service, by label.
// Main thread only.
std::map<std::string, std::uint32_t, std::less<>>& notice_ids() {
  static std::map<std::string, std::uint32_t, std::less<>> ids;
  return ids;
}

// Closes the desktop's notices of toasts that are no longer in `entries`.
void close_gone_notices(windows::WindowHost& host, const std::vector<ToastEntry>& entries) {
  auto& ids = notice_ids();
  for (auto it = ids.begin(); it != ids.end();) {
    bool kept = std::any_of(entries.begin(), entries.end(), [&](const ToastEntry& e) { return e.label == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    std::uint32_t id = it->second;
    it = ids.erase(it);
    host.close_notice(id);
  }
}

// Sizes and places the host for `entries` (parked 1 x 1 beyond the screen's corner while
// empty, where an X server without a compositor of its own puts it: no place, no input),
// then broadcasts them. Where the desktop's notification service shows the toasts there is
// no host: only the notices of toasts that went are closed. Main thread.
bt::Result<void> sync_toast_host(windows::WindowHost& host, const std::vector<ToastEntry>& entries) {
  std::string list = to_json(entries).dump(-1, ' ', false, bt::ordered_json::error_handler_t::replace);
  if (!host.places_own_windows()) {
    close_gone_notices(host, entries);
    host.broadcast("chat-toast-sync", std::move(list));
    return {};
  }
  if (auto r = ensure_toast_host(host); !r) return r;
  if (!host.exists(kHost)) return {};
  auto monitor = host.primary_monitor();
  if (!entries.empty()) {
    if (monitor) {
      HostBounds b = placed_bounds(entries.size(), *monitor);
      (void)host.set_size(kHost, b.width, b.height);
      (void)host.set_position(kHost, b.x, b.y);
    }
  } else {
    HostBounds b = parked_bounds(monitor);
    (void)host.set_size(kHost, b.width, b.height);
    (void)host.set_position(kHost, b.x, b.y);
  }
  host.broadcast("chat-toast-sync", std::move(list));
  return {};
}

bt::Result<void> remove_toast(windows::WindowHost& host, ToastStack& stack, std::string_view label) {
  auto list = stack.remove(label);
  if (!list) return bt::fail(list.error());
  return sync_toast_host(host, *list);
}

void bring_main_forward(windows::WindowHost& host) {
  (void)host.unminimize("main");
  (void)host.show("main");
  (void)host.focus("main");
}

bt::Result<void> activate(windows::WindowHost& host, ToastStack& stack, std::string_view label,
                          std::optional<std::int64_t> ch_idx, const std::optional<std::string>& target) {
  if (host.exists("main")) {
    bring_main_forward(host);
    const std::string to = target.value_or("chat");
    if (to == "mail") host.broadcast("toast-open-mail", "null");
    else if (to == "mail_page") host.broadcast("toast-open-mail", "\"mail_page\"");
    else if (ch_idx) host.broadcast("toast-open-chat", std::to_string(*ch_idx));
  }
  return remove_toast(host, stack, label);
}

// The desktop's notice of a toast: its sender (and room) over its text, one action that
// does what a click on the toast does.
shell::DesktopNotice notice_of(const ChatToastInput& in) {
  shell::DesktopNotice n;
  n.summary = in.title.empty() ? "알림" : in.title;
  if (in.channel && !in.channel->empty()) n.summary += " · #" + *in.channel;
  n.body = in.body;
  n.action_text = "열기";
  const bool mail = in.target && in.target->starts_with("mail");
  n.category = mail ? "email.arrived" : "im.received";
  n.desktop_entry = "brimtalk";
  return n;
}

// Shows `entry` (already in the list) through the desktop's notification service. A notice
// that cannot be shown takes its toast out of the list again: the answer is the failure.
void show_as_notice(std::shared_ptr<windows::WindowHost> host, ToastStack& stack, const ToastEntry& entry,
                    std::function<void(bt::Result<std::string>)> done) {
  windows::WindowHost* h = host.get();
  const std::string label = entry.label;
  const std::optional<std::int64_t> ch_idx = entry.input.ch_idx;
  const std::optional<std::string> target = entry.input.target;
  h->notify(
      notice_of(entry.input),
      [host, &stack, label, done = std::move(done)](bt::Result<std::uint32_t> id) {
        if (!id) {
          (void)remove_toast(*host, stack, label);
          return done(bt::fail("알림 표시 실패: " + id.error()));
        }
        auto list = stack.snapshot();
        bool kept =
            list && std::any_of(list->begin(), list->end(), [&](const ToastEntry& e) { return e.label == label; });
        if (kept) notice_ids()[label] = *id;
        else host->close_notice(*id);  // pushed out or closed while the service answered
        done(label);
      },
      [host, &stack, label, ch_idx, target] {
        notice_ids().erase(label);
        (void)activate(*host, stack, label, ch_idx, target);
      },
      [host, &stack, label] {
        // Expired or dismissed on the desktop: the toast goes from the list too.
        if (notice_ids().erase(label)) (void)remove_toast(*host, stack, label);
      });
}

}  // namespace

bt::Result<void> ensure_toast_host(windows::WindowHost& host) {
  if (host.exists(kHost) || !host.places_own_windows()) return {};
  HostBounds park = parked_bounds(host.primary_monitor());
  shell::WindowOptions o;
  o.label = kHost;
  o.url = "desktop/chat-toast.html";
  o.width = park.width;
  o.height = park.height;
  o.x = park.x;
  o.y = park.y;
  o.resizable = false;
  o.visible = true;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.title = "BRIMTALK 알림";
  // Never takes the focus when it shows, but takes it when given (a click, the desktop's keys),
  // so its buttons are reachable by keys; its title names it on the accessibility bus.
  o.focus = false;
  o.focusable = true;
  o.notification_hint = true;
  if (auto r = host.build(o); !r) return r;
  (void)host.set_size(kHost, park.width, park.height);
  (void)host.set_position(kHost, park.x, park.y);
  return {};
}

namespace on_host {

void show_chat_toast(std::shared_ptr<windows::WindowHost> host, ToastStack& stack, ChatToastInput input,
                     std::function<void(bt::Result<std::string>)> done) {
  windows::WindowHost* h = host.get();
  h->on_main([host = std::move(host), &stack, input = std::move(input), done = std::move(done)]() mutable {
    if (auto r = ensure_toast_host(*host); !r) return done(bt::fail(r.error()));
    ToastEntry entry{next_toast_label(), std::move(input)};
    std::string label = entry.label;
    ToastEntry copy = host->places_own_windows() ? ToastEntry{} : entry;
    auto list = stack.push(std::move(entry));
    if (!list) return done(bt::fail(list.error()));
    if (auto r = sync_toast_host(*host, *list); !r) return done(bt::fail(r.error()));
    if (!host->places_own_windows()) return show_as_notice(host, stack, copy, std::move(done));
    done(std::move(label));
  });
}

void prepare_chat_toast(std::shared_ptr<windows::WindowHost> host, Done done) {
  windows::WindowHost* h = host.get();
  h->on_main([host = std::move(host), done = std::move(done)] { done(ensure_toast_host(*host)); });
}

void reveal_chat_toast(std::shared_ptr<windows::WindowHost> host, Done done) {
  windows::WindowHost* h = host.get();
  h->on_main([host = std::move(host), done = std::move(done)] {
    if (host->exists(kHost)) (void)host->show(kHost);
    done({});
  });
}

void close_chat_toast(std::shared_ptr<windows::WindowHost> host, ToastStack& stack, std::string label, Done done) {
  windows::WindowHost* h = host.get();
  h->on_main([host = std::move(host), &stack, label = std::move(label), done = std::move(done)] {
    done(remove_toast(*host, stack, label));
  });
}

void toast_activate(std::shared_ptr<windows::WindowHost> host, ToastStack& stack, std::string label,
                    std::optional<std::int64_t> ch_idx, std::optional<std::string> target, Done done) {
  windows::WindowHost* h = host.get();
  h->on_main([host = std::move(host), &stack, label = std::move(label), ch_idx, target = std::move(target),
              done = std::move(done)] { done(activate(*host, stack, label, ch_idx, target)); });
}

}  // namespace on_host

bt::Result<bt::ordered_json> get_chat_toast_data(ToastStack& stack, std::string) {
  auto list = stack.snapshot();
  if (!list) return bt::fail(list.error());
  return to_json(*list);
}

// ---- the application's forms --------------------------------------------------------

bt::Result<void> ensure_toast_host(shell::AppHandle& app) { return ensure_toast_host(*windows::app_window_host(app)); }

void show_chat_toast(shell::AppHandle& app, ToastStack& stack, ChatToastInput input,
                     std::function<void(bt::Result<std::string>)> done) {
  on_host::show_chat_toast(windows::app_window_host(app), stack, std::move(input), std::move(done));
}
void prepare_chat_toast(shell::AppHandle& app, std::string, Done done) {
  on_host::prepare_chat_toast(windows::app_window_host(app), std::move(done));
}
void reveal_chat_toast(shell::AppHandle& app, std::string, Done done) {
  on_host::reveal_chat_toast(windows::app_window_host(app), std::move(done));
}
void close_chat_toast(shell::AppHandle& app, ToastStack& stack, std::string label, Done done) {
  on_host::close_chat_toast(windows::app_window_host(app), stack, std::move(label), std::move(done));
}
void toast_activate(shell::AppHandle& app, ToastStack& stack, std::string label, std::optional<std::int64_t> ch_idx,
                    std::optional<std::string> target, Done done) {
  on_host::toast_activate(windows::app_window_host(app), stack, std::move(label), ch_idx, std::move(target),
                          std::move(done));
}

}  // namespace bt::toast
