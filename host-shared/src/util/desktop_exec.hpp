#pragma once
// The Exec value of a desktop entry (a menu entry or a start-at-login entry) that runs `args`,
// as it is written into the key file. Two layers: the entry's own quoting (an argument with
// a reserved character goes in double quotes, inside which '"', '`', '$' and '\' take a
// backslash; a literal '%' is written "%%"), then the key file's string escapes (every
// backslash doubled), which GLib undoes first when it reads the key. A control character or
// text that is not UTF-8 has no form GLib reads back: such an argument is refused.
// Header-only: the install step's tool (tools/desktop-exec) uses it without the host library.
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/utf8.hpp"

namespace bt {

inline Result<std::string> desktop_exec(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) {
    for (std::size_t at = 0; at < arg.size();) {
      char32_t cp = static_cast<unsigned char>(arg[at]);
      const std::size_t n = cp < 0x80 ? 1 : utf8::decode_at(arg, at, cp);
      if (n == 0) return fail("the program path \"" + arg + "\" is not UTF-8 text, which a desktop entry cannot hold");
      if (cp < 0x20 || cp == 0x7F)
        return fail("the program path \"" + arg + "\" holds a control character, which a desktop entry cannot hold");
      at += n;
    }
    const bool quote = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string quoted;
    if (quote) quoted += '"';
    for (char c : arg) {
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
      quoted += c;
      if (c == '%') quoted += '%';
    }
    if (quote) quoted += '"';
    if (!out.empty()) out += ' ';
    for (char c : quoted) {
      if (c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace bt
