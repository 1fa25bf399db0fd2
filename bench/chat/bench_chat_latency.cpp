// Send-to-echo latency at a steady 200 messages per second: brimtalk_send_notice to the
// receive event of the echoed envelope, against a bare Beast round trip on the same fixture.
//   bench_chat_latency [messages]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bare_client.hpp"
#include "chat/commands.hpp"
#include "chat_fixture.hpp"
#include "chat_test_support.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 200.0;

// Percentile by rank: index floor(p × size), capped at the last element. For 2000 samples, p =
// 0.99 picks index 1980 and p = 0.5 picks 1000. The vector is sorted as a copy, so the caller's
// order is kept, and an empty set answers 0.
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  bt::fixture::ChatServer server;
  // With echo on, the fixture sends each text back, and it returns as a "receive_msg" event
  // carrying "seq".
  server.set_echo(true);

  std::vector<Clock::time_point> sent(count), got(count);
  std::vector<bool> arrived(count, false);
  std::mutex mu;
  bt::chat::testing::Recorder trace;
  bt::chat::WsState state(bt::chat::testing::fast_config(trace));
  // Only the first echo of each in-range seq is timed; other events, unknown seqs and repeats are
  // ignored. The mutex guards sent, got and arrived against the send loop.
  state.set_event_sink([&](std::string_view name, const bt::json& payload) {
    if (name != "receive_msg" || !payload.contains("seq")) return;
    int seq = payload["seq"];
    std::lock_guard lock(mu);
    if (seq >= 0 && seq < count && !arrived[seq]) {
      got[seq] = Clock::now();
      arrived[seq] = true;
    }
  });
  state.set_app_version("1.0.2");
  if (!bt::chat::testing::connect(state, bt::chat::testing::connect_args(server.ws_url(), server.http_url()))) {
    std::printf("latency: connect failed\n");
    return 1;
  }
  trace.wait_count("session_live", 1);
  server.newest_live();
  const std::string pad(120, 'x');
  // 1 / 200 s is 5 ms, converted to the steady clock's ticks.
  auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kRate));
  auto next = Clock::now();
  int refused = 0;
  for (int i = 0; i < count; ++i) {
    // Sleeping until an absolute schedule means a slow send does not push back later ones.
    std::this_thread::sleep_until(next);
    next += period;
    {
      std::lock_guard lock(mu);
      sent[i] = Clock::now();
    }
    // A refused send is counted, and its seq never gets an arrival time.
    if (!bt::chat::brimtalk_send_notice(state, 5, bt::json{{"seq", i}, {"msg", pad}})) ++refused;
  }
  // A grace period for the last echoes still in flight.
  std::this_thread::sleep_for(500ms);
  std::vector<double> chat;
  {
    std::lock_guard lock(mu);
    for (int i = 0; i < count; ++i)
      if (arrived[i]) chat.push_back(std::chrono::duration<double, std::micro>(got[i] - sent[i]).count());
  }
  bt::chat::ws_disconnect(state);
  trace.wait_count("supervisor_end", 1, 5s);

  // The bare run starts after the chat session has ended and sends the same count at the same
  // rate, with texts carrying the same pad and seq in a room_5 envelope.
  auto bare = bench::bare_echo(server.ws_url(), count, kRate, [&](int i) {
    return R"({"message":"{\"msg\":\")" + pad + R"(\",\"seq\":)" + std::to_string(i) +
           R"(}","roomId":"room_5","type":"message"})";
  });

  std::printf("send-to-echo latency at %.0f msg/s, %d messages (%zu echoed, %d refused)\n", kRate, count, chat.size(),
              refused);
  std::printf("  chat connection  p50 %8.1f us   p99 %8.1f us\n", pct(chat, 0.50), pct(chat, 0.99));
  std::printf("  bare Beast       p50 %8.1f us   p99 %8.1f us\n", pct(bare, 0.50), pct(bare, 0.99));
  if (!bare.empty() && !chat.empty())
    std::printf("  ratio to bare    p50 %.2fx   p99 %.2fx\n", pct(chat, 0.50) / pct(bare, 0.50),
                pct(chat, 0.99) / pct(bare, 0.99));
  // Exits with 1 unless every message was echoed.
  return chat.size() == static_cast<size_t>(count) ? 0 : 1;
}
