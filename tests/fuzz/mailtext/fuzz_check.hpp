#pragma once
// What the mail text targets check beyond "no crash, no undefined behaviour": an answer
// that grows past a bound linear in its input is a fault of its own.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace bt::mailfuzz {

// At most `per_byte` bytes of text for each byte read, and a little more.
inline void check_linear(const char* what, std::string_view out, std::size_t in, std::size_t per_byte) {
  if (out.size() <= per_byte * in + 64) return;
  std::fprintf(stderr, "%s: %zu bytes of text from %zu bytes\n", what, out.size(), in);
  std::abort();
}

inline void check_at_most(const char* what, std::size_t value, std::size_t bound) {
  if (value <= bound) return;
  std::fprintf(stderr, "%s: %zu, more than %zu\n", what, value, bound);
  std::abort();
}

}  // namespace bt::mailfuzz
