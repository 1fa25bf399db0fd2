// Scopes of the page HTTP client, the link opener and the shell plug-in.
#include <gtest/gtest.h>

#include "permissions/scopes.hpp"

namespace bt::acl {
namespace {

// Checks, through fixed refusal texts, the scope each command gets from the grant table and the
// checks that read those scopes: the page HTTP client, the link opener, the path opener, the
// shell's open rule and the shell's program rule. Each string is passed both to a check taking a
// ScopeRule (or the bare string) and to the matching predicate, and the two must agree. error_of
// turns a Result<void> into its error text, or "(admitted)" when it holds a value, so every
// expected refusal is compared as one whole string.
std::string error_of(const bt::Result<void>& r) { return r ? std::string("(admitted)") : r.error(); }

TEST(Scopes, CombinedScopeFollowsTheMatchedEntries) {
  const GrantTable& t = grant_table();
  auto local = lookup_grants(t, "plugin:http|fetch", "main", "main", classify_origin("app://localhost/index.html"));
  ScopeRule fetch = combined_scope(t, "plugin:http|fetch", local);
  // Exactly two allow patterns in this order, with no deny pattern.
  ASSERT_EQ(fetch.allow.size(), 2u);
  EXPECT_EQ(fetch.allow[0].url, "http://**");
  EXPECT_EQ(fetch.allow[1].url, "https://**");
  EXPECT_TRUE(fetch.deny.empty());

  ScopeRule opener = combined_scope("plugin:opener|open_url");
  ASSERT_EQ(opener.allow.size(), 4u);
  EXPECT_EQ(opener.allow[0].url, "mailto:*");
  EXPECT_EQ(opener.allow[3].url, "https://*");
  // The shell's execute and the dialog's save get no allow pattern, and an empty allow list
  // refuses every URL (see the end of PageHttpClient).
  EXPECT_TRUE(combined_scope("plugin:shell|execute").allow.empty());
  EXPECT_TRUE(combined_scope("plugin:dialog|save").allow.empty());
}

TEST(Scopes, PageHttpClient) {
  const ScopeRule scope = combined_scope("plugin:http|fetch");
  for (const char* ok : {"https://tenant.example.com/brim/chat/sync?rev=3", "http://example.com/", "http://127.0.0.1/x",
                         "https://[::1]/"}) {
    EXPECT_TRUE(check_fetch_url(scope, ok)) << ok;
    EXPECT_TRUE(http_fetch_allowed(ok)) << ok;
  }
  // Besides other schemes and non-URLs, a pattern without a port admits the default port
  // only, and one without user info refuses URLs that carry credentials.
  for (const char* bad : {"ftp://example.com/", "file:///etc/passwd", "example.com", "", "http://example.com:8080/",
                          "http://user:pw@example.com/"}) {
    // The refusal text ends with the URL exactly as given, so the empty URL leaves it ending in ":
    // ".
    EXPECT_EQ(error_of(check_fetch_url(scope, bad)), "url not allowed on the configured scope: " + std::string(bad));
    EXPECT_FALSE(http_fetch_allowed(bad)) << bad;
  }
  ScopeRule denied = scope;
  denied.deny.push_back({"https://blocked.example.com/*"});
  EXPECT_FALSE(check_fetch_url(denied, "https://blocked.example.com/x"));
  EXPECT_TRUE(check_fetch_url(denied, "https://open.example.com/x"));
  EXPECT_FALSE(check_fetch_url(ScopeRule{}, "https://example.com/"));  // empty allow list refuses everything
}

TEST(Scopes, LinkOpener) {
  const ScopeRule scope = combined_scope("plugin:opener|open_url");
  for (const char* ok :
       {"https://example.com/path?q=1&r=2", "http://x", "mailto:", "mailto:a@b.kr", "tel:+821012345678"}) {
    EXPECT_TRUE(check_open_url(scope, ok)) << ok;
    EXPECT_TRUE(opener_url_allowed(ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "ftp://example.com/", "HTTPS://EXAMPLE.COM/", "javascript:alert(1)",
                          " https://example.com", "smb://host/share", ""}) {
    EXPECT_EQ(error_of(check_open_url(scope, bad)), "Not allowed to open url " + std::string(bad)) << bad;
    EXPECT_FALSE(opener_url_allowed(bad)) << bad;
  }
  // The page may not pick the program, even for an admitted URL.
  EXPECT_EQ(error_of(check_open_url(scope, "https://example.com/", "/bin/sh")),
            "Not allowed to open url https://example.com/ with /bin/sh");
  // Every path is refused, the empty one and a URL included, with the path repeated verbatim.
  for (const char* path : {"/home/u/report.pdf", "", "https://example.com/"})
    EXPECT_EQ(error_of(check_open_path(path)), "Not allowed to open path " + std::string(path));
  EXPECT_EQ(error_of(check_open_path("/tmp/a.txt", "gedit")), "Not allowed to open path /tmp/a.txt with gedit");
}

TEST(Scopes, ShellOpenRule) {
  // The raw string keeps the regex's backslashes; every refused argument gets this same text.
  const std::string refusal =
      R"(Scoped command argument at position 0 must match regex validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  for (const char* ok : {"https://ab", "http://a/b", "https://example.com/x?y#z", "mailto:ab", "mailto:a@b.kr",
                         "tel:010-1234", "https://한국.kr", "https://ab\nc"}) {
    EXPECT_TRUE(check_shell_open(ok)) << ok;
    EXPECT_TRUE(shell_open_allowed(ok)) << ok;
  }
  for (const char* bad : {"https://a", "mailto:", "mailto:a", "tel:", "https://-x.com", "https:///x", "HTTPS://ab",
                          "ftp://ab", "file:///etc/passwd", " https://ab", "https://a\nb", "javascript:alert(1)", ""}) {
    EXPECT_EQ(error_of(check_shell_open(bad)), refusal) << bad;
    EXPECT_FALSE(shell_open_allowed(bad)) << bad;
  }
}

TEST(Scopes, ShellRunsNoProgram) {
  // Every program name is refused, the empty one included, and the predicate agrees.
  for (const char* program : {"sh", "/bin/ls", "xdg-open", ""}) {
    EXPECT_EQ(error_of(check_shell_program(program)),
              "program not allowed on the configured shell scope: " + std::string(program));
    EXPECT_FALSE(shell_execute_allowed(program));
  }
}

}  // namespace
}  // namespace bt::acl
