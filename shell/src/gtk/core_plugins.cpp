/*
 * Provides the five built-in command plugins: app facts, events, window control, window creation
 * and paths. Each handle() reads the call's JSON body, matches the command name, answers through
 * the call's resolver, and returns false for any name it does not know. Window and event commands
 * go through AppHandle, so labels and errors come from the Shell. core_plugins() makes new
 * instances on each call.
 */
#include "core_plugins.hpp"

#include "plugins/plugin_args.hpp"

#include <glib.h>

#include <filesystem>

namespace shell::core {
namespace {

using nlohmann::json;
using plugins::detail::answer;
using plugins::detail::body_of;
using plugins::detail::text_of;

// Only position, size and scale are sent; the name is always null and the work area is left out.
json monitor_json(const MonitorInfo& m) {
  return json{{"name", nullptr},
              {"position", {{"x", m.x}, {"y", m.y}}},
              {"size", {{"width", m.width}, {"height", m.height}}},
              {"scaleFactor", m.scale}};
}

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    const auto& c = app.context();
    // Both version names answer the fixed "1.0.0", not the context's version.
    if (cmd == "version") call.resolver.resolve(c.version);
    else if (cmd == "name") call.resolver.resolve(c.product_name);
    else if (cmd == "identifier") call.resolver.resolve(c.identifier);
    else if (cmd == "tauri_version" || cmd == "shell_version") call.resolver.resolve("1.0.0");
    else if (cmd == "bundle_type") call.resolver.resolve(nullptr);
    else if (cmd == "supports_multiple_windows") call.resolver.resolve(true);
    else if (cmd == "register_listener" || cmd == "remove_listener") call.resolver.resolve(nullptr);
    else return false;
    // A true return means the call has already been answered here.
    return true;
  }
};

class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }
  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    // Listener ids start at 1 and rise with each listen on this plugin instance; unlisten does not
    // check the id.
    if (cmd == "listen") {
      // Listeners live in the page; the call only passes the permission check.
      call.resolver.resolve(++next_id_);
    } else if (cmd == "unlisten") {
      call.resolver.resolve(nullptr);
    } else if (cmd == "emit") {
      std::string ev = text_of(a, "event");
      // The comma expression rejects and then returns true, because the call has been answered.
      if (ev.empty()) return call.resolver.reject("event name must not be empty"), true;
      app.emit(ev, a.value("payload", json(nullptr)));
      call.resolver.resolve(nullptr);
    } else if (cmd == "emit_to") {
      std::string ev = text_of(a, "event");
      json target = a.value("target", json(nullptr));
      // The target is either a plain label string or an object holding one; any other value gives
      // an empty label, which AppHandle::emit_to ignores while the call still resolves null.
      std::string label = target.is_string() ? target.get<std::string>() : text_of(target, "label");
      if (ev.empty()) return call.resolver.reject("event name must not be empty"), true;
      app.emit_to(label, ev, a.value("payload", json(nullptr)));
      call.resolver.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  long long next_id_ = 0;
};

class WindowPlugin : public Plugin {
 public:
  std::string name() const override { return "window"; }
  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    // Without a "label" in the body, the command acts on the window that sent the call.
    std::string label = text_of(a, "label", call.window_label);
    if (cmd == "show") answer(call, app.show(label));
    else if (cmd == "hide") answer(call, app.hide(label));
    else if (cmd == "set_focus") answer(call, app.focus(label));
    else if (cmd == "close") answer(call, app.close(label));
    else if (cmd == "destroy") answer(call, app.destroy(label));
    else if (cmd == "unminimize") answer(call, app.unminimize(label));
    else if (cmd == "minimize") answer(call, app.minimize(label));
    else if (cmd == "set_title") answer(call, app.set_title(label, text_of(a, "value")));
    else if (cmd == "is_visible") {
      auto v = app.is_visible(label);
      if (v) call.resolver.resolve(*v);
      else call.resolver.reject(v.error());
    } else if (cmd == "is_focused" || cmd == "is_minimized" || cmd == "is_maximized" || cmd == "title") {
      auto st = app.window_status(label);
      if (!st) return call.resolver.reject(st.error()), true;
      if (cmd == "title") call.resolver.resolve(st->title);
      else
        call.resolver.resolve(cmd == "is_focused"     ? st->focused
                              : cmd == "is_minimized" ? st->minimized
                                                      : st->maximized);
    } else if (cmd == "get_all_windows") {
      call.resolver.resolve(app.window_labels());
    } else if (cmd == "primary_monitor" || cmd == "current_monitor") {
      // current_monitor gives the primary monitor as well, not the one that holds the calling
      // window.
      auto m = app.primary_monitor();
      call.resolver.resolve(m ? monitor_json(*m) : json(nullptr));
    } else if (cmd == "available_monitors") {
      json all = json::array();
      for (const MonitorInfo& m : app.monitors()) all.push_back(monitor_json(m));
      call.resolver.resolve(all);
    } else if (cmd == "scale_factor") {
      // Always 1.0, whatever GDK reports for the monitors.
      call.resolver.resolve(1.0);
    } else {
      return false;
    }
    return true;
  }
};

class WebviewPlugin : public Plugin {
 public:
  std::string name() const override { return "webview"; }
  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "create_webview_window") {
      json o = a.value("options", json::object());
      WindowOptions w;
      w.label = text_of(o, "label");
      w.url = text_of(o, "url", "index.html");
      w.title = text_of(o, "title", app.context().product_name);
      // Missing keys fall back to an 800 by 600, resizable, visible, focused and decorated window
      // that loads index.html.
      w.width = o.value("width", 800);
      w.height = o.value("height", 600);
      if (o.contains("minWidth") && o["minWidth"].is_number()) w.min_width = o["minWidth"].get<int>();
      if (o.contains("minHeight") && o["minHeight"].is_number()) w.min_height = o["minHeight"].get<int>();
      // A position is taken only when both x and y are numbers, so a lone x or y is ignored.
      if (o.contains("x") && o["x"].is_number() && o.contains("y") && o["y"].is_number()) {
        w.x = o["x"].get<int>();
        w.y = o["y"].get<int>();
      }
      w.center = o.value("center", false);
      w.resizable = o.value("resizable", true);
      w.visible = o.value("visible", true);
      w.focus = o.value("focus", true);
      w.decorations = o.value("decorations", true);
      w.skip_taskbar = o.value("skipTaskbar", false);
      w.always_on_top = o.value("alwaysOnTop", false);
      w.transparent = o.value("transparent", false);
      w.maximized = o.value("maximized", false);
      // Only http and https URLs are refused here; any other URL goes on to create_window.
      if (w.url.starts_with("http://") || w.url.starts_with("https://")) {
        // Pages may only open app pages through this call; remote sites are opened by
        // the application's own window commands.
        return call.resolver.reject("remote pages cannot be opened in a window from a page"), true;
      }
      answer(call, app.create_window(w));
    } else if (cmd == "get_all_webviews") {
      call.resolver.resolve(app.window_labels());
    } else if (cmd == "internal_toggle_devtools") {
      // Answered with null and no change to the view.
      call.resolver.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }
};

// Paths for pages: plain lexical operations and the user's folders (XDG, by the numbers of
// the page API's BaseDirectory).
class PathPlugin : public Plugin {
 public:
  std::string name() const override { return "path"; }
  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    namespace fs = std::filesystem;
    json a = body_of(call);
    fs::path p = text_of(a, "path");
    // Keeps only the string entries of "paths", so other values are skipped and a missing key
    // gives an empty list.
    auto texts = [&a] {
      std::vector<std::string> out;
      if (auto it = a.find("paths"); it != a.end() && it->is_array())
        for (const auto& v : *it)
          if (v.is_string()) out.push_back(v.get<std::string>());
      return out;
    };
    // Example: "a/b/../c/" becomes "a/c/" and then "a/c"; a lone "/" is kept, and an empty path
    // gives ".".
    auto normal = [](const fs::path& q) {
      if (q.empty()) return std::string(".");
      std::string t = q.lexically_normal().string();
      while (t.size() > 1 && t.back() == '/') t.pop_back();
      return t;
    };
    if (cmd == "join" || cmd == "resolve") {
      // join with no paths normalizes an empty path to "."; resolve starts from the process's
      // working directory, so an absolute entry restarts the path from that entry.
      fs::path out = cmd == "resolve" ? fs::current_path() : fs::path();
      for (const auto& t : texts()) out /= t;
      call.resolver.resolve(normal(out));
    } else if (cmd == "normalize") {
      call.resolver.resolve(normal(p));
    } else if (cmd == "dirname") {
      fs::path n = fs::path(normal(p));
      // "a/c" gives "a", while a bare "file" has no parent and gives ".".
      call.resolver.resolve(n.has_parent_path() ? n.parent_path().string() : std::string("."));
    } else if (cmd == "basename") {
      std::string base = fs::path(normal(p)).filename().string();
      std::string ext = text_of(a, "ext");
      // The suffix is removed only when something remains: "a.txt" with ".txt" gives "a", while
      // ".txt" stays whole.
      if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
      call.resolver.resolve(base);
    } else if (cmd == "extname") {
      // Uses the path as given, not normalized: "a.tar.gz" gives "gz", and a name such as
      // ".bashrc" has no extension, so it is rejected.
      std::string ext = p.extension().string();
      if (ext.empty()) return call.resolver.reject("the path has no extension"), true;
      call.resolver.resolve(ext.substr(1));
    } else if (cmd == "is_absolute") {
      call.resolver.resolve(p.is_absolute());
    } else if (cmd == "resolve_directory") {
      const json& d = a.contains("directory") ? a["directory"] : json();
      // A missing or non-integer directory becomes 0, which falls to the default case and is
      // rejected as unknown.
      auto dir = base_directory(app, d.is_number_integer() ? d.get<int>() : 0);
      if (!dir) return call.resolver.reject(dir.error()), true;
      call.resolver.resolve(dir->string());
    } else {
      return false;
    }
    return true;
  }

 private:
  static Result<std::filesystem::path> base_directory(AppHandle& app, int which) {
    namespace fs = std::filesystem;
    auto special = [](GUserDirectory d) -> Result<fs::path> {
      const char* v = g_get_user_special_dir(d);
      // GLib has no such folder set up for this user.
      if (!v) return std::unexpected("the folder is not set up for this user");
      return fs::path(v);
    };
    const std::string& id = app.context().identifier;
    switch (which) {
      case 1: return special(G_USER_DIRECTORY_MUSIC);
      case 2: return fs::path(g_get_user_cache_dir());
      case 3: return fs::path(g_get_user_config_dir());
      case 4:
      case 5: return fs::path(g_get_user_data_dir());
      case 6: return special(G_USER_DIRECTORY_DOCUMENTS);
      case 7: return special(G_USER_DIRECTORY_DOWNLOAD);
      case 8: return special(G_USER_DIRECTORY_PICTURES);
      case 9: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
      case 10: return special(G_USER_DIRECTORY_VIDEOS);
      case 11:
      // Both numbers resolve to the folder of the running executable, read from /proc/self/exe.
      case 19: {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected(ec.message());
        return exe.parent_path();
      }
      case 12: return fs::path(g_get_tmp_dir());
      // Numbers 13, 16 and 17 add the app's identifier below the user's config or cache folder.
      case 13: return fs::path(g_get_user_config_dir()) / id;
      case 14:
      case 15: return app.app_data_dir();
      case 16: return fs::path(g_get_user_cache_dir()) / id;
      case 17: return fs::path(g_get_user_cache_dir()) / id / "logs";
      case 18: return special(G_USER_DIRECTORY_DESKTOP);
      case 20: return fs::path(g_get_user_data_dir()) / "fonts";
      case 21: return fs::path(g_get_home_dir());
      case 22: return fs::path(g_get_user_runtime_dir());
      case 23: return special(G_USER_DIRECTORY_TEMPLATES);
      default: return std::unexpected("unknown base directory " + std::to_string(which));
    }
  }
};

}  // namespace

// Plugins are added in this fixed order, and each call builds new instances with their own state,
// such as a fresh listener counter.
std::vector<std::unique_ptr<Plugin>> core_plugins() {
  std::vector<std::unique_ptr<Plugin>> all;
  all.push_back(std::make_unique<AppPlugin>());
  all.push_back(std::make_unique<EventPlugin>());
  all.push_back(std::make_unique<WindowPlugin>());
  all.push_back(std::make_unique<WebviewPlugin>());
  all.push_back(std::make_unique<PathPlugin>());
  return all;
}

}  // namespace shell::core
