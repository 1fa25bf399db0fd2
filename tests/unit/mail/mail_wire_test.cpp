// What the client sends and how it fails, against the scripted IMAP server: wire transcripts
// for quoting, the MOVE fallback without UIDPLUS, stalls at every step, broken literals and
// garbage lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/strand.hpp>

#include "mail/imap/session.hpp"
#include "mail/mime/message_text.hpp"
#include "mail/preview_cache.hpp"
#include "mail/store/preview_store.hpp"
#include "mail_test_support.hpp"

// A peer that hangs up mid-write must give a write error, not SIGPIPE.
static const bool kIgnoreSigpipe = (std::signal(SIGPIPE, SIG_IGN), true);

namespace bt::mailtest {
namespace {

using namespace std::chrono_literals;

// A server that logs in anyone and answers LIST, SELECT and the rest with OK.
struct Behaviour {
  std::string caps = "IMAP4rev1 IDLE";
  std::string list =
      "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Trash) \"/\" \"Bin \\\"x\\\"\"\r\n";
  bool refuse_move = false;
  std::string stall_on;     // a command word that gets no answer
  std::string fetch_reply;  // untagged data for FETCH
  std::string part_reply;   // untagged data for a FETCH of a text part's start (else fetch_reply)
  std::string noop_reply;   // untagged data for NOOP
  std::size_t piece = 0;    // FETCH answers written this many bytes at a time (0: at once)
  std::shared_ptr<std::string> uid_validity = std::make_shared<std::string>("1");  // SELECT's, changeable
};

Script scripted(Behaviour b) {
  return [b](ScriptConn& c, const std::string& tag, const std::string& line) {
    std::string rest = line.substr(tag.size() + 1);
    std::string word = rest.substr(0, rest.find(' '));
    if (word == "UID") {
      std::string after = rest.substr(4);
      word = "UID " + after.substr(0, after.find(' '));
    }
    if (!b.stall_on.empty() && word == b.stall_on) return;
    if (word == "LOGIN") return answer_ok(c, tag, "[CAPABILITY " + b.caps + "] logged in");
    if (word == "CAPABILITY") return c.send("* CAPABILITY " + b.caps + "\r\n" + tag + " OK done\r\n");
    if (word == "LIST") return c.send(b.list + tag + " OK listed\r\n");
    if (word == "SELECT")
      return c.send("* 3 EXISTS\r\n* OK [UIDVALIDITY " + *b.uid_validity + "] v\r\n* OK [UIDNEXT 9] next\r\n" + tag +
                    " OK [READ-WRITE] selected\r\n");
    if (word == "FETCH" && !b.part_reply.empty() && rest.find("BODY.PEEK[1]<0.") != std::string::npos)
      return c.send(b.part_reply + tag + " OK fetched\r\n");
    if ((word == "MOVE" || word == "UID MOVE") && b.refuse_move) return c.send(tag + " BAD unknown command\r\n");
    if ((word == "FETCH" || word == "UID FETCH") && b.piece) {
      const std::string all = b.fetch_reply + tag + " OK fetched\r\n";
      for (std::size_t at = 0; at < all.size(); at += b.piece) c.send(all.substr(at, b.piece));
      return;
    }
    if (word == "FETCH" || word == "UID FETCH") return c.send(b.fetch_reply + tag + " OK fetched\r\n");
    if (word == "NOOP") return c.send(b.noop_reply + tag + " OK noop\r\n");
    if (word == "LOGOUT") {
      c.send("* BYE bye\r\n" + tag + " OK out\r\n");
      return;
    }
    answer_ok(c, tag);
  };
}

class MailWire : public ::testing::Test {
 protected:
  bt::mailtest::TempDir dir;
  bt::db::DbState db{dir.path + "/db"};
  std::unique_ptr<bt::mail::MailState> mail;
  std::unique_ptr<ScriptedImapServer> server;

  void start(Behaviour b, ScriptedImapServer::Options o = {}) { start_script(scripted(std::move(b)), o); }
  void start_script(Script script, ScriptedImapServer::Options o = {},
                    const std::function<void(bt::mail::MailConfig&)>& tune = {}) {
    server = std::make_unique<ScriptedImapServer>(std::move(script), o);
    auto cfg = test_config();
    cfg.connect = cfg.tls = cfg.greeting = cfg.login = 400ms;
    cfg.command = cfg.probe = 400ms;
    if (tune) tune(cfg);
    mail = std::make_unique<bt::mail::MailState>(cfg, bt::mail::KeyHome::File, dir.path + "/key");
    auto s = settings_for("o", "us\"er", "pa\\ss", server->port());
    ASSERT_TRUE(bt::mail::mail_settings_set(db, *mail, s));
  }
  // The lines after LOGIN (LOGIN included) that the client sent.
  std::vector<std::string> sent() { return server->received(); }
};

TEST_F(MailWire, LoginAndMailboxNamesGoOutAsQuotedStrings) {
  start({});
  bt::mail::MailDeleteRequest req{"o", "INBOX", {9, 3, 5, 3}, std::nullopt};
  auto r = run(bt::mail::mail_delete(db, *mail, req));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"movedTo":"Bin \"x\"","permanentlyDeleted":false,"count":3})");
  std::vector<std::string> expected = {"A1 LOGIN \"us\\\"er\" \"pa\\\\ss\"", "A2 SELECT \"INBOX\"", "A3 LIST \"\" *",
                                       "A4 CAPABILITY", "A5 MOVE 3,5,9 \"Bin \\\"x\\\"\""};
  EXPECT_EQ(sent(), expected);
}

TEST_F(MailWire, RefusedMoveFallsBackToCopyFlagAndExpunge) {
  Behaviour b;
  b.refuse_move = true;
  start(b);
  bt::mail::MailDeleteRequest req{"o", "", {2}, std::nullopt};
  auto r = run(bt::mail::mail_delete(db, *mail, req));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["permanentlyDeleted"], false);
  auto lines = sent();
  std::vector<std::string> tail(lines.end() - 5, lines.end());
  // Without UIDPLUS the EXPUNGE could take what another client flagged: it looks first.
  std::vector<std::string> expected = {"A5 MOVE 2 \"Bin \\\"x\\\"\"", "A6 COPY 2 \"Bin \\\"x\\\"\"",
                                       "A7 UID SEARCH DELETED", "A8 STORE 2 +FLAGS.SILENT (\\Deleted)", "A9 EXPUNGE"};
  EXPECT_EQ(tail, expected);
}

TEST_F(MailWire, UidsAreUsedWhenGivenAndUidplusLimitsTheExpunge) {
  Behaviour b;
  b.caps = "IMAP4rev1 UIDPLUS";
  b.refuse_move = true;
  start(b);
  bt::mail::MailDeleteRequest req{"o", "", {1}, std::vector<std::uint32_t>{44, 40}};
  auto r = run(bt::mail::mail_delete(db, *mail, req));
  ASSERT_TRUE(r) << r.error();
  auto lines = sent();
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  std::vector<std::string> expected = {"A5 UID MOVE 40,44 \"Bin \\\"x\\\"\"", "A6 UID COPY 40,44 \"Bin \\\"x\\\"\"",
                                       "A7 UID STORE 40,44 +FLAGS.SILENT (\\Deleted)", "A8 UID EXPUNGE 40,44"};
  EXPECT_EQ(tail, expected);
}

// The folder list marks the folder the deletion takes for the trash, whatever its name: there
// it removes for good, as the page then says.
TEST_F(MailWire, TheFolderListMarksTheTrashADeletionUses) {
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> trash;  // the folders marked
  };
  const std::vector<Case> cases = {
      {"a localised name flagged \\Trash",
       "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Trash) \"/\" \"&1zTJwNG1-\"\r\n",
       {"&1zTJwNG1-"}},
      {"a trash by name only",
       "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Trash\r\n* LIST () \"/\" Archive\r\n",
       {"Trash"}},
      {"the flag wins over the name; an unselectable one is passed over",
       "* LIST () \"/\" Trash\r\n* LIST (\\Trash \\Noselect) \"/\" Old\r\n* LIST (\\Trash) \"/\" Bin\r\n",
       {"Trash", "Bin"}},
      {"no trash at all", "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Archive\r\n", {}},
  };
  for (const auto& c : cases) {
    Behaviour b;
    b.list = c.list;
    start(b);
    auto r = run(bt::mail::mail_list_folders(db, *mail, "o", false));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    std::vector<std::string> marked;
    for (const auto& f : *r)
      if (f["trash"] == true) marked.push_back(f["name"]);
    std::sort(marked.begin(), marked.end());
    auto want = c.trash;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(marked, want) << c.what;
  }
  // Deleting in the localised trash removes for good.
  Behaviour b;
  b.list = cases[0].list;
  start(b);
  bt::mail::MailDeleteRequest req{"o", "&1zTJwNG1-", {2}, std::nullopt};
  auto r = run(bt::mail::mail_delete(db, *mail, req));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"movedTo":null,"permanentlyDeleted":true,"count":1})");
}

// Without a trash the mail goes for good only when the page asked the user for that.
TEST_F(MailWire, WithoutATrashOnlyAnAskedPermanentDeletionRemoves) {
  Behaviour b;
  b.list = "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Archive\r\n";
  start(b);
  bt::mail::MailDeleteRequest refused{"o", "INBOX", {2}, std::nullopt};
  auto r = run(bt::mail::mail_delete(db, *mail, refused));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "휴지통 폴더를 찾을 수 없어 메일을 삭제하지 않았습니다.");
  for (const auto& line : sent()) EXPECT_EQ(line.find("STORE"), std::string::npos) << line;

  start(b);
  bt::mail::MailDeleteRequest asked{"o", "INBOX", {2}, std::nullopt, true};
  auto gone = run(bt::mail::mail_delete(db, *mail, asked));
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(gone->dump(), R"({"movedTo":null,"permanentlyDeleted":true,"count":1})");
  auto lines = sent();
  std::vector<std::string> tail(lines.end() - 3, lines.end());
  std::vector<std::string> expected = {"A5 UID SEARCH DELETED", "A6 STORE 2 +FLAGS.SILENT (\\Deleted)", "A7 EXPUNGE"};
  EXPECT_EQ(tail, expected);
}

// A kept session lists its open folder after a NOOP alone, unless the NOOP tells that messages
// went or that the name may stand for another folder now: then it SELECTs again.
TEST_F(MailWire, AKeptSessionSelectsAgainWhenItsFolderMayHaveChanged) {
  struct Case {
    const char* what;
    std::string noop_reply;
    int selects;
  };
  const Case cases[] = {
      {"nothing new", "", 1},
      {"new mail", "* 4 EXISTS\r\n", 1},
      {"a message expunged", "* 1 EXPUNGE\r\n", 2},
      {"a new UIDVALIDITY", "* OK [UIDVALIDITY 77] changed\r\n", 2},
      {"the folder is gone under the session", "* NO Internal error occurred.\r\n", 2},
  };
  for (const auto& c : cases) {
    Behaviour b;
    b.noop_reply = c.noop_reply;
    start(b);
    for (int i = 0; i < 2; ++i) {
      auto r = run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt));
      ASSERT_TRUE(r) << c.what << ": " << r.error();
    }
    const auto lines = sent();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(" SELECT ") != std::string::npos; }),
              c.selects)
        << c.what;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find(" LOGIN ") != std::string::npos; }),
              1)
        << c.what;
  }
}

TEST_F(MailWire, LineBreakInThePasswordNeverReachesTheWire) {
  start({});
  auto s = settings_for("nl", "user", "pass\r\nA9 DELETE INBOX", server->port());
  ASSERT_TRUE(bt::mail::mail_settings_set(db, *mail, s));
  auto r = run(bt::mail::mail_list_folders(db, *mail, "nl", false));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("IMAP 로그인 실패: ")) << r.error();
  EXPECT_TRUE(sent().empty());
}

TEST_F(MailWire, EveryStalledStepFailsWithItsOwnText) {
  struct Case {
    const char* name;
    Behaviour b;
    ScriptedImapServer::Options o;
    std::string text;
  };
  ScriptedImapServer::Options silent_tls;
  silent_tls.stall_tls = true;
  ScriptedImapServer::Options no_greeting;
  no_greeting.greeting = "";
  Behaviour login, select, fetch;
  login.stall_on = "LOGIN";
  select.stall_on = "SELECT";
  fetch.stall_on = "FETCH";
  Case cases[] = {
      {"tls", {}, silent_tls, "IMAP TLS 연결 시간이 초과되었습니다."},
      {"greeting", {}, no_greeting, "IMAP greeting 시간이 초과되었습니다."},
      {"login", login, {}, "IMAP 로그인 시간이 초과되었습니다."},
      {"select", select, {}, "메일함 선택(INBOX) 시간이 초과되었습니다."},
      {"fetch", fetch, {}, "메일 목록 조회 시간이 초과되었습니다."},
  };
  for (auto& c : cases) {
    start(c.b, c.o);
    auto r = run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
  }
}

// One answer's literals together are held to one message's bound: a message past it is
// answered as too large (its bytes read and dropped, the session still in step), and in a
// list the other messages come as sent.
TEST_F(MailWire, AnAnswerPastTheMessageBoundIsTooLargeAndTheOthersList) {
  const auto mail_of = [](const std::string& subject, std::size_t pad) {
    return "From: a@example.test\r\nSubject: " + subject + "\r\nX-Pad: " + std::string(pad, 'p') + "\r\n\r\nbody\r\n";
  };
  const auto literal = [](const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; };
  const std::string small = mail_of("small", 10), big = mail_of("big", 6000), half = mail_of("half", 2500);
  start_script(
      [&, base = scripted({})](ScriptConn& c, const std::string& tag, const std::string& line) {
        const std::string rest = line.substr(tag.size() + 1);
        if (rest.starts_with("FETCH 2 ")) {  // one literal past the bound
          return c.send("* 2 FETCH (UID 12 FLAGS () BODY[] " + literal(big) + ")\r\n" + tag + " OK f\r\n");
        }
        if (rest.starts_with("FETCH 3 ")) {  // two literals, together past it
          return c.send("* 3 FETCH (UID 13 BODY[HEADER] " + literal(half) + " BODY[] " + literal(half) + ")\r\n" + tag +
                        " OK f\r\n");
        }
        if (rest.starts_with("FETCH 1 ")) {
          return c.send("* 1 FETCH (UID 11 FLAGS () BODY[] " + literal(small) + ")\r\n" + tag + " OK f\r\n");
        }
        if (rest.starts_with("FETCH ")) {  // the list: the middle message past the bound
          return c.send("* 1 FETCH (UID 11 FLAGS () BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)] " + literal(small) +
                        ")\r\n" + "* 2 FETCH (UID 12 FLAGS () BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)] " +
                        literal(big) + ")\r\n" +
                        "* 3 FETCH (UID 13 FLAGS () BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)] " + literal(small) +
                        ")\r\n" + tag + " OK f\r\n");
        }
        base(c, tag, line);
      },
      {}, [](bt::mail::MailConfig& cfg) { cfg.max_literal_bytes = 4096; });
  for (std::uint32_t seq : {2u, 3u}) {
    auto r = run(bt::mail::mail_fetch_detail(db, *mail, "o", std::nullopt, seq, false, std::nullopt));
    ASSERT_FALSE(r) << seq;
    EXPECT_EQ(r.error(), "메일이 너무 커서 열 수 없습니다.") << seq;
  }
  auto one = run(bt::mail::mail_fetch_detail(db, *mail, "o", std::nullopt, 1, false, std::nullopt));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)["subject"], "small");
  EXPECT_EQ(server->connections(), 1);  // every answer was read to its end: one session throughout
  auto listed = run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> subjects;
  for (const auto& m : *listed) subjects.push_back(m["subject"]);
  EXPECT_EQ(subjects, (std::vector<std::string>{"small", "(메일이 너무 큽니다)", "small"})) << listed->dump();
}

TEST_F(MailWire, BrokenLiteralsAndGarbageFailTheReadWithoutAPartialList) {
  struct Case {
    const char* name;
    std::string reply;
    std::string starts;
  };
  Case cases[] = {
      {"literal never completes", "* 1 FETCH (UID 5 FLAGS () BODY[]<0> {500}\r\nshort",
       "메일 목록 조회 시간이 초과되었습니다."},
      {"unbalanced list", "* 1 FETCH (UID 5 FLAGS (\\Seen BODY[]<0> NIL\r\n", "malformed FETCH response"},
      {"garbage line", "@@@ garbage\r\n", "unexpected response: @@@ garbage"},
  };
  for (auto& c : cases) {
    Behaviour b;
    b.fetch_reply = c.reply;
    start(b);
    auto r = run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.starts)) << c.name << ": " << r.error();
  }
}

// A FETCH answer's line may be as long as a literal (a part's description is a quoted string
// in its structure); any other line at most 1 MiB. Either bound is the line's own length,
// whether it comes in one write or in pieces.
TEST_F(MailWire, LineBoundsHoldWhateverTheReadsSizes) {
  const std::string message = " BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)] {18}\r\nSubject: hello\r\n\r\n)\r\n";
  auto with_description = [&](std::size_t n) {
    return "* 3 FETCH (UID 7 FLAGS () BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"utf-8\") NIL \"" +
           std::string(n, 'd') + "\" \"7bit\" 12 1 NIL NIL NIL NIL)" + message;
  };
  const std::string fetch = with_description(0);
  // An untagged "* OK " line of `n` bytes before the answer.
  auto status_line = [](std::size_t n) { return "* OK " + std::string(n - 5, 'x') + "\r\n"; };
  struct Case {
    const char* name;
    std::string reply;
    bool lists;
  } cases[] = {
      {"2 MiB part description", with_description(2u << 20), true},
      {"1 MiB status line", status_line(1u << 20) + fetch, true},
      {"status line a byte past 1 MiB", status_line((1u << 20) + 1) + fetch, false},
  };
  for (const auto& c : cases)
    for (std::size_t piece : {std::size_t{0}, std::size_t{1000}, std::size_t{16411}}) {
      Behaviour b;
      b.fetch_reply = c.reply;
      b.part_reply = "* 3 FETCH (BODY[1]<0> {12}\r\nfirst words.)\r\n";
      b.piece = piece;
      start(b);
      auto r = run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt));
      if (c.lists) {
        ASSERT_TRUE(r) << c.name << " in pieces of " << piece << ": " << r.error();
        EXPECT_NE(r->dump().find(R"("subject":"hello")"), std::string::npos) << c.name;
      } else {
        ASSERT_FALSE(r) << c.name << " in pieces of " << piece;
        EXPECT_NE(r.error().find("response line too long"), std::string::npos) << r.error();
      }
    }
}

TEST_F(MailWire, AListShownAgainReadsOnlyTheTextPartsItHasNotPreviewed) {
  Behaviour b;
  b.fetch_reply =
      "* 3 FETCH (UID 7 FLAGS () BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 12 1 NIL NIL NIL "
      "NIL) BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)] {18}\r\nSubject: hello\r\n\r\n)\r\n";
  b.part_reply = "* 3 FETCH (BODY[1]<0> {12}\r\nfirst words.)\r\n";
  auto validity = b.uid_validity;
  start(b);
  auto list = [&](std::optional<std::string> folder = std::nullopt) {
    auto r = run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::move(folder), std::nullopt, std::nullopt));
    EXPECT_TRUE(r) << r.error();
    return r ? r->dump() : std::string();
  };
  auto part_fetches = [&] {
    auto lines = sent();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("BODY.PEEK[1]<0.") != std::string::npos; });
  };
  const std::string first = list();
  EXPECT_NE(first.find(R"("preview":"first words.")"), std::string::npos) << first;
  EXPECT_EQ(part_fetches(), 1);
  // The same message of the same folder, account and UIDVALIDITY: from the cache.
  EXPECT_EQ(list(), first);
  EXPECT_EQ(part_fetches(), 1);
  // After a restart (a new state on the same database): from the local database.
  const auto cfg = mail->config();
  mail = std::make_unique<bt::mail::MailState>(cfg, bt::mail::KeyHome::File, dir.path + "/key");
  EXPECT_EQ(list(), first);
  EXPECT_EQ(part_fetches(), 1);
  // Another folder, or the folder's UIDVALIDITY changed: the UID may name another message.
  EXPECT_EQ(list("Other"), first);
  EXPECT_EQ(part_fetches(), 2);
  *validity = "2";
  EXPECT_EQ(list(), first);
  EXPECT_EQ(part_fetches(), 3);
  // No UIDVALIDITY from the server: nothing is taken from the cache or kept in it. (The
  // kept session selects again when the folder changes: a server reports a new UIDVALIDITY
  // only at SELECT.)
  *validity = "";
  list("Other");
  list();
  EXPECT_EQ(part_fetches(), 5);
}

// A list row reads its header fields alone, each cut short: a Subject of a mebibyte of
// encoded-word starts lists as its start, beside an ordinary row, with the fields after it.
TEST_F(MailWire, AListRowOfAHugeSubjectShowsItsStartAndTheFieldsAfterIt) {
  std::string huge;
  for (int i = 0; i < 131072; ++i) huge += "=?x?B?a ";
  const auto fetched = [](int seq, const std::string& header) {
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(seq) +
           " FLAGS () BODYSTRUCTURE (\"application\" \"pdf\" NIL NIL NIL \"base64\" 10) "
           "BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)] {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
  };
  Behaviour b;
  b.fetch_reply = fetched(2, "From: Sender <sender@example.test>\r\nSubject: " + huge +
                                 "\r\nDate: Tue, 05 Mar 2024 14:22:10 +0900\r\n\r\n") +
                  fetched(3,
                          "From: =?utf-8?B?7ZmN6ri464+Z?=\r\nSubject: =?UTF-8?B?7ZWc6riA?=\r\n =?UTF-8?B?IOygnOuqqQ==?="
                          "\r\nDate: Wed, 06 Mar 2024 09:00:00 +0000\r\n\r\n");
  start(b);
  auto r = run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const auto& ordinary = (*r)[0];
  EXPECT_EQ(ordinary["subject"], "한글 제목");
  EXPECT_EQ(ordinary["from"], "홍길동");
  EXPECT_EQ(ordinary["date"], "2024-03-06T09:00:00Z");
  const auto& long_row = (*r)[1];
  const std::string subject = long_row["subject"];
  EXPECT_TRUE(huge.starts_with(subject));
  EXPECT_TRUE(subject.ends_with("=?x?B?a"));
  EXPECT_LE(subject.size(), bt::mail::kSummaryFieldBytes);
  EXPECT_EQ(long_row["from"], "Sender <sender@example.test>");
  EXPECT_EQ(long_row["date"], "2024-03-05T14:22:10+09:00");
}

// The list's rows read every server's answers: a section named back with its header names
// quoted, in another case or with other white space, a part of no type (text/plain), and a
// message whose first line is longer than the start the list reads of it (an unfolded To of
// 60 addresses), also when an earlier reading stored it as unreadable.
TEST_F(MailWire, ListRowsReadEveryServersSpellingAndShape) {
  const std::string header =
      "From: Kim <kim@example.test>\r\nTo: lee@example.test\r\nSubject: hello\r\n"
      "Date: Mon, 14 Dec 2026 09:00:00 +0900\r\n\r\n";
  const std::string plain = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 12 1 NIL NIL NIL NIL)";
  auto fetch = [&](const std::string& section, const std::string& structure) {
    return "* 3 FETCH (UID 7 FLAGS () BODYSTRUCTURE " + structure + " BODY[" + section + "] {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
  };
  std::string to = "To: ";
  for (int i = 0; i < 60; ++i) to += (i ? ", " : "") + std::string("member") + std::to_string(i) + "@example.test";
  const std::string long_start = (to + "\r\n" + header).substr(0, 1024);
  const std::string part = "* 3 FETCH (BODY[1]<0> {12}\r\nfirst words.)\r\n";
  struct Case {
    const char* name;
    std::string fetch_reply, part_reply;
    std::optional<std::string> stored;  // a preview stored before for the message
  } cases[] = {
      {"quoted header names", fetch("HEADER.FIELDS (\"FROM\" \"TO\" \"SUBJECT\" \"DATE\")", plain), part},
      {"lower case, other white space, another order", fetch("header.fields  ( date\tsubject \"To\" from )", plain),
       part},
      {"a part of no type",
       fetch("HEADER.FIELDS (FROM TO SUBJECT DATE)", "(\"\" \"\" NIL NIL NIL \"7bit\" 12 1 NIL NIL NIL NIL)"), part},
      {"a first line past the start", fetch("HEADER.FIELDS (FROM TO SUBJECT DATE)", plain),
       "* 3 FETCH (BODY[1]<0> {12}\r\nfirst words. BODY[]<0> {1024}\r\n" + long_start + ")\r\n"},
      {"stored unreadable by the earlier judgement", fetch("HEADER.FIELDS (FROM TO SUBJECT DATE)", plain),
       "* 3 FETCH (BODY[1]<0> {12}\r\nfirst words. BODY[]<0> {1024}\r\n" + long_start + ")\r\n",
       std::string("\x01unreadable")},
  };
  for (const auto& c : cases) {
    Behaviour b;
    b.fetch_reply = c.fetch_reply;
    b.part_reply = c.part_reply;
    start(b);
    if (c.stored) {
      const std::string key = bt::mail::PreviewCache::key("localhost", server->port(), "us\"er", "INBOX", 1, 7);
      ASSERT_TRUE(bt::mail::save_previews(db, {{key, *c.stored}}));
    }
    auto r = run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_EQ(r->size(), 1u) << c.name;
    const auto& row = (*r)[0];
    EXPECT_EQ(row["subject"], "hello") << c.name;
    EXPECT_EQ(row["from"], "Kim <kim@example.test>") << c.name;
    EXPECT_EQ(row["to"], "lee@example.test") << c.name;
    EXPECT_EQ(row["date"], "2026-12-14T09:00:00+09:00") << c.name;
    EXPECT_EQ(row["preview"], "first words.") << c.name;
  }
}

// Commands keep their session open: the next one logs in only when the server closed it
// meanwhile (transparently), the last one failed, or the settings changed.
TEST_F(MailWire, CommandsReuseOneSessionUntilItIsClosedFailsOrTheSettingsChange) {
  struct Peer {
    std::mutex mu;
    ScriptConn* conn = nullptr;  // the connection that spoke last
    bool garbage = false;        // the next FETCH answers garbage
  };
  auto peer = std::make_shared<Peer>();
  Script base = scripted({});
  start_script([peer, base](ScriptConn& c, const std::string& tag, const std::string& line) {
    {
      std::lock_guard lock(peer->mu);
      peer->conn = &c;
      if (peer->garbage && line.find(" FETCH ") != std::string::npos) {
        peer->garbage = false;
        return c.send("@@@ garbage\r\n");
      }
    }
    base(c, tag, line);
  });
  auto list = [&] { return run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt)); };
  auto logins = [&] {
    auto lines = sent();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find(" LOGIN ") != std::string::npos; });
  };
  ASSERT_TRUE(list());
  ASSERT_TRUE(run(bt::mail::mail_list_folders(db, *mail, "o", false)));
  ASSERT_TRUE(list());
  EXPECT_EQ(logins(), 1);
  EXPECT_EQ(server->connections(), 1);
  EXPECT_EQ(mail->sessions().idle(), 1u);

  // The server hangs up on the idle session: the next command never sees it.
  {
    std::lock_guard lock(peer->mu);
    peer->conn->close();
  }
  auto after_close = list();
  ASSERT_TRUE(after_close) << after_close.error();
  EXPECT_EQ(logins(), 2);

  // A command that fails closes its session.
  {
    std::lock_guard lock(peer->mu);
    peer->garbage = true;
  }
  EXPECT_FALSE(list());
  EXPECT_EQ(mail->sessions().idle(), 0u);
  ASSERT_TRUE(list());
  EXPECT_EQ(logins(), 3);

  // New settings: the session of the old ones is closed, not used.
  ASSERT_TRUE(bt::mail::mail_settings_set(db, *mail, settings_for("o", "us\"er", "new", server->port())));
  EXPECT_EQ(mail->sessions().idle(), 0u);
  ASSERT_TRUE(list());
  EXPECT_EQ(logins(), 4);
  EXPECT_EQ(sent()[sent().size() - 3], "A1 LOGIN \"us\\\"er\" \"new\"");
  EXPECT_EQ(server->connections(), 4);
}

// STATUS answers as servers write them: a name with a blank and no quotes (as some servers
// write Korean names) is read; an answer that cannot be read, or a refusal, leaves that folder
// without counts (null, never 0) while every folder after it keeps its own.
TEST_F(MailWire, FolderCountsAreReadWhereTheyCanBeAndNeverZeroWhereNot) {
  const std::map<std::string, std::string> answers = {
      {"INBOX", "* STATUS INBOX (MESSAGES 7 UNSEEN 2)\r\n"},
      {"My Box", "* STATUS My Box (MESSAGES 5 UNSEEN 1)\r\n"},
      {"&vBvHfA- &ycDVNA-", "* STATUS &vBvHfA- &ycDVNA- (MESSAGES 4 UNSEEN 4)\r\n"},
      {"Odd \"one", "* STATUS Odd \"one (MESSAGES 3 UNSEEN 0)\r\n"},
      {"Broken", "* STATUS Broken (MESSAGES many)\r\n"},
      {"Cut", "* STATUS Cut (MESSAGES 9\r\n"},
      {"Refused", ""},
      {"No messages item", "* STATUS \"No messages item\" (UNSEEN 3)\r\n"},
      {"After", "* STATUS After (MESSAGES 6 UNSEEN 3)\r\n"},
  };
  std::string list;
  for (const auto& [name, answer] : answers) list += "* LIST () \"/\" \"" + name + "\"\r\n";
  for (std::size_t at = 0; (at = list.find("\"Odd \"", at)) != std::string::npos; at += 6)
    list.replace(at, 6, "\"Odd \\\"");
  Behaviour b;
  b.list = list;
  Script base = scripted(b);
  start_script([base, answers](ScriptConn& c, const std::string& tag, const std::string& line) {
    const std::string rest = line.substr(tag.size() + 1);
    if (!rest.starts_with("STATUS ")) return base(c, tag, line);
    for (const auto& [name, answer] : answers) {
      std::string quoted = "\"";
      for (char ch : name) quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
      if (rest.starts_with("STATUS " + quoted + "\" ")) {
        return c.send(answer.empty() ? tag + " NO no such mailbox\r\n" : answer + tag + " OK status\r\n");
      }
    }
    c.send(tag + " BAD unknown\r\n");
  });
  auto r = run(bt::mail::mail_list_folders(db, *mail, "o", true));
  ASSERT_TRUE(r) << r.error();
  const std::map<std::string, std::pair<nlohmann::ordered_json, nlohmann::ordered_json>> want = {
      {"INBOX", {2, 7}},
      {"My Box", {1, 5}},
      {"&vBvHfA- &ycDVNA-", {4, 4}},
      {"Odd \"one", {0, 3}},
      {"Broken", {nullptr, nullptr}},
      {"Cut", {nullptr, nullptr}},
      {"Refused", {nullptr, nullptr}},
      {"No messages item", {nullptr, nullptr}},
      {"After", {3, 6}},
  };
  ASSERT_EQ(r->size(), want.size());
  for (const auto& f : *r) {
    const std::string name = f["name"];
    ASSERT_TRUE(want.contains(name)) << name;
    EXPECT_EQ(f["unread"], want.at(name).first) << name;
    EXPECT_EQ(f["total"], want.at(name).second) << name;
  }
  // The session stayed in step: it is kept for the next command.
  EXPECT_EQ(mail->sessions().idle(), 1u);
}

// A connection lost in the middle of a watcher's step: the text still names the step.
TEST_F(MailWire, WatcherStepTextsKeepTheirNameWhenTheConnectionDrops) {
  Script base = scripted({});
  start_script([base](ScriptConn& c, const std::string& tag, const std::string& line) {
    if (line.substr(tag.size() + 1).starts_with("STATUS")) return c.close();
    base(c, tag, line);
  });
  auto started = run(bt::mail::mail_start_watcher(db, *mail, "o", 60u));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "INBOX 상태 조회 실패: connection closed by the server");
}

// A kept session whose connection went dead while it was idle (no answer at all, as after a
// suspend or a move to another network) is replaced after a short check instead of failing
// the command at its limit: for a read of the folder it has open, and for a change.
TEST_F(MailWire, KeptSessionThatNoLongerAnswersIsReplaced) {
  // The server serves one connection at a time: a muted one is silent until the client
  // drops it, and the next one starts with its LOGIN.
  auto mute = std::make_shared<std::atomic<bool>>(false);
  Script base = scripted({});
  start_script(
      [mute, base](ScriptConn& c, const std::string& tag, const std::string& line) {
        if (line.find(" LOGIN ") != std::string::npos) *mute = false;
        if (*mute) return;
        base(c, tag, line);
      },
      {},
      [](bt::mail::MailConfig& cfg) {
        cfg.command = 5s;
        cfg.reuse_check = 300ms;
      });
  auto list = [&] { return run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt)); };
  auto remove = [&] {
    return run(bt::mail::mail_delete(db, *mail, bt::mail::MailDeleteRequest{"o", "INBOX", {3}, std::nullopt}));
  };
  ASSERT_TRUE(list());
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(mail->sessions().idle(), 1u);
    *mute = true;
    std::string failed;
    if (round == 0) {
      if (auto r = list(); !r) failed = r.error();
    } else if (auto r = remove(); !r) {
      failed = r.error();
    }
    EXPECT_EQ(failed, "") << "round " << round;
    EXPECT_EQ(server->connections(), 2 + round);
  }
}

// Mail that arrives after the watcher's probe and before its next IDLE starts is reported
// by no IDLE: the SELECT's UIDNEXT before it shows it, and it is announced at once.
TEST_F(MailWire, WatcherAnnouncesMailThatCameBeforeItsIdleStarted) {
  struct Server {
    std::mutex mu;
    std::condition_variable cv;
    int statuses = 0;
    std::vector<bt::json> events;
  };
  auto srv = std::make_shared<Server>();
  Script base = scripted({});  // SELECT reports UIDNEXT 9
  start_script([srv, base](ScriptConn& c, const std::string& tag, const std::string& line) {
    std::string rest = line.substr(tag.size() + 1);
    if (rest == "IDLE") return c.send("+ idling\r\n");  // and never a word of news
    if (rest.starts_with("STATUS")) {
      std::lock_guard lock(srv->mu);
      const int next = srv->statuses++ == 0 ? 5 : 9;  // the first is the watcher's baseline
      return c.send("* STATUS INBOX (MESSAGES 3 UNSEEN 1 UIDNEXT " + std::to_string(next) + ")\r\n" + tag +
                    " OK status\r\n");
    }
    base(c, tag, line);
  });
  mail->set_event_sink([srv](std::string_view event, const bt::json& payload) {
    std::lock_guard lock(srv->mu);
    if (event == "mail-new") srv->events.push_back(payload);
    srv->cv.notify_all();
  });
  auto started = run(bt::mail::mail_start_watcher(db, *mail, "o", 1u));
  ASSERT_TRUE(started && *started);
  {
    std::unique_lock lock(srv->mu);
    ASSERT_TRUE(srv->cv.wait_for(lock, 10s, [&] { return !srv->events.empty(); }));
    EXPECT_EQ(srv->events[0]["newCount"], 4);
    EXPECT_EQ(srv->events[0]["uidNext"], 9);
  }
  ASSERT_TRUE(bt::mail::mail_stop_watcher(*mail, "o"));
  for (int i = 0; i < 250 && mail->running_watchers() > 0; ++i) std::this_thread::sleep_for(20ms);
}

TEST(SessionPool, KeepsAFewYoungSessionsPerAccountAndNoneAfterClear) {
  using bt::mail::SessionPool;
  SessionPool pool(2, 200ms);
  auto settings = settings_for("o", "user", "secret", 993);
  const std::string key = pool.key(settings);
  EXPECT_EQ(key.find("secret"), std::string::npos);
  auto other = settings;
  other.password = "secret2";
  EXPECT_NE(pool.key(other), key);
  other = settings;
  other.imapPort = 994;
  EXPECT_NE(pool.key(other), key);

  auto idle_session = [] {
    bt::mail::PooledSession s;
    s.strand = boost::asio::make_strand(bt::runtime::io());
    return s;
  };
  const auto gen = pool.generation();
  for (int i = 0; i < 3; ++i) pool.give(key, gen, idle_session());
  EXPECT_EQ(pool.idle(), 2u);  // the third is closed
  EXPECT_TRUE(pool.take(key));
  EXPECT_FALSE(pool.take(pool.key(other)));
  EXPECT_EQ(pool.idle(), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pool.idle(), 0u);  // expired by the timer
  pool.give(key, gen, idle_session());
  pool.clear();
  EXPECT_EQ(pool.idle(), 0u);
  pool.give(key, gen, idle_session());  // taken out before the clear
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(PreviewCache, KeepsTheMostRecentlyUsedWithinItsCapacity) {
  using bt::mail::PreviewCache;
  PreviewCache cache(2);
  // Fields are separated by their lengths: no folder name passes for a user name.
  EXPECT_NE(PreviewCache::key("h", 993, "a", "b/c", 1, 2), PreviewCache::key("h", 993, "a/b", "c", 1, 2));
  // A preview kept in the first text form (block elements run together) is not found again.
  EXPECT_NE(PreviewCache::key("h", 993, "a", "b", 1, 2), "1:h1:a1:b993/1/2");
  cache.put("a", "A");
  cache.put("b", "B");
  EXPECT_EQ(cache.find("a"), "A");
  cache.put("c", "C");
  EXPECT_EQ(cache.find("b"), std::nullopt);
  EXPECT_EQ(cache.find("a"), "A");
  EXPECT_EQ(cache.find("c"), "C");
  EXPECT_EQ(cache.size(), 2u);
}

TEST(PreviewStore, KeepsTheNewestEntriesAndAnswersOnlyTheKeysItHas) {
  bt::mailtest::TempDir dir;
  bt::db::DbState db(dir.path + "/db");
  ASSERT_TRUE(bt::mail::save_previews(db, {{"a", "A"}, {"b", "B'); DROP TABLE mail_previews; --"}}, 3));
  auto got = bt::mail::load_previews(db, {"a", "b", "zz"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::map<std::string, std::string>{{"a", "A"}, {"b", "B'); DROP TABLE mail_previews; --"}}));
  // Written again, "a" is newer than "b": past the limit the one written longest ago goes.
  ASSERT_TRUE(bt::mail::save_previews(db, {{"a", "A2"}, {"c", "C"}, {"d", "D"}}, 3));
  got = bt::mail::load_previews(db, {"a", "b", "c", "d"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::map<std::string, std::string>{{"a", "A2"}, {"c", "C"}, {"d", "D"}}));
}

TEST_F(MailWire, ByeGreetingSurfacesAtLogin) {
  ScriptedImapServer::Options bye;
  bye.greeting = "* BYE go away\r\n";
  Behaviour b;
  start(b, bye);
  // The scripted server still answers LOGIN; a real one closes: both are not a greeting failure.
  auto r = run(bt::mail::mail_fetch_inbox(db, *mail, "o", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(r.has_value() || r.error().starts_with("IMAP 로그인")) << r.error();
}

// The watcher against a server without IDLE: it polls at the interval and announces each
// UIDNEXT growth once; while the login is refused it sends no STATUS and its pauses grow
// (doubling up to the cap); once the login works again it announces what came meanwhile.
TEST_F(MailWire, WatcherPollsAndBacksOffWhileTheLoginIsRefused) {
  struct Server {
    std::mutex mu;
    std::condition_variable cv;
    bool refuse = false;
    int uid_next = 5;
    std::vector<std::chrono::steady_clock::time_point> refused, statuses;
    std::vector<bt::json> events;
  };
  auto srv = std::make_shared<Server>();
  Behaviour b;
  b.caps = "IMAP4rev1";
  Script base = scripted(b);
  ScriptedImapServer::Options no_idle;
  no_idle.greeting = "* OK [CAPABILITY IMAP4rev1] scripted ready\r\n";
  start_script(
      [srv, base](ScriptConn& c, const std::string& tag, const std::string& line) {
        std::string rest = line.substr(tag.size() + 1);
        std::lock_guard lock(srv->mu);
        if (rest.starts_with("LOGIN") && srv->refuse) {
          srv->refused.push_back(std::chrono::steady_clock::now());
          srv->cv.notify_all();
          return c.send(tag + " NO [AUTHENTICATIONFAILED] refused\r\n");
        }
        if (rest.starts_with("STATUS")) {
          srv->statuses.push_back(std::chrono::steady_clock::now());
          return c.send("* STATUS INBOX (MESSAGES 3 UNSEEN 1 UIDNEXT " + std::to_string(srv->uid_next) + ")\r\n" + tag +
                        " OK status\r\n");
        }
        base(c, tag, line);
      },
      no_idle,
      [](bt::mail::MailConfig& cfg) {
        cfg.interval_floor = 1s;
        cfg.backoff_cap = 2s;
      });
  mail->set_event_sink([srv](std::string_view event, const bt::json& payload) {
    std::lock_guard lock(srv->mu);
    if (event == "mail-new") srv->events.push_back(payload);
    srv->cv.notify_all();
  });
  auto next_event = [&](std::chrono::seconds limit) -> std::optional<bt::json> {
    std::unique_lock lock(srv->mu);
    if (!srv->cv.wait_for(lock, limit, [&] { return !srv->events.empty(); })) return std::nullopt;
    bt::json e = srv->events.front();
    srv->events.erase(srv->events.begin());
    return e;
  };

  auto started = run(bt::mail::mail_start_watcher(db, *mail, "o", 1u));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(*started);
  {
    std::lock_guard lock(srv->mu);
    srv->uid_next = 7;
  }
  auto first = next_event(10s);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["ownerUserId"], "o");
  EXPECT_EQ((*first)["newCount"], 2);
  EXPECT_EQ((*first)["uidNext"], 7);
  EXPECT_EQ((*first)["unread"], 1);
  EXPECT_EQ((*first)["total"], 3);

  {
    std::unique_lock lock(srv->mu);
    srv->refuse = true;
    ASSERT_TRUE(srv->cv.wait_for(lock, 15s, [&] { return srv->refused.size() >= 3; }));
    for (auto t : srv->statuses)
      EXPECT_FALSE(t > srv->refused.front() && t < srv->refused.back()) << "a STATUS probe between refused logins";
    // The pauses between refusals: the interval, then doubled (timers never fire early).
    EXPECT_GE(srv->refused[1] - srv->refused[0], 1s);
    EXPECT_GE(srv->refused[2] - srv->refused[1], 2s);
    EXPECT_TRUE(srv->events.empty());
    srv->uid_next = 8;
    srv->refuse = false;
  }
  auto after = next_event(10s);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["newCount"], 1);
  EXPECT_EQ((*after)["uidNext"], 8);

  ASSERT_TRUE(bt::mail::mail_stop_watcher(*mail, "o"));
  for (int i = 0; i < 250 && mail->running_watchers() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(mail->running_watchers(), 0);
}

}  // namespace
}  // namespace bt::mailtest
