// Glob and URL-pattern matching as the permission table and the scopes read them.
#include <gtest/gtest.h>

#include "permissions/glob.hpp"
#include "permissions/url_pattern.hpp"

namespace bt::acl {
namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

TEST(GlobPattern, WholeTextCaseSensitiveStarOnly) {
  const Case cases[] = {
      {"*", "", true},
      {"*", "chat_12", true},
      {"pm_window", "pm_window", true},
      {"pm_window", "pm_window2", false},
      {"pm_window", "PM_WINDOW", false},
      {"chat_*", "chat_", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "acb", false},
      {"a*a", "a", false},    // head and tail may not overlap
      {"a?c", "abc", false},  // "?" is a plain character
      {"mailto:*", "mailto:", true},
      {"http://*", "http://x/y/z", true},  // "*" crosses "/"
  };
  for (const Case& c : cases)
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(UrlPattern, MatchesByComponent) {
  const Case cases[] = {
      // Loopback patterns: any port, the default one included, any path, query and fragment.
      {"http://127.0.0.1:*", "http://127.0.0.1:8080/a/b?x=1#y", true},
      {"http://127.0.0.1:*", "http://127.0.0.1/", true},
      {"http://127.0.0.1:*", "http://127.0.0.1:80", true},
      {"http://127.0.0.1:*", "https://127.0.0.1/", false},
      {"http://127.0.0.1:*", "http://127.0.0.2/", false},
      {"http://localhost:*", "http://LOCALHOST:9080/index.html", true},
      {"http://localhost:*", "http://localhost.evil.test:9080/", false},
      {"http://localhost:*", "http://u:p@localhost:9080/", false},  // user info is a component of its own
      // A host without a port admits the default port only.
      {"http://pm.dev.test", "http://pm.dev.test/dashboard.html", true},
      {"http://pm.dev.test", "http://pm.dev.test:80/x?y", true},
      {"http://pm.dev.test", "http://pm.dev.test:8080/", false},
      {"http://pm.dev.test/*", "http://pm.dev.test/a/b", true},
      {"http://localhost:80", "http://localhost/", true},
      {"https://**", "https://a.b/c?d#e", true},
      {"https://**", "http://a.b/", false},
      {"https://**", "https://a.b:8443/", false},
      {"http://*.example.com", "http://a.example.com/", true},
      {"http://*.example.com", "http://example.com/", false},
      // Paths are compared after dot segments are removed.
      {"http://h/app/*", "http://h/app/x", true},
      {"http://h/app/*", "http://h/app/../etc", false},
      {"http://h/a\\*b", "http://h/a*b", true},
      {"http://h/a\\*b", "http://h/aXXb", false},
      // Not URLs, or hosts a web URL parser would read differently.
      {"http://**", "not a url", false},
      {"http://**", "", false},
      {"http://**", "http://2130706433/", false},
      {"http://127.0.0.1:*", "http://%31%32%37.0.0.1:8080/", true},
  };
  for (const Case& c : cases) {
    auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(std::string_view(c.text)), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(UrlPattern, RefusesSyntaxOutsideTheSubset) {
  for (const char* bad : {"/relative/*", "localhost", "http://:id.example.com", "http://(a|b).com", "http://{a}?.com",
                          "http://x/a+", "http://x/ a", "http://x/*?", "http://x/\\", "http://x:8o/"}) {
    auto p = UrlPattern::compile(bad);
    EXPECT_FALSE(p) << bad;
    if (!p) {
      EXPECT_NE(p.error().find(bad), std::string::npos) << p.error();
    }
  }
}

TEST(ParseUrl, CanonicalComponents) {
  auto u = parse_url("HTTP://User:Pw@Example.COM:0080/a/./b/../c?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->protocol, "http");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "Pw");
  EXPECT_EQ(u->hostname, "example.com");
  EXPECT_EQ(u->port, "");  // 0080 is the default port
  EXPECT_EQ(u->pathname, "/a/c");
  EXPECT_EQ(u->search, "q=1");
  EXPECT_EQ(u->hash, "frag");

  auto v6 = parse_url("https://[0:0::1]:8443");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->hostname, "[::1]");
  EXPECT_EQ(v6->port, "8443");
  EXPECT_EQ(v6->pathname, "/");

  auto app = parse_url("app://LocalHost/index.html");  // not a web scheme: host kept as written
  ASSERT_TRUE(app);
  EXPECT_EQ(app->hostname, "LocalHost");

  EXPECT_FALSE(parse_url("http:no-authority"));
  EXPECT_FALSE(parse_url("http://host:70000/"));
}

}  // namespace
}  // namespace bt::acl
