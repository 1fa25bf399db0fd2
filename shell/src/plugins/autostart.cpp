// Start at login: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<identifier>.desktop)
// that runs this program.
#include <cstdlib>

#include "plugin_util.hpp"
#include "util/desktop_exec.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

std::filesystem::path autostart_dir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && std::filesystem::path(x).is_absolute())
    return std::filesystem::path(x) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".config/autostart";
}

// Values of the entry's keys are single lines.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string name() const override { return "autostart"; }

  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    std::filesystem::path entry = autostart_dir() / (app.context().identifier + ".desktop");
    std::error_code ec;
    if (cmd == "is_enabled") return call.resolver.resolve(std::filesystem::exists(entry, ec)), true;
    if (cmd == "disable") {
      std::filesystem::remove(entry, ec);
      if (ec) return call.resolver.reject("the start-at-login entry cannot be removed: " + ec.message()), true;
      return call.resolver.resolve(nullptr), true;
    }
    if (cmd == "enable") {
      auto exe = own_executable();
      if (!exe) return call.resolver.reject(exe.error()), true;
      std::vector<std::string> argv = {exe->string()};
      argv.insert(argv.end(), args_.begin(), args_.end());
      auto exec = bt::desktop_exec(argv);
      if (!exec) return call.resolver.reject("the start-at-login entry cannot be written: " + exec.error()), true;
      // TryExec names the program itself: once it is removed, the desktop skips the entry
      // instead of trying a program that is gone at every login. The path passed
      // desktop_exec's checks, so it only needs the key file's string escape.
      std::string try_exec;
      for (char c : exe->string()) {
        if (c == '\\') try_exec += '\\';
        try_exec += c;
      }
      std::string text =
          "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + one_line(app.context().product_name) +
          "\nComment=" + one_line(app.context().product_name) + " at login\nTryExec=" + try_exec + "\nExec=" + *exec +
          "\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
      std::filesystem::create_directories(entry.parent_path(), ec);
      if (ec) return call.resolver.reject("the autostart folder cannot be made: " + ec.message()), true;
      return answer(call, write_file_atomic(entry, text)), true;
    }
    return false;
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Plugin> autostart(std::vector<std::string> args) {
  return std::make_unique<AutostartPlugin>(std::move(args));
}

}  // namespace shell::plugins
