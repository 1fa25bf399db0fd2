/*
 * Builds the comma-joined text that names a list of numbers, and counts distinct numbers; each
 * function sorts its own by-value argument.
 */
#include "mail/imap/sequence_set.hpp"

#include <algorithm>

namespace bt::mail::imap {

std::string sequence_set(std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  // unique drops only adjacent repeats, so the sort must come first: {7,3,7} gives "3,7".
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

std::size_t distinct_count(std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

}  // namespace bt::mail::imap
