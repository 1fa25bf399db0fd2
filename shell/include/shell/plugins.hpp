#pragma once
// The shell plug-ins the application registers, each answering "plugin:<name>|<command>".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
// closes or is destroyed, restored when a window of that label is created. Windows whose
// labels start with one of `unmanaged_prefixes` (placed by the application) are left alone.
std::unique_ptr<Plugin> window_state(std::string file_name, std::uint32_t flags,
                                     std::vector<std::string> unmanaged_prefixes = {});
// Start at login: an XDG autostart entry that runs this program with `args`.
std::unique_ptr<Plugin> autostart(std::vector<std::string> args);
// The self-update's release feed and package.
struct UpdaterOptions {
  std::vector<std::string> endpoints;       // feed URLs with {{target}}, {{current_version}}, {{arch}}, {{bundle_type}}
  std::string pubkey;                       // Base64 minisign public key (empty: the feed is never asked)
  std::string program_entry;                // the release archive's file that is the program
  std::vector<std::string> module_entries;  // its files that are modules of the program (optional in an archive)
  std::string user_agent;                   // sent as "<user_agent>/<running version>"
  // Development mode only: a test feed, its key and the CA file of its certificate (each
  // empty: not replaced).
  std::string test_feed, test_pubkey, test_ca;
};
std::unique_ptr<Plugin> updater(UpdaterOptions options);

// Opens a URL or path with the desktop's default handler (xdg-open). Answers the
// failure's text.
Result<void> open_with_system(const std::string& target);

}  // namespace shell::plugins
