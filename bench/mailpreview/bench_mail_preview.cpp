// mail_fetch_inbox of 100 HTML mails (newsletter-like parts of 6 to 14 KiB: tables, links,
// formatting) on Dovecot, each round a first look (no preview kept, a fresh mail state), with
// the HTML parsed by the helper process. In the same run, the previews' HTML step alone: each
// part through html_render_simple (the helper, as the list does it) and through the parser in
// this process (as the list did it before the helper). The list as it was is estimated as the
// list less the difference of the two, summed part by part in one thread (the list parses on
// up to four, so the estimate overstates the helper's share). Prints the medians and the ratio
// (target: at most 1.3).
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// With the helper process: 1.02x the list as it was (340.8 against 333.1 ms); the HTML step alone
// 1.18x (49.9 against 42.2 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/unit/mail/mail_test_support.hpp"
#include "database/sqlite_util.hpp"
#include "mail/mime/html/helper/tree.hpp"
#include "mail/mime/html/text.hpp"

using namespace bt::mailtest;
using Clock = std::chrono::steady_clock;

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A newsletter of about `rows` table rows.
static std::string newsletter(int n, int rows) {
  std::string h = "<html><head><style>td{padding:4px}</style></head><body><table width=\"600\" cellpadding=\"0\">";
  for (int r = 0; r < rows; ++r) {
    h +=
        "<tr><td class=\"item\" style=\"font-family:Arial;color:#333\"><a href=\"https://example.test/n/" +
        std::to_string(n) + "/" + std::to_string(r) + "?utm_source=mail\"><b>소식 " + std::to_string(r) +
        "</b></a><br><span style=\"font-size:12px\">이번 주의 <i>새 기능</i>과 일정입니다. &nbsp;More &amp; more text " +
        "to read here.</span></td><td><img src=\"cid:x" + std::to_string(r) + "\" alt=\"\"></td></tr>";
  }
  return h + "</table><p>수신 거부 <a href=\"https://example.test/u\">unsubscribe</a></p></body></html>";
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  Dovecot dovecot({{"news", "secret", "/", true, {}, 0}});
  if (!dovecot.running()) {
    std::fprintf(stderr, "bench_mail_preview: %s\n", dovecot.error().c_str());
    return 1;
  }
  std::vector<std::string> parts;
  for (int i = 0; i < 100; ++i) {
    parts.push_back(newsletter(i, 12 + i % 20));
    dovecot.put("news", "",
                make_message("news " + std::to_string(i), parts.back(), "News <news@example.test>",
                             "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"));
  }
  TempDir dir;
  bt::db::DbState db(dir.path + "/db");
  const std::string key_file = dir.path + "/key";
  bt::mail::MailState mail(test_config(), bt::mail::KeyHome::File, key_file);
  if (!bt::mail::mail_settings_set(db, mail, settings_for("news", "news", "secret", dovecot.imaps_port()))) return 1;
  auto forget_previews = [&] {
    auto r = db.with_connection([](sqlite3* conn) { return bt::db::exec_batch(conn, "DELETE FROM mail_previews"); });
    if (!r) {
      std::fprintf(stderr, "bench_mail_preview: %s\n", r.error().c_str());
      std::exit(1);
    }
  };
  auto list = [&](bt::mail::MailState& state) {
    auto r = run(bt::mail::mail_fetch_inbox(db, state, "news", std::nullopt, 100u, std::nullopt));
    if (!r || r->size() != 100 || (*r)[0]["preview"].get<std::string>().find("소식 0") == std::string::npos) {
      std::fprintf(stderr, "bench_mail_preview: %s\n", r ? r->dump().substr(0, 300).c_str() : r.error().c_str());
      std::exit(1);
    }
  };
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto timed = [&](auto&& f) {
    auto t0 = Clock::now();
    f();
    return ms(Clock::now() - t0);
  };
  list(mail);  // the server builds its index
  std::size_t same = 0;
  for (const auto& p : parts)
    if (bt::mail::html_render_simple(p) == bt::mail::parse_html_text(bt::mail::HtmlReading::Simple, p)) ++same;
  std::vector<double> first, helper, inproc;
  for (int i = 0; i < rounds; ++i) {
    forget_previews();
    {
      bt::mail::MailState fresh(test_config(), bt::mail::KeyHome::File, key_file);
      first.push_back(timed([&] { list(fresh); }));
    }
    helper.push_back(timed([&] {
      for (const auto& p : parts) (void)bt::mail::html_render_simple(p);
    }));
    inproc.push_back(timed([&] {
      for (const auto& p : parts) (void)bt::mail::parse_html_text(bt::mail::HtmlReading::Simple, p);
    }));
  }
  const double mf = median(first), mh = median(helper), mi = median(inproc);
  const double before = mf - (mh - mi);
  std::printf("HTML parts read alike by the helper and in process: %zu of %zu\n", same, parts.size());
  std::printf("mail_fetch_inbox (100 HTML mails), first look: p50 %.2f ms\n", mf);
  std::printf("the 100 parts' HTML, one thread: helper p50 %.2f ms, in process p50 %.2f ms (%.2fx)\n", mh, mi, mh / mi);
  std::printf("ratio of the list to the list with the parse in process (estimated %.2f ms): %.2f (target <= 1.3)\n",
              before, mf / before);
  return same == parts.size() && mf / before <= 1.3 ? 0 : 1;
}
