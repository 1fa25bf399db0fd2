// The permission table and the page-call check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "permissions/grant_table.hpp"

namespace bt::acl {
namespace {

constexpr const char* kLocalPage = "app://localhost/index.html";
const CheckSettings kShipped{};
const CheckSettings kDev{.dev_mode = true};
const CheckSettings kDevLoopback{.dev_mode = true, .allow_loopback_app_commands = true};

std::optional<std::string> check(const GrantTable& table, std::string_view command, std::string_view window,
                                 std::string_view url, const CheckSettings& settings = kShipped) {
  return check_page_call(table, shell::CallInfo{command, window, url}, settings);
}

std::string refused(std::string_view what) { return "Command " + std::string(what) + " not allowed by ACL"; }

// Without a development host, as the build ships by default.
const GrantTable& no_dev_host_table() {
  static const GrantTable t = *build_grant_table("");
  return t;
}

const GrantTable& pm_table() {
  static const GrantTable t = *build_grant_table("pm.dev.test");
  return t;
}

TEST(GrantTable, HoldsEveryKeyOfTheTwoGrantSets) {
  const GrantTable& t = grant_table();
  std::set<std::string> plugins;
  for (const auto& [key, entries] : t.allowed) {
    auto parts = split_plugin_key(key);
    ASSERT_TRUE(parts) << key;
    plugins.insert(std::string(parts->plugin));
    // app-windows: local, then the two loopback patterns, every window.
    ASSERT_GE(entries.size(), 3u) << key;
    EXPECT_FALSE(entries[0].remote);
    EXPECT_EQ(entries[1].remote->source(), "http://127.0.0.1:*");
    EXPECT_EQ(entries[2].remote->source(), "http://localhost:*");
    for (const GrantEntry& e : entries) {
      ASSERT_EQ(e.windows.size(), 1u);
      EXPECT_TRUE(e.webviews.empty());
    }
  }
  EXPECT_EQ(t.allowed.size(), 149u);
  EXPECT_EQ(plugins.size(), 20u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_EQ(plugins.count("notification"), 0u);

  // The scope ids sit on the page HTTP client's keys only.
  const std::pair<const char*, std::uint64_t> ids[] = {{"plugin:http|fetch", 1},
                                                       {"plugin:http|fetch_cancel", 2},
                                                       {"plugin:http|fetch_send", 3},
                                                       {"plugin:http|fetch_read_body", 4},
                                                       {"plugin:http|fetch_cancel_body", 5}};
  std::size_t scoped = 0;
  for (const auto& [key, entries] : t.allowed)
    for (const GrantEntry& e : entries) scoped += e.scope_id.has_value();
  EXPECT_EQ(scoped, 15u);
  for (const auto& [key, id] : ids)
    for (const GrantEntry& e : t.allowed.at(key)) EXPECT_EQ(e.scope_id, id) << key;

  // Without a development host, pm-window adds only a local entry for pm_window.
  const auto& save = no_dev_host_table().allowed.at("plugin:dialog|save");
  ASSERT_EQ(save.size(), 4u);
  EXPECT_EQ(save[3].windows[0].source(), "pm_window");
  EXPECT_FALSE(save[3].remote);
}

TEST(GrantTable, PmDevHostAddsTwoRemoteEntriesAfterTheAppWindowsOnes) {
  const auto& entries = pm_table().allowed.at("plugin:webview|internal_toggle_devtools");
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[4].remote->source(), "http://pm.dev.test");
  EXPECT_EQ(entries[5].remote->source(), "http://pm.dev.test/*");
  EXPECT_EQ(pm_table().allowed.at("plugin:event|listen").size(), 3u);

  for (const char* bad : {"pm.dev.test:8080", "pm.dev.test/x", "*.dev.test", "http://pm.dev.test", ".dev"})
    EXPECT_FALSE(build_grant_table(bad)) << bad;
}

TEST(PageCall, LocalPageReachesEveryGrantedKeyAndAppCommandsInAnyWindow) {
  const GrantTable& t = grant_table();
  for (const char* page : {kLocalPage, "app://localhost/desktop/i_chat.html?ch_idx=5#end", "app://app.localhost/x"}) {
    for (const char* window : {"main", "chat_12", "pm_window", "toast_host", ""}) {
      for (const auto& [key, entries] : t.allowed)
        ASSERT_EQ(check(t, key, window, page), std::nullopt) << key << " " << window;
      EXPECT_EQ(check(t, "get_app_version", window, page), std::nullopt);
      // The check never answers "not found": names the dispatcher does not know pass here.
      EXPECT_EQ(check(t, "db_query", window, page), std::nullopt);
    }
  }
}

TEST(PageCall, RemotePagesAreRefusedWithTheExactText) {
  const GrantTable& t = grant_table();
  const char* remote_pages[] = {"https://tenant.example.com/dashboard.html",
                                "https://localhost:9080/index.html",
                                "http://localhost.evil.test/",
                                "app://evil.example/",
                                "file:///home/u/x.html",
                                "",
                                "not a url"};
  for (const char* page : remote_pages) {
    for (const char* window : {"pm_window", "main", "ext_1"}) {
      EXPECT_EQ(check(t, "plugin:opener|open_url", window, page), refused("plugin:opener|open_url")) << page;
      EXPECT_EQ(check(t, "plugin:event|listen", window, page), refused("plugin:event|listen")) << page;
      EXPECT_EQ(check(t, "read_file_bytes", window, page), refused("read_file_bytes")) << page;
      EXPECT_EQ(check(t, "read_file_bytes", window, page, kDevLoopback), refused("read_file_bytes")) << page;
    }
  }
}

TEST(PageCall, LoopbackPagesGetPluginKeysAndAppCommandsOnlyInDevelopment) {
  const GrantTable& t = grant_table();
  // The loopback switch alone, outside development mode, admits nothing.
  const CheckSettings switch_only{.dev_mode = false, .allow_loopback_app_commands = true};
  for (const char* page :
       {"http://localhost:9080/index.html", "http://127.0.0.1:8080/a/b?x=1#y", "http://127.0.0.1/"}) {
    for (const char* window : {"main", "chat_3"}) {
      for (const CheckSettings* user : {&kShipped, &switch_only}) {
        EXPECT_EQ(check(t, "plugin:event|listen", window, page, *user), refused("plugin:event|listen")) << page;
        EXPECT_EQ(check(t, "plugin:dialog|save", window, page, *user), refused("plugin:dialog|save")) << page;
        EXPECT_EQ(check(t, "brimtalk_connect", window, page, *user), refused("brimtalk_connect")) << page;
      }
      EXPECT_EQ(check(t, "plugin:event|listen", window, page, kDev), std::nullopt) << page;
      EXPECT_EQ(check(t, "plugin:dialog|save", window, page, kDev), std::nullopt) << page;
      EXPECT_EQ(check(t, "brimtalk_connect", window, page, kDev), refused("brimtalk_connect")) << page;
      EXPECT_EQ(check(t, "brimtalk_connect", window, page, kDevLoopback), std::nullopt) << page;
    }
  }
}

TEST(PageCall, PmWindowDevelopmentHost) {
  const GrantTable& t = pm_table();
  const char* page = "http://pm.dev.test/dashboard.html";
  for (const char* key : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
                          "plugin:webview|internal_toggle_devtools"}) {
    EXPECT_EQ(check(t, key, "pm_window", page), std::nullopt) << key;
    EXPECT_EQ(check(t, key, "main", page), refused(key)) << key;
    EXPECT_EQ(check(t, key, "pm_window", "http://pm.dev.test:8080/"), refused(key)) << key;
    EXPECT_EQ(check(t, key, "pm_window", "https://pm.dev.test/"), refused(key)) << key;
    // Without a development host the same page gets nothing.
    EXPECT_EQ(check(no_dev_host_table(), key, "pm_window", page), refused(key)) << key;
  }
  EXPECT_EQ(check(t, "plugin:event|listen", "pm_window", page), refused("plugin:event|listen"));
  EXPECT_EQ(check(t, "open_pm_window", "pm_window", page, kDevLoopback), refused("open_pm_window"));
}

TEST(PageCall, KeysMatchExactlyAndUngrantedPluginsAreRefused) {
  const GrantTable& t = grant_table();
  for (const char* key : {"plugin:dialog|Save", "plugin:dialog|save ", "plugin:dialog", "plugin:dialog|",
                          "plugin:", "plugin:notification|notify", "plugin:notification|is_permission_granted",
                          "plugin:notification|request_permission", "plugin:shell|kill", "plugin:shell|stdin_write",
                          "plugin:clipboard-manager|read_text", "plugin:nonexistent|thing"}) {
    EXPECT_EQ(check(t, key, "main", kLocalPage), refused(key)) << key;
  }
  // Without the exact "plugin:" prefix a name is an application command: the local page
  // passes this check and the dispatcher answers that it does not know the name.
  for (const char* name : {" plugin:dialog|save", "Plugin:dialog|save"}) {
    EXPECT_EQ(check(t, name, "main", kLocalPage), std::nullopt) << name;
    EXPECT_EQ(check(t, name, "main", "https://tenant.example.com/"), refused(name)) << name;
  }
  // The shell's channel-data command is exempt, from any page.
  EXPECT_EQ(check(t, kChannelFetchCommand, "main", "https://tenant.example.com/"), std::nullopt);
}

TEST(LookupGrants, AnswersMatchingEntriesInTableOrderAndHonoursDenials) {
  GrantTable t = *build_grant_table("pm.dev.test");
  const CallOrigin local = classify_origin(kLocalPage);
  auto grants = lookup_grants(t, "plugin:dialog|open", "pm_window", "pm_window", local);
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0]->windows[0].source(), "*");
  EXPECT_EQ(grants[1]->windows[0].source(), "pm_window");

  // A webview pattern admits by the webview label even when the window label differs.
  GrantEntry by_webview;
  by_webview.webviews.emplace_back("inner_*");
  t.allowed["plugin:x|y"].push_back(std::move(by_webview));
  EXPECT_EQ(lookup_grants(t, "plugin:x|y", "outer", "inner_1", local).size(), 1u);
  EXPECT_TRUE(lookup_grants(t, "plugin:x|y", "outer", "outer", local).empty());

  // A denied entry matching the origin withdraws the key whatever the window.
  GrantEntry deny_local;
  deny_local.windows.emplace_back("nothing-matches-this");
  t.denied["plugin:dialog|open"].push_back(std::move(deny_local));
  EXPECT_TRUE(lookup_grants(t, "plugin:dialog|open", "main", "main", local).empty());
  EXPECT_EQ(lookup_grants(t, "plugin:dialog|open", "main", "main", classify_origin("http://localhost:1/")).size(), 1u);
}

TEST(CheckSettings, LoopbackSwitchComesFromTheEnvironmentInDevelopmentModeOnly) {
  for (auto [value, on] : {std::pair{"1", true}, {"0", false}, {"", false}, {"true", false}}) {
    ::setenv("BRIMTALK_DEV_LOOPBACK", value, 1);
    EXPECT_EQ(check_settings_from_env(true).allow_loopback_app_commands, on) << value;
    EXPECT_FALSE(check_settings_from_env(false).allow_loopback_app_commands) << value;
    EXPECT_FALSE(check_settings_from_env(false).dev_mode);
    EXPECT_TRUE(check_settings_from_env(true).dev_mode);
  }
  ::unsetenv("BRIMTALK_DEV_LOOPBACK");
  EXPECT_FALSE(check_settings_from_env(true).allow_loopback_app_commands);
}

}  // namespace
}  // namespace bt::acl
