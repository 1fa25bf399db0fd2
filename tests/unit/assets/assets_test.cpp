// The serving rule of the local app origin against a small fixture tree.
#include <gtest/gtest.h>

#include "assets/asset_table.hpp"

namespace {

using bt::assets::embedded_table;
using bt::assets::serve_app_asset;

std::string header(const shell::AssetResponse& r, std::string_view name) {
  for (auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<none>";
}

TEST(AssetKey, NormalisesSeparatorsAndDotComponents) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"desktop/i_chat.html", "/desktop/i_chat.html"},
      {"desktop\\i_chat.html", "/desktop/i_chat.html"},
      {"desktop//i_chat.html", "/desktop/i_chat.html"},
      {"./desktop/./i_chat.html", "/desktop/i_chat.html"},
      {"desktop/../index.html", "/desktop/../index.html"},
  };
  for (auto& c : cases) EXPECT_EQ(bt::assets::asset_key(c.path), c.key) << c.path;
}

TEST(AssetGet, FindsExactKeysOnly) {
  auto& t = embedded_table();
  EXPECT_TRUE(bt::assets::asset_get(t, "/desktop/i_chat.html"));
  for (const char* miss : {"/desktop/i_chat.htm", "/desktop/I_chat.html", "/desktop/i_chat.html/",
                           "desktop/i_chat.html", "/desktop/i_chat.html ", "/desktop/i_chat.htmx", ""})
    EXPECT_FALSE(bt::assets::asset_get(t, miss)) << miss;
}

TEST(AssetGet, IdenticalFilesShareOneStream) {
  auto& t = embedded_table();
  auto* a = bt::assets::asset_find(t, "/desktop/js/md.js");
  auto* b = bt::assets::asset_find(t, "/desktop/js/brimtalk/chat_modules/md.js");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->offset, b->offset);
  EXPECT_EQ(*bt::assets::asset_get(t, a->key), "export const md = 1;\n");
}

TEST(ServeAppAsset, ServingRule) {
  struct Case {
    const char* url;
    const char* body_contains;
    const char* type;
  } cases[] = {
      // bare origin and "/" give the root page
      {"app://localhost", "<title>root</title>", "text/html"},
      {"app://localhost/", "<title>root</title>", "text/html"},
      // query and fragment are cut
      {"app://localhost/desktop/i_chat.html?ch_idx=5", "chat", "text/html"},
      {"app://localhost/desktop/i_chat.html#top", "chat", "text/html"},
      // second lookup: P.html; third: P/index.html (trailing '/' dropped)
      {"app://localhost/desktop/i_chat", "chat", "text/html"},
      {"app://localhost/desktop/static/", "static", "text/html"},
      // spellings of the same key
      {"app://localhost/desktop%2Fi_chat.html", "chat", "text/html"},
      {"app://localhost/desktop\\i_chat.html", "chat", "text/html"},
      {"app://localhost//desktop//i_chat.html", "chat", "text/html"},
      {"app://localhost/desktop/./i_chat.html", "chat", "text/html"},
      // leaving the tree is never resolved: the root page answers (a page: not found, below)
      {"app://localhost/%2e%2e/%2e%2e/etc/passwd", "<title>root</title>", "text/html"},
      {"app://localhost/..%2F..%2Fetc%2Fpasswd", "<title>root</title>", "text/html"},
      {"app://localhost/desktop/i_chat.html%00.png", "<title>root</title>", "text/html"},
      {"app://localhost/../../../../etc/passwd", "<title>root</title>", "text/html"},
      // case differs: root page, as html whatever the extension says
      {"app://localhost/Desktop/i_chat.js", "<title>root</title>", "text/html"},
      {"app://localhost/favicon.ico", "<title>root</title>", "text/html"},
      // a name that only resembles a page or the admin folder
      {"app://localhost/desktop/i_chat.html.bak", "<title>root</title>", "text/html"},
      {"app://localhost/administration/x.js", "<title>root</title>", "text/html"},
      {"app://localhost/missing.js", "<title>root</title>", "text/html"},
      // another origin gives the empty path, so the root page
      {"http://example.com/desktop/i_chat.html", "<title>root</title>", "text/html"},
      // content types
      {"app://localhost/desktop/js/md.js", "export const md", "text/javascript"},
      {"app://localhost/desktop/app.css", "color: red", "text/css"},
      {"app://localhost/desktop/data.json", "\"a\"", "application/json"},
      {"app://localhost/img/icon.svg", "<svg", "image/svg+xml"},
      {"app://localhost/img/fake.svg", "PNG", "image/svg+xml"},
      {"app://localhost/img/pic.jpg", "PNG", "image/png"},
      {"app://localhost/img/font.woff2", "wOF2", "application/font-woff"},
      {"app://localhost/desktop/README.md", "# notes", "text/html"},
      {"app://localhost/desktop/notes.txt", "plain", "text/plain"},
  };
  for (auto& c : cases) {
    auto r = serve_app_asset(embedded_table(), c.url, "app://localhost");
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_NE(r.body.find(c.body_contains), std::string::npos) << c.url << " -> " << r.body;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.url;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << c.url;
    EXPECT_EQ(header(r, "Content-Security-Policy"), "frame-ancestors 'self'") << c.url;
    EXPECT_EQ(r.headers.size(), 3u) << c.url;
  }
}

TEST(ServeAppAsset, AbsentPagesAnswerNotFound) {
  // A page the table lacks, or anything below admin/, gets the table's not-found page with
  // status 404, never the root page (which would start the room list in that window).
  const char* urls[] = {
      "app://localhost/desktop/i_bot_task.html?ch_idx=7",
      "app://localhost/desktop/ai-chat-missing.html",
      "app://localhost/Desktop/i_chat.html",
      "app://localhost/desktop/../desktop/i_chat.html",
      "app://localhost/admin/ai-bot-admin.html",
      "app://localhost/admin/",
      "app://localhost/admin",
      "app://localhost/admin/js/tool.js",
      "app://localhost//admin%2Fx",
  };
  for (const char* url : urls) {
    auto r = serve_app_asset(embedded_table(), url, "app://localhost");
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_NE(r.body.find("<title>not found</title>"), std::string::npos) << url << " -> " << r.body;
    EXPECT_NE(r.body.find("page of the tree"), std::string::npos) << url;
    EXPECT_EQ(header(r, "Content-Type"), "text/html") << url;
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << url;
    EXPECT_EQ(header(r, "Content-Security-Policy"), "frame-ancestors 'self'") << url;
    EXPECT_EQ(r.headers.size(), 3u) << url;
  }
  // A table without a not-found page of its own still answers a plain one.
  bt::assets::AssetTableData empty{nullptr, 0, nullptr, 0, nullptr, 0};
  auto r = serve_app_asset(empty, "app://localhost/desktop/x.html", "app://localhost");
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.body.find("not found"), std::string::npos);
}

TEST(ServeAppAsset, PagesAreRepairedAsUtf8) {
  auto r = serve_app_asset(embedded_table(), "app://localhost/desktop/bad.html", "app://localhost");
  EXPECT_EQ(r.body, "ok \xEF\xBF\xBD\xEF\xBF\xBD bytes\n");
}

TEST(ServeAppAsset, PercentDecodingIsLossyUtf8) {
  // An invalid sequence in the path becomes U+FFFD and simply misses.
  auto r = serve_app_asset(embedded_table(), "app://localhost/%ff%fe", "app://localhost");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("root"), std::string::npos);
}

TEST(ServeAppAsset, NoRootPageAnswers500) {
  bt::assets::AssetTableData empty{nullptr, 0, nullptr, 0, nullptr, 0};
  auto r = serve_app_asset(empty, "app://localhost/x/y", "app://localhost");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: x/y");
  EXPECT_EQ(header(r, "Content-Type"), "text/plain");
}

}  // namespace
