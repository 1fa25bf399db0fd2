#pragma once
// Helpers shared by the shell plug-ins: argument reading, answers, the calling window.
// Private to shell/src/plugins.
#include <optional>
#include <string>

#include "../gtk/shell_impl.hpp"
#include "shell/plugins.hpp"

namespace shell::plugins::detail {

using nlohmann::json;

// The call's argument object; anything else reads as an empty object.
inline json body_of(const Invoke& call) {
  json j = json::parse(call.body, nullptr, false);
  return j.is_object() ? j : json::object();
}

// The text under `key`, or empty when it is missing or not a text.
inline std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline std::optional<std::int64_t> int_of(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// The bytes of a JSON array of numbers 0 to 255 (how pages pass bytes), or nullopt.
inline std::optional<std::string> bytes_of(const json& array) {
  if (!array.is_array()) return std::nullopt;
  std::string out;
  out.reserve(array.size());
  for (const json& b : array) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<char>(b.get<int>()));
  }
  return out;
}

inline void answer(const Invoke& call, const Result<void>& r, const json& value = nullptr) {
  if (r) call.resolver.resolve(value);
  else call.resolver.reject(r.error());
}

// The GTK window of `label`, or null.
inline GtkWindow* gtk_window_of(AppHandle& app, std::string_view label) {
  WindowRec* w = backend_of(app)->find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

// Takes a GError's text and frees it.
inline std::string take_error(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

// Writes `text` to `path` through a temporary file in the same folder, so that a crash never
// leaves half a file. The file gets mode 0600.
Result<void> write_file_atomic(const std::filesystem::path& path, const std::string& text);

// The program's own file (the target of relaunch and of the start-at-login entry).
Result<std::filesystem::path> own_executable();

}  // namespace shell::plugins::detail
