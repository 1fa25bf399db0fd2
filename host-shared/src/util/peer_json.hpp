#pragma once
// Bounds on what a peer sends. JSON from a peer (a server's answer) has its nesting bounded
// before a tree is built, because copying, comparing and writing a tree recurse once per
// level, and a peer that nests a few ten thousand levels would overflow the stack.
#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/json_depth.hpp"
#include "util/result.hpp"

namespace bt {

// Deepest nesting of arrays and objects accepted from a peer.
inline constexpr std::size_t kPeerJsonMaxDepth = 256;
inline bool json_nesting_exceeds(std::string_view text, std::size_t limit = kPeerJsonMaxDepth) {
  return bt_json_depth::json_nesting_exceeds(text, limit);
}

inline std::string json_too_deep_text(std::size_t limit = kPeerJsonMaxDepth) {
  return "the JSON is nested deeper than " + std::to_string(limit) + " levels";
}

// Parses a peer's JSON text. Errors: the nesting text above, or the parser's own message.
template <class Json = bt::json>
bt::Result<Json> parse_peer_json(std::string_view text, std::size_t limit = kPeerJsonMaxDepth) {
  if (json_nesting_exceeds(text, limit)) return bt::fail(json_too_deep_text(limit));
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return bt::fail(std::string(e.what()));
  }
}

// The error of an answer body past its bound: "the answer is larger than 8 MiB (8388608 bytes)".
inline std::string body_too_large_text(std::size_t limit) {
  const std::string size = limit % (std::size_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                           : limit % 1024 == 0                 ? std::to_string(limit >> 10) + " KiB"
                                                               : std::to_string(limit) + " bytes";
  return "the answer is larger than " + size + " (" + std::to_string(limit) + " bytes)";
}

}  // namespace bt
