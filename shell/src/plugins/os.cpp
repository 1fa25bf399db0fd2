// OS information: the values the page API's `os` namespace reads synchronously (placed in
// every page as __HOST_OS__), and the same values as commands.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

// VERSION_ID of /etc/os-release ("12" on Debian 12), else the kernel release.
std::string os_version(const utsname& u) {
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  return u.release;
}

// "ko-KR" from LC_ALL, LC_MESSAGES or LANG ("ko_KR.UTF-8"); null when none is set.
json locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s = v;
    s = s.substr(0, s.find_first_of(".@"));
    if (s.empty() || s == "C" || s == "POSIX") continue;
    for (char& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return nullptr;
}

json hostname() {
  if (const char* h = std::getenv("HOSTNAME"); h && *h) return h;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && *host) return host;
  return nullptr;
}

class OsPlugin : public Plugin {
 public:
  OsPlugin() {
    utsname u{};
    uname(&u);
    values_ = {{"platform", "linux"}, {"arch", std::string(u.machine)}, {"family", "unix"},
               {"os_type", "linux"},  {"version", os_version(u)},       {"exe_extension", ""},
               {"eol", "\n"}};
  }
  std::string name() const override { return "os"; }
  std::string page_script() const override {
    return "Object.defineProperty(window, '__HOST_OS__', { value: Object.freeze(" + values_.dump() +
           "), writable: false, enumerable: false, configurable: false });";
  }
  bool handle(AppHandle&, std::string_view cmd, Invoke& call) override {
    if (cmd == "locale") return call.resolver.resolve(locale()), true;
    if (cmd == "hostname") return call.resolver.resolve(hostname()), true;
    std::string key(cmd);
    if (key == "eol" || !values_.contains(key)) return false;
    call.resolver.resolve(values_[key]);
    return true;
  }

 private:
  json values_;
};

}  // namespace

std::unique_ptr<Plugin> os() { return std::make_unique<OsPlugin>(); }

}  // namespace shell::plugins
