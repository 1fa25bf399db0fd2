#include "toast/toast_commands.hpp"

#include "windows/window_host.hpp"

namespace bt::toast {
namespace {

constexpr const char* kHost = "toast_host";

// Sizes and places the host for `entries`, then broadcasts them. Main thread.
bt::Result<void> sync_toast_host(windows::WindowHost& host, const std::vector<ToastEntry>& entries) {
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
  host.broadcast("chat-toast-sync", to_json(entries).dump(-1, ' ', false, bt::ordered_json::error_handler_t::replace));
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

}  // namespace

bt::Result<void> ensure_toast_host(windows::WindowHost& host) {
  if (host.exists(kHost)) return {};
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
    auto list = stack.push(std::move(entry));
    if (!list) return done(bt::fail(list.error()));
    if (auto r = sync_toast_host(*host, *list); !r) return done(bt::fail(r.error()));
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
              done = std::move(done)] {
    if (host->exists("main")) {
      bring_main_forward(*host);
      const std::string to = target.value_or("chat");
      if (to == "mail") host->broadcast("toast-open-mail", "null");
      else if (to == "mail_page") host->broadcast("toast-open-mail", "\"mail_page\"");
      else if (ch_idx) host->broadcast("toast-open-chat", std::to_string(*ch_idx));
    }
    done(remove_toast(*host, stack, label));
  });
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
