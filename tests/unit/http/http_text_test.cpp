// Body text by charset and the status texts: pure functions of host-shared/src/http.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "http/body_text.hpp"
#include "http/reason.hpp"

namespace {

using namespace std::string_literals;

// Each case gives body bytes, a Content-Type value and the expected UTF-8 text. The charset
// parameter may be quoted or written without a space, and a missing type is allowed. Unknown
// charsets and malformed bytes yield U+FFFD instead of an error.
TEST(BodyText, CharsetCases) {
  using bt::http::decode_body_text;
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\u00E9"},
      {"\x80", "text/html; charset=\"windows-1252\"", "\u20AC"},
      {"\xC6\x52", "text/plain;charset=ks_c_5601-1987", "\uD7A3"},
      {"ok\xFF", "text/plain; charset=no-such-charset", "ok\uFFFD"},
      {"\xFF\xFEh\0i\0"s, "text/plain; charset=utf-8", "hi"},
      {"\xFE\xFF\0h\0i"s, "", "hi"},
      {"\xED\xA0\x80", "", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is malformed
      {"", "application/json", ""},
  };
  for (const auto& [bytes, type, text] : cases) EXPECT_EQ(decode_body_text(bytes, type), text) << type;
}

// The standard reason phrase follows the code. A code without one gives "<unknown status code>",
// the text download errors carry for 599.
TEST(StatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(bt::http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(bt::http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(bt::http::status_text(599), "599 <unknown status code>");
}

}  // namespace
