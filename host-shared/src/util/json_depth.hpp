#pragma once
// The nesting test of JSON texts, header-only and free of any library, so the shell (which
// links nothing of the host library) uses the same one.
#include <cstddef>
#include <string_view>

namespace bt_json_depth {

// True when `text` opens more than `limit` arrays or objects at once. A scan of the bytes
// (strings skipped), so it costs far less than the parse it guards; it does not check syntax.
inline bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace bt_json_depth
