// Inbound frames per second through the chat session's reader, the router and the event
// sink, against a bare Beast read loop on the same fixture in the same run.
//   bench_chat_inbound [frames]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "bare_client.hpp"
#include "chat/commands.hpp"
#include "chat_fixture.hpp"
#include "chat_test_support.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A chat message as the server relays it: about 300 bytes of envelope.
const std::string kFrame =
    R"({"type":"message","roomId":"room_12","message":"{\"msg_idx\":123456,\"ch_idx\":12,\"user_idx\":7,)"
    R"(\"user_name\":\"홍길동\",\"msg\":\"안녕하세요, 오늘 회의는 3시에 시작합니다. 자료는 공유 폴더에 있습니다.\",)"
    R"(\"msg_type\":\"text\",\"reg_date\":\"2025-01-02 10:11:12\",\"files\":[],\"unread\":3}"})";

// Connects the chat session, waits for its "session_live" trace, then has the fixture push
// `frames` copies of kFrame on that connection and times from the push until the event sink has
// counted as many "receive_msg" events. Answers the seconds, or -1 when the connect fails, no
// session goes live, or 120 s pass first.
double run_chat(bt::fixture::ChatServer& server, int frames) {
  bt::chat::testing::Recorder trace;
  std::atomic<int> seen{0};
  std::atomic<size_t> bytes{0};
  std::promise<void> all_seen;
  auto cfg = bt::chat::testing::fast_config(trace);
  bt::chat::WsState state(cfg);
  state.set_event_sink([&](std::string_view name, const bt::json& payload) {
    if (name == "receive_msg") {
      bytes += payload.size();
      // The atomic increment gives exactly one call the value `frames`, so the promise is set only
      // once, even if later frames arrive.
      if (++seen == frames) all_seen.set_value();
    }
  });
  state.set_app_version("1.0.2");
  auto r = bt::chat::testing::connect(state, bt::chat::testing::connect_args(server.ws_url(), server.http_url()));
  if (!r) {
    std::printf("inbound: connect failed: %s\n", r.error().c_str());
    return -1;
  }
  if (!trace.wait_count("session_live", 1)) return -1;
  // This is taken before t0, so the connect and handshake stay outside the timing.
  int conn = server.newest_live();
  auto t0 = Clock::now();
  server.send_repeated(kFrame, frames, conn);
  if (all_seen.get_future().wait_for(120s) != std::future_status::ready) {
    std::printf("inbound: only %d of %d frames arrived\n", seen.load(), frames);
    return -1;
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // Disconnects and waits up to 5 s for the supervisor to end, so the next round's newest_live()
  // does not pick this session.
  bt::chat::ws_disconnect(state);
  trace.wait_count("supervisor_end", 1, 5s);
  return secs;
}

double run_bare(bt::fixture::ChatServer& server, int frames) {
  // The start callback runs only once bare_read is connected, so newest_live() here names the bare
  // client's connection.
  return bench::bare_read(server.ws_url(), frames, [&] { server.send_repeated(kFrame, frames, server.newest_live()); });
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 100000;
  bt::fixture::ChatServer server;
  std::vector<double> chat, bare;
  // Bare and chat runs alternate within each round, so both see the same machine load; clear_log
  // empties the fixture's record between rounds.
  for (int round = 0; round < 3; ++round) {
    bare.push_back(run_bare(server, frames));
    chat.push_back(run_chat(server, frames));
    server.clear_log();
  }
  // A single -1 from any round fails the whole run.
  if (*std::min_element(chat.begin(), chat.end()) < 0 || *std::min_element(bare.begin(), bare.end()) < 0) {
    std::printf("inbound: a run failed\n");
    return 1;
  }
  std::sort(chat.begin(), chat.end());
  std::sort(bare.begin(), bare.end());
  // With three sorted results, index 1 is the median; for example, 100000 frames in 0.5 s gives
  // 200000 frames/s.
  double chat_rate = frames / chat[1], bare_rate = frames / bare[1];
  double ratio = chat_rate / bare_rate;
  std::printf("inbound frames/s (median of 3, %d frames of %zu bytes)\n", frames, kFrame.size());
  std::printf("  bare Beast read loop   %10.0f\n", bare_rate);
  std::printf("  reader+router+events   %10.0f\n", chat_rate);
  // Falling below 0.5x only prints BELOW TARGET; the exit status stays 0.
  std::printf("  ratio %.2fx (target >= 0.5x): %s\n", ratio, ratio >= 0.5 ? "ok" : "BELOW TARGET");
  return 0;
}
