// The opening frame and the settings of each secondary window, on a recording host.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "windows/windows.hpp"

namespace bt::windows {
namespace {

using testing::Answer;
using testing::FakeHost;

// Each test gets a fresh recording host, so windows, ops and failures never carry over between
// tests.
struct OpeningTest : ::testing::Test {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();

  // Starts an opening with a collecting callback, then drains the queued main-thread jobs so the
  // opening can finish. It checks that exactly one answer came and returns it, or a "no answer"
  // failure.
  bt::Result<void> run(const std::function<void(Done)>& open) {
    Answer<void> a;
    open(a.done());
    host->drain();
    EXPECT_EQ(a.count, 1);
    return a.value.value_or(bt::fail("no answer"));
  }
  bt::Result<void> pm(std::string base = "http://pm.example.com/pm", std::string token = "A") {
    // The fields are the base, the access token, then fixed values for the remaining sign-in
    // fields; only base and token vary between tests.
    return run([&](Done d) { on_host::open_pm_window(host, {base, token, "R", "T", "{\"id\":1}"}, d); });
  }
  bt::Result<void> mail(std::string origin) {
    return run([&](Done d) { on_host::open_mail_window(host, {origin, "A", "R", "T", "U"}, d); });
  }
};

TEST_F(OpeningTest, EachRowBuildsItsWindowOnce) {
  ASSERT_TRUE(run([&](Done d) { on_host::open_mail_compose_window(host, d); }));
  ASSERT_TRUE(run([&](Done d) { on_host::open_admin_window(host, std::nullopt, d); }));
  ASSERT_TRUE(run([&](Done d) { on_host::open_bot_task_window(host, -7, d); }));
  ASSERT_TRUE(mail("https://mail.example.com//"));
  ASSERT_TRUE(pm());
  ASSERT_TRUE(
      run([&](Done d) { on_host::open_external_window(host, "gitea_window", "https://git.example.com/", "Git", d); }));

  struct Row {
    const char* label;
    const char* url;
    const char* title;
    int w, h;
    std::optional<int> min_w;
    bool center, handler, scripts;
  };
  // Only the mail and PM windows get a navigation handler and start scripts; the external Git
  // window opened by label gets neither.
  const Row rows[] = {
      {"mail_compose_window", "desktop/i_mail_compose.html", "메일 쓰기 — BRIMTALK Mail", 1000, 820, 760, true, false,
       false},
      {"admin", "admin/ai-bot-admin.html", "BRIMTALK — Admin", 1200, 800, 900, true, false, false},
      {"bot_task", "desktop/i_bot_task.html?ch_idx=-7", "봇 작업 화면 — BRIMTALK", 1200, 760, 900, true, false, false},
      {"mail_window", "https://mail.example.com/mail/", "BRIMTALK — 메일", 1180, 760, 880, true, true, true},
      {"pm_window", "http://pm.example.com/pm/dashboard.html", "프로젝트 관리", 1200, 800, std::nullopt, false, true,
       true},
      {"gitea_window", "https://git.example.com/", "Git", 1100, 800, std::nullopt, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_TRUE(host->exists(r.label));
    const auto& o = host->windows.at(r.label);
    EXPECT_EQ(o.url, r.url);
    EXPECT_EQ(o.title, r.title);
    EXPECT_EQ(o.width, r.w);
    EXPECT_EQ(o.height, r.h);
    EXPECT_EQ(o.min_width, r.min_w);
    EXPECT_EQ(o.center, r.center);
    EXPECT_TRUE(o.resizable && o.visible);
    EXPECT_EQ(static_cast<bool>(o.on_navigation), r.handler);
    EXPECT_EQ(!o.init_scripts.empty(), r.scripts);
  }
  // Build-task rows are shown and focused after the build; direct builds are not.
  EXPECT_EQ(host->ops_with("show").size(), 4u);
  EXPECT_EQ(host->ops_with("focus").size(), 4u);
}

TEST_F(OpeningTest, AnExistingLabelIsOnlyBroughtForward) {
  ASSERT_TRUE(mail("https://mail.example.com"));
  ASSERT_TRUE(pm());
  // The log is cleared, so only the ops of the repeated openings are compared.
  host->ops.clear();
  // New arguments, even invalid ones, change nothing in an existing window.
  ASSERT_TRUE(mail(""));
  ASSERT_TRUE(pm("ftp://elsewhere", "NEW"));
  // An existing label is only brought forward, whatever URL and title are passed, even by a
  // different opener.
  ASSERT_TRUE(run([&](Done d) { on_host::open_external_window(host, "pm_window", "https://other.example/", "X", d); }));
  host->drain();
  // Re-showing the mail window also unminimizes it; the PM window is only shown and focused, once
  // for each of the two calls.
  EXPECT_EQ(host->ops,
            (std::vector<std::string>{"show mail_window", "focus mail_window", "unminimize mail_window",
                                      "show pm_window", "focus pm_window", "show pm_window", "focus pm_window"}));
  EXPECT_EQ(host->windows.at("pm_window").url, "http://pm.example.com/pm/dashboard.html");

  // A failed show or focus is the answer; a failed unminimize is not.
  host->failing = {"focus mail_window"};
  // A failed focus is the answer of the opening.
  EXPECT_EQ(mail("x").error(), "focus mail_window failed");
  host->failing = {"unminimize mail_window"};
  // A failed unminimize is ignored and the opening still succeeds.
  EXPECT_TRUE(mail("x"));
}

TEST_F(OpeningTest, TwoOpeningsAtOnceBuildOnceAndReshowOnce) {
  Answer<void> a, b;
  // Both openings are queued before any job runs. The second job finds the window the first one
  // built, so it takes the re-show path, which for this window includes one unminimize.
  on_host::open_mail_compose_window(host, a.done());
  on_host::open_mail_compose_window(host, b.done());
  host->drain();
  EXPECT_TRUE(*a.value);
  EXPECT_TRUE(*b.value);
  EXPECT_EQ(host->ops_with("build").size(), 1u);
  EXPECT_EQ(host->ops_with("unminimize").size(), 1u);
}

TEST_F(OpeningTest, ADroppedJobAnswersTheChannelText) {
  Answer<void> a;
  on_host::open_admin_window(host, std::string("x.html"), a.done());
  // Clearing the queue destroys the job without running it, and its callback is then answered at
  // once with the channel-closed text, with no drain needed.
  host->jobs.clear();  // the main loop went away with the job
  EXPECT_EQ(a.value->error(), "oneshot drop: channel closed");
}

TEST_F(OpeningTest, BadArgumentsAreAnsweredAndBuildNothing) {
  // An empty origin, or one with an uppercase scheme, fails the origin check.
  EXPECT_EQ(mail("").error(), "잘못된 origin: ");
  EXPECT_EQ(mail("HTTPS://mail.example.com").error(), "잘못된 origin: HTTPS://mail.example.com");
  // Once the origin passes, "/mail/" is appended and the result goes through the remote-page
  // check, so "http" gives the malformed message and "httpx" the not-allowed one.
  EXPECT_EQ(mail("http").error(), "잘못된 URL: http/mail/");
  EXPECT_EQ(mail("httpx://mail").error(), "허용되지 않는 URL: httpx://mail/mail/");
  EXPECT_EQ(pm("file:///srv").error(), "허용되지 않는 URL: file:///srv/dashboard.html");
  EXPECT_EQ(run([&](Done d) { on_host::open_admin_window(host, std::string("../desktop/i_chat.html"), d); }).error(),
            "잘못된 page: ../desktop/i_chat.html");
  EXPECT_EQ(run([&](Done d) { on_host::open_external_window(host, "x", "javascript:alert(1)", "X", d); }).error(),
            "허용되지 않는 URL: javascript:alert(1)");
  // Every refusal comes before any build.
  EXPECT_TRUE(host->windows.empty());

  // A mail or phone link has no page: it goes to the system handler.
  EXPECT_TRUE(run([&](Done d) { on_host::open_external_window(host, "x", "mailto:a@example.com", "X", d); }));
  EXPECT_EQ(host->opened, (std::vector<std::string>{"mailto:a@example.com"}));
  EXPECT_TRUE(host->windows.empty());
}

TEST_F(OpeningTest, AdminPageDefaultsAndEmptyPage) {
  ASSERT_TRUE(run([&](Done d) { on_host::open_admin_window(host, std::string(""), d); }));
  // An empty page opens the admin folder itself, while no page (nullopt) opens ai-bot-admin.html.
  EXPECT_EQ(host->windows.at("admin").url, "admin/");
}

TEST_F(OpeningTest, BotTaskSelectsTheRoomOfAnOpenWindow) {
  ASSERT_TRUE(run([&](Done d) { on_host::open_bot_task_window(host, 7, d); }));
  // The room goes into the URL only when the window is built.
  EXPECT_TRUE(host->events.empty());  // a new window gets the room in its URL only
  ASSERT_TRUE(run([&](Done d) { on_host::open_bot_task_window(host, 9, d); }));
  ASSERT_TRUE(run([&](Done d) { on_host::open_bot_task_window(host, std::nullopt, d); }));
  // Opening room 9 while the window exists broadcasts a select_channel event with the room number
  // as payload. Opening with no room sends no event, and the URL keeps the first room.
  EXPECT_EQ(host->events, (std::vector<std::pair<std::string, std::string>>{{"bot_task:select_channel", "9"}}));
  EXPECT_EQ(host->windows.at("bot_task").url, "desktop/i_bot_task.html?ch_idx=7");
  host->failing = {"show bot_task"};
  EXPECT_EQ(run([&](Done d) { on_host::open_bot_task_window(host, 3, d); }).error(), "show bot_task failed");
  // The event is sent only after a successful show, so a failed show adds none.
  EXPECT_EQ(host->events.size(), 1u);
}

TEST_F(OpeningTest, ProjectManagementLinksAndSignIn) {
  ASSERT_TRUE(pm("HTTP://PM.Tenant.Example.com:80/pm"));
  using shell::NavigationAction;
  EXPECT_EQ(host->navigate("pm_window", "http://pm.tenant.example.com/board"), NavigationAction::Allow);
  EXPECT_EQ(host->navigate("pm_window", "about:blank"), NavigationAction::Allow);
  EXPECT_EQ(host->navigate("pm_window", "https://elsewhere.example/"), NavigationAction::Deny);
  EXPECT_EQ(host->opened, (std::vector<std::string>{"https://elsewhere.example/"}));

  // The sign-in is the window's start script, for its own origin; nothing is evaluated or
  // reloaded later.
  const auto& scripts = host->windows.at("pm_window").init_scripts;
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("location.origin===\"http://pm.tenant.example.com\""), std::string::npos);
  EXPECT_TRUE(host->ops_with("eval pm_window").empty());
  EXPECT_TRUE(host->delays_ms.empty());

  // Git links open one Git window per sanitised rest; the PM page stays.
  EXPECT_EQ(host->navigate("pm_window", "http://pm.tenant.example.com/gitea/team/repo"), NavigationAction::Deny);
  EXPECT_EQ(host->navigate("pm_window", "http://git.tenant.example.com/team.repo", true), NavigationAction::Deny);
  // The Git window is opened by a queued job, so the queue is drained first.
  host->drain();
  ASSERT_TRUE(host->exists("gitea_team_repo"));
  const auto& git = host->windows.at("gitea_team_repo");
  // "team/repo" and "team.repo" both sanitise to the same label, so the first link builds the
  // window with its URL and the second only shows it again.
  EXPECT_EQ(git.url, "http://pm.tenant.example.com/gitea/team/repo");
  EXPECT_EQ(git.title, "Git: team/repo");
  EXPECT_EQ(host->ops_with("build gitea").size(), 1u);
  EXPECT_EQ(host->ops_with("show gitea_team_repo").size(), 1u);  // the second click re-showed it

  // The Git window keeps its own origin and sends the rest away.
  EXPECT_EQ(host->navigate("gitea_team_repo", "http://pm.tenant.example.com/x"), NavigationAction::Allow);
  EXPECT_EQ(host->navigate("gitea_team_repo", "http://other.example/x"), NavigationAction::Deny);
}

TEST_F(OpeningTest, MailWindowKeepsItsOriginAndPath) {
  ASSERT_TRUE(mail("https://Mail.Example.com/base/"));
  using shell::NavigationAction;
  // The window URL keeps the origin as given, case and path included, with "mail/" appended.
  EXPECT_EQ(host->windows.at("mail_window").url, "https://Mail.Example.com/base/mail/");
  // The navigation rule lowercases the host and keeps the base path, so only pages under /base/
  // stay.
  EXPECT_EQ(host->navigate("mail_window", "https://mail.example.com/base/mail/inbox"), NavigationAction::Allow);
  EXPECT_EQ(host->navigate("mail_window", "https://mail.example.com/other"), NavigationAction::Deny);
  // The sign-in script compares against the lowercased origin alone, without the path.
  EXPECT_NE(host->windows.at("mail_window").init_scripts[0].find("location.origin===\"https://mail.example.com\""),
            std::string::npos);
}

}  // namespace
}  // namespace bt::windows
