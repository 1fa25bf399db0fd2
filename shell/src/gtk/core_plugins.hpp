#pragma once
// The shell's own command groups, part of the GTK backend: "plugin:app|…", "event", "window",
// "webview" and "path". Every shell holds them ahead of the application's plug-ins; they use
// only the public AppHandle and GLib's user folders. Private to shell/src/gtk.
#include <memory>
#include <vector>

#include "shell/app.hpp"

namespace shell::core {

// A new set of the core plug-ins, in their fixed order.
std::vector<std::unique_ptr<Plugin>> core_plugins();

}  // namespace shell::core
