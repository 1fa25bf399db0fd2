// mail_fetch_inbox of 30 summaries from a 10,000-message INBOX against the curl tool
// fetching the same header fields from the same Dovecot in the same run. Prints the medians
// and their ratio (target: at most 1.5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/unit/mail/mail_test_support.hpp"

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
  TempDir dir;
  bt::db::DbState db(dir.path + "/db");
  bt::mail::MailState mail(test_config(), bt::mail::KeyHome::File, dir.path + "/key");
  if (!bt::mail::mail_settings_set(db, mail, settings_for("big", "big", "secret", dovecot.imaps_port()))) return 1;

  auto curl_fetch = [&](const std::string& items) {
    return "curl -s -o /dev/null --cacert '" + TestCa::get().ca_file + "' -u big:secret --url 'imaps://localhost:" +
           std::to_string(dovecot.imaps_port()) + "/INBOX' -X 'FETCH 9971:10000 " + items + "'";
  };
  // The stated baseline (header fields only), and curl asking for what the list asks for, which
  // shows how much of the difference is the server reading the messages rather than the client.
  const std::string curl = curl_fetch("(UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)])");
  const std::string curl_same = curl_fetch("(UID FLAGS BODY.PEEK[]<0." + std::to_string(test_config().list_message_bytes) + ">)");
  auto ours = [&] {
    auto r = run(bt::mail::mail_fetch_inbox(db, mail, "big", std::nullopt, std::nullopt, std::nullopt));
    if (!r || r->size() != 30) {
      std::fprintf(stderr, "bench_mail_fetch: %s\n", r ? "wrong count" : r.error().c_str());
      std::exit(1);
    }
  };
  auto theirs = [&](const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bench_mail_fetch: curl failed\n");
      std::exit(1);
    }
  };
  ours();  // first access builds Dovecot's index
  theirs(curl);
  theirs(curl_same);
  std::vector<double> a, b, c;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    ours();
    auto t1 = Clock::now();
    theirs(curl);
    auto t2 = Clock::now();
    theirs(curl_same);
    auto t3 = Clock::now();
    c.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    a.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    b.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double ma = median(a), mb = median(b), mc = median(c);
  std::printf("mail_fetch_inbox (30 of 10000): p50 %.2f ms\n", ma);
  std::printf("curl FETCH headers (30 of 10000): p50 %.2f ms\n", mb);
  std::printf("curl FETCH the same items (30 of 10000): p50 %.2f ms\n", mc);
  std::printf("ratio mail_fetch_inbox/curl: %.2f (target <= 1.5)\n", ma / mb);
  std::printf("ratio mail_fetch_inbox/curl same items: %.2f\n", ma / mc);
  return 0;
}
