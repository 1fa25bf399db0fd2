#pragma once
// Reading a plug-in call's arguments and answering it: shared by the core plug-ins of the
// GTK backend and the plug-ins in shell/src/plugins. No GTK here. Private to shell/src.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace shell::plugins::detail {

using nlohmann::json;

// The call's argument object; anything else reads as an empty object.
inline json body_of(const Invoke& call) {
  json j = json::parse(call.body, nullptr, false);
  return j.is_object() ? j : json::object();
}

// The text under `key`, or `fallback` when it is missing or not a text.
inline std::string text_of(const json& j, const char* key, std::string fallback = {}) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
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

// Reports an operation's outcome to the page.
inline void answer(const Invoke& call, const Result<void>& r, const json& value = nullptr) {
  if (r) call.resolver.resolve(value);
  else call.resolver.reject(r.error());
}

}  // namespace shell::plugins::detail
