// Room windows: open (or bring forward) and close by room index.
#include "windows/child_windows.hpp"

#include "windows/link_rules.hpp"
#include "windows/window_host.hpp"

namespace {
constexpr const char* kAppPrefix = "app://localhost/";
}

namespace bt::windows {

std::string room_window_label(std::int64_t ch_idx) { return "chat_" + std::to_string(ch_idx); }

shell::WindowOptions room_window_options(std::int64_t ch_idx) {
  shell::WindowOptions o;
  o.label = room_window_label(ch_idx);
  o.url = "desktop/i_chat.html";
  o.title = "BRIMTALK";
  o.width = 450;
  o.height = 750;
  o.min_width = 350;
  o.min_height = 500;
  o.resizable = true;
  o.center = false;
  o.visible = true;
  o.focus = true;
  return o;
}

namespace on_host {
bt::Result<void> open_child_window(std::shared_ptr<WindowHost> host, std::int64_t ch_idx) {
  const std::string label = room_window_label(ch_idx);
  if (host->exists(label)) {
    if (auto r = host->show(label); !r) return r;
    return host->focus(label);
  }
  shell::WindowOptions o = room_window_options(ch_idx);
  // The room stays on its page: app pages load in place, any other link goes to the
  // system browser (http, https, mailto, tel) or nowhere.
  o.on_navigation = [host](const std::string& url, bool) {
    if (is_about_url(url) || std::string_view(url).starts_with(kAppPrefix)) return shell::NavigationAction::Allow;
    if (browser_url_allowed(url)) host->open_in_browser(url);
    return shell::NavigationAction::Deny;
  };
  return host->build(o);
}
}  // namespace on_host

bt::Result<bt::json> open_child_window(shell::AppHandle& app, std::int64_t ch_idx, const std::string&) {
  if (auto r = on_host::open_child_window(app_window_host(app), ch_idx); !r) return bt::fail(r.error());
  return nullptr;
}

bt::Result<bt::json> close_child_window(shell::AppHandle& app, std::int64_t ch_idx) {
  const std::string label = room_window_label(ch_idx);
  if (!app.has_window(label)) return nullptr;
  if (auto r = app.close(label); !r) return bt::fail(r.error());
  return nullptr;
}

}  // namespace bt::windows
