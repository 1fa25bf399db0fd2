// Local work beside slow transfers, through the command dispatcher as the pages call it:
//   database busy   the p50 of a room's newest 50 messages (of 5000), read one after another
//                   for 5 s while 4 x cores REST calls wait 2 s each on a loopback server
//                   (each sent again when it ends) and two 64 MiB downloads run (each again
//                   when it ends), against its idle p50; target <= 3x
//   proxy fan-out   32 `http_proxy` calls at once to a server that holds each for 2 s: the
//                   last answer's time against one call alone; target <= 1.5x
// Ends with status 1 when a figure misses its target.
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// When the database shared pool threads with work that waits on servers, a dozen slow REST calls
// held every pool thread and a 2 ms read took 15 s.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/state.hpp"
#include "commands/table.hpp"
#include "database/db_state.hpp"
#include "dispatch_calls.hpp"
#include "local_server.hpp"
#include "mail/state.hpp"

namespace {

using namespace std::chrono_literals;
using bt::bench::Answer;
using bt::bench::call;
using bt::bench::Clock;
using bt::bench::ms_since;
using bt::bench::send;

// The p50 in milliseconds of reads of the room's newest messages, one at a time: `rounds`
// of them, and for at least `span`.
double read_p50(const bt::cmd::CallContext& ctx, int rounds, Clock::duration span = {}) {
  auto ms = bt::bench::timed_calls(ctx, "sync_get_recent", R"({"chIdx":7,"limit":50})", rounds, span);
  return ms[ms.size() / 2];
}

void seed(const bt::cmd::CallContext& ctx) {
  for (int batch = 0; batch < 10; ++batch) {
    std::string rows;
    for (int i = 0; i < 500; ++i) {
      const int id = batch * 500 + i + 1;
      rows += (i ? "," : "") + std::string(R"({"msg_idx":)") + std::to_string(id) +
              R"(,"ch_idx":7,"sender":1,"name":"n","user_rank":"","user_position":"","msg":"message )" +
              std::to_string(id) +
              R"( with some words in it","msg_type":"text","reg_date":"2026-01-05 09:00:00","rev":)" +
              std::to_string(id) + R"(,"logo":"","is_bot":0})";
    }
    Answer a = call(ctx, "sync_upsert_messages", R"({"rows":[)" + rows + "]}");
    if (!a.ok) {
      std::fprintf(stderr, "seeding: %s\n", a.payload.c_str());
      std::exit(2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const std::filesystem::path dir = bt::bench::start_bench("concurrency");
  int status = 0;
  {
    bt::db::DbState db(dir);
    bt::mail::MailState mail(bt::mail::MailConfig{}, bt::mail::KeyHome::File, dir / "mail.key");
    bt::chat::WsState ws;
    bt::cmd::StateSet states;
    states.add(db).add(ws).add(mail);
    bt::cmd::CallContext ctx;
    ctx.states = &states;
    bt::test::LocalServer server;
    seed(ctx);

    // Database, idle and then beside the transfers.
    (void)read_p50(ctx, 20);  // warm the cache and the pages
    const double idle = read_p50(ctx, rounds);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string slow = R"({"request":{"url":")" + server.base() + R"(/stall-head?ms=2000"}})";
    const std::string large = server.base() + "/large?bytes=" + std::to_string(64u << 20);
    std::atomic<bool> stop{false};
    std::atomic<int> in_flight{0};
    std::function<void()> rest = [&] {
      ++in_flight;
      send(ctx, "http_proxy", slow, [&](bool, std::string) {
        if (!stop) rest();
        --in_flight;
      });
    };
    std::atomic<int> downloads{0};
    std::function<void(int)> fetch = [&](int n) {
      ++in_flight;
      const std::string body = R"({"request":{"url":")" + large + R"(","save_path":")" +
                               (dir / ("large-" + std::to_string(n))).string() + R"("}})";
      send(ctx, "download_file", body, [&, n](bool ok, std::string) {
        if (ok) ++downloads;
        if (!stop) fetch(n);
        --in_flight;
      });
    };
    for (unsigned i = 0; i < 4 * cores; ++i) rest();
    fetch(0);
    fetch(1);
    std::this_thread::sleep_for(300ms);             // every call on its way
    const double busy = read_p50(ctx, rounds, 5s);  // over two rounds of the REST calls
    stop = true;
    const double db_ratio = idle > 0 ? busy / idle : 0;
    std::printf("database idle p50      %8.3f ms\n", idle);
    std::printf("database busy p50      %8.3f ms  (%u REST calls of 2 s, 2 downloads of 64 MiB: %d done)\n", busy,
                4 * cores, downloads.load());
    std::printf("database busy / idle   %8.2fx  (target <= 3x)\n", db_ratio);
    if (db_ratio > 3) status = 1;
    while (in_flight > 0) std::this_thread::sleep_for(20ms);

    // Proxy calls at once against one alone.
    auto t0 = Clock::now();
    Answer one = call(ctx, "http_proxy", slow);
    const double single = ms_since(t0);
    if (!one.ok) {
      std::fprintf(stderr, "http_proxy: %s\n", one.payload.c_str());
      return 2;
    }
    constexpr int kFan = 32;
    std::vector<std::future<Answer>> answers;
    std::vector<double> done_ms(kFan, 0);
    t0 = Clock::now();
    for (int i = 0; i < kFan; ++i) {
      auto p = std::make_shared<std::promise<Answer>>();
      answers.push_back(p->get_future());
      send(ctx, "http_proxy", slow, [p, t0, &done_ms, i](bool ok, std::string payload) {
        done_ms[i] = ms_since(t0);
        p->set_value({ok, std::move(payload)});
      });
    }
    int failed = 0;
    for (auto& f : answers)
      if (!f.get().ok) ++failed;
    const double last = *std::max_element(done_ms.begin(), done_ms.end());
    const double fan_ratio = last / single;
    std::printf("proxy one call         %8.1f ms\n", single);
    std::printf("proxy %d at once, last %8.1f ms  (%d failed)\n", kFan, last, failed);
    std::printf("proxy last / one       %8.2fx  (target <= 1.5x)\n", fan_ratio);
    if (fan_ratio > 1.5 || failed) status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
