// mail_fetch_inbox of 30 summaries from a 10,000-message INBOX against the curl tool
// fetching the same header fields from the same Dovecot over IMAPS in the same run. The 30
// newest messages carry a 256 KiB attachment (every other one before its text), as mail
// does. Three lists are timed:
//   shown again    the page listed before in this process (the next page and back, a reload
//                  after new mail): previews from memory;
//   after restart  the first list of a fresh mail state on the same local database, as
//                  after the app starts again: previews from the database;
//   first look     a fresh mail state with no preview kept: every text part is read. The
//                  server's first look into the message files of a session (a Maildir server
//                  reads its whole folder's file list) is the larger part of it, so it is
//                  also compared with curl reading the same parts' starts in one FETCH.
// Prints the medians and their ratios (target: at most 3 against the header-only FETCH).
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// On Maildir a SELECT in a session that has read the folder's files reads their list again: about
// 0.45 s for 10,000 messages, for any client (about half a second before the first message opens).
//
// 30 of 10,030, on a loaded machine: shown again 0.12x a header-only curl FETCH, after a restart
// 0.69x, a first look at never-previewed mail 1.05x curl reading the same parts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/unit/mail/mail_test_support.hpp"
#include "database/sqlite_util.hpp"

using namespace bt::mailtest;
using Clock = std::chrono::steady_clock;

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  Dovecot dovecot({{"big", "secret", "/", true, {}, 10000}});
  if (!dovecot.running()) {
    std::fprintf(stderr, "bench_mail_fetch: %s\n", dovecot.error().c_str());
    return 1;
  }
  std::string attachment;
  for (int line = 0; line < 256 * 1024 / 57; ++line) attachment += std::string(76, 'A' + line % 26) + "\r\n";
  for (int i = 0; i < 30; ++i) {
    const std::string text =
        "Content-Type: text/plain; charset=utf-8\r\n\r\nReport " + std::to_string(i) + " is attached.\r\n";
    const std::string file =
        "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        attachment;
    const bool behind = i % 2 == 1;
    dovecot.put("big", "",
                make_message("report " + std::to_string(i),
                             "--b\r\n" + (behind ? file : text) + "--b\r\n" + (behind ? text : file) + "--b--\r\n",
                             "Sender <sender@example.test>", "Content-Type: multipart/mixed; boundary=\"b\"\r\n"));
  }
  TempDir dir;
  bt::db::DbState db(dir.path + "/db");
  const std::string key_file = dir.path + "/key";
  bt::mail::MailState mail(test_config(), bt::mail::KeyHome::File, key_file);
  if (!bt::mail::mail_settings_set(db, mail, settings_for("big", "big", "secret", dovecot.imaps_port()))) return 1;

  auto curl_fetch = [&](const std::string& items) {
    return "curl -s -o /dev/null --cacert '" + TestCa::get().ca_file +
           "' -u big:secret --url 'imaps://localhost:" + std::to_string(dovecot.imaps_port()) +
           "/INBOX' -X 'FETCH 10001:10030 " + items + "'";
  };
  // The baseline: the header fields only, from the server's cache.
  const std::string curl = curl_fetch("(UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)])");
  // What any client pays for a first look: the starts of both parts (curl keeps at most
  // 300 KiB of a custom command's answer, so 4 KiB of each).
  const std::string curl_parts = curl_fetch("(UID FLAGS BODY.PEEK[1]<0.4096> BODY.PEEK[2]<0.4096>)");
  auto forget_previews = [&] {
    auto r = db.with_connection([](sqlite3* conn) { return bt::db::exec_batch(conn, "DELETE FROM mail_previews"); });
    if (!r) {
      std::fprintf(stderr, "bench_mail_fetch: %s\n", r.error().c_str());
      std::exit(1);
    }
  };
  auto ours = [&](bt::mail::MailState& state) {
    auto r = run(bt::mail::mail_fetch_inbox(db, state, "big", std::nullopt, std::nullopt, std::nullopt));
    if (!r || r->size() != 30) {
      std::fprintf(stderr, "bench_mail_fetch: %s\n", r ? "wrong count" : r.error().c_str());
      std::exit(1);
    }
  };
  auto theirs = [&](const std::string& cmd) {
    if (int rc = std::system(cmd.c_str()); rc != 0) {
      std::fprintf(stderr, "bench_mail_fetch: curl failed (%d): %s\n", rc, cmd.c_str());
      std::exit(1);
    }
  };
  ours(mail);  // first access builds Dovecot's index
  theirs(curl);
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> again, restart, first, base, parts;
  auto timed = [&](auto&& f) {
    auto t0 = Clock::now();
    f();
    return ms(Clock::now() - t0);
  };
  for (int i = 0; i < rounds; ++i) {
    again.push_back(timed([&] { ours(mail); }));
    base.push_back(timed([&] { theirs(curl); }));
    {
      bt::mail::MailState fresh(test_config(), bt::mail::KeyHome::File, key_file);
      restart.push_back(timed([&] { ours(fresh); }));
    }
    forget_previews();
    {
      bt::mail::MailState fresh(test_config(), bt::mail::KeyHome::File, key_file);
      first.push_back(timed([&] { ours(fresh); }));
    }
    parts.push_back(timed([&] { theirs(curl_parts); }));
  }
  const double ma = median(again), mr = median(restart), mf = median(first), mb = median(base), mp = median(parts);
  std::printf("mail_fetch_inbox (30 of 10030), shown again: p50 %.2f ms\n", ma);
  std::printf("mail_fetch_inbox (30 of 10030), after restart: p50 %.2f ms\n", mr);
  std::printf("mail_fetch_inbox (30 of 10030), first look: p50 %.2f ms\n", mf);
  std::printf("curl FETCH headers (30 of 10030): p50 %.2f ms\n", mb);
  std::printf("curl FETCH part starts (30 of 10030): p50 %.2f ms\n", mp);
  std::printf("ratio mail_fetch_inbox/curl, shown again: %.2f (target <= 3)\n", ma / mb);
  std::printf("ratio mail_fetch_inbox/curl, after restart: %.2f (target <= 3)\n", mr / mb);
  std::printf(
      "ratio mail_fetch_inbox/curl, first look: %.2f (the server reads its file list: %.2f against curl reading the same parts)\n",
      mf / mb, mf / mp);
  return 0;
}
