// The Secret Service key home: run under with_keyring.sh (a private session bus and keyring).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "commands/command.hpp"
#include "mail/settings_commands.hpp"
#include "mail/store/settings_store.hpp"
#include "mail_test_support.hpp"

namespace bt::mail {
namespace {

using namespace std::chrono;

MailSettings account(std::string owner) {
  MailSettings s = bt::mailtest::settings_for(std::move(owner), "k", "keyring secret", 993, "mail.example.test");
  s.smtpHost = "mail.example.test";
  return s;
}

TEST(MailKeyring, KeyLivesInTheSecretServiceAndSurvivesANewProcessState) {
  if (!std::getenv("BT_TEST_KEYRING")) GTEST_SKIP() << "needs with_keyring.sh";
  const std::filesystem::path dir = std::getenv("BT_TEST_KEYRING");
  bt::db::DbState db(dir / "data");
  {
    MailState mail(MailConfig{}, KeyHome::SecretService, dir / "unused-key");
    ASSERT_TRUE(mail_settings_set(db, mail, account("k")));
    EXPECT_EQ(mail.secrets().key_home(), "secret-service");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "unused-key"));
  // A fresh state (as after a restart) finds the same key in the service.
  MailState again(MailConfig{}, KeyHome::Automatic, dir / "unused-key");
  auto loaded = load_mail_settings(db, again.secrets(), "k");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->password, "keyring secret");
  EXPECT_EQ(again.secrets().key_home(), "secret-service");
}

// The keyring daemon is held stopped for 5 s while a second start reads the settings: the
// command waits for it off the database executor, and no key file takes the key's place.
TEST(MailKeyring, ASlowServiceOnALaterStartIsWaitedForAndTheKeyStays) {
  if (!std::getenv("BT_TEST_KEYRING_PID")) GTEST_SKIP() << "needs with_keyring.sh";
  const pid_t daemon = static_cast<pid_t>(std::atoll(std::getenv("BT_TEST_KEYRING_PID")));
  const std::filesystem::path dir = std::filesystem::path(std::getenv("BT_TEST_KEYRING")) / "slow";
  const std::filesystem::path key_file = dir / "config" / "mail-key";
  bt::db::DbState db(dir / "data");
  auto& executor = bt::cmd::database_executor();
  {
    MailState first(MailConfig{}, KeyHome::Automatic, key_file);
    ASSERT_TRUE(mail_settings_set(db, first, account("s")));
    ASSERT_EQ(first.secrets().key_home(), "secret-service");
  }

  MailState second(MailConfig{}, KeyHome::Automatic, key_file);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  std::thread resume([daemon] {
    std::this_thread::sleep_for(seconds(5));
    ::kill(daemon, SIGCONT);
  });
  const auto start = steady_clock::now();
  std::promise<bt::Result<bt::ordered_json>> got;
  steady_clock::time_point answered_at;
  std::promise<steady_clock::time_point> other;
  executor.post([&] {
    mail_settings_get_row(db, second, "s", [&](bt::Result<bt::ordered_json> r) {
      answered_at = steady_clock::now();
      got.set_value(r);
    });
  });
  executor.post([&] { other.set_value(steady_clock::now()); });
  auto other_done = other.get_future();
  const bool executor_free = other_done.wait_for(seconds(2)) == std::future_status::ready;
  auto got_done = got.get_future();
  const bool answered = got_done.wait_for(seconds(30)) == std::future_status::ready;
  resume.join();
  ::kill(daemon, SIGCONT);
  ASSERT_TRUE(executor_free) << "the executor waited on the key";
  ASSERT_TRUE(answered);
  auto r = got_done.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(answered_at - start, seconds(5) - milliseconds(200));
  EXPECT_EQ((*r)["settings"]["password"], "keyring secret");
  EXPECT_EQ(second.secrets().key_home(), "secret-service");
  EXPECT_FALSE(std::filesystem::exists(key_file));

  // And a third start, the service answering at once, still opens the password.
  MailState third(MailConfig{}, KeyHome::Automatic, key_file);
  auto loaded = load_mail_settings(db, third.secrets(), "s");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->password, "keyring secret");
}

}  // namespace
}  // namespace bt::mail
