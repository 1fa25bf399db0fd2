/*
 * Writes each diagnostic as one "[tag] text" line to standard error, built whole first and written
 * under a lock so concurrent calls keep their lines apart.
 */
#include "log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace bt {
void log_line(std::string_view tag, std::string_view text) {
  std::string line;
  // The 4 extra bytes are '[', "] " and '\n'.
  line.reserve(tag.size() + text.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += text;
  line += '\n';
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}
}  // namespace bt
