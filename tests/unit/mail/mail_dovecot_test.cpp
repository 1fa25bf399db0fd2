// Every mail command's logic against a private Dovecot on 127.0.0.1 (started once for this
// binary), with its states built here rather than by the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "mail/imap/session.hpp"
#include "mail/mime/message_text.hpp"
#include "mail_test_support.hpp"
#include "runtime/runtime.hpp"
#include "util/utf8.hpp"

namespace bt::mailtest {
namespace {

using namespace std::chrono_literals;
using bt::mail::MailState;

// Runs each mail command against one Dovecot server shared by the whole binary, through World,
// which also holds the database, the MailState and the collected mail-new events. World is built
// by the first MailDovecot::SetUpTestSuite and deleted by the global Environment, so mailboxes
// keep what earlier tests put into them. Tests therefore use their own accounts or compare with
// counts read first, and a few rely on the declared order. Helpers build base64 bodies
// (base64_lines), the older prefix-based summary (summary_from_prefix), a second IMAP client
// (other_client) and a bounded wait on a coroutine (within). kSpecialPassword holds a quote, a
// backslash and a blank, so the "special" account's login exercises quoting.
const std::string kSpecialPassword = "p\"a\\ss w0rd!";

// Everything the tests share, created once and freed by Environment::TearDown; the accounts' mail
// stays on the server between tests.
struct World {
  TempDir dir;
  std::unique_ptr<Dovecot> dovecot;
  std::unique_ptr<bt::db::DbState> db;
  std::unique_ptr<MailState> mail;
  // Locked by both the event sink and wait_event around every access to events.
  std::mutex mu;
  std::condition_variable cv;
  // Payloads of mail-new events not yet claimed by wait_event, in arrival order.
  std::vector<bt::json> events;

  World() {
    // Accounts the server starts with. Tests rely on some values: "special" starts with 3 messages
    // and "big" with 2000 (the sixth field), "dotty" uses '.' so its trash is INBOX.Trash, and one
    // of alice's folders has an encoded name the folder list must show decoded.
    std::vector<MailUser> users = {
        {"alice", "secret", "/", true, {"Trash", "Sent", "Drafts", "Archive", "&1VyuAA-"}, 0},
        {"nobin", "secret", "/", true, {"Sent"}, 0},
        {"dotty", "secret", ".", true, {"Trash"}, 0},
        {"special", kSpecialPassword, "/", true, {}, 3},
        {"big", "secret", "/", true, {"Trash"}, 2000},
        {"watch", "secret", "/", true, {}, 0},
        {"poll", "secret", "/", false, {}, 0},
        {"preview", "secret", "/", true, {}, 0},
        {"pool", "secret", "/", true, {}, 0},
        {"counted", "secret", "/", true, {}, 0},
        {"refuse", "secret", "/", true, {}, 0, true, {"Trash"}},
        {"noplus", "secret", "/", true, {"Trash"}, 0, false},
        {"renew", "secret", "/", true, {"Archive", "Empty"}, 0},
        {"wrapped", "secret", "/", true, {}, 0},
        {"apart", "secret", "/", true, {}, 0},
        {"strangers", "secret", "/", true, {}, 0},
    };
    // If the server cannot start, running() is false and every test skips in SetUp with error().
    dovecot = std::make_unique<Dovecot>(users);
    db = std::make_unique<bt::db::DbState>(dir.path + "/db");
    auto cfg = test_config();
    // A one-second floor admits the watcher test's second argument of 1; the IDLE cycle minimum is
    // short as well.
    cfg.interval_floor = std::chrono::seconds(1);
    cfg.idle_min_cycle = 200ms;
    mail = std::make_unique<MailState>(cfg, bt::mail::KeyHome::File, dir.path + "/key");
    // Only mail-new events are kept; any other name returns before the lock is taken.
    mail->set_event_sink([this](std::string_view name, const bt::json& payload) {
      if (name != "mail-new") return;
      std::lock_guard lock(mu);
      events.push_back(payload);
      // Wakes wait_event, whose predicate then rescans the whole list.
      cv.notify_all();
    });
    // Without a server there is nothing to configure; each test is skipped in SetUp.
    if (!dovecot->running()) return;
    for (const auto& u : users) {
      // Each account's owner id and login are its user name, so commands name an account by owner.
      // A failed save marks the run failed, but the remaining accounts still get their settings.
      auto r = bt::mail::mail_settings_set(*db, *mail, settings_for(u.name, u.name, u.password, dovecot->imaps_port()));
      if (!r) ADD_FAILURE() << r.error();
    }
  }

  // Waits for an event of `owner` (bounded); nullopt when none came.
  std::optional<bt::json> wait_event(const std::string& owner, std::chrono::seconds limit) {
    // The predicate runs once before any wait, so an event that arrived before the call is found;
    // it runs again on every notify.
    std::unique_lock lock(mu);
    std::optional<bt::json> found;
    cv.wait_for(lock, limit, [&] {
      for (auto it = events.begin(); it != events.end(); ++it) {
        if ((*it)["ownerUserId"] == owner) {
          found = *it;
          // The first matching event is removed, so a second wait for the same owner needs a new
          // event; returning right after erase keeps the invalid iterator unused.
          events.erase(it);
          return true;
        }
      }
      return false;
    });
    // Empty when limit passed with no matching event.
    return found;
  }
};

// Shared by every test; set by the first SetUpTestSuite and freed by Environment::TearDown after
// the last test.
World* world = nullptr;

class MailDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only the first suite setup builds the World; later calls find it already made.
    if (!world) world = new World();
  }
  void SetUp() override {
    // A server that failed to start makes tests skip rather than fail.
    if (!world->dovecot->running()) GTEST_SKIP() << world->dovecot->error();
  }
  bt::db::DbState& db() { return *world->db; }
  MailState& mail() { return *world->mail; }
  Dovecot& dovecot() { return *world->dovecot; }

  // Lists a folder newest first. On failure it records the error and returns an empty array, so
  // the caller's size checks fail instead of reading a missing value.
  bt::ordered_json inbox(const std::string& owner, std::optional<std::string> folder = {},
                         std::optional<std::uint32_t> limit = {}, std::optional<std::uint32_t> before = {}) {
    auto r = run(bt::mail::mail_fetch_inbox(db(), mail(), owner, std::move(folder), limit, before));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : bt::ordered_json::array();
  }
  // The seq numbers of a list in its order, for comparing pages.
  std::vector<std::uint32_t> seqs_of(const bt::ordered_json& list) {
    std::vector<std::uint32_t> out;
    for (const auto& m : list) out.push_back(m["seq"].get<std::uint32_t>());
    return out;
  }
};

class Environment : public ::testing::Environment {
 public:
  // Runs once after every test of the binary, freeing the shared server, database and MailState.
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
// Registered during static initialisation; gtest takes ownership of the Environment.
const auto* env = ::testing::AddGlobalTestEnvironment(new Environment);

TEST_F(MailDovecot, FoldersComeInTheFixedOrderWithDecodedNamesAndCounts) {
  // Only one of the two puts counts as unread (the fourth argument differs), giving Sent a total
  // of 2 and unread 1.
  dovecot().put("alice", "Sent", make_message("sent one", "x"), true);
  dovecot().put("alice", "Sent", make_message("sent two", "x"), false);
  // nullopt as the last argument still yields counts, as the checks on Sent show.
  auto r = run(bt::mail::mail_list_folders(db(), mail(), "alice", std::nullopt));
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> names, displays;
  for (const auto& f : *r) {
    names.push_back(f["name"]);
    displays.push_back(f["displayName"]);
  }
  // The known folders come first in a fixed order, not the order the account lists them in (Trash
  // first there); the other folder follows.
  std::vector<std::string> expected_names = {"INBOX", "Sent", "Drafts", "Archive", "Trash", "&1VyuAA-"};
  EXPECT_EQ(names, expected_names);
  std::vector<std::string> expected_displays = {"받은메일함", "보낸메일함", "임시보관함", "보관함", "휴지통", "한글"};
  EXPECT_EQ(displays, expected_displays);
  EXPECT_EQ((*r)[1]["total"], 2);
  EXPECT_EQ((*r)[1]["unread"], 1);
  // dump of ordered_json also checks the key order of a row.
  EXPECT_EQ((*r)[1].dump(),
            R"({"name":"Sent","displayName":"보낸메일함","unread":1,"total":2,"selectable":true,"trash":false})");

  // With false every total comes back 0: the counts are not read.
  auto quick = run(bt::mail::mail_list_folders(db(), mail(), "alice", false));
  ASSERT_TRUE(quick) << quick.error();
  for (const auto& f : *quick) EXPECT_EQ(f["total"], 0);
}

// Standard base64 with a CRLF after every 76 characters and one CRLF at the end, as a MIME part
// body needs. Each step packs up to three bytes into n, high byte first; a missing second or third
// byte turns the matching output character into '='. Two bytes, for example, give three letters
// and one '='.
std::string base64_lines(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[n & 63] : '=';
    // Nineteen groups of four fill a 76-character line, after which col restarts.
    if ((col += 4) == 76) {
      out += "\r\n";
      col = 0;
    }
  }
  return out + "\r\n";
}

// The summary the list made before it read message structures: the message's first 128 KiB
// (cut at its last line end) rendered whole.
bt::json summary_from_prefix(const std::string& raw) {
  std::string_view v(raw);
  // A message of 128 KiB or more is cut to its first 131072 bytes, then back to just after the
  // last '\n' in them. If that prefix holds no '\n', rfind gives npos and npos + 1 wraps to 0,
  // leaving nothing to render.
  if (v.size() >= 128 * 1024) {
    v = v.substr(0, 128 * 1024);
    v = v.substr(0, v.rfind('\n') + 1);
  }
  auto m = bt::mail::render_mail(v);
  // Same keys as a list row, so the fields compare one by one; the preview passes 180 to
  // first_chars, as the row check in ListRowsAgreeWithTheMessageView does.
  return {{"from", m.fields.from},
          {"to", m.fields.to},
          {"subject", m.fields.subject},
          {"date", m.fields.date},
          {"preview", bt::mail::first_chars(m.text.display, 180)}};
}

TEST_F(MailDovecot, SummariesReadOnlyTheStartOfTheTextPartAndMatchTheWholeMessageReading) {
  const std::string korean = "안녕하세요 미리보기 본문입니다. ";
  std::string long_korean;
  while (long_korean.size() < 40000) long_korean += korean + "\r\n";
  std::string big_attachment;
  // 204800 bytes of values below 251; in base64 that is 68267 groups, 273068 characters plus line
  // breaks, far past the 128 KiB prefix.
  for (int i = 0; i < 200 * 1024; ++i) big_attachment += static_cast<char>(i * 7 % 251);
  const std::string euc_kr =
      "\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4 EUC-KR \xba\xbb\xb9\xae";  // 안녕하세요 EUC-KR 본문
  // Builds the multipart header and body with boundary b1: a preamble, each part after a "--b1"
  // line, and the closing "--b1--".
  auto multipart = [](const std::string& subtype, const std::vector<std::string>& parts) {
    std::string body = "preamble\r\n";
    for (const auto& p : parts) body += "--b1\r\n" + p + "\r\n";
    return std::pair{"Content-Type: multipart/" + subtype + "; boundary=\"b1\"\r\n", body + "--b1--\r\n"};
  };
  // An empty preview_starts is always met, so the HTML-only cases rest only on equality with the
  // prefix reading.
  struct Case {
    std::string name;
    std::string raw;
    bool cut_before = false;  // the whole-message reading lost the text behind 128 KiB
    std::string preview_starts;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", make_message("plain", "Hello there,\r\nsecond line\r\n"), false, "Hello there,"});
  cases.push_back(
      {"html only",
       make_message("html",
                    "<html><head><style>p{color:red}</style></head><body><p>Hi <b>bold</b> world</p></body></html>\r\n",
                    "Sender <sender@example.test>", "Content-Type: text/html; charset=utf-8\r\n"),
       false, ""});
  {
    auto [ct, body] = multipart("alternative", {"Content-Type: text/plain; charset=utf-8\r\n\r\nplain side",
                                                "Content-Type: text/html; charset=utf-8\r\n\r\n<p>html side</p>"});
    cases.push_back(
        {"alternative", make_message("alt", body, "Sender <sender@example.test>", ct), false, "plain side"});
  }
  {
    auto [ct, body] =
        multipart("alternative", {"Content-Type: text/html; charset=utf-8\r\n\r\n<p>only html &amp; more</p>"});
    cases.push_back(
        {"alternative, html only", make_message("alt html", body, "Sender <sender@example.test>", ct), false, ""});
  }
  {
    auto [ct, body] = multipart(
        "mixed", {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n" +
                      base64_lines(big_attachment),
                  "Content-Type: text/plain; charset=utf-8\r\n\r\nText behind the attachment."});
    // The text part comes after about 270 KB of attachment, so the prefix reading never reaches it
    // and only the new reading previews it.
    cases.push_back({"text behind a large attachment", make_message("behind", body, "Sender <sender@example.test>", ct),
                     true, "Text behind the attachment."});
  }
  {
    auto [ct, body] = multipart(
        "mixed",
        {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64_lines(long_korean),
         "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(big_attachment)});
    // The text part is itself base64 and over 40000 bytes before encoding, and a large image
    // follows it.
    cases.push_back({"base64, longer than the part read", make_message("b64", body, "Sender <sender@example.test>", ct),
                     false, "안녕하세요"});
  }
  cases.push_back(
      {"quoted-printable",
       make_message("=?utf-8?B?7ZWc6riAIOygnOuqqQ==?=", "caf=C3=A9 =EC=95=88=EB=85=95 soft=\r\nbreak\r\n",
                    "=?utf-8?Q?Kim?= <kim@example.test>",
                    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"),
       false, "café 안녕 softbreak"});
  cases.push_back({"EUC-KR",
                   make_message("euc", euc_kr + "\r\n", "Sender <sender@example.test>",
                                "Content-Type: text/plain; charset=euc-kr\r\nContent-Transfer-Encoding: 8bit\r\n"),
                   false, "안녕하세요 EUC-KR 본문"});
  // 20000 'a' bytes come before the encoded text, so the preview's first 180 characters are all
  // 'a'.
  cases.push_back({"EUC-KR labelled ks_c_5601-1987, long",
                   make_message("ks", std::string(20000, 'a') + "\r\n" + euc_kr + "\r\n",
                                "Sender <sender@example.test>", "Content-Type: text/plain; charset=ks_c_5601-1987\r\n"),
                   false, "aaaa"});

  // All cases go into one INBOX in order; the list is newest first, hence the reversed index
  // below.
  for (const auto& c : cases) dovecot().put("preview", "", c.raw);
  auto list = inbox("preview");
  ASSERT_EQ(list.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto& got = list[cases.size() - 1 - i];  // newest first
    const bt::json before = summary_from_prefix(c.raw);
    // Header fields must match the prefix reading in every case; only the preview may differ, and
    // only where cut_before says so.
    for (const char* field : {"from", "to", "subject", "date"}) EXPECT_EQ(got[field], before[field]) << field;
    if (c.cut_before) EXPECT_NE(got["preview"], before["preview"]);
    else EXPECT_EQ(got["preview"], before["preview"]);
    // rfind from position 0 can only match at index 0, so this checks that the preview begins with
    // preview_starts.
    EXPECT_EQ(got["preview"].get<std::string>().rfind(c.preview_starts, 0), 0u) << got["preview"];
  }
}

TEST_F(MailDovecot, MessageListPagesDownwardWithoutMarkingMailSeen) {
  // Drafts is empty before this, so seq i holds draft i.
  for (int i = 1; i <= 25; ++i)
    dovecot().put("alice", "Drafts", make_message("draft " + std::to_string(i), "text " + std::to_string(i)));
  auto all = inbox("alice", "Drafts");
  ASSERT_EQ(all.size(), 25u);
  EXPECT_EQ(all[0]["seq"], 25);
  EXPECT_EQ(all[24]["seq"], 1);
  EXPECT_EQ(all[0]["subject"], "draft 25");
  EXPECT_EQ(all[0]["from"], "Sender <sender@example.test>");
  EXPECT_EQ(all[0]["to"], "Receiver <receiver@example.test>");
  EXPECT_EQ(all[0]["date"], "2024-03-05T14:22:10+09:00");
  EXPECT_EQ(all[0]["preview"], "text 25");
  EXPECT_EQ(all[0]["seen"], false);
  EXPECT_TRUE(all[0]["uid"].is_number());

  // A limit alone takes the newest: 25 down to 21.
  EXPECT_EQ(seqs_of(inbox("alice", "Drafts", 5u)), (std::vector<std::uint32_t>{25, 24, 23, 22, 21}));
  // before is exclusive: before 10 with limit 3 gives 9, 8 and 7.
  EXPECT_EQ(seqs_of(inbox("alice", "Drafts", 3u, 10u)), (std::vector<std::uint32_t>{9, 8, 7}));
  // before 0 counts as no bound, and 500, past the last seq, also starts from the top.
  EXPECT_EQ(seqs_of(inbox("alice", "Drafts", 2u, 0u)), (std::vector<std::uint32_t>{25, 24}));
  EXPECT_EQ(seqs_of(inbox("alice", "Drafts", 2u, 500u)), (std::vector<std::uint32_t>{25, 24}));
  // Nothing lies below seq 1.
  EXPECT_EQ(inbox("alice", "Drafts", 5u, 1u).size(), 0u);
  // A limit of 0 still returns one message.
  EXPECT_EQ(inbox("alice", "Drafts", 0u).size(), 1u);
  // Listing read the bodies with BODY.PEEK: nothing became seen.
  for (const auto& m : inbox("alice", "Drafts")) EXPECT_EQ(m["seen"], false);

  // nobin's INBOX gets mail only in tests declared later, so this depends on the declared order.
  EXPECT_EQ(inbox("nobin", std::string("  \t")).size(), 0u);  // blank folder: the (empty) INBOX
  auto bad = run(bt::mail::mail_fetch_inbox(db(), mail(), "alice", std::string(" Nope "), std::nullopt, std::nullopt));
  ASSERT_FALSE(bad);
  // The name is trimmed before SELECT, so the error shows Nope without its blanks, then the
  // server's NO reply.
  EXPECT_TRUE(bad.error().starts_with("메일함 선택 실패(Nope): NO ")) << bad.error();
}

// Mail made to break the list: a part description of 2 MiB (the server writes it in the
// structure as one quoted string) and HTML that makes the HTML parser abort. Every message is
// listed, the program goes on, and the HTML mail opens with its text.
TEST_F(MailDovecot, OneMailCannotMakeTheListFail) {
  dovecot().put("strangers", "", make_message("before", "first"));
  // 2u << 20 is 2 MiB of 'd' in the description header of the second part.
  dovecot().put("strangers", "",
                make_message("described",
                             "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--b\r\n"
                             "Content-Type: application/octet-stream\r\nContent-Description: " +
                                 std::string(2u << 20, 'd') + "\r\n\r\nAAAA\r\n--b--\r\n",
                             "Sender <sender@example.test>", "Content-Type: multipart/mixed; boundary=\"b\"\r\n"));
  dovecot().put("strangers", "",
                make_message("aborts the parser", "<p>hello</p><table><caption><math><select><mi><table><table>",
                             "Sender <sender@example.test>", "Content-Type: text/html; charset=utf-8\r\n"));
  dovecot().put("strangers", "", make_message("after", "last"));
  auto list = inbox("strangers");
  ASSERT_EQ(list.size(), 4u) << list.dump();
  std::vector<std::string> rows;
  for (const auto& m : list) rows.push_back(m["subject"].get<std::string>() + ": " + m["preview"].get<std::string>());
  // Newest first; every row keeps its subject and preview, the HTML one as hello followed by a
  // line break.
  EXPECT_EQ(rows, (std::vector<std::string>{"after: last", "aborts the parser: hello\n", "described: the text",
                                            "before: first"}));
  // Opening list[1], the HTML mail, gives the same text as its preview.
  auto html =
      run(bt::mail::mail_fetch_detail(db(), mail(), "strangers", std::nullopt, list[1]["seq"], false, std::nullopt));
  ASSERT_TRUE(html) << html.error();
  EXPECT_EQ((*html)["textBody"], "hello\n");
}

TEST_F(MailDovecot, ThousandsOfMessagesListInPagesOfAtMostOneHundred) {
  // A limit of 500 is cut to 100: seq 2000 down to 1901.
  auto page = inbox("big", std::nullopt, 500u);
  ASSERT_EQ(page.size(), 100u);
  EXPECT_EQ(page[0]["seq"], 2000);
  EXPECT_EQ(page[99]["seq"], 1901);
  EXPECT_EQ(page[0]["subject"], "Message number 2000");
  // The preloaded messages are stored seen.
  EXPECT_EQ(page[0]["seen"], true);
  // before 971 with limit 30 gives seq 970 down to 941.
  auto older = inbox("big", std::nullopt, 30u, 971u);
  EXPECT_EQ(older.front()["seq"], 970);
  EXPECT_EQ(older.back()["seq"], 941);
}

TEST_F(MailDovecot, DetailReadsTheMessageAndMarksItSeenOnlyWhenAsked) {
  dovecot().put("special", "", make_message("detail me", "Line one\r\nLine <two>\r\n"));
  // special starts with 3 messages, so this put makes 4 and list[0] is the new one.
  auto list = inbox("special");
  ASSERT_EQ(list.size(), 4u);
  const std::uint32_t seq = list[0]["seq"];
  // markSeen false: the message is read but not flagged.
  auto kept = run(bt::mail::mail_fetch_detail(db(), mail(), "special", std::nullopt, seq, false, std::nullopt));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["subject"], "detail me");
  EXPECT_EQ((*kept)["textBody"], "Line one\r\nLine <two>\r\n");
  // The plain text also comes as HTML: each line ends in <br/> and '<' is escaped while '>' is
  // left as it is.
  EXPECT_EQ((*kept)["htmlBody"], "<html><body>Line one<br/>Line &lt;two><br/></body></html>");
  EXPECT_EQ(inbox("special")[0]["seen"], false);

  // An empty folder means INBOX, and markSeen nullopt marks the message seen.
  auto read =
      run(bt::mail::mail_fetch_detail(db(), mail(), "special", std::string(""), seq, std::nullopt, std::nullopt));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(inbox("special")[0]["seen"], true);

  // The UID is looked up in preference to the seq: seq 1 exists but UID 999999 does not, so the
  // message is not found.
  auto missing = run(bt::mail::mail_fetch_detail(db(), mail(), "special", std::nullopt, 1, false, 999999u));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "메일을 찾을 수 없습니다.");
  // For a seq past the end either answer is accepted: the not-found text or the detail error
  // carrying the server's reply.
  auto beyond = run(bt::mail::mail_fetch_detail(db(), mail(), "special", std::nullopt, 77, false, std::nullopt));
  ASSERT_FALSE(beyond);
  EXPECT_TRUE(beyond.error() == "메일을 찾을 수 없습니다." || beyond.error().starts_with("메일 상세 조회 실패: "))
      << beyond.error();
}

TEST_F(MailDovecot, DetailIsReadApartFromTheFileCommandsPool) {
  // Every thread of the file commands' pool held (a slow disk, say): a mail still opens, so
  // its text is read elsewhere, and in turn a costly mail never holds up a file read.
  dovecot().put("apart", "", make_message("apart", "read on a pool of its own"));
  auto warm = run(bt::mail::mail_fetch_detail(db(), mail(), "apart", std::nullopt, 1, false, std::nullopt));
  ASSERT_TRUE(warm) << warm.error();  // the settings are now kept in memory
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // 2 × max(4, hardware threads) + 8 blocking tasks, e.g. 24 with 8 hardware threads, all waiting
  // on the same gate.
  const unsigned holders = 2 * std::max(4u, std::thread::hardware_concurrency()) + 8;
  for (unsigned i = 0; i < holders; ++i) bt::runtime::post_blocking([open] { open.wait(); });

  std::promise<bt::Result<bt::ordered_json>> answer;
  auto got = answer.get_future();
  // The detail runs on the io context; its completion handler hands the result to answer.
  boost::asio::co_spawn(
      bt::runtime::io(), bt::mail::mail_fetch_detail(db(), mail(), "apart", std::nullopt, 1, false, std::nullopt),
      [&answer](std::exception_ptr, bt::Result<bt::ordered_json> r) { answer.set_value(std::move(r)); });
  const bool answered = got.wait_for(10s) == std::future_status::ready;
  // The gate opens before the assertion, so the held tasks end whether or not the detail answered
  // in time.
  gate.set_value();
  ASSERT_TRUE(answered) << "the mail waited for the file commands' pool";
  auto detail = got.get();
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ((*detail)["subject"], "apart");
}

// The page's calls, as the dispatcher decodes and routes them.
TEST_F(MailDovecot, CommandsThroughTheDispatcher) {
  dovecot().put("dotty", "", make_message("routed", "through the table"));
  // The dispatcher finds db and mail through this StateSet.
  bt::cmd::StateSet states;
  states.add(db()).add(mail());
  bt::cmd::CallContext ctx;
  ctx.states = &states;
  // Sends one named call with a JSON body and waits up to 20 s for its Reply. The promise is
  // shared so the Reply can still run after this lambda returns.
  auto call = [&](std::string name, std::string body) {
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = done->get_future();
    bt::cmd::CommandCall c{std::move(name), std::move(body), false,
                           bt::cmd::Reply([done](bool ok, std::string payload) {
                             done->set_value({ok, payload});
                           })};
    EXPECT_TRUE(bt::cmd::dispatch(ctx, c));
    EXPECT_EQ(answer.wait_for(20s), std::future_status::ready);
    return answer.get();
  };
  auto [ok, list] = call("mail_fetch_inbox", R"({"ownerUserId":"dotty","limit":5})");
  ASSERT_TRUE(ok) << list;
  auto summaries = bt::json::parse(list);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["subject"], "routed");
  const std::string uid = std::to_string(summaries[0]["uid"].get<std::uint32_t>());
  auto [dok, detail] =
      call("mail_fetch_detail", R"({"ownerUserId":"dotty","seq":99,"markSeen":false,"uid":)" + uid + "}");
  ASSERT_TRUE(dok) << detail;
  EXPECT_EQ(bt::json::parse(detail)["subject"], "routed");
  // mail_set_seen takes its fields inside "request"; success answers the JSON null.
  auto [sok, seen] =
      call("mail_set_seen",
           R"({"request":{"ownerUserId":"dotty","folder":"INBOX","seq":99,"seen":true,"uid":)" + uid + "}}");
  EXPECT_TRUE(sok) << seen;
  EXPECT_EQ(seen, "null");
  EXPECT_EQ(inbox("dotty")[0]["seen"], true);
  auto [fok, folders] = call("mail_list_folders", R"({"ownerUserId":"dotty"})");
  EXPECT_TRUE(fok) << folders;
  // An owner with no saved settings gets kNoSettingsText in a failed reply.
  auto [nok, none] = call("mail_fetch_inbox", R"({"ownerUserId":"nobody-here"})");
  EXPECT_FALSE(nok);
  EXPECT_EQ(none, bt::mail::kNoSettingsText);
}

TEST_F(MailDovecot, UidNamesTheListedMessageAfterAnotherClientExpunged) {
  for (int i = 1; i <= 3; ++i) dovecot().put("alice", "Archive", make_message("keep " + std::to_string(i), "b"));
  auto list = inbox("alice", "Archive");
  ASSERT_EQ(list.size(), 3u);
  const std::uint32_t uid3 = list[0]["uid"];  // seq 3
  // Another client removes the first message: seq 3 no longer exists, seq 2 is now "keep 3".
  bt::mail::MailDeleteRequest del{"alice", "Archive", {1}, std::nullopt};
  ASSERT_TRUE(run(bt::mail::mail_delete(db(), mail(), del)));
  // seq 3 no longer exists; uid3 finds the message at its new seq 2, which the answer reports with
  // the same uid.
  auto by_uid = run(bt::mail::mail_fetch_detail(db(), mail(), "alice", std::string("Archive"), 3, false, uid3));
  ASSERT_TRUE(by_uid) << by_uid.error();
  EXPECT_EQ((*by_uid)["subject"], "keep 3");
  EXPECT_EQ((*by_uid)["seq"], 2);
  EXPECT_EQ((*by_uid)["uid"], uid3);
}

TEST_F(MailDovecot, SeenFlagSetsAndClears) {
  dovecot().put("nobin", "Sent", make_message("flag me", "x"));
  // Sets and then clears the flag on seq 1 in Sent, each time checked through the list.
  bt::mail::MailSeenRequest on{"nobin", "Sent", 1, true, std::nullopt};
  ASSERT_TRUE(run(bt::mail::mail_set_seen(db(), mail(), on)));
  EXPECT_EQ(inbox("nobin", "Sent")[0]["seen"], true);
  bt::mail::MailSeenRequest off{"nobin", "Sent", 1, false, std::nullopt};
  ASSERT_TRUE(run(bt::mail::mail_set_seen(db(), mail(), off)));
  EXPECT_EQ(inbox("nobin", "Sent")[0]["seen"], false);
  bt::mail::MailSeenRequest beyond{"nobin", "Sent", 9, true, std::nullopt};
  // Success is also allowed; only a failure's text is checked.
  auto r = run(bt::mail::mail_set_seen(db(), mail(), beyond));
  // Dovecot answers OK for a STORE of a number it does not have only with UIDs; by number it refuses.
  if (!r) {
    EXPECT_TRUE(r.error().starts_with("읽음 상태 변경 실패: ")) << r.error();
  }
}

TEST_F(MailDovecot, DeletionMovesToTheTrashAndDeletesForGoodInsideIt) {
  // alice's INBOX and Trash already hold mail from earlier tests, so sizes are compared with
  // counts read first.
  for (int i = 1; i <= 4; ++i) dovecot().put("alice", "", make_message("bin " + std::to_string(i), "x"));
  auto before = inbox("alice");
  const auto trash_before = inbox("alice", "Trash").size();
  // seq 3 given twice counts once: two messages move, count 2.
  bt::mail::MailDeleteRequest req{"alice", "", {3, 1, 3}, std::nullopt};
  auto moved = run(bt::mail::mail_delete(db(), mail(), req));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->dump(), R"({"movedTo":"Trash","permanentlyDeleted":false,"count":2})");
  auto after = inbox("alice");
  EXPECT_EQ(after.size(), before.size() - 2);
  auto trash = inbox("alice", "Trash");
  ASSERT_EQ(trash.size(), trash_before + 2);

  // Inside the trash the same command deletes for good and names no target folder.
  bt::mail::MailDeleteRequest in_trash{"alice", "Trash", {1}, std::nullopt};
  auto gone = run(bt::mail::mail_delete(db(), mail(), in_trash));
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(gone->dump(), R"({"movedTo":null,"permanentlyDeleted":true,"count":1})");
  EXPECT_EQ(inbox("alice", "Trash").size(), trash_before + 1);

  // An empty seq list fails with this text even for an owner without settings, so the empty check
  // comes first.
  bt::mail::MailDeleteRequest empty{"nobody-at-all", "", {}, std::nullopt};
  EXPECT_EQ(run(bt::mail::mail_delete(db(), mail(), empty)).error(), "삭제할 메일이 없습니다.");
}

TEST_F(MailDovecot, DeletionWithoutATrashChangesNothing) {
  dovecot().put("nobin", "", make_message("stay", "x"));
  bt::mail::MailDeleteRequest req{"nobin", "INBOX", {1}, std::nullopt};
  auto r = run(bt::mail::mail_delete(db(), mail(), req));
  ASSERT_FALSE(r);
  // No trash means no deletion at all, and the message stays in INBOX.
  EXPECT_EQ(r.error(), "휴지통 폴더를 찾을 수 없어 메일을 삭제하지 않았습니다.");
  EXPECT_EQ(inbox("nobin").size(), 1u);
}

TEST_F(MailDovecot, DotSeparatedTrashIsFoundAndUsed) {
  dovecot().put("dotty", "", make_message("dot one", "x"));
  // true asks for the counts; dotty has only INBOX and INBOX.Trash.
  auto folders = run(bt::mail::mail_list_folders(db(), mail(), "dotty", true));
  ASSERT_TRUE(folders) << folders.error();
  ASSERT_EQ(folders->size(), 2u);
  EXPECT_EQ((*folders)[1]["name"], "INBOX.Trash");
  // Shown by its part after the '.' separator.
  EXPECT_EQ((*folders)[1]["displayName"], "Trash");
  bt::mail::MailDeleteRequest req{"dotty", "INBOX", {1}, std::nullopt};
  auto r = run(bt::mail::mail_delete(db(), mail(), req));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["movedTo"], "INBOX.Trash");
  // Inside INBOX.Trash the deletion is for good.
  bt::mail::MailDeleteRequest again{"dotty", "INBOX.Trash", {1}, std::nullopt};
  auto r2 = run(bt::mail::mail_delete(db(), mail(), again));
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ((*r2)["permanentlyDeleted"], true);
}

TEST_F(MailDovecot, ExpungeRemovesOnlyTheMessagesThisDeletionFlagged) {
  // big's Trash is empty before this, so the two puts are seq 1 and 2.
  dovecot().put("big", "Trash", make_message("flagged elsewhere", "x"));
  dovecot().put("big", "Trash", make_message("to delete", "x"));
  // Another client marked message 1 \Deleted without expunging it.
  auto other = run([]() -> boost::asio::awaitable<bool> {
    auto s = settings_for("big", "big", "secret", world->dovecot->imaps_port());
    auto c = co_await bt::mail::imap_connect(s, world->mail->config());
    if (!c) co_return false;
    if (!co_await (*c)->select("Trash")) co_return false;
    auto st = co_await (*c)->store(false, "1", "+FLAGS.SILENT (\\Deleted)");
    co_return st.has_value();
  }());
  ASSERT_TRUE(other);
  bt::mail::MailDeleteRequest req{"big", "Trash", {2}, std::nullopt};
  // Deleting seq 2 inside the trash is for good, yet the message flagged by the other session
  // stays listed.
  ASSERT_TRUE(run(bt::mail::mail_delete(db(), mail(), req)));
  auto left = inbox("big", "Trash");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["subject"], "flagged elsewhere");
}

// Another client of the same account: logs in, runs `commands` in order and answers the first
// line of every untagged response; nullopt when one of them fails.
std::optional<std::vector<std::string>> other_client(const std::string& user, std::vector<std::string> commands) {
  // Logs in with the password secret and the shared config; stops at the first command that fails.
  return run([](std::string user,
                std::vector<std::string> commands) -> boost::asio::awaitable<std::optional<std::vector<std::string>>> {
    auto s = settings_for(user, user, "secret", world->dovecot->imaps_port());
    auto c = co_await bt::mail::imap_connect(s, world->mail->config());
    if (!c) co_return std::nullopt;
    std::vector<std::string> lines;
    for (const auto& command : commands) {
      // Each response the callback receives adds its first line to lines.
      auto r = co_await (*c)->run(command, [&](const bt::mail::imap::RawResponse& raw) -> std::optional<std::string> {
        lines.push_back(raw.lines.front());
        return std::nullopt;
      });
      if (!r) co_return std::nullopt;
    }
    co_return lines;
  }(user, std::move(commands)));
}

// The awaited value, or nullopt when it does not come within `limit`.
template <class T>
std::optional<T> within(boost::asio::awaitable<T> a, std::chrono::seconds limit) {
  // The promise is shared with the completion handler, so it stays alive if this call returns on
  // timeout while the coroutine still runs.
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  boost::asio::co_spawn(bt::runtime::io(), std::move(a), [p](std::exception_ptr e, T v) {
    // An exception from the coroutine is stored and rethrown by f.get().
    if (e) p->set_exception(e);
    else p->set_value(std::move(v));
  });
  // On timeout the coroutine is left running and its result dropped.
  if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return f.get();
}

// A deletion whose step after the trash is found fails answers that step's text, and every
// mail command after it still answers, again and again.
TEST_F(MailDovecot, AFailedDeletionStepLeavesTheNextCommandsAnswering) {
  dovecot().put("refuse", "", make_message("stays put", "x"));
  dovecot().put("noplus", "", make_message("only one", "x"));
  dovecot().put("noplus", "Trash", make_message("binned", "x"));
  struct Case {
    const char* name;
    std::string owner, folder;
    std::uint32_t seq;
    std::string text_starts;
  };
  // refuse's server refuses MOVE and COPY into its trash; noplus has no seq 9 in either folder, so
  // each case fails at a different step.
  const Case cases[] = {
      {"MOVE and COPY into the trash refused", "refuse", "INBOX", 1, "휴지통 복사 실패: NO [NOPERM] "},
      {"a number the folder does not have, on the way to the trash", "noplus", "INBOX", 9, "휴지통 복사 실패: "},
      {"a number the trash does not have, for good", "noplus", "Trash", 9, "삭제 플래그 설정 실패: "},
  };
  // Three rounds check that every failure leaves the following commands answering each time.
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::size_t before = inbox(c.owner, c.folder).size();
      bt::mail::MailDeleteRequest req{c.owner, c.folder, {c.seq}, std::nullopt};
      // within bounds each wait to 30 s, so a hang fails instead of blocking the run.
      auto r = within(bt::mail::mail_delete(db(), mail(), req), 30s);
      ASSERT_TRUE(r) << "the deletion gave no answer";
      ASSERT_FALSE(*r);
      EXPECT_TRUE(r->error().starts_with(c.text_starts)) << r->error();
      // The error text, which carries the server's reply, must be valid UTF-8.
      EXPECT_TRUE(bt::utf8::valid(r->error())) << r->error();
      auto list = within(bt::mail::mail_fetch_inbox(db(), mail(), c.owner, c.folder, std::nullopt, std::nullopt), 30s);
      ASSERT_TRUE(list) << "the next command gave no answer";
      ASSERT_TRUE(*list) << list->error();
      EXPECT_EQ((*list)->size(), before);  // nothing was removed
      auto folders = within(bt::mail::mail_list_folders(db(), mail(), c.owner, false), 30s);
      ASSERT_TRUE(folders && *folders);
    }
  }
  // An account not involved in the failures must answer as well.
  auto other = within(bt::mail::mail_fetch_inbox(db(), mail(), "alice", std::nullopt, 1u, std::nullopt), 30s);
  ASSERT_TRUE(other && *other) << "another account's command gave no answer";
}

// A kept session selects its folder again: what another client did to the folder meanwhile
// shows in the list, and the listed messages open.
TEST_F(MailDovecot, AKeptSessionSeesItsFolderAsItIsNow) {
  struct Case {
    const char* name;
    std::string folder;
    int before;                         // messages listed first
    std::vector<std::string> commands;  // then another client's
    int added;                          // then put into the folder
  };
  const Case cases[] = {
      {"deleted and made again", "Archive", 2, {"DELETE \"Archive\"", "CREATE \"Archive\""}, 3},
      {"deleted and made again while empty", "Empty", 0, {"DELETE \"Empty\"", "CREATE \"Empty\""}, 2},
      {"a message expunged", "INBOX", 3, {"SELECT \"INBOX\"", "STORE 1 +FLAGS.SILENT (\\Deleted)", "EXPUNGE"}, 0},
  };
  // round keeps the new subjects of each case distinct.
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    std::vector<std::string> subjects;
    // INBOX is the Maildir's root, named by an empty string for put.
    const std::string dir = c.folder == "INBOX" ? "" : c.folder;  // of the Maildir
    for (int i = 0; i < c.before; ++i) dovecot().put("renew", dir, make_message("old " + std::to_string(i), "x"));
    ASSERT_EQ(inbox("renew", c.folder).size(), static_cast<std::size_t>(c.before));
    // The other client changes the folder after this program's session has listed it.
    ASSERT_TRUE(other_client("renew", c.commands));
    for (int i = 0; i < c.added; ++i) {
      subjects.push_back("new " + std::to_string(round) + "." + std::to_string(i));
      dovecot().put("renew", dir, make_message(subjects.back(), "body of " + subjects.back()));
    }
    // With mail added the list holds only those; otherwise one message was expunged, so 3 listed
    // leaves 2.
    const std::size_t expected = c.added ? c.added : c.before - 1;
    auto list = inbox("renew", c.folder);
    ASSERT_EQ(list.size(), expected);
    if (c.added) EXPECT_EQ(list[0]["subject"], subjects.back());
    // Opens the top row by seq and uid, which must give the listed subject.
    auto opened = run(bt::mail::mail_fetch_detail(db(), mail(), "renew", c.folder, list[0]["seq"], false,
                                                  list[0]["uid"].get<std::uint32_t>()));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["subject"], list[0]["subject"]);
  }
}

// Deleting for good on a server without UIDPLUS removes the chosen messages only: one that
// another client flagged \Deleted and kept stays, flagged as it was.
TEST_F(MailDovecot, DeletionForGoodWithoutUidplusKeepsWhatAnotherClientFlagged) {
  struct Case {
    const char* name;
    bool by_uid;
  };
  const Case cases[] = {{"named by number", false}, {"named by UID", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties noplus's Trash first, so each case starts from three known messages.
    ASSERT_TRUE(other_client("noplus", {"SELECT \"Trash\"", "UID STORE 1:* +FLAGS.SILENT (\\Deleted)", "EXPUNGE"}));
    dovecot().put("noplus", "Trash", make_message("flagged elsewhere", "x"));
    dovecot().put("noplus", "Trash", make_message("chosen", "x"));
    dovecot().put("noplus", "Trash", make_message("left alone", "x"));
    // Another session flags seq 1 \Deleted and keeps it.
    ASSERT_TRUE(other_client("noplus", {"SELECT \"Trash\"", "STORE 1 +FLAGS.SILENT (\\Deleted)"}));
    auto listed = inbox("noplus", "Trash");
    ASSERT_EQ(listed.size(), 3u);
    bt::mail::MailDeleteRequest req{"noplus", "Trash", {2}, std::nullopt};
    // In the UID case the same message, seq 2, is named by the UID the list gave.
    if (c.by_uid) req.uids = std::vector<std::uint32_t>{listed[1]["uid"].get<std::uint32_t>()};
    auto r = run(bt::mail::mail_delete(db(), mail(), req));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["permanentlyDeleted"], true);
    std::vector<std::string> left;
    for (const auto& m : inbox("noplus", "Trash")) left.push_back(m["subject"]);
    // Newest first: the chosen message is gone and the flagged one stays.
    EXPECT_EQ(left, (std::vector<std::string>{"left alone", "flagged elsewhere"}));
    // A new session reads the flags: of the two FETCH lines, the first, the message flagged
    // elsewhere, still carries \Deleted.
    auto flags = other_client("noplus", {"SELECT \"Trash\"", "FETCH 1:* (FLAGS)"});
    ASSERT_TRUE(flags);
    std::vector<std::string> fetched;
    for (const auto& l : *flags)
      if (l.find("FETCH") != std::string::npos) fetched.push_back(l);
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_NE(fetched[0].find("\\Deleted"), std::string::npos) << fetched[0];
    EXPECT_EQ(fetched[1].find("\\Deleted"), std::string::npos) << fetched[1];
  }
}

// The list's preview is the start of what the message view shows, also for a part that names
// no charset (the server reports US-ASCII for it), a mail that is only an enclosed message or
// a digest, and a message the view cannot read as a message.
TEST_F(MailDovecot, ListRowsAgreeWithTheMessageView) {
  const std::string euc_kr = "\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4 \xc7\xd1\xb1\xdb";  // 안녕하세요 한글
  const std::string head = "From: Sender <sender@example.test>\r\nTo: r@example.test\r\nSubject: ";
  auto mail_of = [&](const std::string& subject, const std::string& type, const std::string& body) {
    // Wraps a subject, a Content-Type line and a body in fixed From, To and Date headers.
    return head + subject + "\r\nDate: Tue, 05 Mar 2024 14:22:10 +0900\r\nMIME-Version: 1.0\r\n" + type + "\r\n" + body;
  };
  // Headers of an enclosed message, up to its blank line.
  const std::string inner = "From: a@example.test\r\nSubject: inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  struct Case {
    const char* name;
    std::string raw;
    std::string preview;  // what the row shows; for a message the view cannot read, its own
    std::string subject;
  };
  // The last two cases have no readable header, so their subject and preview are taken from the
  // detail instead.
  const Case cases[] = {
      {"EUC-KR bytes, no charset named", mail_of("no label", "Content-Type: text/plain\r\n", euc_kr + "\r\n"),
       "안녕하세요 한글\r\n", "no label"},
      {"EUC-KR bytes labelled us-ascii",
       mail_of("ascii label", "Content-Type: text/plain; charset=us-ascii\r\n", euc_kr + "\r\n"), "안녕하세요 한글\r\n",
       "ascii label"},
      {"only an enclosed message", mail_of("forwarded", "Content-Type: message/rfc822\r\n", inner + "inner text\r\n"),
       "inner text\r\n", "forwarded"},
      {"an enclosed message with an alternative",
       mail_of("mixed", "Content-Type: multipart/mixed; boundary=o\r\n",
               "--o\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/alternative; boundary=x\r\n\r\n--x\r\nContent-Type: text/html\r\n\r\n"
               "<p>alt html</p>\r\n--x\r\nContent-Type: text/plain\r\n\r\nalt plain\r\n--x--\r\n\r\n--o--\r\n"),
       "alt plain", "mixed"},
      {"a digest",
       mail_of("digest", "Content-Type: multipart/digest; boundary=d\r\n",
               "--d\r\n\r\nSubject: one\r\n\r\ndigest one\r\n--d\r\n\r\nSubject: two\r\n\r\ndigest two\r\n--d--\r\n"),
       "digest one", "digest"},
      {"a first line that is no header field", "not a header line\r\nSubject: hidden\r\n\r\nbody text\r\n", "", ""},
      {"no bytes at all", "", "", ""},
  };
  for (const auto& c : cases) dovecot().put("wrapped", "", c.raw);
  for (int pass = 0; pass < 2; ++pass) {  // read from the server, then from the kept previews
    auto list = inbox("wrapped");
    ASSERT_EQ(list.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      // Cases were put in order and the list is newest first.
      const auto& row = list[std::size(cases) - 1 - i];
      auto detail = run(bt::mail::mail_fetch_detail(db(), mail(), "wrapped", std::nullopt, row["seq"], false,
                                                    row["uid"].get<std::uint32_t>()));
      ASSERT_TRUE(detail) << detail.error();
      // The detail marks a message it cannot read with this subject; its row must then show an
      // empty preview.
      const bool unreadable = (*detail)["subject"] == "(파싱 실패)";
      EXPECT_EQ(row["subject"], c.subject.empty() ? (*detail)["subject"].get<std::string>() : c.subject);
      EXPECT_EQ(row["preview"], unreadable ? ""
                                : c.subject.empty()
                                    ? bt::mail::first_chars((*detail)["textBody"].get<std::string>(), 180)
                                    : c.preview);
      // Each header field in a row equals the detail's.
      for (const char* field : {"subject", "from", "to", "date"}) EXPECT_EQ(row[field], (*detail)[field]) << field;
      // Whatever the case, a readable preview is the first 180 characters of the detail's text.
      if (!unreadable) EXPECT_EQ(bt::mail::first_chars((*detail)["textBody"].get<std::string>(), 180), row["preview"]);
    }
  }
}

// Sessions are kept between commands: commands in a row log in once and still see what
// changed meanwhile; commands at the same time each get a session of their own.
TEST_F(MailDovecot, CommandsKeepTheirSessionAndParallelOnesNeverShareOne) {
  for (int i = 1; i <= 6; ++i)
    dovecot().put("pool", "", make_message("pooled " + std::to_string(i), "body " + std::to_string(i)));
  auto logins = [&] {
    // Counts the server log's login lines for the account pool.
    std::ifstream in(dovecot().log_file());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find("Login: user=<pool>") != std::string::npos;
    return n;
  };
  // Waits up to 2 s for the count to reach n, then 100 ms more so extra logins show, and returns
  // the count.
  auto logins_become = [&](int n) {
    for (int i = 0; i < 100 && logins() < n; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    return logins();
  };
  ASSERT_EQ(inbox("pool").size(), 6u);
  // Opens seq 6 with markSeen true.
  auto opened = run(bt::mail::mail_fetch_detail(db(), mail(), "pool", std::nullopt, 6, true, std::nullopt));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["subject"], "pooled 6");
  dovecot().put("pool", "", make_message("pooled 7", "body 7"));
  // The new message shows in the session that was already open.
  auto again = inbox("pool");
  ASSERT_EQ(again.size(), 7u);
  EXPECT_EQ(again[0]["subject"], "pooled 7");
  // again[1] is seq 6, flagged by the detail above.
  EXPECT_EQ(again[1]["seen"], true);
  // A list, a detail and another list in a row logged in once.
  EXPECT_EQ(logins_become(1), 1);

  // Four at once: each reads its own answers (a shared session would mix them up).
  std::vector<std::future<bt::Result<bt::ordered_json>>> running;
  // Four details run on their own threads at once; each must get the subject of its own seq.
  for (std::uint32_t seq = 1; seq <= 4; ++seq)
    running.push_back(std::async(std::launch::async, [this, seq] {
      return run(bt::mail::mail_fetch_detail(db(), mail(), "pool", std::nullopt, seq, false, std::nullopt));
    }));
  for (std::uint32_t seq = 1; seq <= 4; ++seq) {
    auto r = running[seq - 1].get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["subject"], "pooled " + std::to_string(seq));
  }
  // A second session was needed, and there are at most four logins in all.
  EXPECT_GE(logins_become(2), 2);
  EXPECT_LE(logins(), 4);
  const int before = logins();
  ASSERT_EQ(inbox("pool").size(), 7u);
  // A later list reuses a kept session: no new login appears.
  EXPECT_EQ(logins_become(before + 1), before);
}

// The settings are read once and kept: a later list reads the database only for the
// previews it does not hold yet. New settings replace the kept ones, password included.
TEST_F(MailDovecot, ListsReuseTheSettingsReadBeforeUntilTheyAreReplaced) {
  for (int i = 1; i <= 6; ++i) dovecot().put("counted", "", make_message("counted " + std::to_string(i), "text"));
  const auto settings = settings_for("counted", "counted", "secret", dovecot().imaps_port());
  // The first list reads the settings and keeps them.
  ASSERT_EQ(seqs_of(inbox("counted", std::nullopt, 3u)), (std::vector<std::uint32_t>{6, 5, 4}));

  // Records the database statements issued from here on.
  StatementLog log(db());
  ASSERT_EQ(seqs_of(inbox("counted", std::nullopt, 3u, 4u)), (std::vector<std::uint32_t>{3, 2, 1}));
  // The second page reads no settings, but does read the previews not yet held.
  EXPECT_EQ(log.naming("mail_settings"), 0u);
  EXPECT_GT(log.naming("SELECT preview FROM mail_previews"), 0u);

  auto wrong = settings;
  wrong.password = "wrong";
  // Saving new settings replaces the kept ones, password included.
  ASSERT_TRUE(bt::mail::mail_settings_set(db(), mail(), wrong));
  log.clear();
  auto refused = run(bt::mail::mail_fetch_inbox(db(), mail(), "counted", std::nullopt, 3u, std::nullopt));
  ASSERT_FALSE(refused);
  // The next list logs in with the wrong password and fails.
  EXPECT_TRUE(refused.error().starts_with("IMAP 로그인 실패: NO ")) << refused.error();
  // The settings were read from the database again after being replaced.
  EXPECT_GT(log.naming("SELECT value_json FROM mail_settings"), 0u);

  // The right settings restore the account.
  ASSERT_TRUE(bt::mail::mail_settings_set(db(), mail(), settings));
  EXPECT_EQ(inbox("counted", std::nullopt, 3u).size(), 3u);
}

TEST_F(MailDovecot, LoginCasesGiveTheirTexts) {
  // The password with a quote, a backslash and a blank logged in above (special); a wrong one:
  auto s = settings_for("x", "alice", "wrong", dovecot().imaps_port());
  auto r = run([&]() -> boost::asio::awaitable<std::string> {
    auto c = co_await bt::mail::imap_connect(s, world->mail->config());
    // The error text, plus a marker when the server refused the login itself.
    co_return c ? std::string("connected") : c.error().text + (c.error().login_refused ? " [refused]" : "");
  }());
  EXPECT_TRUE(r.starts_with("IMAP 로그인 실패: NO ")) << r;
  EXPECT_TRUE(r.ends_with("[refused]"));

  // A default MailConfig, unlike the shared config, makes the TLS step fail against this server.
  auto untrusted_cfg = bt::mail::MailConfig{};
  auto u = run([&]() -> boost::asio::awaitable<std::string> {
    auto good = settings_for("x", "alice", "secret", world->dovecot->imaps_port());
    auto c = co_await bt::mail::imap_connect(good, untrusted_cfg);
    co_return c ? std::string("connected") : c.error().text;
  }());
  EXPECT_TRUE(u.starts_with("IMAP TLS 실패: ")) << u;

  auto plain = settings_for("x", "alice", "secret", dovecot().imaps_port());
  // Without TLS the connection gives kTlsOnlyText.
  plain.imapTls = false;
  auto p = run([&]() -> boost::asio::awaitable<std::string> {
    auto c = co_await bt::mail::imap_connect(plain, world->mail->config());
    co_return c ? std::string("connected") : c.error().text;
  }());
  EXPECT_EQ(p, bt::mail::kTlsOnlyText);

  // A free port has no listener, so the connection fails.
  auto refused = settings_for("x", "alice", "secret", free_port());
  auto f = run([&]() -> boost::asio::awaitable<std::string> {
    auto c = co_await bt::mail::imap_connect(refused, world->mail->config());
    co_return c ? std::string("connected") : c.error().text;
  }());
  EXPECT_TRUE(f.starts_with("IMAP 연결 실패: ")) << f;

  // A name under .invalid never resolves, which gives this exact text.
  auto nowhere = settings_for("x", "alice", "secret", 993, "no-such-host.invalid");
  auto n = run([&]() -> boost::asio::awaitable<std::string> {
    auto c = co_await bt::mail::imap_connect(nowhere, world->mail->config());
    co_return c ? std::string("connected") : c.error().text;
  }());
  EXPECT_EQ(n, "IMAP 연결 실패: could not resolve to any address");
}

TEST_F(MailDovecot, WatcherAnnouncesDeliveredMailWithIdleAndByPolling) {
  for (std::string owner : {"watch", "poll"}) {
    // Blanks around the owner are trimmed.
    auto started = run(bt::mail::mail_start_watcher(db(), mail(), " " + owner + " ", 1u));
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(*started);
    std::this_thread::sleep_for(1500ms);  // let the IDLE session settle; polling needs no head start
    ASSERT_TRUE(dovecot().deliver(owner, make_message("new for " + owner, "hello")));
    // Waits up to 20 s for a mail-new of this owner.
    auto ev = world->wait_event(owner, 20s);
    ASSERT_TRUE(ev) << "no mail-new for " << owner;
    EXPECT_EQ((*ev)["folder"], "INBOX");
    EXPECT_EQ((*ev)["newCount"], 1);
    EXPECT_EQ((*ev)["total"], 1);
    EXPECT_EQ((*ev)["unread"], 1);
    // The first delivery into an empty INBOX: one new, total 1, unread 1, next UID 2.
    EXPECT_EQ((*ev)["uidNext"], 2);
  }
  EXPECT_EQ(mail().running_watchers(), 2);

  // Starting again replaces the task; stopping ends it.
  ASSERT_TRUE(run(bt::mail::mail_start_watcher(db(), mail(), "poll", 1u)));
  // Starting again replaces poll's task, so the count returns to 2 once the old one ends; waits up
  // to 4 s.
  for (int i = 0; i < 200 && mail().running_watchers() != 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(mail().running_watchers(), 2);
  ASSERT_TRUE(dovecot().deliver("poll", make_message("second", "x")));
  auto ev = world->wait_event("poll", 20s);
  ASSERT_TRUE(ev);
  // The replacement still watches: the second delivery gives next UID 3.
  EXPECT_EQ((*ev)["uidNext"], 3);

  // Stopping trims the owner as well, and stopping an owner never started still succeeds.
  ASSERT_TRUE(bt::mail::mail_stop_watcher(mail(), "watch "));
  ASSERT_TRUE(bt::mail::mail_stop_watcher(mail(), "poll"));
  ASSERT_TRUE(bt::mail::mail_stop_watcher(mail(), "never-started"));
  // Waits up to 10 s for every watcher to end.
  for (int i = 0; i < 500 && mail().running_watchers() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(mail().running_watchers(), 0);

  // An owner made only of blanks fails with the missing-user text.
  auto none = run(bt::mail::mail_start_watcher(db(), mail(), "   ", std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "사용자 정보가 없습니다.");
}

}  // namespace
}  // namespace bt::mailtest
