// Window-state persistence in a JSON file of the app-data folder, one record per window
// label: {width, height, x, y, maximized, visible, decorated, fullscreen}.
//
// The record of a window is kept up to date from its events while it is on screen, written
// when the window is asked to close or is destroyed (quit destroys every window), and applied
// when a window of that label is created again. Restoring never hides a window, never applies
// a position that lies off every monitor, and never resizes a window of fixed size. Windows
// whose labels start with one of the application's unmanaged prefixes (windows it places
// itself) are left alone.
#include <fstream>
#include <iterator>
#include <map>

#include "gtk_plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

struct WindowRecord {
  int width = 0, height = 0, x = 0, y = 0;
  bool has_geometry = false;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
};

json to_json(const WindowRecord& r) {
  return {{"width", r.width},
          {"height", r.height},
          {"x", r.x},
          {"y", r.y},
          {"maximized", r.maximized},
          {"visible", r.visible},
          {"decorated", r.decorated},
          {"fullscreen", r.fullscreen}};
}

std::optional<WindowRecord> from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  WindowRecord r;
  auto num = [&](const char* k, int& out) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_number_integer()) return false;
    auto v = it->get<std::int64_t>();
    if (v < -1000000 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
  };
  auto flag = [&](const char* k, bool& out) {
    auto it = j.find(k);
    if (it != j.end() && it->is_boolean()) out = it->get<bool>();
  };
  r.has_geometry =
      num("width", r.width) && num("height", r.height) && num("x", r.x) && num("y", r.y) && r.width > 0 && r.height > 0;
  flag("maximized", r.maximized);
  flag("visible", r.visible);
  flag("decorated", r.decorated);
  flag("fullscreen", r.fullscreen);
  return r;
}

// True when enough of the rectangle lies on some monitor for the user to reach it.
bool on_some_monitor(int x, int y, int w, int h) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return false;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &g);
    int ix = std::max(x, g.x), iy = std::max(y, g.y);
    int iw = std::min(x + w, g.x + g.width) - ix, ih = std::min(y + h, g.y + g.height) - iy;
    if (iw >= std::min(w, 50) && ih >= std::min(h, 50)) return true;
  }
  return false;
}

class WindowStatePlugin : public Plugin {
 public:
  WindowStatePlugin(std::string file, std::uint32_t flags, std::vector<std::string> unmanaged)
      : file_name_(std::move(file)), flags_(flags & kStateAll), unmanaged_(std::move(unmanaged)) {}
  std::string name() const override { return "window-state"; }

  void on_ready(AppHandle& app) override {
    path_ = app.app_data_dir() / file_name_;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) {
      std::fprintf(stderr, "[window-state] %s is not a JSON object; starting without saved state\n", path_.c_str());
      return;
    }
    for (auto& [label, v] : j.items())
      if (auto r = from_json(v); r && !kept_apart(label)) records_[label] = *r;
  }

  void on_window_event(AppHandle& app, const std::string& label, const WindowEvent& ev) override {
    if (kept_apart(label)) return;
    switch (ev.kind) {
      case WindowEventKind::Created: restore(app, label, flags_, /*on_create=*/true); break;
      case WindowEventKind::PageReplaced:
      case WindowEventKind::PageLoaded: break;  // the window's geometry is not the page's
      case WindowEventKind::CloseRequested:
      case WindowEventKind::Destroyed:
        if (ev.kind == WindowEventKind::CloseRequested) capture(app, label);
        write();
        break;
      default: capture(app, label); break;
    }
  }

  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    std::uint32_t flags = static_cast<std::uint32_t>(int_of(a, "flags").value_or(kStateAll)) & kStateAll;
    if (cmd == "filename") return call.resolver.resolve(file_name_), true;
    if (cmd == "save_window_state") {
      for (const std::string& label : app.window_labels())
        if (!kept_apart(label)) capture(app, label, flags);
      return answer(call, write()), true;
    }
    if (cmd == "restore_state") {
      std::string label = text_of(a, "label");
      if (!app.has_window(label)) return call.resolver.reject("window not found"), true;
      if (!kept_apart(label)) restore(app, label, flags, /*on_create=*/false);
      return call.resolver.resolve(nullptr), true;
    }
    return false;
  }

 private:
  bool kept_apart(std::string_view label) const {
    for (const std::string& prefix : unmanaged_)
      if (label.starts_with(prefix)) return true;
    return false;
  }

  // Takes the window's current state into its record. Size and position are taken only
  // from a window that is on screen and neither maximised, full screen nor minimised, so
  // that the record keeps the normal geometry to come back to.
  void capture(AppHandle& app, const std::string& label, std::uint32_t flags = kStateAll) {
    GtkWindow* win = gtk_window_of(app, label);
    if (!win) return;
    WindowRecord& r = records_[label];
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    bool shown = gtk_widget_get_visible(GTK_WIDGET(win)) && gtk_widget_get_mapped(GTK_WIDGET(win));
    bool iconified = st & GDK_WINDOW_STATE_ICONIFIED;
    bool maximized = st & GDK_WINDOW_STATE_MAXIMIZED, fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
    if (shown && !iconified && !maximized && !fullscreen) {
      if (flags & kStateSize) gtk_window_get_size(win, &r.width, &r.height);
      if (flags & kStatePosition) gtk_window_get_position(win, &r.x, &r.y);
      r.has_geometry = r.width > 0 && r.height > 0;
    }
    if (!iconified) {
      if (flags & kStateMaximized) r.maximized = maximized;
      if (flags & kStateFullscreen) r.fullscreen = fullscreen;
    }
    if (flags & kStateVisible) r.visible = gtk_widget_get_visible(GTK_WIDGET(win));
    if (flags & kStateDecorations) r.decorated = gtk_window_get_decorated(win);
  }

  // On creation the window is not shown yet: whether it appears stays its creator's choice
  // (a window made hidden is shown by its page). Asked by a page, a window saved as visible
  // is shown. Nothing here ever hides or minimises a window.
  void restore(AppHandle& app, const std::string& label, std::uint32_t flags, bool on_create) {
    auto it = records_.find(label);
    GtkWindow* win = gtk_window_of(app, label);
    if (it == records_.end() || !win) return;
    const WindowRecord& r = it->second;
    if (flags & kStateDecorations) gtk_window_set_decorated(win, r.decorated);
    if (r.has_geometry) {
      if ((flags & kStateSize) && gtk_window_get_resizable(win)) gtk_window_resize(win, r.width, r.height);
      if ((flags & kStatePosition) && on_some_monitor(r.x, r.y, r.width, r.height)) {
        gtk_window_set_position(win, GTK_WIN_POS_NONE);
        gtk_window_move(win, r.x, r.y);
      }
    }
    if ((flags & kStateMaximized) && r.maximized) gtk_window_maximize(win);
    if ((flags & kStateFullscreen) && r.fullscreen) gtk_window_fullscreen(win);
    if ((flags & kStateVisible) && r.visible && !on_create) gtk_widget_show_all(GTK_WIDGET(win));
  }

  Result<void> write() {
    if (path_.empty()) return {};
    json j = json::object();
    for (auto& [label, r] : records_) j[label] = to_json(r);
    auto res = write_file_atomic(path_, j.dump(2));
    if (!res) std::fprintf(stderr, "[window-state] %s\n", res.error().c_str());
    return res;
  }

  std::string file_name_;
  std::uint32_t flags_;
  std::vector<std::string> unmanaged_;  // label prefixes of windows placed by the application
  std::filesystem::path path_;
  std::map<std::string, WindowRecord, std::less<>> records_;
};

}  // namespace

std::unique_ptr<Plugin> window_state(std::string file, std::uint32_t flags,
                                     std::vector<std::string> unmanaged_prefixes) {
  return std::make_unique<WindowStatePlugin>(std::move(file), flags, std::move(unmanaged_prefixes));
}

}  // namespace shell::plugins
