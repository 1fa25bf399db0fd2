// One send relayed by several windows reaches the socket once: the repeat window of room
// messages and deletions, on its own and through the chat commands.
#include <gtest/gtest.h>

#include <memory>

#include "chat/commands.hpp"
#include "chat/ws/core.hpp"
#include "ws/outgoing_queue.hpp"
#include "ws/relay_dedupe.hpp"

namespace bt::chat {
namespace {

using namespace std::chrono_literals;

TEST(RecentSends, RepeatsWithinTheWindowAreRefusedUntilItPassesOrTheTextIsForgotten) {
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  RecentSends recent(2000ms, [&] { return t; });
  EXPECT_TRUE(recent.first_within_window("a"));
  EXPECT_FALSE(recent.first_within_window("a"));
  EXPECT_TRUE(recent.first_within_window("b"));
  t += 1999ms;
  EXPECT_FALSE(recent.first_within_window("a"));
  t += 1ms;
  EXPECT_TRUE(recent.first_within_window("a"));
  EXPECT_FALSE(recent.first_within_window("a"));
  recent.forget("a");
  EXPECT_TRUE(recent.first_within_window("a"));
}

struct LiveState {
  explicit LiveState(std::chrono::milliseconds window = 2000ms)
      : state([&] {
          ChatConfig c;
          c.relay_repeat_window = window;
          return c;
        }()) {
    (void)state.core().session_user.with([](std::optional<int64_t>& u) { u = 7; });
    state.core().outgoing.install(1, queue);
  }
  std::shared_ptr<OutgoingQueue> queue = std::make_shared<OutgoingQueue>();
  WsState state;
};

TEST(ChatCommands, ARelayedSendOrDeletionIsQueuedOnce) {
  LiveState s;
  const auto payload = bt::json::parse(R"({"msg":"hi","msg_idx":70})");
  for (int window = 0; window < 3; ++window) EXPECT_EQ(brimtalk_send_msg(s.state, 3, payload).value(), nullptr);
  EXPECT_EQ(s.queue->size(), 2u);  // one join and one envelope
  EXPECT_EQ(brimtalk_send_msg(s.state, 3, bt::json::parse(R"({"msg":"hi","msg_idx":71})")).value(), nullptr);
  EXPECT_EQ(brimtalk_send_msg(s.state, 4, payload).value(), nullptr);
  EXPECT_EQ(s.queue->size(), 6u);  // a new message index or another room is a new send
  EXPECT_EQ(brimtalk_delete_msg(s.state, 3, 70).value(), nullptr);
  EXPECT_EQ(brimtalk_delete_msg(s.state, 3, 70).value(), nullptr);
  EXPECT_EQ(s.queue->size(), 7u);
  // Reads and notices are not relays of page events: they always go out.
  EXPECT_EQ(brimtalk_send_read(s.state, 3, 70).value(), nullptr);
  EXPECT_EQ(brimtalk_send_read(s.state, 3, 70).value(), nullptr);
  EXPECT_EQ(s.queue->size(), 9u);

  LiveState open(0ms);
  EXPECT_EQ(brimtalk_send_msg(open.state, 3, payload).value(), nullptr);
  EXPECT_EQ(brimtalk_send_msg(open.state, 3, payload).value(), nullptr);
  EXPECT_EQ(open.queue->size(), 4u);
}

TEST(ChatCommands, AFailedSendIsNotRememberedSoARetryGoesOut) {
  WsState state;
  (void)state.core().session_user.with([](std::optional<int64_t>& u) { u = 7; });
  EXPECT_EQ(brimtalk_send_msg(state, 1, "x").error(), "ws not connected");
  auto queue = std::make_shared<OutgoingQueue>();
  state.core().outgoing.install(1, queue);
  EXPECT_EQ(brimtalk_send_msg(state, 1, "x").value(), nullptr);
  EXPECT_EQ(queue->size(), 2u);
}

}  // namespace
}  // namespace bt::chat
