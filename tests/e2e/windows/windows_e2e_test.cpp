// The secondary windows' native side: their functions called directly (not through the
// program's dispatcher) on the real shell and web views under Xvfb, remote pages from two
// loopback origins (A and B), the system handler replaced by a recording stub. The program's
// own wiring of these commands is proved by e2e_app.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "rig/rig.hpp"
#include "rig/site.hpp"
#include "windows/service_links.hpp"
#include "windows/windows.hpp"

namespace bt::rig {
namespace {

// Every page reports its storage to its own server, and shows a bar of links at fixed
// places for the pointer.
std::string page(const std::string& name, const std::string& other, const std::string& extra = "") {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>)" + name + R"(</title>
<style>body{margin:0} a{position:absolute;left:10px;width:300px;height:40px;display:block;background:#ddd}</style></head><body>
<a id="file" style="top:10px" href="file:///etc/hostname">file</a>
<a id="mailto" style="top:60px" href="mailto:someone@example.com">mail</a>
<a id="foreign" style="top:110px" href=")" +
         other + R"(/clicked.html">foreign</a>
<script>
window.report = function (extra) {
  var s = window.localStorage, o = {page: )" +
         bt::json(name).dump() + R"(, href: location.href,
    atoken: s.getItem('atoken'), rtoken: s.getItem('rtoken'), login_user: s.getItem('login_user'),
    tenant_code: s.getItem('tenant_code'), company_id: s.getItem('company_id'),
    seeded: window.sessionStorage.getItem('__bt_mail_seeded'), cookie: document.cookie,
    reloaded: (performance.getEntriesByType('navigation')[0] || {}).type === 'reload'};
  for (var k in (extra || {})) o[k] = extra[k];
  fetch('/report', {method: 'POST', body: JSON.stringify(o)});
};
)" + extra +
         R"(
report();
</script></body></html>)";
}

struct Sites {
  Site* a;
  Site* b;
};

// Both sites live as long as the process: web views may still talk to them at exit.
Sites& sites() {
  static Sites s = [] {
    Sites out{};
    static std::string a_origin, b_origin;
    out.b = new Site([](const SiteRequest& r) {
      std::string path = r.path.substr(0, r.path.find('?'));
      if (r.method == "POST") return SiteResponse{204, "text/plain", ""};
      if (path == "/frame.html") return SiteResponse{200, "text/html", page("frame", a_origin)};
      return SiteResponse{200, "text/html", page(path.substr(1), a_origin)};
    });
    b_origin = out.b->origin();
    out.a = new Site([](const SiteRequest& r) {
      std::string path = r.path.substr(0, r.path.find('?'));
      if (r.method == "POST") return SiteResponse{204, "text/plain", ""};
      if (path == "/pm/dashboard.html")
        return SiteResponse{200, "text/html",
                            page("dashboard", b_origin,
                                 "document.body.insertAdjacentHTML('beforeend', '<iframe src=\"" + b_origin +
                                     "/frame.html\"></iframe>');")};
      if (path == "/redirect/dashboard.html") return SiteResponse{302, "text/plain", "", b_origin + "/landed.html"};
      if (path == "/mail/")
        // The page renews its own token and tenant code once, then reloads.
        return SiteResponse{200, "text/html",
                            page("mail", b_origin,
                                 "if (!sessionStorage.getItem('loaded')) { sessionStorage.setItem('loaded', '1');"
                                 " setTimeout(function () { localStorage.setItem('atoken', 'renewed');"
                                 " localStorage.setItem('tenant_code', 'changed'); location.reload(); }, 300); }")};
      return SiteResponse{200, "text/html", page(path.substr(1), b_origin)};
    });
    a_origin = out.a->origin();
    return out;
  }();
  return s;
}
std::string A() { return sites().a->origin(); }
std::string B() { return sites().b->origin(); }

// Reports of `site` from the page `name`, parsed.
std::vector<bt::json> reports(Site* site, const std::string& name) {
  std::vector<bt::json> out;
  for (auto& r : site->reports()) {
    bt::json j = bt::json::parse(r, nullptr, false);
    if (j.is_object() && j.value("page", "") == name) out.push_back(j);
  }
  return out;
}

// The report of `name` whose `key` is `value` (a step or a mark the test added), or null.
// Reports reach the site in any order (each is a fetch of its own), so a test reads them by
// what they say, never by when they came.
bt::json report_with(Site* site, const std::string& name, const std::string& key, const bt::json& value = true) {
  for (auto& j : reports(site, name))
    if (j.contains(key) && j[key] == value) return j;
  return nullptr;
}

bool opened(const std::string& url) {
  for (auto& u : rig().opened())
    if (u == url) return true;
  return false;
}

template <class F>
bt::Result<void> call(F open) {
  std::promise<bt::Result<void>> p;
  open([&p](bt::Result<void> r) { p.set_value(std::move(r)); });
  return p.get_future().get();
}

const std::string kToken = "a\"b\\c\n'd</script>";
const std::string kUser = R"({"user_idx":7,"name":"김민지"})";
const std::string kTenant = "T\"1";

void click_link(const XWindow& w, int index) { mouse_click(w.x + 100, w.y + 30 + 50 * index); }

TEST(WindowsE2E, ProjectManagementSignsInKeepsItsOriginAndSendsGitAndForeignLinksAway) {
  auto& app = rig().app();
  // The start script signs the first document in: its own scripts already find the tokens,
  // and nothing reloads it.
  const std::size_t loads_before = sites().a->count("/pm/dashboard.html");
  ASSERT_TRUE(call([&](auto d) { windows::open_pm_window(app, {A() + "/pm", kToken, "r-1", kTenant, kUser}, d); }));
  ASSERT_TRUE(rig().has_window("pm_window"));
  ASSERT_TRUE(wait_until([] { return !reports(sites().a, "dashboard").empty(); }));
  bt::json signed_in = reports(sites().a, "dashboard").front();
  EXPECT_EQ(signed_in["atoken"], kToken);
  EXPECT_EQ(signed_in["rtoken"], "r-1");
  EXPECT_EQ(signed_in["login_user"], kUser);
  EXPECT_EQ(signed_in["tenant_code"], kTenant);
  EXPECT_EQ(signed_in["company_id"], kTenant);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sites().a->count("/pm/dashboard.html") - loads_before, 1u);

  // The foreign frame inside loads in place and opens no browser tab.
  ASSERT_TRUE(wait_until([] { return !reports(sites().b, "frame").empty(); }));

  // A second opening only re-shows: no navigation, no new tokens.
  ASSERT_TRUE(call([&](auto d) { windows::open_pm_window(app, {A() + "/pm", "NEW", "NEW", "X", "{}"}, d); }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sites().a->count("/pm/dashboard.html") - loads_before, 1u);
  rig().eval("pm_window", "report({again: true})");
  ASSERT_TRUE(wait_until([] { return !report_with(sites().a, "dashboard", "again").is_null(); }));
  EXPECT_EQ(report_with(sites().a, "dashboard", "again")["atoken"], kToken);

  // Script-started navigations: foreign ones go to the browser and the page stays...
  rig().eval("pm_window", "location.href = '" + B() + "/away.html'");
  ASSERT_TRUE(wait_until([] { return opened(B() + "/away.html"); }));
  EXPECT_TRUE(reports(sites().b, "away.html").empty());
  // ...its own origin stays in the window...
  rig().eval("pm_window", "location.href = '" + A() + "/pm/board.html'");
  ASSERT_TRUE(wait_until([] { return !reports(sites().a, "pm/board.html").empty(); }));
  // ...and Git links open a Git window, leaving the page where it is.
  rig().eval("pm_window", "location.href = '" + A() + "/gitea/team/repo'");
  ASSERT_TRUE(wait_until([] { return rig().has_window("gitea_team_repo"); }));
  ASSERT_TRUE(wait_until([] { return !reports(sites().a, "gitea/team/repo").empty(); }));
  rig().eval("pm_window", "location.href = '" + A() + "/gitea/team.repo'");  // the same sanitised label
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sites().a->count("/gitea/team.repo"), 0u);
  rig().eval("pm_window", "report({where: true})");
  ASSERT_TRUE(wait_until([] { return !report_with(sites().a, "pm/board.html", "where").is_null(); }));

  // Clicked links: decided before any request; only web, mail and phone URLs leave.
  auto w = x_windows_named("프로젝트 관리");
  ASSERT_EQ(w.size(), 1u);
  click_link(w[0], 0);  // file:
  click_link(w[0], 2);  // foreign http
  click_link(w[0], 1);  // mailto:
  ASSERT_TRUE(wait_until([] { return opened("mailto:someone@example.com"); }));
  EXPECT_TRUE(opened(B() + "/clicked.html"));
  EXPECT_FALSE(opened("file:///etc/hostname"));
  EXPECT_EQ(sites().b->count("/clicked.html"), 0u);
  EXPECT_FALSE(opened(B() + "/frame.html"));
}

TEST(WindowsE2E, WebMailIsSeededOncePerWindowSessionOnItsOwnOrigin) {
  auto& app = rig().app();
  ASSERT_TRUE(call([&](auto d) { windows::open_mail_window(app, {A() + "//", kToken, "r-2", "T-mail", kUser}, d); }));
  ASSERT_TRUE(wait_until([] {
    return !report_with(sites().a, "mail", "reloaded", false).is_null() &&
           !report_with(sites().a, "mail", "reloaded", true).is_null();
  }));
  auto first = report_with(sites().a, "mail", "reloaded", false);
  EXPECT_EQ(first["atoken"], kToken);
  EXPECT_EQ(first["rtoken"], "r-2");
  EXPECT_EQ(first["tenant_code"], "T-mail");
  EXPECT_EQ(first["login_user"], kUser);
  EXPECT_EQ(first["seeded"], "1");
  // After the reload the page keeps its renewed token; tenant code and user are written again.
  auto second = report_with(sites().a, "mail", "reloaded", true);
  EXPECT_EQ(second["atoken"], "renewed");
  EXPECT_EQ(second["tenant_code"], "T-mail");

  const size_t loads = sites().a->count("/mail/");
  ASSERT_TRUE(call([&](auto d) { windows::open_mail_window(app, {}, d); }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sites().a->count("/mail/"), loads);

  rig().eval("mail_window", "location.href = '" + B() + "/mail-away.html'");
  ASSERT_TRUE(wait_until([] { return opened(B() + "/mail-away.html"); }));
  EXPECT_TRUE(reports(sites().b, "mail-away.html").empty());
}

TEST(WindowsE2E, ExternalWindowsFollowEveryLinkInPlace) {
  auto& app = rig().app();
  ASSERT_TRUE(call([&](auto d) { windows::open_external_window(app, "survey_window", A() + "/ext.html", "FORM", d); }));
  ASSERT_TRUE(wait_until([] { return !reports(sites().a, "ext.html").empty(); }));
  ASSERT_TRUE(call([&](auto d) { windows::open_external_window(app, "survey_window", B() + "/ext.html", "X", d); }));
  rig().eval("survey_window", "location.href = '" + B() + "/ext-away.html'");
  ASSERT_TRUE(wait_until([] { return !reports(sites().b, "ext-away.html").empty(); }));
  EXPECT_EQ(sites().b->count("/ext.html"), 0u);
  EXPECT_FALSE(opened(B() + "/ext-away.html"));

  EXPECT_EQ(
      call([&](auto d) { windows::open_external_window(app, "x_window", "javascript:alert(1)", "X", d); }).error(),
      "허용되지 않는 URL: javascript:alert(1)");
  EXPECT_FALSE(rig().has_window("x_window"));
}

TEST(WindowsE2E, TokenScriptsNeverRunOnAForeignOrigin) {
  auto& app = rig().app();
  // A project-management address that the server sends to another origin: the foreign page
  // is refused at its response, and the sign-in step finds no page of its origin.
  rig().on_main([&] { (void)app.destroy("pm_window"); });
  ASSERT_TRUE(wait_until([] { return !rig().has_window("pm_window"); }));
  ASSERT_TRUE(call([&](auto d) { windows::open_pm_window(app, {A() + "/redirect", kToken, "r", kTenant, kUser}, d); }));
  ASSERT_TRUE(wait_until([] { return opened(B() + "/landed.html"); }));
  std::this_thread::sleep_for(2s);  // past the sign-in step
  EXPECT_TRUE(reports(sites().b, "landed.html").empty());

  // The same script evaluated straight into pages: it writes only on the origin it names.
  ASSERT_TRUE(call([&](auto d) { windows::open_external_window(app, "guard_window", B() + "/guard.html", "G", d); }));
  ASSERT_TRUE(wait_until([] { return !reports(sites().b, "guard.html").empty(); }));
  rig().eval("guard_window", windows::pm_token_script(A(), "for-A", "r", "u", "t") + ";report({step: 1})");
  rig().eval("guard_window", windows::pm_token_script(B(), "for-B", "r", "u", "t") + ";report({step: 2})");
  ASSERT_TRUE(wait_until([] {
    return !report_with(sites().b, "guard.html", "step", 1).is_null() &&
           !report_with(sites().b, "guard.html", "step", 2).is_null();
  }));
  bt::json step1 = report_with(sites().b, "guard.html", "step", 1);
  EXPECT_TRUE(step1["atoken"].is_null()) << step1.dump();
  EXPECT_EQ(report_with(sites().b, "guard.html", "step", 2)["atoken"], "for-B");
}

// What pages of a site keep (local storage, cookies) goes at a session's end for the service
// origins named; another site (the same server as "localhost") keeps its own.
TEST(WindowsE2E, ASessionEndRemovesTheServiceSitesWebDataOnly) {
  auto& app = rig().app();
  const std::string a = A();
  const std::string other = "http://localhost:" + B().substr(B().rfind(':') + 1);
  struct Place {
    std::string label, origin;
    Site* site;
  };
  const std::vector<Place> places = {{"site_a", a, sites().a}, {"site_o", other, sites().b}};
  for (const Place& p : places) {
    ASSERT_TRUE(
        call([&](auto d) { windows::open_external_window(app, p.label, p.origin + "/site.html", p.label, d); }));
    ASSERT_TRUE(wait_until([&] { return !reports(p.site, "site.html").empty(); }));
    const std::size_t seen = reports(p.site, "site.html").size();
    rig().eval(p.label,
               "localStorage.setItem('atoken', 'left'); document.cookie = 'sid=left; path=/'; report({stored: true})");
    ASSERT_TRUE(wait_until([&] { return reports(p.site, "site.html").size() > seen; }));
    rig().on_main([&] { return app.destroy(p.label); });
    ASSERT_TRUE(wait_until([&] { return !rig().has_window(p.label); }));
  }
  EXPECT_EQ(call([&](auto d) { windows::clear_service_data(app, {"file:///etc"}, d); }).error(),
            "잘못된 origin: file:///etc");
  ASSERT_TRUE(call([&](auto d) { windows::clear_service_data(app, {a + "/pm", " "}, d); }));

  // The service's site starts empty again; the other site has what it kept.
  const std::vector<std::pair<bt::json, bt::json>> want = {{nullptr, ""}, {"left", "sid=left"}};
  for (std::size_t i = 0; i < places.size(); ++i) {
    const Place& p = places[i];
    const std::size_t before = reports(p.site, "after.html").size();
    ASSERT_TRUE(
        call([&](auto d) { windows::open_external_window(app, p.label + "2", p.origin + "/after.html", p.label, d); }));
    ASSERT_TRUE(wait_until([&] { return reports(p.site, "after.html").size() > before; }));
    bt::json r = reports(p.site, "after.html").back();
    EXPECT_EQ(r["atoken"], want[i].first) << p.label << " " << r.dump();
    EXPECT_EQ(r["cookie"], want[i].second) << p.label << " " << r.dump();
  }
}

TEST(WindowsE2E, AppPageWindowsOpenOnceAndReShowWithoutReloading) {
  auto& app = rig().app();
  EXPECT_EQ(call([&](auto d) { windows::open_admin_window(app, std::string("../desktop/i_chat.html"), d); }).error(),
            "잘못된 page: ../desktop/i_chat.html");
  EXPECT_FALSE(rig().has_window("admin"));

  // Two openings at the same moment: one window, both answered null.
  std::promise<bt::Result<void>> p1, p2;
  std::thread t1([&] { windows::open_mail_compose_window(app, [&](bt::Result<void> r) { p1.set_value(r); }); });
  std::thread t2([&] { windows::open_mail_compose_window(app, [&](bt::Result<void> r) { p2.set_value(r); }); });
  t1.join();
  t2.join();
  EXPECT_TRUE(p1.get_future().get());
  EXPECT_TRUE(p2.get_future().get());

  ASSERT_TRUE(call([&](auto d) { windows::open_admin_window(app, std::nullopt, d); }));
  ASSERT_TRUE(call([&](auto d) { windows::open_admin_window(app, std::string("other.html"), d); }));
  ASSERT_TRUE(call([&](auto d) { windows::open_bot_task_window(app, 7, d); }));
  ASSERT_TRUE(call([&](auto d) { windows::open_bot_task_window(app, 9, d); }));
  ASSERT_TRUE(wait_until([] { return !rig().records("bot_task:select_channel").empty(); }));
  EXPECT_EQ(rig().records("bot_task:select_channel"), std::vector<bt::json>{9});
  // Each page is asked for once its window loads (late on a loaded machine); a second
  // request would come within the next second.
  ASSERT_TRUE(wait_until([] {
    return rig().asset_requests("desktop/i_mail_compose.html") >= 1 &&
           rig().asset_requests("admin/ai-bot-admin.html") >= 1 && rig().asset_requests("desktop/i_bot_task.html") >= 1;
  }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(rig().asset_requests("desktop/i_mail_compose.html"), 1);
  EXPECT_EQ(rig().asset_requests("admin/ai-bot-admin.html"), 1);
  EXPECT_EQ(rig().asset_requests("admin/other.html"), 0);
  EXPECT_EQ(rig().asset_requests("desktop/i_bot_task.html"), 1);
  for (const char* label : {"mail_compose_window", "admin", "bot_task"}) EXPECT_TRUE(rig().is_visible(label)) << label;
}

}  // namespace
}  // namespace bt::rig

int main(int argc, char** argv) { return bt::rig::run_in_app(argc, argv); }
