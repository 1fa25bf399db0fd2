#pragma once
// One-line diagnostics on standard error with a bracketed tag: log_line("ws:emit", "...").
// Never pass secrets (tokens, passwords, keys) to these functions.
#include <string_view>

namespace bt {
void log_line(std::string_view tag, std::string_view text);
}  // namespace bt
