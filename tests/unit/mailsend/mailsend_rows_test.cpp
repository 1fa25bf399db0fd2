// The mail-sending rows of the command table: arguments decoded as the pages send them (byte
// arrays included), the states of a hand-built StateSet injected, the answers as JSON text.
// The program's own registration of those states is checked by commands_test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "commands/table.hpp"
#include "database/db_state.hpp"
#include "mail/settings_commands.hpp"
#include "mail_fixture.hpp"
#include "mail_test_support.hpp"
#include "script_server.hpp"

namespace {

using namespace std::chrono_literals;

// What the Reply callback received: whether the command succeeded and its payload, either JSON
// text or an error message.
struct Answer {
  bool ok = false;
  std::string payload;
};

class MailSendRows : public ::testing::Test {
 protected:
  bt::mailtest::TempDir dir;
  bt::db::DbState db{dir.path + "/data"};
  bt::mail::MailState mail{bt::mail::MailConfig{}, bt::mail::KeyHome::File, dir.path + "/mail.key"};
  bt::cmd::StateSet states;
  bt::cmd::CallContext ctx;

  // dispatch finds the database and mail states through ctx.states. It points at a fixture member,
  // so it is valid only while the fixture lives.
  void SetUp() override {
    states.add(db).add(mail);
    ctx.states = &states;
  }

  // Dispatches a command by name with a JSON body and waits up to 30 s for the Reply. The promise
  // is captured by reference and filled once; a second set_value would throw std::future_error.
  Answer run(const std::string& name, const std::string& body) {
    std::promise<Answer> p;
    auto f = p.get_future();
    bt::cmd::CommandCall call{name, body, false, bt::cmd::Reply([&p](bool ok, std::string payload) {
                                p.set_value({ok, std::move(payload)});
                              })};
    // true means a row with that name was found; the answer itself arrives later through the
    // Reply.
    EXPECT_TRUE(bt::cmd::dispatch(ctx, call));
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
    return f.get();
  }
};

TEST_F(MailSendRows, SendDeliversWhatThePageSends) {
  bt::mailsendtest::TempFolder out;
  bt::mailsendtest::ScriptServer smtp(bt::mailsendtest::fixtures_dir() + "/smtp/smtp_server.py",
                                      {"--mode", "plain", "--out", out.path});
  ASSERT_TRUE(smtp.running()) << smtp.error();
  bt::mail::MailSettings s = bt::mailtest::settings_for("9", "alice", "secret", 993);
  // Only the SMTP fields point at the fixture server, in plain mode, which is what mail_send uses
  // here.
  s.smtpHost = "127.0.0.1";
  s.smtpPort = smtp.port();
  s.smtpTls = false;
  ASSERT_TRUE(bt::mail::mail_settings_set(db, mail, s));

  // Attachment bytes come as a JSON number array. 0, 255, CR, LF and '.' cover both byte extremes
  // and the line-end and dot characters. A null mime and a null linkedAttachments are accepted, a
  // void success answers "null", and the first message lands in 001.eml.
  Answer sent = run("mail_send", R"({"request":{"ownerUserId":"9","to":"bob@example.test","subject":"s","body":"b",
      "attachments":[{"name":"a.bin","mime":null,"data":[0,255,13,10,46]}],"linkedAttachments":null}})");
  EXPECT_TRUE(sent.ok) << sent.payload;
  EXPECT_EQ(sent.payload, "null");
  EXPECT_TRUE(std::filesystem::exists(out.path + "/001.eml"));

  Answer bad = run(
      "mail_send",
      R"({"request":{"ownerUserId":"9","to":"x","subject":"s","body":"b","attachments":[{"name":"a","data":[256]}]}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.payload.starts_with("invalid args `request` for command `mail_send`: ")) << bad.payload;
}

TEST_F(MailSendRows, UploadAndConnectionTestAnswerTheirTexts) {
  // A name of spaces is refused before any store settings are needed; the environment is not set
  // yet.
  Answer blank = run("mail_upload_large_attachment", R"({"request":{"ownerUserId":"9","name":"  ","data":[1,2]}})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.payload, "첨부 파일 이름이 비어 있습니다.");

  bt::mailsendtest::ScriptServer store(bt::mailsendtest::fixtures_dir() + "/s3/s3_double.py",
                                       {"--access-key", "ROWSAK01", "--secret-key", "rows-secret"});
  ASSERT_TRUE(store.running()) << store.error();
  ::setenv("BRIMTALK_OBJECT_STORE_ENDPOINT", ("http://127.0.0.1:" + std::to_string(store.port())).c_str(), 1);
  ::setenv("BRIMTALK_OBJECT_STORE_ACCESS_KEY", "ROWSAK01", 1);
  ::setenv("BRIMTALK_OBJECT_STORE_SECRET_KEY", "rows-secret", 1);
  // The environment variables exist only around this one call.
  Answer up = run("mail_upload_large_attachment", R"({"request":{"ownerUserId":"9","name":"big.bin","data":[1,2,3]}})");
  // They are cleared before the assertions, so a failing check cannot leave them set for later
  // tests.
  for (const char* v :
       {"BRIMTALK_OBJECT_STORE_ENDPOINT", "BRIMTALK_OBJECT_STORE_ACCESS_KEY", "BRIMTALK_OBJECT_STORE_SECRET_KEY"})
    ::unsetenv(v);
  ASSERT_TRUE(up.ok) << up.payload;
  auto j = bt::ordered_json::parse(up.payload);
  EXPECT_EQ(j["name"], "big.bin");
  EXPECT_EQ(j["size"], 3);
  // The expiry is written as a time with the explicit offset +00:00.
  EXPECT_TRUE(j["expiresAt"].get<std::string>().ends_with("+00:00"));

  // An owner with no stored account gets the missing-settings text from the command row as well.
  Answer none = run("mail_test_connection", R"({"ownerUserId":"nobody"})");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.payload, "메일 설정이 없습니다.");
}

}  // namespace
