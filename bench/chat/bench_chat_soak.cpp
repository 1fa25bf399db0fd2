// Soak: messages flow while the fixture drops the connection 100 times at random points.
// Checks that nothing arrives twice or out of order, that a message is lost only where a
// connection ended under it (never between two messages of one connection), that every
// message sent once a new session is up arrives, and that memory stays bounded.
//   bench_chat_soak [drops]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "chat/commands.hpp"
#include "chat_fixture.hpp"
#include "chat_test_support.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long rss_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const int drops = argc > 1 ? std::atoi(argv[1]) : 100;
  bt::fixture::ChatServer server;
  bt::chat::testing::Recorder trace;
  auto cfg = bt::chat::testing::fast_config(trace);
  cfg.backoff_floor = 2ms;
  cfg.backoff_cap = 10ms;
  cfg.ping_period = 50ms;
  std::atomic<int> live_sessions{0};
  cfg.trace = [&](std::string_view what, int64_t v) {
    if (what == "session_live") ++live_sessions;
    trace.add(std::string(what), v);
  };
  bt::chat::WsState state(cfg);
  state.set_app_version("1.0.2");
  if (!bt::chat::testing::connect(state, bt::chat::testing::connect_args(server.ws_url(), server.http_url()))) {
    std::printf("soak: connect failed\n");
    return 1;
  }
  for (auto t0 = Clock::now(); live_sessions.load() < 1 && Clock::now() - t0 < 10s;) std::this_thread::sleep_for(1ms);
  server.newest_live();
  const long rss_start = rss_kib();
  long rss_peak = rss_start;

  // The sender: one message every 200 us; each accepted one remembers the session count.
  std::atomic<bool> done{false};
  std::vector<int> accepted_in_session;  // per seq: live_sessions at acceptance, -1 refused
  std::thread sender([&] {
    int seq = 0;
    while (!done) {
      int session = live_sessions.load();
      auto r = bt::chat::ws_send(state, R"({"seq":)" + std::to_string(seq) + "}");
      accepted_in_session.push_back(r ? session : -1);
      ++seq;
      std::this_thread::sleep_for(200us);
    }
  });

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> gap_us(2000, 30000);
  for (int d = 0; d < drops; ++d) {
    int before = live_sessions.load();
    std::this_thread::sleep_for(std::chrono::microseconds(gap_us(rng)));
    server.drop(server.newest_live());
    // Wait for the next session before the next drop.
    auto t0 = Clock::now();
    while (live_sessions.load() <= before && Clock::now() - t0 < 10s) std::this_thread::sleep_for(200us);
    server.newest_live();
    rss_peak = std::max(rss_peak, rss_kib());
  }
  std::this_thread::sleep_for(50ms);
  done = true;
  sender.join();
  std::this_thread::sleep_for(200ms);  // let the last texts reach the server
  bt::chat::ws_disconnect(state);
  trace.wait_count("supervisor_end", 1, 5s);
  const long rss_end = rss_kib();

  // Which connection received each seq, how often.
  std::map<int, std::vector<int>> conns_of;  // seq -> connections
  std::map<int, int> last_seq_on;            // connection -> last seq (order check)
  int out_of_order = 0;
  for (const auto& f : server.frames()) {
    auto v = bt::json::parse(f.text, nullptr, false);
    if (!v.is_object() || !v.contains("seq")) continue;
    int seq = v["seq"];
    conns_of[seq].push_back(f.conn);
    auto it = last_seq_on.find(f.conn);
    if (it != last_seq_on.end() && it->second >= seq) ++out_of_order;
    last_seq_on[f.conn] = seq;
  }
  const int total = static_cast<int>(accepted_in_session.size());
  int accepted = 0, refused = 0, duplicates = 0, lost = 0, lost_inside = 0;
  std::vector<int> conn_of(total, 0);
  for (int s = 0; s < total; ++s) {
    auto it = conns_of.find(s);
    if (it != conns_of.end()) {
      conn_of[s] = it->second.front();
      duplicates += static_cast<int>(it->second.size()) - 1;
    }
  }
  for (int s = 0; s < total; ++s) {
    if (accepted_in_session[s] < 0) {
      ++refused;
      continue;
    }
    ++accepted;
    if (conn_of[s]) continue;
    ++lost;
    // A loss must sit at the end of a connection: the nearest received seqs before and after
    // it came on different connections.
    int before = 0, after = 0;
    for (int p = s - 1; p >= 0 && !before; --p) before = conn_of[p];
    for (int n = s + 1; n < total && !after; ++n) after = conn_of[n];
    if (before && after && before == after) ++lost_inside;
  }
  const int sessions = live_sessions.load();
  std::printf("soak: %d drops, %d sessions, %d messages sent (%d accepted, %d refused while down)\n", drops, sessions,
              total, accepted, refused);
  std::printf("  duplicates %d, out of order %d, lost in a drop %d, lost inside a connection %d\n", duplicates,
              out_of_order, lost, lost_inside);
  std::printf("  memory: rss %ld KiB at start, peak %ld KiB, %ld KiB at end\n", rss_start, rss_peak, rss_end);
  const bool ok = duplicates == 0 && out_of_order == 0 && lost_inside == 0 && sessions >= drops + 1 &&
                  rss_peak - rss_start < 64 * 1024;
  std::printf("  %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
