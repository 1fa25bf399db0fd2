#pragma once
// What the shell plug-ins that call GTK share beyond the plug-ins' own helpers: the GTK window
// a call came from. Private to shell/src/gtk/plugins.
#include <gtk/gtk.h>

#include <string_view>

#include "../../plugins/plugin_util.hpp"
#include "../shell_impl.hpp"

namespace shell::plugins::detail {

// The GTK window of `label`, or null.
inline GtkWindow* gtk_window_of(AppHandle& app, std::string_view label) {
  WindowRec* w = backend_of(app)->find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

}  // namespace shell::plugins::detail
