// File commands beside work that waits, through the command dispatcher as the pages call it:
//   mail and tenant   the p50 of `read_file_bytes` of a small file, read one after another
//                     for 5 s (five at least) while eight openings of a costly HTML mail (each opened again
//                     when it ends, from one Dovecot) and sixteen `brimtalk_fetch_channels`
//                     to a tenant that answers after 2 s (each sent again) run, against its
//                     idle p50; target <= 3x
//   stalled calls     the same read while 1,500 `http_proxy` calls wait on a server that holds
//                     them, in a process of 1,024 descriptors, against the idle p50; target
//                     <= 3x, and every held call answers once the server lets them go
// Ends with status 1 when a figure misses its target, 2 when a read is refused.
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// When mail text ran on the blocking pool, eight costly mails held every blocking thread and a
// file read waited 12 s. With mail text on its own pool, the read beside the mail and the tenant
// took 1.3x its idle p50 (on the shared blocking pool it was thousands of times). Beside the 1,500
// held calls, with the transfer cap, about 1.0-1.2x; without the cap the read failed with "Too
// many open files".
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/state.hpp"
#include "chat/ws/core.hpp"
#include "database/db_state.hpp"
#include "dispatch_calls.hpp"
#include "local_server.hpp"
#include "mail/settings_commands.hpp"
#include "mail_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace bt::bench;  // the calls, Answer, Clock, ms_since

struct Figures {
  double p50 = 0, worst = 0;
};

// Reads of the small file one after another: `rounds` of them, and for at least `span`.
Figures read_figures(const bt::cmd::CallContext& ctx, const std::string& body, int rounds, Clock::duration span = {}) {
  auto ms = timed_calls(ctx, "read_file_bytes", body, rounds, span);
  return {ms[ms.size() / 2], ms.back()};
}

// A newsletter-like HTML mail of about 3 MB: a table of paragraphs, links and styles.
std::string costly_mail() {
  std::string html = "<html><head><style>td{padding:4px} p{margin:2px}</style></head><body><table>";
  for (int i = 0; html.size() < (3u << 20); ++i)
    html += "<tr><td class=\"c\"><p>Item " + std::to_string(i) + ": <b>news</b> of the <i>week</i>, <a href=\"" +
            "https://example.test/" + std::to_string(i) + "\">read more</a><br>and a second line</p></td></tr>\n";
  html += "</table></body></html>";
  return "From: Sender <sender@example.test>\r\nTo: f@example.test\r\nSubject: costly\r\n"
         "Date: Mon, 14 Dec 2026 09:00:00 +0900\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" +
         html;
}

// Keeps `n` calls of `name` with `body` going, each sent again when it ends, until `stop`.
struct Repeating {
  std::atomic<bool> stop{false};
  std::atomic<int> in_flight{0}, done{0}, failed{0};
  std::string first_error;
  std::mutex mu;
  void start(const bt::cmd::CallContext& ctx, const std::string& name, const std::string& body) {
    ++in_flight;
    send(ctx, name, body, [this, &ctx, name, body](bool ok, std::string payload) {
      ++done;
      if (!ok) {
        std::lock_guard lock(mu);
        if (!failed++) first_error = payload;
      }
      if (!stop) start(ctx, name, body);
      --in_flight;
    });
  }
  void finish() {
    stop = true;
    while (in_flight > 0) std::this_thread::sleep_for(20ms);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  const std::filesystem::path dir = bt::bench::start_bench("filework");
  int status = 0;
  {
    bt::mailtest::Dovecot dovecot({{"f", "secret", "/", true, {}, 0}});
    if (!dovecot.running()) {
      std::fprintf(stderr, "bench_filework: %s\n", dovecot.error().c_str());
      return 2;
    }
    dovecot.put("f", "", bt::mailtest::make_message("warm-up", "hello"));
    dovecot.put("f", "", costly_mail());

    bt::test::LocalServer tenant;
    bt::db::DbState db(dir / "db");
    bt::mail::MailState mail(bt::mailtest::test_config(), bt::mail::KeyHome::File, dir / "mail.key");
    if (!bt::mail::mail_settings_set(db, mail, bt::mailtest::settings_for("f", "f", "secret", dovecot.imaps_port())))
      return 2;
    bt::chat::WsState ws;
    {
      auto& core = ws.core();
      std::lock_guard lock(core.settings_mu);
      core.connection_settings = bt::chat::detail::StoredSettings{1, {tenant.base() + "/slow-tenant", "tok", "t", 42}};
    }
    (void)ws.core().session_user.with([](std::optional<int64_t>& u) { u = 42; });
    bt::cmd::StateSet states;
    states.add(db).add(ws).add(mail);
    bt::cmd::CallContext ctx;
    ctx.states = &states;

    const std::string file = (dir / "small.bin").string();
    { std::ofstream(file) << "a small file of a few bytes"; }
    const std::string read_body = R"({"path":")" + file + R"("})";
    const std::string open_mail = R"({"ownerUserId":"f","seq":2,"markSeen":false})";

    const double one_mail = timed_calls(ctx, "mail_fetch_detail", open_mail, 1).front();
    (void)read_figures(ctx, read_body, 50);  // warm the pools
    const Figures idle = read_figures(ctx, read_body, rounds);

    Repeating mails, fetches;
    for (int i = 0; i < 8; ++i) mails.start(ctx, "mail_fetch_detail", open_mail);
    for (int i = 0; i < 16; ++i) fetches.start(ctx, "brimtalk_fetch_channels", "{}");
    std::this_thread::sleep_for(300ms);
    const Figures busy = read_figures(ctx, read_body, 5, 5s);
    mails.finish();
    fetches.finish();
    const double ratio = idle.p50 > 0 ? busy.p50 / idle.p50 : 0;
    std::printf("read_file_bytes idle p50        %8.3f ms  (worst %.3f ms)\n", idle.p50, idle.worst);
    std::printf(
        "read_file_bytes busy p50        %8.3f ms  (worst %.3f ms; 8 openings of a %.0f ms mail: %d done, "
        "16 room-list fetches of 2 s: %d done)\n",
        busy.p50, busy.worst, one_mail, mails.done.load(), fetches.done.load());
    std::printf("read_file_bytes mail+tenant / idle %5.2fx  (target <= 3x)\n", ratio);
    if (ratio > 3) status = 1;
    if (mails.failed || fetches.failed) {
      std::printf("  %d mail and %d fetch calls failed: %s%s\n", mails.failed.load(), fetches.failed.load(),
                  mails.first_error.c_str(), fetches.first_error.c_str());
      status = 1;
    }

    // Many page calls to a stalled server in a process of 1,024 descriptors.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    setrlimit(RLIMIT_NOFILE, &low);
    {
      bt::test::LocalServer stalled;
      constexpr int kStalled = 1500;
      const std::string held = R"({"request":{"url":")" + stalled.base() + R"(/hold"}})";
      std::atomic<int> answered{0}, failed{0};
      std::string first_error;
      std::mutex mu;
      for (int i = 0; i < kStalled; ++i)
        send(ctx, "http_proxy", held, [&](bool ok, std::string payload) {
          if (!ok) {
            std::lock_guard lock(mu);
            if (!failed++) first_error = payload;
          }
          ++answered;
        });
      std::this_thread::sleep_for(300ms);
      const Figures stalled_read = read_figures(ctx, read_body, 5, 3s);
      const int early = answered.load();
      stalled.release_held();
      const auto t0 = Clock::now();
      while (answered < kStalled && Clock::now() - t0 < 60s) std::this_thread::sleep_for(10ms);
      const double drained = ms_since(t0);
      const double stalled_ratio = idle.p50 > 0 ? stalled_read.p50 / idle.p50 : 0;
      std::printf("read_file_bytes stalled p50     %8.3f ms  (worst %.3f ms; %d calls held, %d answered early)\n",
                  stalled_read.p50, stalled_read.worst, kStalled, early);
      std::printf("read_file_bytes stalled / idle  %8.2fx  (target <= 3x)\n", stalled_ratio);
      std::printf("held calls answered after release %d of %d in %.0f ms, %d failed%s%s\n", answered.load(), kStalled,
                  drained, failed.load(), failed ? ": " : "", first_error.c_str());
      if (stalled_ratio > 3 || failed || answered < kStalled || early) status = 1;
    }
    setrlimit(RLIMIT_NOFILE, &saved);
  }
  std::filesystem::remove_all(dir);
  return status;
}
