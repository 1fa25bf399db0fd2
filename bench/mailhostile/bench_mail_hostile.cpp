// mail_fetch_detail of a 90 KB HTML mail of unclosed tags (<b> 30,000 times) against an
// ordinary HTML mail of the same size (a newsletter's table of paragraphs and links), both
// planted in one Dovecot INBOX. Each opening runs in a process of its own that has already
// opened a small mail on its session, so that the figures are the opening's alone: its time
// and how far it raises the resident peak (VmHWM, reset through /proc/self/clear_refs)
// above the resident size before it.
//
//   bench_mail_hostile [rounds]
// Prints the medians and their ratios (targets: at most 3 each); ends non-zero on a miss.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/unit/mail/mail_test_support.hpp"
#include "resident.hpp"

using namespace bt::mailtest;
using bt::bench::reset_resident_peak;
using bt::bench::status_kib;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kOwner = "h";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string html_mail(const std::string& subject, const std::string& html) {
  return "From: Sender <sender@example.test>\r\nTo: h@example.test\r\nSubject: " + subject +
         "\r\nDate: Mon, 14 Dec 2026 09:00:00 +0900\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" +
         html;
}

bt::ordered_json open_one(bt::db::DbState& db, bt::mail::MailState& mail, std::uint32_t seq) {
  auto r = run(bt::mail::mail_fetch_detail(db, mail, kOwner, std::nullopt, seq, false, std::nullopt));
  if (!r) {
    std::fprintf(stderr, "bench_mail_hostile: %s\n", r.error().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// `--one <dir> <ca file> <seq>`: opens mail 1, then `seq`; prints "<ms> <peak growth KiB>".
int one(const std::string& dir, const std::string& ca_file, std::uint32_t seq) {
  bt::db::DbState db(dir + "/db");
  bt::mail::MailConfig cfg;
  cfg.extra_ca_file = ca_file;
  bt::mail::MailState mail(cfg, bt::mail::KeyHome::File, dir + "/key");
  open_one(db, mail, 1);
  reset_resident_peak();
  const long before = status_kib("VmRSS");
  const auto t0 = Clock::now();
  bt::ordered_json detail = open_one(db, mail, seq);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const long peak = status_kib("VmHWM");
  if (detail["textBody"].get<std::string>().find("끝") == std::string::npos) {
    std::fprintf(stderr, "bench_mail_hostile: mail %u lost its text\n", seq);
    return 1;
  }
  std::printf("%.3f %ld\n", ms, peak - before);
  return 0;
}

// Runs this program again with `--one dir ca seq`; answers its time and peak growth.
std::pair<double, double> measure(const std::string& self, const std::string& dir, std::uint32_t seq) {
  const std::string cmd = "'" + self + "' --one '" + dir + "' '" + TestCa::get().ca_file + "' " + std::to_string(seq);
  FILE* p = popen(cmd.c_str(), "r");
  double ms = 0, kib = 0;
  const bool read = p && std::fscanf(p, "%lf %lf", &ms, &kib) == 2;
  if (!p || pclose(p) != 0 || !read) {
    std::fprintf(stderr, "bench_mail_hostile: the opening of mail %u failed\n", seq);
    std::exit(1);
  }
  return {ms, kib};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--one")
    return one(argv[2], argv[3], static_cast<std::uint32_t>(std::atoi(argv[4])));
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  Dovecot dovecot({{kOwner, "secret", "/", true, {}, 0}});
  if (!dovecot.running()) {
    std::fprintf(stderr, "bench_mail_hostile: %s\n", dovecot.error().c_str());
    return 1;
  }
  std::string hostile;
  for (int i = 0; i < 30000; ++i) hostile += "<b>";
  hostile += "<p>끝</p>";
  std::string ordinary = "<html><head><style>td{padding:4px}</style></head><body><table>";
  for (int i = 0; ordinary.size() < hostile.size() - 40; ++i)
    ordinary += "<tr><td class=\"c\"><p>Item " + std::to_string(i) +
                ": <b>news</b> of the week, <a href=\"https://example.test/" + std::to_string(i) +
                "\">read more</a><br>and a second line</p></td></tr>\n";
  ordinary += "</table><p>끝</p></body></html>";
  dovecot.put(kOwner, "", make_message("warm-up", "hello"));
  dovecot.put(kOwner, "", html_mail("ordinary", ordinary));
  dovecot.put(kOwner, "", html_mail("unclosed", hostile));

  TempDir dir;
  {
    bt::db::DbState db(dir.path + "/db");
    bt::mail::MailState mail(test_config(), bt::mail::KeyHome::File, dir.path + "/key");
    if (!bt::mail::mail_settings_set(db, mail, settings_for(kOwner, kOwner, "secret", dovecot.imaps_port()))) return 1;
    open_one(db, mail, 3);  // Dovecot's index built before the rounds
  }
  std::vector<double> base_ms, base_kib, ours_ms, ours_kib;
  for (int i = 0; i < rounds; ++i) {
    auto [bm, bk] = measure(self, dir.path, 2);
    auto [om, ok] = measure(self, dir.path, 3);
    base_ms.push_back(bm);
    base_kib.push_back(bk);
    ours_ms.push_back(om);
    ours_kib.push_back(ok);
  }
  const double bm = median(base_ms), om = median(ours_ms);
  // A growth below 1 MiB counts as 1 MiB: the allocator's slack, not the mail.
  const double bk = std::max(1024.0, median(base_kib)), ok = std::max(1024.0, median(ours_kib));
  const double time_ratio = om / bm, memory_ratio = ok / bk;
  std::printf("mail_fetch_detail, ordinary HTML (%zu bytes): p50 %.2f ms, peak +%.1f MiB\n", ordinary.size(), bm,
              median(base_kib) / 1024);
  std::printf("mail_fetch_detail, unclosed <b> x 30000 (%zu bytes): p50 %.2f ms, peak +%.1f MiB\n", hostile.size(), om,
              median(ours_kib) / 1024);
  std::printf("ratio unclosed/ordinary, time: %.2f (target <= 3)\n", time_ratio);
  std::printf("ratio unclosed/ordinary, peak memory growth: %.2f (target <= 3)\n", memory_ratio);
  return time_ratio <= 3 && memory_ratio <= 3 ? 0 : 1;
}
