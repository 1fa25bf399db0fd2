#pragma once
// URL patterns in the URL Pattern syntax (WHATWG), as far as the permission table and the
// scopes need it: literal text, "*" wildcards and "\" escapes in every component. Named
// groups, regular-expression groups, "{...}" groups and modifiers are refused when the
// pattern is compiled.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "permissions/glob.hpp"
#include "util/result.hpp"

namespace bt::acl {

// The components of an absolute URL in the shape URL patterns are matched against: the
// scheme without ":", the host in canonical form (lower case for http, https, ws, wss, ftp
// and file; brackets around IPv6), the port as decimal text or "" for the scheme's default
// port, the path with dot segments removed ("/" for an empty path of those schemes), the
// query without "?" and the fragment without "#".
struct UrlParts {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// Parses `text` as an absolute URL. Answers nothing when it is not one, or when its host
// cannot be put in canonical form (for example a numeric host that is no dotted IPv4
// address). Any thread.
std::optional<UrlParts> parse_url(std::string_view text);

class UrlPattern {
 public:
  // Compiles a constructor string such as "http://127.0.0.1:*" or "https://**". Components
  // the string leaves out match only the empty text, except that a missing or empty query,
  // a missing or empty fragment and a missing, empty or "/" path become "*". A host given
  // without a port therefore admits only the scheme's default port. Answers a text naming
  // the fault when the string is no absolute pattern or uses syntax outside this subset.
  static bt::Result<UrlPattern> compile(std::string_view source);

  bool matches(const UrlParts& url) const;
  // False when `url` does not parse (see parse_url).
  bool matches(std::string_view url) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::array<WildcardPattern, 8> components_;  // protocol, username, password, hostname, port, pathname, search, hash
};

}  // namespace bt::acl
