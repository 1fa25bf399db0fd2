#pragma once
// The shell plug-ins the application registers, each answering "plugin:<name>|<command>".
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell::plugins {

// Scope checks the plug-ins apply to their targets: nullopt admits, a text refuses.
struct Scopes {
  using Check = std::function<std::optional<std::string>(const std::string& target, const std::string& with)>;
  Check opener_url;     // plugin:opener|open_url
  Check opener_path;    // plugin:opener|open_path
  Check shell_open;     // plugin:shell|open
  Check shell_program;  // plugin:shell|execute and spawn
  Check fetch_url;      // plugin:http|fetch (`with` is empty)
};

std::unique_ptr<Plugin> opener(Scopes scopes);
std::unique_ptr<Plugin> shell_open(Scopes scopes);
std::unique_ptr<Plugin> dialog();
std::unique_ptr<Plugin> process();
std::unique_ptr<Plugin> store();
std::unique_ptr<Plugin> clipboard();
std::unique_ptr<Plugin> http(Scopes scopes);
std::unique_ptr<Plugin> os();
// Window-state flags: which parts of a window's state are saved and restored.
enum WindowStateFlags : std::uint32_t {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
  kStateAll = 63,
};
// Keeps each window's state in `file_name` in the app-data folder: saved when a window
// closes or is destroyed, restored when a window of that label is created.
std::unique_ptr<Plugin> window_state(std::string file_name, std::uint32_t flags);
// Start at login: an XDG autostart entry that runs this program with `args`.
std::unique_ptr<Plugin> autostart(std::vector<std::string> args);
std::unique_ptr<Plugin> updater(std::vector<std::string> endpoints, std::string pubkey);

// Opens a URL or path with the desktop's default handler (xdg-open). Answers the
// failure's text.
Result<void> open_with_system(const std::string& target);

}  // namespace shell::plugins
