// The mail key when the Secret Service never answers (no default keyring, a prompt nobody
// answers): run under dbus-run-session, where this test owns org.freedesktop.secrets on the
// private bus and drops every call to it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "commands/command.hpp"
#include "mail/commands.hpp"
#include "mail_fixture.hpp"

namespace bt::mail {
namespace {

using namespace std::chrono;

// Owns the Secret Service's name and never answers a call.
class SilentSecretService {
 public:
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
    g_dbus_connection_add_filter(conn_, drop_calls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!reply) {
      g_error_free(err);
      return;
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    owned_ = code == 1;  // the primary owner
  }
  ~SilentSecretService() {
    if (conn_) g_object_unref(conn_);
  }
  bool owned() const { return owned_; }

 private:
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

MailSettings account(std::string owner) {
  MailSettings s;
  s.ownerUserId = std::move(owner);
  s.email = "w@example.test";
  s.imapHost = s.smtpHost = "mail.example.test";
  s.imapPort = 993;
  s.smtpPort = 465;
  s.imapTls = s.smtpTls = true;
  s.username = "w";
  s.password = "waited secret";
  return s;
}

TEST(MailKeyWait, AnUnansweringSecretServiceCostsOneBoundedWaitAndNoOtherCommand) {
  SilentSecretService service;
  if (!service.owned()) GTEST_SKIP() << "needs dbus-run-session";
  bt::mailtest::TempDir dir;
  bt::db::DbState db(dir.path + "/data");
  const std::filesystem::path key_file = dir.path + "/config/mail-key";
  auto& executor = bt::cmd::database_executor();

  {
    MailState mail(MailConfig{}, KeyHome::Automatic, key_file);
    const auto start = steady_clock::now();
    std::promise<bt::Result<void>> set;
    std::promise<steady_clock::time_point> other;
    // As the dispatcher runs them: the settings row, then another database command.
    executor.post([&] { mail_settings_set_row(db, mail, account("w"), [&](bt::Result<void> r) { set.set_value(r); }); });
    executor.post([&] { other.set_value(steady_clock::now()); });
    auto other_done = other.get_future();
    ASSERT_EQ(other_done.wait_for(seconds(1)), std::future_status::ready) << "the executor waited on the key";
    EXPECT_LT(other_done.get() - start, milliseconds(1000));

    auto set_done = set.get_future();
    ASSERT_EQ(set_done.wait_for(seconds(10)), std::future_status::ready);
    auto r = set_done.get();
    ASSERT_TRUE(r) << r.error();
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, kSecretServiceWait - milliseconds(100));
    EXPECT_LT(waited, kSecretServiceWait + seconds(3));
    EXPECT_EQ(mail.secrets().key_home(), "file");
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // The next start finds the key file first: no wait, the same key.
  MailState again(MailConfig{}, KeyHome::Automatic, key_file);
  const auto start = steady_clock::now();
  std::promise<bt::Result<bt::ordered_json>> got;
  executor.post([&] { mail_settings_get_row(db, again, "w", [&](bt::Result<bt::ordered_json> r) { got.set_value(r); }); });
  auto got_done = got.get_future();
  ASSERT_EQ(got_done.wait_for(seconds(10)), std::future_status::ready);
  auto r = got_done.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["settings"]["password"], "waited secret");
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  EXPECT_EQ(again.secrets().key_home(), "file");
}

}  // namespace
}  // namespace bt::mail
