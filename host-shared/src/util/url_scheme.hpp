#pragma once
// Facts of the URL standard's special schemes that several parsers of the host need.
#include <string_view>

namespace bt {

// The default port of a special scheme as text: "80" for http and ws, "443" for https and
// wss, "21" for ftp; empty for every other scheme (file has none). `scheme` is lower-case.
inline std::string_view special_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

}  // namespace bt
