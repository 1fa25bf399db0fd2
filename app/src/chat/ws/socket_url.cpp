/*
 * Turns a configured socket address into the URL that is dialled. It parses an absolute URL,
 * normalises it and appends the form-encoded token as a query pair. special_scheme decides which
 * normalisations apply, and form_encode supplies the token's text.
 */
#include "ws/socket_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <charconv>

#include "util/ascii.hpp"
#include "util/percent.hpp"
#include "util/url_scheme.hpp"

namespace bt::chat {
namespace {

// Only these schemes get the host check and the host, port and path rewriting below; any other
// scheme keeps everything except its lower-cased scheme.
bool special_scheme(std::string_view s) { return s == "ws" || s == "wss" || s == "http" || s == "https" || s == "ftp"; }

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  // Splits at each space. For "a b", the first pass encodes "a" and writes '+'. The second pass
  // finds npos, so substr takes the rest ("b"), and the loop returns.
  for (std::size_t at = 0;;) {  // a space is written as '+'
    const std::size_t space = text.find(' ', at);
    out += percent_encode(text.substr(at, space - at), "*-._");
    if (space == std::string_view::npos) return out;
    out += '+';
    at = space + 1;
  }
}

bt::Result<std::string> build_socket_url(std::string_view socket_url, std::string_view token) {
  std::string_view input = trim_c0_and_space(socket_url);
  auto parsed = boost::urls::parse_uri(input);
  if (!parsed) {
    // Reparsing as a reference only picks the error text: input that parses as a reference without
    // a scheme is reported as relative.
    auto ref = boost::urls::parse_uri_reference(input);
    if (ref && !ref->has_scheme()) return bt::fail("relative URL without a base");
    return bt::fail("invalid URL: " + parsed.error().message());
  }
  boost::urls::url u = *parsed;
  std::string scheme = ascii_lower(u.scheme());
  u.set_scheme(scheme);
  if (special_scheme(scheme)) {
    if (!u.has_authority() || u.encoded_host().empty()) return bt::fail("empty host");
    if (u.has_userinfo() && u.encoded_userinfo().empty()) u.remove_userinfo();
    u.set_encoded_host(ascii_lower(u.encoded_host()));
    if (u.has_port()) {
      std::string_view port = u.port();
      unsigned value = 0;
      if (!port.empty()) {
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
          return bt::fail("invalid port number");
      }
      // from_chars drops leading zeros, so ":0080" becomes 80 before the comparison. It is then
      // either removed as the scheme's default or written back as ":80".
      if (port.empty() || std::to_string(value) == special_default_port(scheme)) {
        u.remove_port();
      } else {
        u.set_port_number(static_cast<uint16_t>(value));
      }
    }
    if (u.encoded_path().empty()) u.set_path_absolute(true);
  }
  std::string pair = "token=" + form_encode(token);
  if (!u.has_query()) {
    u.set_encoded_query(pair);
  } else if (u.encoded_query().empty()) {
    u.set_encoded_query(pair);
  } else {
    u.set_encoded_query(std::string(u.encoded_query()) + "&" + pair);
  }
  return std::string(u.buffer());
}

}  // namespace bt::chat
