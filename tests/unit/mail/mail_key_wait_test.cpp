// The mail key when the Secret Service never answers (a prompt nobody answers, a hung
// daemon): run under dbus-run-session, where this test owns org.freedesktop.secrets on the
// private bus and drops every call to it. And when there is no session bus at all (run as a
// process of its own, see CMakeLists.txt).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string_view>

#include "commands/command.hpp"
#include "mail/settings_commands.hpp"
#include "mail_fixture.hpp"
#include "mail_test_support.hpp"

namespace bt::mail {
namespace {

using namespace std::chrono;

// Owns the Secret Service's name and never answers a call.
class SilentSecretService {
 public:
  // Connects to the session bus and asks for org.freedesktop.secrets. Every failure, including an
  // unset address, a failed connection or a failed RequestName, returns early with owned_ left
  // false, so the test using it skips.
  SilentSecretService() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return;
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn_) {
      g_error_free(err);
      return;
    }
    // The filter goes on before the name is requested, so no call sent to the name after it is
    // granted gets through.
    g_dbus_connection_add_filter(conn_, drop_calls, nullptr, nullptr);
    GVariant* reply =
        g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!reply) {
      g_error_free(err);
      return;
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    // Any other reply code leaves owned_ false, so a real Secret Service already holding the name
    // makes the test skip instead of measuring it.
    owned_ = code == 1;  // the primary owner
  }
  ~SilentSecretService() {
    if (conn_) g_object_unref(conn_);
  }
  bool owned() const { return owned_; }

 private:
  // A GDBus filter owns the message it is given: returning nullptr after the unref drops an
  // incoming method call unanswered. Replies and signals pass through, which is why the
  // RequestName reply still reaches the constructor.
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }
  GDBusConnection* conn_ = nullptr;
  bool owned_ = false;
};

// Account settings with a password, so saving them needs the mail key.
MailSettings account(std::string owner) {
  MailSettings s = bt::mailtest::settings_for(std::move(owner), "w", "waited secret", 993, "mail.example.test");
  s.smtpHost = "mail.example.test";
  return s;
}

TEST(MailKeyWait, AnUnansweringSecretServiceIsAnErrorAndNeverAKeyFile) {
  SilentSecretService service;
  if (!service.owned()) GTEST_SKIP() << "needs dbus-run-session";
  bt::mailtest::TempDir dir;
  const std::filesystem::path key_file = dir.path + "/config/mail-key";
  // The box waits 1500 ms for the service, so each attempt must take between 1.4 s and 5 s.
  SecretBox box(KeyHome::Automatic, key_file, milliseconds(1500));
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second call asks again
    const auto start = steady_clock::now();
    auto sealed = box.protect("p", "w", true);
    const auto waited = steady_clock::now() - start;
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), "the Secret Service does not answer");
    EXPECT_GE(waited, milliseconds(1400));
    EXPECT_LT(waited, seconds(5));
    // A silent service is an error, not a reason to fall back to a key file.
    EXPECT_FALSE(std::filesystem::exists(key_file));
  }
  // After both failures, no key home has been chosen.
  EXPECT_EQ(box.key_home(), "");
}

TEST(MailKeyAbsent, NoSessionBusMakesAKeyFileAtOnceThatTheNextStartFinds) {
  // Runs only when the bus address contains bt-no-bus; with an unset variable, the GNU ?:
  // extension gives an empty string and the test skips.
  if (std::string_view(std::getenv("DBUS_SESSION_BUS_ADDRESS") ?: "").find("bt-no-bus") == std::string_view::npos)
    GTEST_SKIP() << "run with DBUS_SESSION_BUS_ADDRESS pointing nowhere";
  bt::mailtest::TempDir dir;
  bt::db::DbState db(dir.path + "/data");
  const std::filesystem::path key_file = dir.path + "/config/mail-key";
  {
    MailState mail(MailConfig{}, KeyHome::Automatic, key_file);
    const auto start = steady_clock::now();
    auto set = mail_settings_set(db, mail, account("w"));
    ASSERT_TRUE(set) << set.error();
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    EXPECT_EQ(mail.secrets().key_home(), "file");
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    // The key file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  MailState again(MailConfig{}, KeyHome::Automatic, key_file);
  auto r = mail_settings_get(db, again, "w");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["settings"]["password"], "waited secret");
  EXPECT_EQ(again.secrets().key_home(), "file");
}

}  // namespace
}  // namespace bt::mail
