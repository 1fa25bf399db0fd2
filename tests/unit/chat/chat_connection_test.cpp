// The chat connection against the chat fixture: trial connect, joins, going live, commands on
// the wire, ping and pong, bad frames, reconnects with back-off, stop in each state, replaced
// connections and wss with the host-name check.
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <thread>

#include "chat/commands.hpp"
#include "chat/ws/core.hpp"
#include "chat_fixture.hpp"
#include "chat_test_support.hpp"

namespace bt::chat {
namespace {

using namespace std::chrono_literals;
using bt::fixture::ChatServer;
using bt::fixture::HandshakeMode;
using bt::fixture::HandshakeStep;
using testing::connect;
using testing::connect_args;
using testing::Recorder;

// Status payload of the "socket-status-changed" event when a session goes live. Tests count events
// that match it to learn how many sessions have gone live so far.
const bt::json kConnected = {{"status", "connected"}};
// Status payload for a session that has ended. Tests compare its count with kConnected's to check
// that every session that went live also reported its end.
const bt::json kDisconnected = {{"status", "disconnected"}};

// One state, its events and its trace, torn down with a disconnect that is waited for.
struct Client {
  // events collects what the state sends to its event sink. trace is handed to fast_config, and
  // the tests read its supervisor_end, backoff, session_end, session_open_failed and heartbeat
  // entries.
  Recorder events, trace;
  // The state is built in the constructor body rather than in the member list because it needs the
  // config after tune has changed it.
  std::unique_ptr<WsState> state;

  // tune lets a test change timeouts, limits or write-failure injection before the state exists.
  // An empty function leaves the fast_config values as they are.
  explicit Client(const std::function<void(ChatConfig&)>& tune = {}) {
    ChatConfig c = testing::fast_config(trace);
    if (tune) tune(c);
    state = std::make_unique<WsState>(c);
    state->set_event_sink(events.sink());
    state->set_app_version("1.0.2");
  }
  // Waits up to 5 s for one supervisor_end per counted connect. This keeps a test from ending
  // while a supervisor still runs. Tests that call connect directly add to connects themselves.
  ~Client() {
    ws_disconnect(*state);
    // Supervisors end by themselves once told; give them the moment they need.
    trace.wait([&] { return trace.count("supervisor_end") >= connects; }, 5s);
  }
  // Only a successful connect is counted. The destructor waits for one supervisor_end per count,
  // so counting a failed attempt would make it wait out the full 5 s.
  bt::Result<bt::json> connect_to(const ChatServer& server, int64_t user = 42, std::vector<int64_t> channels = {},
                                  std::string token = "tok") {
    auto r = connect(*state, connect_args(server.ws_url(), server.http_url(), user, std::move(channels), token));
    if (r) ++connects;
    return r;
  }
  size_t connects = 0;
};

// Pings go out on the client's timer at any moment. The exact-sequence checks drop them so that
// only joins and commands are compared.
std::vector<std::string> texts_without_pings(const ChatServer& server, int conn) {
  std::vector<std::string> out;
  for (auto& t : server.texts_of(conn))
    if (t != R"({"type":"ping"})") out.push_back(t);
  return out;
}

TEST(ChatConnection, JoinsRoomsInOrderThenGoesLiveAndCarriesTheCommands) {
  ChatServer server;
  Client c;
  (void)c.state->core().channel_cache.with([](std::vector<bt::json>& cache) {
    cache = bt::json::parse(R"([{"ch_idx":7},{"ch_idx":9},{"ch_idx":"11"},{"ch_idx":12.5},5,{"ch_idx":9}])")
                .get<std::vector<bt::json>>();
  });
  ASSERT_EQ(c.connect_to(server, 42, {5, 7}, "tok+1").value(), nullptr);
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
  EXPECT_EQ(brimtalk_is_connected(*c.state), true);
  EXPECT_EQ(brimtalk_current_user_idx(*c.state).value(), 42);

  // Connection 1 was the trial: dropped without a frame. Connection 2 is the session.
  auto hs = server.handshakes();
  // At least two handshakes are expected: the trial and the session.
  ASSERT_GE(hs.size(), 2u);
  EXPECT_TRUE(server.texts_of(1).empty());
  // Every handshake, the trial included, must carry exactly these five headers and the encoded
  // token. Sorting the names makes the check independent of header order.
  for (const auto& h : hs) {
    EXPECT_EQ(h.target, "/ws?token=tok%2B1");
    std::vector<std::string> names;
    for (auto& [k, v] : h.headers) names.push_back(k);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                               "Upgrade"}));
  }
  const int conn = hs[1].conn;
  // Five joins are expected: the two explicit channels, the two cached 9s, and the user's own room
  // last.
  ASSERT_TRUE(server.wait_until([&] { return texts_without_pings(server, conn).size() >= 5; }));
  EXPECT_EQ(
      texts_without_pings(server, conn),
      (std::vector<std::string>{R"({"roomId":"room_5","type":"joinRoom"})", R"({"roomId":"room_7","type":"joinRoom"})",
                                R"({"roomId":"room_9","type":"joinRoom"})", R"({"roomId":"room_9","type":"joinRoom"})",
                                R"({"roomId":"chat.to.user.42","type":"joinRoom"})"}));

  // Clears the recorded texts so the next comparison sees only the commands' frames. The
  // connection id stays valid.
  server.clear_log();
  // The payload is re-serialized into the string field with sorted keys, so {"b":1,"a":"x"}
  // arrives as "{\"a\":\"x\",\"b\":1}". The first send to room 12 is preceded by a joinRoom for
  // it, as the first expected line shows.
  EXPECT_EQ(brimtalk_send_msg(*c.state, 12, bt::json::parse(R"({"b":1,"a":"x"})")).value(), nullptr);
  // A negative room id passes through unchanged as room_-5. A plain string payload arrives
  // JSON-quoted, as "\"hi\"".
  EXPECT_EQ(brimtalk_send_notice(*c.state, -5, "hi").value(), nullptr);
  // A direct message goes to the user's room, chat.to.user.9. A null payload becomes the string
  // "null".
  EXPECT_EQ(brimtalk_send_to_user(*c.state, 9, nullptr).value(), nullptr);
  // The read receipt and, on the next line, the delete take user_idx/deleted_by from the session
  // user, 42. Neither repeats the join for room 12.
  EXPECT_EQ(brimtalk_send_read(*c.state, 12, 40).value(), nullptr);
  EXPECT_EQ(brimtalk_delete_msg(*c.state, 12, 345).value(), nullptr);
  EXPECT_EQ(brimtalk_join_room(*c.state, 0).value(), nullptr);
  EXPECT_EQ(brimtalk_leave_room(*c.state, 12).value(), nullptr);
  // This is the exact wire order of the seven calls above, plus the one implicit join of room_12
  // at the front.
  const std::vector<std::string> want = {
      R"({"roomId":"room_12","type":"joinRoom"})",
      R"({"message":"{\"a\":\"x\",\"b\":1}","roomId":"room_12","type":"message"})",
      R"({"message":"\"hi\"","roomId":"room_-5","type":"message"})",
      R"({"message":"null","roomId":"chat.to.user.9","type":"message"})",
      R"({"message":"{\"ch_idx\":12,\"last_msg_idx\":40,\"type\":\"READ\",\"user_idx\":42}","roomId":"room_12","type":"message"})",
      R"({"message":"{\"ch_idx\":12,\"deleted_by\":42,\"msg_idx\":345,\"type\":\"delete\"}","roomId":"room_12","type":"message"})",
      R"({"roomId":"room_0","type":"joinRoom"})",
      R"({"roomId":"room_12","type":"leaveRoom"})",
  };
  ASSERT_TRUE(server.wait_until([&] { return texts_without_pings(server, conn).size() >= want.size(); }));
  EXPECT_EQ(texts_without_pings(server, conn), want);

  // Server frames reach the pages as events.
  server.send_text(R"({"roomId":"room_12","message":"{\"msg\":\"hi\"}"})");
  server.send_text(R"({"type":"mail_new","subject":"s"})");
  // Waiting for the later mail-new event before reading receive_msg relies on frames being handled
  // in the order they were sent.
  ASSERT_TRUE(c.events.wait_count("mail-new", 1));
  EXPECT_EQ(c.events.values("receive_msg").at(0), bt::json::parse(R"({"channel":"12","msg":"hi"})"));

  // Disconnect: the session ends, the supervisor too, and everything is cleared.
  EXPECT_EQ(brimtalk_disconnect(*c.state), nullptr);
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kDisconnected, 1));
  ASSERT_TRUE(c.trace.wait_count("supervisor_end", 1));
  // A user-requested end records session_end 0. The server-caused ends in
  // ServerDropCloseAndSilenceLeadToAReconnect record 1.
  EXPECT_EQ(c.trace.values("session_end").back(), 0);
  EXPECT_EQ(brimtalk_current_user_idx(*c.state).value(), nullptr);
  EXPECT_EQ(brimtalk_is_connected(*c.state), false);
  // Once disconnected, raw sends fail with "ws not connected", and commands fail with the sign-in
  // error until a new session is set.
  EXPECT_EQ(ws_send(*c.state, "x").error(), "ws not connected");
  EXPECT_EQ(brimtalk_send_msg(*c.state, 1, "x").error(), "로그인 필요: brimtalk_set_session 호출 후 사용");
  EXPECT_EQ(server.handshake_count(), 0);  // cleared above: no new attempt
}

TEST(ChatConnection, ARefusedOrStalledTrialConnectChangesNothing) {
  ChatServer server;
  // A short open_timeout makes the stalled handshake fail within 300 ms instead of the configured
  // default.
  Client c([](ChatConfig& cfg) { cfg.open_timeout = 300ms; });
  ASSERT_TRUE(c.connect_to(server, 7));
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));

  // Each of the next three connects uses up one planned handshake for its trial: a refusal with
  // 401, a stall, then a close during the handshake.
  server.plan_handshakes({{HandshakeMode::refuse, 401}, {HandshakeMode::stall}, {HandshakeMode::close}});
  auto refused = c.connect_to(server, 9);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("ws connect: ")) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" (HTTP 401)")) << refused.error();
  // The stalled trial ends with the open_timeout error.
  EXPECT_EQ(c.connect_to(server, 9).error(), "ws connect: timed out");
  EXPECT_FALSE(c.connect_to(server, 9));
  // A non-ws scheme and a relative URL are rejected, and the live session stays as it was.
  EXPECT_EQ(connect(*c.state, connect_args("http://h/ws", "x")).error(), "ws connect: URL scheme not supported");
  EXPECT_EQ(connect(*c.state, connect_args("/ws", "x")).error(), "relative URL without a base");

  // After five failed connects, the earlier session for user 7 is still live, and no disconnected
  // status was ever sent.
  EXPECT_EQ(brimtalk_is_connected(*c.state), true);
  EXPECT_EQ(brimtalk_current_user_idx(*c.state).value(), 7);
  EXPECT_EQ(c.events.count("socket-status-changed", kDisconnected), 0u);
}

TEST(ChatConnection, BacksOffOnRefusalsNeverResetsAndRejoinsInEverySession) {
  ChatServer server;
  Client c;
  // The first planned handshake (default mode) serves the trial. The next five refuse the
  // session's attempts, and the one after that falls back to the server's default.
  server.plan_handshakes({{},
                          {HandshakeMode::refuse},
                          {HandshakeMode::refuse},
                          {HandshakeMode::refuse},
                          {HandshakeMode::refuse},
                          {HandshakeMode::refuse}});
  ASSERT_TRUE(c.connect_to(server, 42, {3}));
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
  // The back-off doubles from 20 per refusal and is capped at 150. 20, 40 and 80 come first; 160
  // would be next, so the fourth and fifth values are 150.
  std::vector<bt::json> want = {20, 40, 80, 150, 150};
  EXPECT_EQ(c.trace.values("backoff"), want);

  // A drop after a session that was up waits the capped back-off again, then rejoins.
  int first = server.newest_live();
  server.drop(first);
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 2));
  // The wait after a drop is 150 again, not 20: a session that went live does not reset the
  // back-off.
  want.push_back(150);
  EXPECT_EQ(c.trace.values("backoff"), want);
  int second = server.newest_live();
  ASSERT_NE(first, second);
  // The new session rejoins the explicit channel 3 first, then the user room.
  ASSERT_TRUE(server.wait_until([&] { return texts_without_pings(server, second).size() >= 2; }));
  EXPECT_EQ(texts_without_pings(server, second),
            (std::vector<std::string>{R"({"roomId":"room_3","type":"joinRoom"})",
                                      R"({"roomId":"chat.to.user.42","type":"joinRoom"})"}));
  EXPECT_EQ(c.events.count("socket-status-changed", kDisconnected), 1u);
  EXPECT_EQ(ws_send(*c.state, R"({"x":1})").has_value(), true);
}

TEST(ChatConnection, ReconnectsWithTheUpdatedToken) {
  ChatServer server;
  Client c;
  ASSERT_TRUE(c.connect_to(server, 42, {}, "old"));
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
  // Updating the token only changes what the next reconnect uses. The drop below triggers that
  // reconnect.
  EXPECT_EQ(brimtalk_update_token(*c.state, "new tok").value(), nullptr);
  EXPECT_EQ(brimtalk_is_connected(*c.state), true);  // nothing reconnects by itself
  server.drop(server.newest_live());
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 2));
  // The space is encoded as '+' in the query, unlike the literal '+' in the first test, which
  // became %2B.
  EXPECT_EQ(server.handshakes().back().target, "/ws?token=new+tok");
}

TEST(ChatConnection, PingsOnTheTimerAndAnswersServerPings) {
  ChatServer server;
  // A 40 ms ping period lets two client pings arrive quickly.
  Client c([](ChatConfig& cfg) { cfg.ping_period = 40ms; });
  ASSERT_TRUE(c.connect_to(server));
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
  int conn = server.newest_live();
  ASSERT_TRUE(server.wait_until([&] {
    auto t = server.texts_of(conn);
    return std::count(t.begin(), t.end(), R"({"type":"ping"})") >= 2;
  }));
  // The client answers a server WebSocket ping with a pong carrying the same payload, "abc".
  server.send_ping("abc");
  ASSERT_TRUE(server.wait_until([&] { return !server.pongs().empty(); })) << server.state_json().dump();
  EXPECT_EQ(server.pongs(), std::vector<std::string>{"abc"});
  // Pongs from the server ({"type":"pong"}) were ignored: no event at all besides the status.
  EXPECT_EQ(c.events.all().size(), 1u);
  EXPECT_EQ(server.newest_live(), conn);
}

TEST(ChatConnection, MalformedUnknownAndBinaryFramesAreDroppedWithoutHarm) {
  ChatServer server;
  Client c;
  ASSERT_TRUE(c.connect_to(server));
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
  int conn = server.newest_live();
  int handshakes = server.handshake_count();
  // None of the frames from here to the binary one below may produce an event or end the session:
  // invalid JSON, a non-object, an unknown type, a message that is an object rather than a string,
  // and a binary frame.
  server.send_text("not json");
  server.send_text("[1,2]");
  server.send_text(R"({"type":"something_new","roomId":"x"})");
  server.send_text(R"({"roomId":"room_5","message":{"msg":"object"}})");
  server.send_binary(std::string(100, '\x02'));
  // A 200 KiB text of unbalanced braces.
  server.send_text(std::string(200 * 1024, '{'));
  // This frame arriving as the only receive_msg shows that every earlier frame was dropped and the
  // session survived.
  server.send_text(R"({"roomId":"room_5","message":"{\"msg\":\"after\"}"})");
  ASSERT_TRUE(c.events.wait_count("receive_msg", 1));
  EXPECT_EQ(c.events.values("receive_msg"), std::vector<bt::json>{bt::json::parse(R"({"channel":"5","msg":"after"})")});
  EXPECT_EQ(server.newest_live(), conn);  // the same connection: nothing reconnected
  EXPECT_EQ(server.handshake_count(), handshakes);
}

// The message and frame limits, scaled down (64 KiB and 16 KiB) so that every edge is cheap:
// fragmented messages up to the message limit arrive whole; one byte past either limit fails
// the connection, which the supervisor opens again.
TEST(ChatConnection, MessagesUpToTheLimitArriveWholeAndOneBytePastEndsTheConnection) {
  constexpr size_t KiB = 1024, kMessage = 64 * KiB, kFrame = 16 * KiB;
  struct Case {
    const char* name;
    size_t bytes, fragment;  // fragment 0: one frame
    bool delivered;
  } cases[] = {
      {"20k_in_4k", 20 * KiB, 4 * KiB, true},
      {"limit_in_1k", kMessage, 1 * KiB, true},
      {"limit_in_frames_of_the_frame_limit", kMessage, kFrame, true},
      {"one_frame_at_the_frame_limit", kFrame, 0, true},
      {"limit_plus_1_in_1k", kMessage + 1, 1 * KiB, false},
      {"one_frame_past_the_frame_limit", kFrame + 1, 0, false},
      {"frames_past_the_frame_limit", 3 * kFrame, kFrame + 1, false},
  };
  ChatServer server;
  Client c([&](ChatConfig& cfg) {
    cfg.max_message_bytes = kMessage;
    cfg.max_frame_bytes = kFrame;
  });
  ASSERT_TRUE(c.connect_to(server, 42, {1}));
  // Counts the sessions that have gone live. Each failing case adds one after its reconnect.
  size_t sessions = 1;
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, sessions));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const int conn = server.newest_live();
    // padded_envelope builds a text of exactly k.bytes whose message carries k.name as "msg". The
    // failure branch checks that name to show the message was never delivered.
    const auto text = ChatServer::padded_envelope("room_1", k.name, k.bytes);
    ASSERT_EQ(text.size(), k.bytes);
    if (k.fragment) server.send_fragmented(text, k.fragment, conn);
    else server.send_text(text, conn);
    if (k.delivered) {
      // The expected event is the inner message parsed, plus channel "1" taken from room_1.
      auto whole = bt::json::parse(bt::json::parse(text)["message"].get<std::string>());
      whole["channel"] = "1";
      ASSERT_TRUE(c.events.wait([&] {
        auto got = c.events.values("receive_msg");
        return std::find(got.begin(), got.end(), whole) != got.end();
      }));
      EXPECT_EQ(server.newest_live(), conn);
    } else {
      ++sessions;
      // A failing case must produce one more disconnected status, then one more connected status,
      // on a new connection.
      ASSERT_TRUE(c.events.wait_count("socket-status-changed", kDisconnected, sessions - 1));
      ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, sessions));
      EXPECT_NE(server.newest_live(), conn);
      for (const auto& v : c.events.values("receive_msg")) EXPECT_NE(v.value("msg", ""), k.name);
    }
  }
}

TEST(ChatConnection, StopEndsTheSupervisorInEachState) {
  // Waiting between attempts.
  {
    ChatServer server;
    Client c;
    // Only the trial handshake is accepted; every later one is refused. This keeps the supervisor
    // cycling through back-off waits, and no status event is ever sent.
    server.plan_handshakes({{}});
    server.set_default_handshake({HandshakeMode::refuse});
    ASSERT_TRUE(c.connect_to(server));
    ASSERT_TRUE(c.trace.wait_count("backoff", 2));
    ws_disconnect(*c.state);
    ASSERT_TRUE(c.trace.wait_count("supervisor_end", 1));
    EXPECT_EQ(c.events.count("socket-status-changed"), 0u);
  }
  // Opening (a stalled handshake): the opening runs out, then the stop ends the supervisor.
  {
    ChatServer server;
    Client c([](ChatConfig& cfg) { cfg.open_timeout = 300ms; });
    server.plan_handshakes({{}});
    // Every session handshake stalls. Stopping during the first one lets it run out its 300 ms,
    // after which the supervisor ends without a third handshake.
    server.set_default_handshake({HandshakeMode::stall});
    ASSERT_TRUE(c.connect_to(server));
    ASSERT_TRUE(server.wait_until([&] { return server.handshake_count() >= 2; }));
    ws_disconnect(*c.state);
    ASSERT_TRUE(c.trace.wait_count("supervisor_end", 1));
    EXPECT_EQ(c.trace.count("session_open_failed"), 1u);
    EXPECT_EQ(server.handshake_count(), 2);
  }
  // Right after the connect (opening or joining): a session that went live reports both.
  {
    ChatServer server;
    Client c;
    // The stop comes right after the connect, so the session may or may not have gone live. Either
    // way, the connected and disconnected counts must match, at 0 or 1 each.
    ASSERT_TRUE(c.connect_to(server));
    ws_disconnect(*c.state);
    ASSERT_TRUE(c.trace.wait_count("supervisor_end", 1));
    EXPECT_EQ(c.events.count("socket-status-changed", kConnected),
              c.events.count("socket-status-changed", kDisconnected));
  }
  // Live: covered with the commands above; the server sees the connection end.
  {
    ChatServer server;
    Client c;
    ASSERT_TRUE(c.connect_to(server));
    ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
    ws_disconnect(*c.state);
    ASSERT_TRUE(c.trace.wait_count("supervisor_end", 1));
    // The stop closes the live socket as well, so the server's live list empties.
    ASSERT_TRUE(server.wait_until([&] { return server.live_connections().empty(); }));
  }
}

TEST(ChatConnection, ServerDropCloseAndSilenceLeadToAReconnect) {
  ChatServer server;
  // A 300 ms idle timeout lets a silent server count as dead quickly.
  Client c([](ChatConfig& cfg) { cfg.idle_timeout = 300ms; });
  ASSERT_TRUE(c.connect_to(server));
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
  // A close frame from the server ends the session, and the supervisor reconnects (the second
  // connected status).
  server.send_close(server.newest_live());
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 2));
  // No incoming frame for the idle limit: the session counts as dead.
  server.set_silent(true);
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kDisconnected, 2));
  server.set_silent(false);
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 3));
  // Both server-caused ends recorded session_end 1.
  for (auto v : c.trace.values("session_end")) EXPECT_EQ(v, 1);
}

// The n-th write of every session fails. Write 1 is the user-room join, so at n = 1 no session
// goes live and the supervisor keeps trying; past it, write n is queued text n - 1: the texts
// before it arrive, it ends the session, which reconnects, and it is never sent.
TEST(ChatConnection, AFailedWriteEndsTheSessionAndTheSupervisorReconnects) {
  {
    ChatServer server;
    // With the first write failing every time, no session goes live. The supervisor retries after
    // back-off, and no status event is sent.
    Client c([](ChatConfig& cfg) { cfg.fail_write_number = 1; });
    ASSERT_TRUE(c.connect_to(server));
    ASSERT_TRUE(c.trace.wait_count("backoff", 2));
    ASSERT_TRUE(server.wait_until([&] { return server.handshake_count() >= 2; }));
    EXPECT_EQ(c.events.count("socket-status-changed"), 0u);
    // A send with no live session fails, and nothing ever reaches the server.
    EXPECT_FALSE(ws_send(*c.state, R"({"lost":1})"));
    EXPECT_TRUE(server.frames().empty());
    EXPECT_TRUE(c.trace.values("session_end").empty());
  }
  for (int n = 2; n <= 4; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    ChatServer server;
    Client c([n](ChatConfig& cfg) { cfg.fail_write_number = n; });
    ASSERT_TRUE(c.connect_to(server));
    ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
    const int first = server.newest_live();
    std::vector<std::string> sent;
    // Queues texts 1 to n-1; text n-1 is the write that fails. For n = 3, the writes are the join,
    // {"text":1}, then {"text":2}, which fails. The first connection sees the join and {"text":1}.
    for (int k = 1; k < n; ++k) {
      sent.push_back(R"({"text":)" + std::to_string(k) + "}");
      ASSERT_TRUE(ws_send(*c.state, sent.back()));
    }
    // The failed write ends the first session with session_end 1, and the supervisor brings up a
    // second session.
    ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 2));
    EXPECT_EQ(c.trace.values("session_end"), std::vector<bt::json>{1});
    sent.pop_back();  // the failed write
    sent.insert(sent.begin(), R"({"roomId":"chat.to.user.42","type":"joinRoom"})");
    ASSERT_TRUE(server.wait_until([&] { return texts_without_pings(server, first).size() >= sent.size(); }));
    EXPECT_EQ(texts_without_pings(server, first), sent);
    // The failed text reaches neither connection: it is not sent again after the reconnect.
    for (auto& f : server.frames()) EXPECT_EQ(f.text.find(std::to_string(n - 1) + "}"), std::string::npos);
  }
}

TEST(ChatConnection, AReplacedConnectionNeverUndoesTheNewerOne) {
  ChatServer server;
  Client c;
  // The first connection's session is slow to open; the second connect goes live meanwhile.
  server.plan_handshakes({{}, {HandshakeMode::accept, 0, 400ms}, {}, {}});
  ASSERT_TRUE(c.connect_to(server, 7));
  // The second connect starts while the first session is still opening.
  ASSERT_TRUE(server.wait_until([&] { return server.handshake_count() >= 2; }));
  ASSERT_TRUE(c.connect_to(server, 9));
  ASSERT_TRUE(c.trace.wait_count("supervisor_end", 1));  // the first one bowed out
  ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
  // Exactly one connected status and no disconnected status. The slow first session never
  // announced itself, nor did it take down the newer one.
  EXPECT_EQ(c.events.count("socket-status-changed", kConnected), 1u);
  EXPECT_EQ(c.events.count("socket-status-changed", kDisconnected), 0u);
  EXPECT_EQ(brimtalk_is_connected(*c.state), true);
  EXPECT_EQ(brimtalk_current_user_idx(*c.state).value(), 9);
  ASSERT_TRUE(ws_send(*c.state, R"({"to":"newest"})"));
  // Index 3 is the fourth handshake: the second connect's session.
  int newest = server.handshakes()[3].conn;
  ASSERT_TRUE(server.wait_until([&] {
    auto t = server.texts_of(newest);
    return std::find(t.begin(), t.end(), R"({"to":"newest"})") != t.end();
  }));

  // Replacing a live connection: the old session ends, the new one keeps flag and queue.
  ASSERT_TRUE(c.connect_to(server, 11));
  ASSERT_TRUE(c.trace.wait_count("supervisor_end", 2));
  // trace.wait is used here only as a polling helper for the live flag.
  ASSERT_TRUE(c.trace.wait([&] { return brimtalk_is_connected(*c.state) == true; }));
  EXPECT_EQ(brimtalk_current_user_idx(*c.state).value(), 11);
  EXPECT_TRUE(ws_send(*c.state, "{}"));
}

TEST(ChatConnection, DisconnectAlwaysClearsTheSettingsAndTheHeartbeatFollowsThem) {
  ChatServer server;
  // A 30 ms heartbeat period makes beats arrive within the test's wait.
  Client c([](ChatConfig& cfg) { cfg.heartbeat_period = 30ms; });
  ASSERT_TRUE(c.connect_to(server, 42, {}, "first"));
  ASSERT_TRUE(server.wait_until([&] { return !server.requests("/brim/bot/bridge/heartbeat").empty(); }));
  // Each heartbeat carries the connect's token as a Bearer authorization.
  EXPECT_EQ(server.requests("/brim/bot/bridge/heartbeat").front().header("authorization"), "Bearer first");

  ws_disconnect(*c.state);
  // While signed out, the heartbeat keeps running but records -1 instead of sending.
  ASSERT_TRUE(c.trace.wait_count("heartbeat", -1, 1));  // signed out: beats are skipped
  EXPECT_EQ(testing::fetch_channels(*c.state).error(), "로그인 필요: brimtalk_set_session 호출 후 사용");

  // A later connect (another user) is used by the same heartbeat at its next beat.
  server.clear_log();
  // clear_log above ensures every heartbeat checked below was sent after this connect, so all of
  // them must use "second".
  ASSERT_TRUE(c.connect_to(server, 43, {}, "second"));
  ASSERT_TRUE(server.wait_until([&] { return !server.requests("/brim/bot/bridge/heartbeat").empty(); }));
  for (auto& r : server.requests("/brim/bot/bridge/heartbeat")) EXPECT_EQ(r.header("authorization"), "Bearer second");
  EXPECT_EQ(server.handshakes().back().target, "/ws?token=second");
}

TEST(ChatConnection, SecureSocketChecksTheCertificateAndTheHostName) {
  ChatServer server(ChatServer::Options{.tls = true});
  {
    // The fixture's CA is added so the certificate for localhost can be verified.
    Client c([&](ChatConfig& cfg) { cfg.extra_ca_file = server.ca_file(); });
    auto args = connect_args(server.ws_url("localhost"), server.http_url("localhost"));
    ASSERT_EQ(connect(*c.state, args).value(), nullptr);
    // connect is called directly, so the destructor's supervisor count is raised by hand.
    ++c.connects;
    ASSERT_TRUE(c.events.wait_count("socket-status-changed", kConnected, 1));
    // By address too: the certificate names 127.0.0.1.
    ASSERT_TRUE(connect(*c.state, connect_args(server.ws_url(), server.http_url())));
    ++c.connects;
  }
  {
    Client untrusted;
    // Without the extra CA, the chain fails verification before any name check.
    auto r = connect(*untrusted.state, connect_args(server.ws_url("localhost"), server.http_url()));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
  }
  // Another name, or the host's name only in the subject's common name (no subject
  // alternative name, which browsers refuse too): both fail the handshake.
  for (ChatServer::Options o : {ChatServer::Options{.tls = true, .wrong_host_cert = true},
                                ChatServer::Options{.tls = true, .subject_only_cert = true}}) {
    // Each server presents a certificate that the added CA does trust, so only the host-name check
    // can fail.
    ChatServer wrong(o);
    Client c([&](ChatConfig& cfg) { cfg.extra_ca_file = wrong.ca_file(); });
    auto r = connect(*c.state, connect_args(wrong.ws_url("localhost"), wrong.http_url()));
    ASSERT_FALSE(r) << "subject only: " << o.subject_only_cert;
    EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
  }
}

// A wildcard names a host only as a whole label: "*.brimtalk.test" names www.brimtalk.test,
// "w*.brimtalk.test" names nothing. The name must reach the loopback address, which the
// chat_tls_wildcard_test run gives it (its own /etc/hosts in a mount namespace).
TEST(ChatConnection, SecureSocketRefusesPartialWildcards) {
  addrinfo* found = nullptr;
  const bool resolves = ::getaddrinfo("www.brimtalk.test", nullptr, nullptr, &found) == 0;
  if (found) ::freeaddrinfo(found);
  if (!resolves) GTEST_SKIP() << "www.brimtalk.test does not resolve here (run chat_tls_wildcard_test)";
  // The "wildcard" leaf must connect. The "partial_wildcard" leaf must fail verification.
  for (const char* leaf : {"wildcard", "partial_wildcard"}) {
    SCOPED_TRACE(leaf);
    ChatServer server(ChatServer::Options{.tls = true, .leaf = leaf});
    Client c([&](ChatConfig& cfg) { cfg.extra_ca_file = server.ca_file(); });
    auto r = connect(*c.state, connect_args(server.ws_url("www.brimtalk.test"), server.http_url("www.brimtalk.test")));
    if (std::string_view(leaf) == "wildcard") {
      ASSERT_TRUE(r) << r.error();
      ++c.connects;
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace bt::chat
