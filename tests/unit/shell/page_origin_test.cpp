// The origin a page's dialog names, as browsers write it; nothing for the program's own pages.
#include <gtest/gtest.h>

#include "page_origin.hpp"

namespace {

// The port is dropped only when it is the scheme's default: 80 for http and 443 for https, while
// 8443 stays. User info is stripped, IPv6 brackets stay, and scheme and host are lowercased. Other
// schemes, unparsable text and null give an empty string, while the program's own app scheme, in
// any case, gives nullopt.
TEST(PageOrigin, NamesHostAndPortAsBrowsersDoAndNothingForAppPages) {
  struct Case {
    const char* uri;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:8080/survey?id=3", "127.0.0.1:8080"},
      {"http://example.com/", "example.com"},
      {"http://example.com:80/", "example.com"},
      {"https://example.com:443/a", "example.com"},
      {"https://example.com:8443/a", "example.com:8443"},
      {"https://user:pw@forms.example.com/x", "forms.example.com"},
      {"http://[::1]:9000/", "[::1]:9000"},
      {"HTTP://Example.COM/", "example.com"},
      {"about:blank", ""},
      {"data:text/html,<script>alert(1)</script>", ""},
      {"file:///home/u/x.html", ""},
      {"not a uri at all", ""},
      {nullptr, ""},
      {"app://localhost/desktop/index.html", std::nullopt},
      {"APP://localhost/desktop/chat.html", std::nullopt},
  };
  // A null uri is printed as "(null)" because a null char pointer cannot be streamed.
  for (const auto& c : cases) EXPECT_EQ(shell::remote_page_origin(c.uri), c.origin) << (c.uri ? c.uri : "(null)");
}

}  // namespace
