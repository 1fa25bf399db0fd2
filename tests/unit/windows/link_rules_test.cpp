// Origin prefixes, the system-browser allowlist, the project-management link texts and the
// sign-in scripts.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "windows/link_rules.hpp"
#include "windows/service_links.hpp"

namespace bt::windows {
namespace {

// Scheme and host are lowercased and a default port is dropped (443 for https, 80 for http, also
// when written "0080"). User info keeps its case, and the prefix always ends in '/'. Text without
// a scheme has no prefix.
TEST(LinkRules, OriginPrefixesAreWrittenAsTheWebViewReportsUrls) {
  struct Case {
    const char* text;
    std::optional<std::string> prefix;
  };
  const Case cases[] = {
      {"https://git.example.com/team/repo", "https://git.example.com/"},
      {"https://git.example.com", "https://git.example.com/"},
      {"HTTPS://Git.Example.COM:443/x", "https://git.example.com/"},
      {"http://host:80/", "http://host/"},
      {"http://host:8080/a", "http://host:8080/"},
      {"http://Host:0080/a", "http://host/"},
      {"https://User@Host:8443/a", "https://User@host:8443/"},
      {"http://[::1]:3000/a", "http://[::1]:3000/"},
      {"git.example.com/team", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin_prefix(c.text), c.prefix) << c.text;

  // Only the scheme, host and default port are normalised; the path keeps its case, and text
  // without a scheme passes through unchanged.
  EXPECT_EQ(normalize_origin_part("HTTP://Mail.Example:80/Base/Path"), "http://mail.example/Base/Path");
  EXPECT_EQ(normalize_origin_part("no scheme here"), "no scheme here");
  // web_origin drops user info, the default port and the path, and writes no trailing slash;
  // mailto: has no web origin.
  EXPECT_EQ(web_origin("https://u:p@Host:443/mail/"), "https://host");
  EXPECT_EQ(web_origin("http://127.0.0.1:8123/mail/"), "http://127.0.0.1:8123");
  EXPECT_EQ(web_origin("mailto:a@b"), std::nullopt);
}

TEST(LinkRules, OnlyWebMailAndPhoneUrlsLeaveForTheSystemHandler) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b#c", true},
      {"HTTP://example.com", true},
      {"mailto:a@example.com", true},
      {"tel:+82-2-123", true},
      {"https://", false},
      {"http:/x", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"/usr/bin/xterm", false},
      {"-option", false},
      {"smb://share/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_url_allowed(c.url), c.allowed) << c.url;
}

TEST(LinkRules, RemotePagesMustBeHttpUrls) {
  // Surrounding spaces are trimmed and only the scheme is lowercased; the host keeps its case.
  EXPECT_EQ(*remote_page_url("  HTTPS://Example.com/a  "), "https://Example.com/a");
  // A scheme other than http or https gets the not-allowed message, naming the input.
  EXPECT_EQ(remote_page_url("file:///etc/passwd").error(), "허용되지 않는 URL: file:///etc/passwd");
  EXPECT_EQ(remote_page_url("javascript:alert(1)").error(), "허용되지 않는 URL: javascript:alert(1)");
  // Text that does not parse as an http URL (here no "://", or a space in the host) gets the
  // malformed message instead.
  EXPECT_EQ(remote_page_url("http/mail/").error(), "잘못된 URL: http/mail/");
  EXPECT_EQ(remote_page_url("https://exa mple.com/").error(), "잘못된 URL: https://exa mple.com/");
}

TEST(LinkRules, OwnOriginRuleKeepsTheOriginAndSendsTheRestAway) {
  testing::FakeHost host;
  std::string p = *url_origin_prefix("HTTPS://Git.Example.com:443/team");
  using shell::NavigationAction;
  EXPECT_EQ(own_origin_decision(host, p, "https://git.example.com/other"), NavigationAction::Allow);
  EXPECT_EQ(own_origin_decision(host, p, "about:blank"), NavigationAction::Allow);
  // Only the exact text about:blank stays; "about" is denied like any other URL.
  EXPECT_EQ(own_origin_decision(host, p, "about"), NavigationAction::Deny);
  // The prefix ends in '/', so a host that merely starts with the same text does not match.
  EXPECT_EQ(own_origin_decision(host, p, "https://git.example.com.evil.test/"), NavigationAction::Deny);
  // Each denied URL is handed to the host's open_in_browser in order; allowed ones are not.
  EXPECT_EQ(host.opened, (std::vector<std::string>{"about", "https://git.example.com.evil.test/"}));
}

TEST(PmLinks, PrefixesAndGitRests) {
  // The base is normalised as an origin prefix. The Git prefix adds "gitea/", and the sibling Git
  // host swaps the first host label for "git" and drops the port (see the a.b.c.d case).
  PmLinks l = pm_links("https://PM.Tenant.Example.com:443/pm");
  EXPECT_EQ(l.pm_prefix, "https://pm.tenant.example.com/");
  EXPECT_EQ(l.git_prefix, "https://pm.tenant.example.com/gitea/");
  EXPECT_EQ(l.sibling_git_prefix, "https://git.tenant.example.com/");
  EXPECT_EQ(strip_url_prefix(l, "https://pm.tenant.example.com/gitea/team/repo"), "team/repo");
  EXPECT_EQ(strip_url_prefix(l, "https://git.tenant.example.com/team/repo"), "team/repo");
  // A link to the Git prefix itself gives an empty rest, and a link under neither Git prefix gives
  // nullopt.
  EXPECT_EQ(strip_url_prefix(l, "https://pm.tenant.example.com/gitea/"), "");
  EXPECT_EQ(strip_url_prefix(l, "https://pm.tenant.example.com/board"), std::nullopt);

  // A two-label host like example.com has no sibling Git host.
  EXPECT_EQ(pm_links("http://example.com/pm").sibling_git_prefix, std::nullopt);
  EXPECT_EQ(pm_links("http://a.b.c.d:8080/pm").sibling_git_prefix, "http://git.b.c.d/");
  // Without a scheme, the base is used as given plus a trailing '/'.
  EXPECT_EQ(pm_links("no-scheme/pm").pm_prefix, "no-scheme/pm/");

  // '/' and '.' become '_', while '-', '_' and non-ASCII letters such as Hangul or '²' stay. A
  // byte that is not UTF-8 also becomes '_'.
  EXPECT_EQ(gitea_label("team/repo"), "gitea_team_repo");
  EXPECT_EQ(gitea_label("team.repo"), "gitea_team_repo");
  EXPECT_EQ(gitea_label(""), "gitea_");
  EXPECT_EQ(gitea_label("팀/레포-1_x²"), "gitea_팀_레포-1_x²");
  EXPECT_EQ(gitea_label("a\xff"
                        "b"),
            "gitea_a_b");
}

TEST(ServiceLinks, AdminPagesStayBelowAdmin) {
  for (const char* ok : {"ai-bot-admin.html", "", "sub/page.html?x=../y", "a..b.html"})
    EXPECT_TRUE(admin_page_allowed(ok)) << ok;
  // Refused are a leading '/', any "." or ".." segment (also percent-encoded in either case) and
  // backslash separators. The passing cases show that "a..b.html" is fine and that text after '?'
  // is not checked.
  for (const char* bad : {"../desktop/i_chat.html", "/index.html", "a/../../x", "%2e%2E/x", "a/./b", "a\\..\\b", ".."})
    EXPECT_FALSE(admin_page_allowed(bad)) << bad;
}

TEST(ServiceLinks, ScriptsGuardTheOriginAndEmbedValuesAsLiterals) {
  std::string pm = pm_token_script("https://pm.example", "a\"b\\c\n</script>", "r", "{\"u\":1}", "T");
  // The script opens with a try block that runs only when location.origin equals the given origin.
  EXPECT_EQ(pm.rfind("try{if(location.origin===\"https://pm.example\"){", 0), 0u) << pm;
  // Values go in as JavaScript string literals: the quote, backslash and newline are escaped.
  EXPECT_NE(pm.find(R"(localStorage.setItem("atoken","a\"b\\c\n</script>");)"), std::string::npos) << pm;
  EXPECT_NE(pm.find(R"(localStorage.setItem("company_id","T");)"), std::string::npos);

  std::string with = mail_seeding_script("https://m.example", "A", "R", "T", "U");
  std::string without = mail_seeding_script("https://m.example", "", "R", "T", "U");
  // With an empty access token no atoken entry is written; the seeded marker and tenant_code are
  // written either way.
  EXPECT_NE(with.find("\"atoken\",\"A\""), std::string::npos);
  EXPECT_EQ(without.find("atoken"), std::string::npos);
  EXPECT_NE(without.find("__bt_mail_seeded"), std::string::npos);
  EXPECT_NE(without.find("\"tenant_code\",\"T\""), std::string::npos);
}

TEST(ServiceLinks, ServiceHostsAreTheHostsOfWebOrigins) {
  // Entries are trimmed and empty ones skipped. Each yields its lowercased host without port or
  // path, and repeats are dropped with the first order kept.
  auto hosts = service_hosts(
      {"https://Acme.Chat.Example.com/pm", " http://127.0.0.1:8123 ", "", "https://acme.chat.example.com"});
  ASSERT_TRUE(hosts) << hosts.error();
  EXPECT_EQ(*hosts, (std::vector<std::string>{"acme.chat.example.com", "127.0.0.1"}));
  EXPECT_TRUE(service_hosts({}).value().empty());
  // One bad entry fails the whole call with a message that names that entry. Non-web schemes, a
  // bare host, a missing host and javascript: are all refused.
  for (const char* bad : {"app://localhost/desktop", "file:///etc", "acme.example.com", "https://", "javascript:x"})
    EXPECT_EQ(service_hosts({"https://ok.example", bad}).error(), std::string("잘못된 origin: ") + bad) << bad;
}

}  // namespace
}  // namespace bt::windows
