// Mail HTML parsed out of the process: markup that makes the HTML parser abort, and a part
// that costs it more than its limit, are answered with the tag reader's text while the test
// process (the program) goes on, each reading path alike; a helper that died is replaced; and
// the mail threads' callers share the helpers safely.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hostile_html.hpp"
#include "mail/mime/html/cost.hpp"
#include "mail/mime/html/helper/client.hpp"
#include "mail/mime/html/text.hpp"
#include "mail/mime/message_text.hpp"

namespace bt::mail {
namespace {

using mailtest::kAbortsTheParser;
using mailtest::many_attributes;
const std::string kHello = "<p>hello</p>" + kAbortsTheParser;

std::string html_mail(const std::string& html) {
  return "From: a@example.test\r\nSubject: html\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" +
         html;
}

TEST(MailHtmlHelper, MarkupThatAbortsTheParserIsReadFromItsTags) {
  ASSERT_EQ(kAbortsTheParser.size(), 48u);
  const std::size_t before = html_helpers_started();
  struct Case {
    const char* road;
    std::string text;
    std::string want;
  } cases[] = {
      {"part_display_text", part_display_text(kHello, false, true, "utf-8", "7bit"), "hello\n"},
      {"render_mail", render_mail(html_mail(kHello)).text.display, "hello\n"},
      {"html_render_simple", html_render_simple(kHello), "hello\n"},
      {"html_to_plain_text", html_to_plain_text(kHello), "hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.road;
  // Each parse that aborted ended a helper; the next one is a new helper, and gumbo's reading
  // again (the tag reader has no *em* markers).
  EXPECT_EQ(html_to_plain_text("<p><em>a</em> b</p>"), "*a* b");
  EXPECT_GT(html_helpers_started(), before + 1);
}

TEST(MailHtmlHelper, ManyAttributesAreCountedAndTheHelperLimitCutsIn) {
  const std::string tag = many_attributes(50'000);
  // The cost model counts the tokenizer's checks of each name against the earlier ones: the
  // tag goes to the tag reader and never to the parser.
  EXPECT_FALSE(html_parse_is_bounded(tag));
  EXPECT_TRUE(html_parse_is_bounded(many_attributes(40)));
  EXPECT_EQ(html_render_simple(tag), "x\n");
  EXPECT_EQ(render_mail(html_mail(tag)).text.display, "x\n");
  // Handed to the helper all the same, the parse runs past its processor-time limit: no answer,
  // and the next request is served by a new helper.
  const std::size_t before = html_helpers_started();
  EXPECT_EQ(parse_in_helper(HtmlReading::Simple, tag), std::nullopt);
  EXPECT_EQ(parse_in_helper(HtmlReading::Simple, "<p>a</p>"), "a\n");
  EXPECT_EQ(html_helpers_started(), before + 1);
}

// The parser's reading, not the tag reader's: only gumbo's layout marks emphasis.
TEST(MailHtmlHelper, ReadsWithTheParser) { EXPECT_EQ(html_to_plain_text("<p><em>a</em> b</p>"), "*a* b"); }

// A helper killed from outside while it waits is replaced before it is asked.
TEST(MailHtmlHelper, AHelperKilledWhileIdleIsReplaced) {
  ASSERT_EQ(html_to_plain_text("<p><em>a</em> b</p>"), "*a* b");
  std::vector<pid_t> helpers;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) helpers.push_back(pid);
  }
  ASSERT_FALSE(helpers.empty());
  for (pid_t pid : helpers) {
    ::kill(pid, SIGKILL);
    siginfo_t ended{};
    ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT);  // ended, left for the pool to reap
  }
  const std::size_t before = html_helpers_started();
  EXPECT_EQ(html_to_plain_text("<p><em>a</em> b</p>"), "*a* b");
  EXPECT_EQ(html_helpers_started(), before + 1);
}

// Installed, the program finds its helper in lib/brimtalk/ beside its bin/ folder: a copy of
// this program there, with no helper beside it, reads with the parser.
TEST(MailHtmlHelper, FoundInTheInstalledLayout) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/bt-html-helper-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root(tmpl), self = fs::read_symlink("/proc/self/exe");
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib/brimtalk");
  fs::copy_file(self, root / "bin/mail_html_helper_test");
  fs::copy_file(self.parent_path() / "brimtalk-html", root / "lib/brimtalk/brimtalk-html");
  const std::string cmd = (root / "bin/mail_html_helper_test").string() +
                          " --gtest_filter=MailHtmlHelper.ReadsWithTheParser > " + (root / "out").string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  fs::remove_all(root);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Run in a copy of this program beside the fake helper (BT_FAKE_HTML_HELPER names its mode).
TEST(MailHtmlHelperAgainstAFake, EachMailGetsItsOwnAnswer) {
  const char* mode = std::getenv("BT_FAKE_HTML_HELPER");
  if (!mode || std::string_view(mode) == "slow") GTEST_SKIP() << "run by HelpersOutOfStepAreReplaced";
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(parse_in_helper(HtmlReading::Simple, "mail " + std::to_string(i)), "mail " + std::to_string(i));
  // Each later request found its helper out of step and was asked of a new one.
  EXPECT_EQ(html_helpers_started(), 5u);
}

TEST(MailHtmlHelperAgainstAFake, ASilentHelperIsEndedAtTheWallClockBound) {
  const char* mode = std::getenv("BT_FAKE_HTML_HELPER");
  if (!mode || std::string_view(mode) != "slow") GTEST_SKIP() << "run by HelpersOutOfStepAreReplaced";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(parse_in_helper(HtmlReading::Simple, "mail"), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, html_helper::kAnswerTime - std::chrono::milliseconds(50));
  EXPECT_LT(took, html_helper::kAnswerTime + std::chrono::seconds(3));  // not the 10 s it was
}

// A helper that answers one question twice would shift every later mail's text by one: numbered
// answers keep each mail's own, whether the copy comes with the next request or while idle.
TEST(MailHtmlHelper, HelpersOutOfStepAreReplaced) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/bt-html-fake-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root(tmpl), self = fs::read_symlink("/proc/self/exe");
  fs::copy_file(self, root / "mail_html_helper_test");
  fs::copy_file(BT_FAKE_HTML_HELPER, root / "brimtalk-html");
  for (const char* mode : {"answers-twice-late", "answers-twice-early", "slow"}) {
    const std::string cmd = std::string("BT_FAKE_HTML_HELPER=") + mode + " " +
                            (root / "mail_html_helper_test").string() +
                            " --gtest_filter='MailHtmlHelperAgainstAFake.*' > " + (root / "out").string() + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream out(root / "out");
    const std::string said((std::istreambuf_iterator<char>(out)), {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << "\n" << said;
  }
  fs::remove_all(root);
}

TEST(MailHtmlHelper, MailThreadsShareTheHelpers) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &wrong] {
      const std::string own = "<ul><li>" + std::to_string(t) + "</li></ul>";
      for (int i = 0; i < 25; ++i) {
        if (html_to_plain_text(own) != "* " + std::to_string(t)) ++wrong[t];
        if (i % 5 == t % 5 && html_render_simple(kHello) != "hello\n") ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace bt::mail
