// Process exit and relaunch. Both go through the exit request, so the exit hook runs first;
// a relaunch starts the new process only once this one has ended.
#include <fstream>
#include <iterator>

#include "plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

// This process's arguments after the program name, as it was started.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t at = all.find('\0');
  while (at != std::string::npos && at + 1 < all.size()) {
    size_t end = all.find('\0', at + 1);
    args.push_back(all.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    at = end;
  }
  return args;
}

// Starts a waiter that runs `exe` with `args` as soon as process `pid` has gone.
Result<void> start_after_exit(pid_t pid, const std::filesystem::path& exe, const std::vector<std::string>& args) {
  // The program and its arguments are passed as positional parameters, never as script text.
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; shift; exec \"$@\"",
                                   "relaunch",
                                   std::to_string(pid),
                                   exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& s : argv) raw.push_back(s.data());
  raw.push_back(nullptr);
  GError* err = nullptr;
  if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err))
    return std::unexpected(take_error(err, "the new process cannot be started"));
  return {};
}

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(AppHandle& app, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    if (cmd == "exit") {
      std::int64_t code = int_of(a, "code").value_or(0);
      if (code < INT32_MIN || code > INT32_MAX) return call.resolver.reject("the exit code is out of range"), true;
      call.resolver.resolve(nullptr);
      app.request_exit(static_cast<int>(code));
      return true;
    }
    if (cmd == "restart") {
      auto exe = own_executable();
      if (!exe) return call.resolver.reject(exe.error()), true;
      if (auto r = start_after_exit(getpid(), *exe, own_arguments()); !r) return call.resolver.reject(r.error()), true;
      call.resolver.resolve(nullptr);
      app.request_exit(0);
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> process() { return std::make_unique<ProcessPlugin>(); }

}  // namespace shell::plugins
