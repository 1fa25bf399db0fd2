// mail_test_connection against a private Dovecot (with and without IDLE) and the SMTP
// server of tests/fixtures/smtp: the answer, and each failure with its text.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/asio/co_spawn.hpp>

#include "mail/send/send.hpp"
#include "mail_test_support.hpp"
#include "runtime/runtime_asio.hpp"
#include "script_server.hpp"

namespace bt::mail::send {
namespace {

using bt::mailsendtest::ScriptServer;
using bt::mailsendtest::TempFolder;
using std::chrono::milliseconds;

using bt::mailtest::run;

// Only the CA file changes from the default config, so the IMAP client trusts the test CA that
// signed the shared IMAP server's certificate.
MailConfig imap_config() {
  MailConfig c;
  c.extra_ca_file = bt::mailtest::TestCa::get().ca_file;
  return c;
}

class ConnectionTest : public ::testing::Test {
 protected:
  // One IMAP server serves the whole suite. SetUpTestSuite starts it with two users and
  // TearDownTestSuite releases it, so every test sees the same accounts and ports.
  static inline std::unique_ptr<bt::mailtest::Dovecot> dovecot;
  static void SetUpTestSuite() {
    bt::mailtest::MailUser with_idle{"alice"};
    bt::mailtest::MailUser without_idle{"bob"};
    // Turning idle off for bob is what makes ReportsIdleSupport expect idleSupported false for his
    // account, while alice keeps the default and expects true.
    without_idle.idle = false;
    dovecot = std::make_unique<bt::mailtest::Dovecot>(std::vector{with_idle, without_idle});
  }
  static void TearDownTestSuite() { dovecot.reset(); }

  // Members are built in declaration order. So dir exists before db and mail take paths under it,
  // and each test gets a fresh database, key file and output folder.
  bt::mailtest::TempDir dir;
  bt::db::DbState db{dir.path + "/data"};
  MailState mail{imap_config(), KeyHome::File, dir.path + "/config/mail-key"};
  SendConfig config;
  TempFolder out;

  // As the mail-reading suites do: without a runnable Dovecot the suite says why and skips.
  void SetUp() override {
    if (!dovecot->running()) GTEST_SKIP() << dovecot->error();
  }

  // Starts the fixture SMTP script with the test CA's certificate and key, the output folder and
  // the caller's flags. A server that failed to start is still returned, and only a non-fatal
  // failure is recorded.
  std::unique_ptr<ScriptServer> smtp(std::vector<std::string> extra) {
    const auto& ca = bt::mailtest::TestCa::get();
    std::vector<std::string> args = {"--cert", ca.cert_file, "--key", ca.key_file, "--out", out.path};
    args.insert(args.end(), extra.begin(), extra.end());
    auto s = std::make_unique<ScriptServer>(bt::mailsendtest::fixtures_dir() + "/smtp/smtp_server.py", args);
    EXPECT_TRUE(s->running()) << s->error();
    return s;
  }

  // Always writes owner "7" as the given user with password "secret" and IMAP on the shared
  // server's IMAPS port. Each call replaces the previous account, so a test can re-point the same
  // owner at another server.
  void store(const std::string& user, std::uint16_t smtp_port, bool smtp_tls, bool imap_tls = true) {
    bt::mail::MailSettings s = bt::mailtest::settings_for("7", user, "secret", dovecot->imaps_port());
    s.imapTls = imap_tls;
    s.smtpPort = smtp_port;
    s.smtpTls = smtp_tls;
    ASSERT_TRUE(mail_settings_set(db, mail, s));
  }

  // Runs the connection test for owner "7" to completion and returns either the JSON answer or the
  // error text.
  bt::Result<bt::ordered_json> test() { return run(mail_test_connection_with(db, mail, config, "7")); }
};

TEST_F(ConnectionTest, ReportsIdleSupport) {
  auto server = smtp({"--mode", "starttls", "--user", "alice"});
  store("alice", server->port(), true);
  auto with = test();
  ASSERT_TRUE(with) << with.error();
  // dump() compares text, so the key order imapOk, smtpOk, idleSupported is checked as well as the
  // values; ordered_json keeps insertion order.
  EXPECT_EQ(with->dump(), R"({"imapOk":true,"smtpOk":true,"idleSupported":true})");

  auto plain = smtp({"--mode", "plain", "--user", "bob"});
  // Replaces alice's account with bob's, whose IMAP lacks IDLE, over a plain SMTP connection.
  store("bob", plain->port(), false);
  auto without = test();
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(without->dump(), R"({"imapOk":true,"smtpOk":true,"idleSupported":false})");
}

TEST_F(ConnectionTest, FailuresGiveTheirTexts) {
  // No store() has run yet, so owner "7" has no settings and the missing-settings text comes back.
  EXPECT_EQ(test().error(), "메일 설정이 없습니다.");

  // IMAP first: an account without TLS IMAP never reaches the (stalling) SMTP server.
  auto stall = smtp({"--mode", "stall"});
  store("alice", stall->port(), false, false);
  EXPECT_EQ(test().error(), std::string(kTlsOnlyText));

  store("alice", stall->port(), false);
  // With TLS IMAP the IMAP step now passes. The stalling server then holds SMTP until the 300 ms
  // limit ends it with the timeout text.
  config.smtp_test_limit = milliseconds(300);
  EXPECT_EQ(test().error(), "SMTP 연결 테스트 시간이 초과되었습니다.");

  auto wrong = smtp({"--mode", "plain", "--password", "other"});
  store("alice", wrong->port(), false);
  // The limit is raised again so the real reply can arrive. The server's password differs from
  // "secret", so it answers 535, and only the prefix is fixed because the server's own text
  // follows it.
  config.smtp_test_limit = milliseconds(20000);
  auto refused = test();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("SMTP 연결 테스트 실패: permanent error (535)")) << refused.error();

  // The NOOP step fails here, and that failure has its own fixed text instead of the server's
  // reply.
  auto noop = smtp({"--mode", "plain", "--noop-fail"});
  store("alice", noop->port(), false);
  EXPECT_EQ(test().error(), "SMTP 서버가 NOOP 연결 테스트에 실패했습니다.");
}

// IMAP faults Dovecot will not produce, from the scripted server: a CAPABILITY that never
// completes, then an INBOX the server refuses; SMTP is not reached in either case.
TEST(ConnectionTestImapFaults, CapabilityAndSelectTexts) {
  // Shared between the test thread and the handler, which the scripted server calls for each
  // command line. While false, CAPABILITY stalls; once true, CAPABILITY answers and SELECT is
  // refused.
  std::atomic<bool> refuse_select{false};
  bt::mailtest::ScriptedImapServer imap(
      [&](bt::mailtest::ScriptConn& c, const std::string& tag, const std::string& line) {
        // No reply at all, so the 300 ms capability limit below expires.
        if (line.find(" CAPABILITY") != std::string::npos && !refuse_select) return;  // never answered
        if (line.find(" CAPABILITY") != std::string::npos) {
          c.send("* CAPABILITY IMAP4rev1\r\n");
          return bt::mailtest::answer_ok(c, tag);
        }
        // The refusal after the tag is carried into the error text, "NO [NONEXISTENT] no such
        // mailbox".
        if (line.find(" SELECT") != std::string::npos) return c.send(tag + " NO [NONEXISTENT] no such mailbox\r\n");
        // Every other command, login included, gets a tagged OK, so the run reaches the step each
        // case is meant to fail.
        bt::mailtest::answer_ok(c, tag);
      });
  bt::mailtest::TempDir dir;
  bt::db::DbState db{dir.path + "/data"};
  MailState mail{imap_config(), KeyHome::File, dir.path + "/mail-key"};
  bt::mail::MailSettings s = bt::mailtest::settings_for("7", "alice", "secret", imap.port());
  // Port 1 without TLS is never dialled, because both cases fail in the IMAP step first.
  s.smtpPort = 1;
  s.smtpTls = false;
  ASSERT_TRUE(mail_settings_set(db, mail, s));
  SendConfig config;
  // Only the capability limit is shortened, so the first run ends after 300 ms with the CAPABILITY
  // timeout text.
  config.capability = milliseconds(300);
  EXPECT_EQ(run(mail_test_connection_with(db, mail, config, "7")).error(),
            "IMAP CAPABILITY 조회 시간이 초과되었습니다.");
  refuse_select = true;
  EXPECT_EQ(run(mail_test_connection_with(db, mail, config, "7")).error(),
            "INBOX 선택 실패: NO [NONEXISTENT] no such mailbox");
}

}  // namespace
}  // namespace bt::mail::send
