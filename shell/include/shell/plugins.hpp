#pragma once
// The shell plug-ins the application registers, each answering "plugin:<name>|<command>".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell::plugins {

// Scope checks the plug-ins apply to their targets (true admits).
struct Scopes {
  std::function<bool(const std::string& url)> opener_url;   // plugin:opener|open_url
  std::function<bool(const std::string& path)> shell_open;  // plugin:shell|open
};

std::unique_ptr<Plugin> opener(Scopes scopes);
std::unique_ptr<Plugin> shell_open(Scopes scopes);
std::unique_ptr<Plugin> dialog();
std::unique_ptr<Plugin> process();
std::unique_ptr<Plugin> store();
std::unique_ptr<Plugin> clipboard();
std::unique_ptr<Plugin> http();
std::unique_ptr<Plugin> os();
std::unique_ptr<Plugin> window_state(std::string file_name, std::uint32_t flags);
std::unique_ptr<Plugin> autostart(std::vector<std::string> args);
std::unique_ptr<Plugin> updater(std::vector<std::string> endpoints, std::string pubkey);

// Opens a URL or path with the desktop's default handler (xdg-open). Answers the
// failure's text.
Result<void> open_with_system(const std::string& target);

}  // namespace shell::plugins
