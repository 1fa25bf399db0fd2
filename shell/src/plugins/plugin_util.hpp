#pragma once
// Helpers shared by the shell plug-ins: GLib errors, whole-file writes (argument reading and
// answers are in plugin_args.hpp). No GTK here: the plug-ins that call GTK live in
// shell/src/gtk/plugins and add the calling window (gtk_plugin_util.hpp).
// Private to shell/src/plugins and shell/src/gtk/plugins.
#include <glib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "plugin_args.hpp"
#include "shell/plugins.hpp"
#include "util/own_executable.hpp"

namespace shell::plugins::detail {

// Takes a GError's text and frees it.
inline std::string take_error(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

// Writes `text` to `path` through a temporary file in the same folder, so that a crash never
// leaves half a file. The file gets mode 0600.
Result<void> write_file_atomic(const std::filesystem::path& path, const std::string& text);

using bt::own_executable;

}  // namespace shell::plugins::detail
