#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "shell/plugins.hpp"

namespace shell::plugins {
namespace {

using nlohmann::json;

json body_of(const Invoke& call) {
  json j = json::parse(call.body, nullptr, false);
  return j.is_object() ? j : json::object();
}

std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A plug-in whose operations are not built yet: every command answers one clear text.
class PendingPlugin : public Plugin {
 public:
  PendingPlugin(std::string name, std::string feature) : name_(std::move(name)), feature_(std::move(feature)) {}
  std::string name() const override { return name_; }
  bool handle(AppHandle&, std::string_view, Invoke& call) override {
    call.resolver.reject(feature_ + " is not available yet");
    return true;
  }

 private:
  std::string name_, feature_;
};

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(Scopes s) : scopes_(std::move(s)) {}
  std::string name() const override { return "opener"; }
  std::string page_script() const override {
    return R"JS((function () {
  // Links with target "_blank" (or Ctrl/Shift-clicked) open in the system browser.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) { if (path[i] instanceof HTMLAnchorElement) { a = path[i]; break; } }
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var proto = new URL(a.href).protocol;
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(proto) < 0) return;
    e.preventDefault();
    window.__HOST__.core.invoke('plugin:opener|open_url', { url: a.href }).catch(function () {});
  });
})();)JS";
  }
  bool handle(AppHandle&, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    std::string target;
    std::string with = text_of(a, "with");
    if (cmd == "open_url" || cmd == "open_path") {
      target = text_of(a, cmd == "open_url" ? "url" : "path");
      auto& check = cmd == "open_url" ? scopes_.opener_url : scopes_.opener_path;
      if (!check) return call.resolver.reject("Not allowed to open " + target), true;
      if (auto refusal = check(target, with)) return call.resolver.reject(*refusal), true;
    } else if (cmd == "reveal_item_in_dir") {
      auto p = a.value("paths", json::array());
      if (!p.is_array() || p.empty() || !p[0].is_string()) return call.resolver.reject("no path given"), true;
      target = std::filesystem::path(p[0].get<std::string>()).parent_path().string();
    } else {
      return false;
    }
    if (target.empty()) return call.resolver.reject("nothing to open"), true;
    auto r = open_with_system(target);
    if (r) call.resolver.resolve(nullptr);
    else call.resolver.reject(r.error());
    return true;
  }

 private:
  Scopes scopes_;
};

class ShellPlugin : public Plugin {
 public:
  explicit ShellPlugin(Scopes s) : scopes_(std::move(s)) {}
  std::string name() const override { return "shell"; }
  std::string page_script() const override {
    return R"JS((function () {
  // Target "_blank" links go through the shell's open; runs before the window-level opener.
  function attach() {
    if (!document.body) return;
    document.body.addEventListener('click', function (e) {
      var el = e.target;
      while (el && !(el instanceof HTMLAnchorElement)) el = el.parentElement;
      if (!el) return;
      var href = el.href || '';
      if (href === '' || el.target !== '_blank') return;
      if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
      e.preventDefault();
      window.__HOST__.core.invoke('plugin:shell|open', { path: href }).catch(function () {});
    });
  }
  if (document.body) attach();
  else document.addEventListener('DOMContentLoaded', attach);
})();)JS";
  }
  bool handle(AppHandle&, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "open") {
      std::string path = text_of(a, "path");
      if (!scopes_.shell_open) return call.resolver.reject("Not allowed to open " + path), true;
      if (auto refusal = scopes_.shell_open(path, text_of(a, "with"))) return call.resolver.reject(*refusal), true;
      auto r = open_with_system(path);
      if (r) call.resolver.resolve(nullptr);
      else call.resolver.reject(r.error());
      return true;
    }
    if (cmd == "execute" || cmd == "spawn") {
      // No program is in scope: nothing is ever run for a page.
      std::string program = text_of(a, "program");
      auto refusal = scopes_.shell_program ? scopes_.shell_program(program, {}) : std::nullopt;
      call.resolver.reject(refusal.value_or("program not allowed on the configured shell scope: " + program));
      return true;
    }
    return false;
  }

 private:
  Scopes scopes_;
};

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  std::string page_script() const override {
    return R"JS((function () {
  // alert() becomes a native message that does not wait; confirm() stays the web view's own.
  window.alert = function (message) {
    window.__HOST__.core.invoke('plugin:dialog|message', { message: String(message === undefined ? '' : message) }).catch(function () {});
  };
})();)JS";
  }
  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "message") {
      std::string title = text_of(a, "title");
      if (title.empty()) title = app.context().product_name;
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                            "%s", text_of(a, "message").c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      auto* resolver = new Resolver(call.resolver);
      g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                         auto* r = static_cast<Resolver*>(data);
                         r->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                         delete r;
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                       }),
                       resolver);
      gtk_widget_show_all(d);
      return true;
    }
    if (cmd == "save" || cmd == "open") {
      json o = a.value("options", json::object());
      if (const char* test = std::getenv("BRIMTALK_TEST_DIALOG_PATH"); test && app.automation()) {
        // Automation runs answer file dialogs from the test's setting.
        call.resolver.resolve(*test ? json(test) : json(nullptr));
        return true;
      }
      bool save = cmd == "save";
      GtkWidget* d = gtk_file_chooser_dialog_new(save ? "저장" : "열기", nullptr,
                                                 save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                 "취소", GTK_RESPONSE_CANCEL, save ? "저장" : "열기", GTK_RESPONSE_ACCEPT,
                                                 nullptr);
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
      std::string def = text_of(o, "defaultPath");
      if (!def.empty() && save) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), def.c_str());
      if (o.contains("filters") && o["filters"].is_array()) {
        for (auto& f : o["filters"]) {
          GtkFileFilter* ff = gtk_file_filter_new();
          gtk_file_filter_set_name(ff, text_of(f, "name").c_str());
          for (auto& ext : f.value("extensions", json::array()))
            if (ext.is_string()) gtk_file_filter_add_pattern(ff, ("*." + ext.get<std::string>()).c_str());
          if (f.value("extensions", json::array()).empty()) gtk_file_filter_add_pattern(ff, "*");
          gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), ff);
        }
      }
      auto* resolver = new Resolver(call.resolver);
      g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                         auto* r = static_cast<Resolver*>(data);
                         if (response == GTK_RESPONSE_ACCEPT) {
                           char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
                           r->resolve(f ? json(f) : json(nullptr));
                           g_free(f);
                         } else {
                           r->resolve(nullptr);
                         }
                         delete r;
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                       }),
                       resolver);
      gtk_widget_show_all(d);
      return true;
    }
    return false;
  }
};

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "exit") {
      int code = a.contains("code") && a["code"].is_number_integer() ? a["code"].get<int>() : 0;
      call.resolver.resolve(nullptr);
      app.request_exit(code);
      return true;
    }
    if (cmd == "restart") {
      call.resolver.resolve(nullptr);
      char exe[4096];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      if (n > 0) {
        exe[n] = 0;
        const char* argv[] = {exe, nullptr};
        g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
      }
      app.request_exit(0);
      return true;
    }
    return false;
  }
};

class OsPlugin : public Plugin {
 public:
  std::string name() const override { return "os"; }
  std::string page_script() const override {
    return R"JS(Object.defineProperty(window, '__HOST_OS__', { value: Object.freeze({ platform: 'linux', arch: 'x86_64',
  family: 'unix', os_type: 'linux', version: '', exe_extension: '', eol: '\n' }), enumerable: false });)JS";
  }
  bool handle(AppHandle&, std::string_view cmd, Invoke& call) override {
    if (cmd == "hostname") {
      char host[256] = {};
      if (const char* h = std::getenv("HOSTNAME"); h && *h) call.resolver.resolve(h);
      else if (gethostname(host, sizeof host - 1) == 0) call.resolver.resolve(host);
      else call.resolver.resolve(nullptr);
      return true;
    }
    if (cmd == "locale") {
      const char* l = std::getenv("LANG");
      std::string s = l ? l : "";
      s = s.substr(0, s.find('.'));
      for (auto& c : s)
        if (c == '_') c = '-';
      call.resolver.resolve(s.empty() ? json(nullptr) : json(s));
      return true;
    }
    return false;
  }
};

}  // namespace

Result<void> open_with_system(const std::string& target) {
  GError* err = nullptr;
  const char* opener = std::getenv("BRIMTALK_OPENER");  // tests record what would be opened
  const char* argv[] = {opener && *opener ? opener : "xdg-open", target.c_str(), nullptr};
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err)) {
    std::string msg = err->message;
    g_error_free(err);
    return std::unexpected(msg);
  }
  return {};
}

std::unique_ptr<Plugin> opener(Scopes s) { return std::make_unique<OpenerPlugin>(std::move(s)); }
std::unique_ptr<Plugin> shell_open(Scopes s) { return std::make_unique<ShellPlugin>(std::move(s)); }
std::unique_ptr<Plugin> dialog() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> process() { return std::make_unique<ProcessPlugin>(); }
std::unique_ptr<Plugin> store() { return std::make_unique<PendingPlugin>("store", "the key-value store"); }
std::unique_ptr<Plugin> clipboard() { return std::make_unique<PendingPlugin>("clipboard-manager", "the clipboard"); }
std::unique_ptr<Plugin> http() { return std::make_unique<PendingPlugin>("http", "the page HTTP client"); }
std::unique_ptr<Plugin> os() { return std::make_unique<OsPlugin>(); }
std::unique_ptr<Plugin> window_state(std::string, std::uint32_t) {
  return std::make_unique<PendingPlugin>("window-state", "window-state persistence");
}
std::unique_ptr<Plugin> autostart(std::vector<std::string>) {
  return std::make_unique<PendingPlugin>("autostart", "start at login");
}
std::unique_ptr<Plugin> updater(std::vector<std::string>, std::string) {
  return std::make_unique<PendingPlugin>("updater", "the self-update");
}

}  // namespace shell::plugins
