// The Secret Service key home: run under with_keyring.sh (a private session bus and keyring).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mail/commands.hpp"

namespace bt::mail {
namespace {

TEST(MailKeyring, KeyLivesInTheSecretServiceAndSurvivesANewProcessState) {
  if (!std::getenv("BT_TEST_KEYRING")) GTEST_SKIP() << "needs with_keyring.sh";
  const std::filesystem::path dir = std::getenv("BT_TEST_KEYRING");
  bt::db::DbState db(dir / "data");
  MailSettings s;
  s.ownerUserId = "k";
  s.email = "k@example.test";
  s.imapHost = s.smtpHost = "mail.example.test";
  s.imapPort = 993;
  s.smtpPort = 465;
  s.imapTls = s.smtpTls = true;
  s.username = "k";
  s.password = "keyring secret";
  {
    MailState mail(MailConfig{}, KeyHome::SecretService, dir / "unused-key");
    ASSERT_TRUE(mail_settings_set(db, mail, s));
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

}  // namespace
}  // namespace bt::mail
