// Pure parts of the chat connection: dialled address, client frames, server frame reading,
// the router's events, the back-off rule, the outgoing slot and the poison-aware lock.
#include <gtest/gtest.h>

#include "chat/commands.hpp"
#include "chat/ws/core.hpp"
#include "chat_test_support.hpp"
#include "http/request.hpp"
#include "router/router.hpp"
#include "ws/outgoing_queue.hpp"
#include "ws/session.hpp"
#include "ws/socket_url.hpp"
#include "ws/wire.hpp"

namespace bt::chat {
namespace {

using namespace std::chrono_literals;
using testing::Recorder;

// The token is form-encoded: space becomes '+', and '*', '-', '.' and '_' stay, while '~', '/',
// '=', '&', '+' and UTF-8 bytes are percent-escaped. The address is normalised: scheme and host
// lowercased, the default port (80 for ws, 443 for wss) dropped, an empty path made "/", outer
// spaces trimmed. The token pair goes after any existing query, with '&' only when that query is
// non-empty, and before a fragment. An old token is kept beside the new one, and an empty token
// still gives "token=".
TEST(SocketUrl, AppendsTheEncodedTokenAsTheLastQueryPair) {
  struct Case {
    const char* url;
    const char* token;
    const char* want;
  } cases[] = {
      {"ws://host/ws", "abc123", "ws://host/ws?token=abc123"},
      {"ws://host/ws", "a&b+c d", "ws://host/ws?token=a%26b%2Bc+d"},
      {"ws://host/ws", "*-._~/=", "ws://host/ws?token=*-._%7E%2F%3D"},
      {"ws://host/ws", "한", "ws://host/ws?token=%ED%95%9C"},
      {"wss://h/ws?x=1", "t", "wss://h/ws?x=1&token=t"},
      {"wss://h/ws?", "t", "wss://h/ws?token=t"},
      {"wss://h/ws#f", "t", "wss://h/ws?token=t#f"},
      {"wss://h/ws?token=old", "t", "wss://h/ws?token=old&token=t"},
      {"wss://Host", "t", "wss://host/?token=t"},
      {"WS://H:80/ws", "t", "ws://h/ws?token=t"},
      {"wss://h:443/ws", "t", "wss://h/ws?token=t"},
      {"wss://h:8443/ws", "t", "wss://h:8443/ws?token=t"},
      {"ws://127.0.0.1:9000/ws", "", "ws://127.0.0.1:9000/ws?token="},
      {"  ws://h/ws  ", "t", "ws://h/ws?token=t"},
  };
  // ASSERT stops the test at the first case that fails to build, so its address is the one
  // reported.
  for (const auto& c : cases) {
    auto r = build_socket_url(c.url, c.token);
    ASSERT_TRUE(r) << c.url << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.url;
  }
}

TEST(SocketUrl, RejectsWhatIsNotAnAbsoluteUrl) {
  // Each refusal is a fixed text: no scheme, no host, and a port above 65535 are told apart.
  EXPECT_EQ(build_socket_url("/ws", "t").error(), "relative URL without a base");
  EXPECT_EQ(build_socket_url("host/ws", "t").error(), "relative URL without a base");
  EXPECT_EQ(build_socket_url("ws:///ws", "t").error(), "empty host");
  EXPECT_EQ(build_socket_url("ws://h:99999/ws", "t").error(), "invalid port number");
  // A space in the path must be refused; only the failure is checked, not its text.
  EXPECT_FALSE(build_socket_url("ws://h/a b", "t"));
}

// Frames are compact with keys sorted. The message field holds the payload serialised to JSON text
// and then escaped again as a string, so "hi" becomes "\"hi\"", null becomes "null", and an
// object's keys are sorted inside that text.
TEST(Wire, ClientFramesAreCompactSortedAndEscapedOnce) {
  EXPECT_EQ(join_room_text(12), R"({"roomId":"room_12","type":"joinRoom"})");
  EXPECT_EQ(join_room_text(-5), R"({"roomId":"room_-5","type":"joinRoom"})");
  EXPECT_EQ(join_room_text(0), R"({"roomId":"room_0","type":"joinRoom"})");
  EXPECT_EQ(leave_room_text(12), R"({"roomId":"room_12","type":"leaveRoom"})");
  EXPECT_EQ(join_user_room_text(42), R"({"roomId":"chat.to.user.42","type":"joinRoom"})");
  EXPECT_EQ(room_envelope_text(12, bt::json::parse(R"({"b":1,"a":"x"})")),
            R"({"message":"{\"a\":\"x\",\"b\":1}","roomId":"room_12","type":"message"})");
  EXPECT_EQ(room_envelope_text(12, "hi"), R"({"message":"\"hi\"","roomId":"room_12","type":"message"})");
  EXPECT_EQ(room_envelope_text(12, nullptr), R"({"message":"null","roomId":"room_12","type":"message"})");
  // Two escaping passes: the newline becomes \n in the inner text, whose backslash is doubled in
  // the frame, while the Korean letters stay raw UTF-8 in both.
  EXPECT_EQ(room_envelope_text(1, "a\n안녕"),
            "{\"message\":\"\\\"a\\\\n안녕\\\"\",\"roomId\":\"room_1\",\"type\":\"message\"}");
  EXPECT_EQ(user_envelope_text(42, bt::json::parse(R"({"msg":"hi"})")),
            R"({"message":"{\"msg\":\"hi\"}","roomId":"chat.to.user.42","type":"message"})");
  EXPECT_EQ(to_json_text("\x01/\t"), R"("\u0001/\t")");
}

// Every server frame shape the session may read, with the events it must produce.
TEST(ServerFrames, EachShapeGivesItsEventsOrNothing) {
  // An empty want list means the frame must produce no event at all.
  struct Case {
    std::string frame;
    std::vector<std::pair<std::string, std::string>> want;  // event, payload JSON
  } cases[] = {
      {R"({"type":"mail_new"})", {{"mail-new", R"({"folder":"INBOX","newCount":1,"sender":"","subject":""})"}}},
      {R"({"type":"mail_new","folder":"","subject":7,"sender":"a@b","x":1})",
       {{"mail-new", R"({"folder":"","newCount":1,"sender":"a@b","subject":""})"}}},
      {R"({"type":"pong","roomId":"room_1","message":"{}"})", {}},
      {R"({"type":"bot_status","roomId":"room_1","message":"{}"})", {}},
      {R"({"type":"message","roomId":"room_12","message":"{\"msg\":\"hi\"}"})",
       {{"receive_msg", R"({"channel":"12","msg":"hi"})"}}},
      {R"({"roomId":"room_12","message":"{\"msg\":\"hi\"}"})", {{"receive_msg", R"({"channel":"12","msg":"hi"})"}}},
      {R"({"type":5,"roomId":"room_3","message":"{\"type\":\"notice\"}"})",
       {{"receive_notice", R"({"channel":"3","type":"notice"})"}}},
      {R"({"roomId":"room_+7","message":"1"})", {{"receive_msg", "1"}}},
      {R"({"roomId":"room_-3","message":"{}"})", {{"receive_msg", R"({"channel":"-3"})"}}},
      {R"({"roomId":"room_007","message":"{}"})", {{"receive_msg", R"({"channel":"7"})"}}},
      {R"({"roomId":"room_-9223372036854775808","message":"{}"})",
       {{"receive_msg", R"({"channel":"-9223372036854775808"})"}}},
      {R"({"roomId":"chat.to.user.","message":"{\"a\":1}"})", {{"receive_msg", R"({"a":1})"}}},
      {R"({"roomId":"chat.to.user.42","message":"{\"a\":1}"})", {{"receive_msg", R"({"a":1})"}}},
      // Ignored: no room of either form, a message that is not JSON text, not an object.
      {R"({"roomId":"room_","message":"{}"})", {}},
      {R"({"roomId":"room_+","message":"{}"})", {}},
      {R"({"roomId":"room_1x","message":"{}"})", {}},
      {R"({"roomId":"room_ 1","message":"{}"})", {}},
      {R"({"roomId":"room_99999999999999999999","message":"{}"})", {}},
      {R"({"roomId":"room_9223372036854775808","message":"{}"})", {}},
      {R"({"roomId":"Room_5","message":"{}"})", {}},
      {R"({"roomId":"room_5","message":{"msg":"hi"}})", {}},
      {R"({"roomId":"room_5","message":"not json"})", {}},
      {R"({"roomId":5,"message":"{}"})", {}},
      {R"({"type":"unknown"})", {}},
      {"not json", {}},
      {"[1,2]", {}},
      {"", {}},
      {std::string(1000, '[') + std::string(1000, ']'), {}},
      {R"({"roomId":"room_5","message":")" + std::string(1000, '[') + std::string(1000, ']') + R"("})", {}},
  };
  // The cases show the rules: mail_new fills a missing folder with INBOX, newCount with 1 and
  // non-string sender or subject with "", and drops other keys; pong and bot_status are silent;
  // without a usable type the roomId decides. A room_ suffix may carry one sign and leading zeros
  // and must fit int64, and the channel is its decimal text, so room_007 gives "7". A
  // chat.to.user. room, with any suffix, adds no channel, and a non-object inner message passes
  // through bare.
  for (const auto& c : cases) {
    Recorder events;
    handle_server_text(c.frame, events.sink());
    auto got = events.all();
    // ASSERT on the count keeps the indexing below within both vectors.
    ASSERT_EQ(got.size(), c.want.size()) << c.frame;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.want[i].first) << c.frame;
      // Payloads are compared as parsed JSON, so key order in the expected text does not matter.
      EXPECT_EQ(got[i].second, bt::json::parse(c.want[i].second)) << c.frame;
    }
  }
}

// The router: inner message and channel to event name and payload.
TEST(Router, InnerMessagesBecomeOneEventEach) {
  // A null channel stands for a message that came without a numbered room, such as from a user
  // room.
  struct Case {
    std::optional<int64_t> channel;
    const char* inner;
    const char* event;
    const char* payload;
  } cases[] = {
      {5, R"({"state":"invite","type":"notice"})", "chList-update", R"({"state":"invite","type":"notice"})"},
      {5, R"({"state":"create"})", "chList-update", R"({"state":"create"})"},
      {5, R"({"state":"leave","type":"notice"})", "receive_notice",
       R"({"channel":"5","state":"leave","type":"notice"})"},
      {5, R"({"state":5,"type":"notice"})", "receive_notice", R"({"channel":"5","state":5,"type":"notice"})"},
      {5, R"({"type":"READ","ch_idx":5,"last_msg_idx":40,"user_idx":7})", "receive_msg",
       R"({"ch_idx":5,"channel":"5","last_msg_idx":40,"type":"READ_EVENT","user_idx":7})"},
      {std::nullopt, R"({"type":"READ","ch_idx":5,"last_msg_idx":40,"user_idx":7})", "receive_msg",
       R"({"ch_idx":5,"last_msg_idx":40,"type":"READ_EVENT","user_idx":7})"},
      {5, R"({"type":"delete","ch_idx":7,"msg_idx":99,"deleted_by":3})", "receive_delete_msg",
       R"({"ch_idx":5,"msg_idx":99})"},
      {std::nullopt, R"({"type":"delete","ch_idx":7,"msg_idx":99})", "receive_delete_msg",
       R"({"ch_idx":7,"msg_idx":99})"},
      {5, R"({"type":"delete","msg_idx":"99"})", "receive_delete_msg", R"({"ch_idx":5,"msg_idx":null})"},
      {std::nullopt, R"({"type":"delete","ch_idx":7.0,"msg_idx":1e3})", "receive_delete_msg",
       R"({"ch_idx":null,"msg_idx":null})"},
      {5, R"({"type":"channel_title_update","title":"Team"})", "receive_title_update",
       R"({"ch_idx":5,"title":"Team"})"},
      {5, R"({"type":"channel_title_update"})", "receive_title_update", R"({"ch_idx":5,"title":""})"},
      {5, R"({"type":"channel_title_update","title":3})", "receive_title_update", R"({"ch_idx":5,"title":""})"},
      {std::nullopt, R"({"type":"channel_title_update","title":"T"})", "receive_title_update",
       R"({"ch_idx":null,"title":"T"})"},
      {5, R"({"type":"notice_update","x":1})", "receive_notice_update", R"({"type":"notice_update","x":1})"},
      {5, R"({"type":"notice","n":1})", "receive_notice", R"({"channel":"5","n":1,"type":"notice"})"},
      {5, R"({"type":"bot_typing"})", "receive_bot_typing", R"({"channel":"5","type":"bot_typing"})"},
      {5, R"({"type":"bot_stream","t":"x"})", "receive_bot_stream", R"({"channel":"5","t":"x","type":"bot_stream"})"},
      {5, R"({"msg":"hi","channel":"9"})", "receive_msg", R"({"channel":"9","msg":"hi"})"},
      {5, R"({"msg":"hi","channel":null})", "receive_msg", R"({"channel":null,"msg":"hi"})"},
      {5, R"({"type":"Read"})", "receive_msg", R"({"channel":"5","type":"Read"})"},
      {5, R"({"type":"READ_EVENT"})", "receive_msg", R"({"channel":"5","type":"READ_EVENT"})"},
      {5, R"([1,2])", "receive_msg", R"([1,2])"},
      {5, R"(7)", "receive_msg", R"(7)"},
      {-3, R"({"msg":"x"})", "receive_msg", R"({"channel":"-3","msg":"x"})"},
      {std::nullopt, R"({"msg":"x"})", "receive_msg", R"({"msg":"x"})"},
  };
  // Rules shown: state invite or create goes to chList-update unchanged; other notices get the
  // channel as text. Only the exact type READ is renamed READ_EVENT. A deletion takes ch_idx from
  // the channel when known, else from the message, and msg_idx only when it is an integer, so
  // "99", 7.0 and 1e3 become null. A title update carries the channel as a number and a non-string
  // title as "". An existing channel key, even null, is kept, and non-objects pass unchanged.
  for (const auto& c : cases) {
    auto ev = route_event(c.channel, bt::json::parse(c.inner));
    EXPECT_EQ(ev.name, c.event) << c.inner;
    EXPECT_EQ(ev.payload, bt::json::parse(c.payload)) << c.inner;
  }
}

// A sink that throws costs one line on standard error for every event, the mail notice and
// the session's own included, and never reaches the reader of the frame.
TEST(Router, AFailingSinkIsLoggedForEveryEvent) {
  // Throwing an int for receive_msg exercises the path for exceptions that are not std::exception,
  // logged as "unknown error".
  const EventSink throwing = [](std::string_view name, const bt::json&) {
    if (name == "receive_msg") throw 7;
    throw std::runtime_error("page gone");
  };
  ::testing::internal::CaptureStderr();
  handle_server_text(R"({"type":"mail_new"})", throwing);
  handle_server_text(R"({"roomId":"room_1","message":"{}"})", throwing);
  // The session's own event goes through emit_guarded, the same guard that frame handling uses,
  // and so it logs in the same "[ws:emit] <name> failed: <what>" form.
  emit_guarded(throwing, "socket-status-changed", bt::json::object());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ws:emit] mail-new failed: page gone\n[ws:emit] receive_msg failed: unknown error\n"
            "[ws:emit] socket-status-changed failed: page gone\n");
}

// The fast document reader must accept and produce exactly what nlohmann's parser does.
TEST(Router, DocumentsReadAsNlohmannReadsThem) {
  // Each case is checked against nlohmann::json parsed with exceptions off: repeated keys, the
  // int64, uint64 and double number boundaries, 1e400, escapes, a lone surrogate, surrounding
  // spaces, trailing text, truncation, empty input, a non-UTF-8 byte and 200 levels of nesting.
  const std::string cases[] = {
      R"({"b":1,"a":[true,false,null,"x"],"c":{"d":-2.5}})",
      R"({"a":1,"a":2})",
      "[0,-0,5,-5,9223372036854775807,9223372036854775808,18446744073709551615,-9223372036854775808]",
      "[99999999999999999999,-99999999999999999999,1e3,5.0,1.5e-7,1e400]",
      R"(["\u0000x","\ud83d\ude00","한\n","\/"])",
      R"("\ud800")",
      " {} ",
      "{}x",
      "nul",
      "",
      "\"\xff\"",
      "7",
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const auto& text : cases) {
    bt::json want = bt::json::parse(text, nullptr, false);
    bt::json got = parse_json_document(text);
    // Acceptance must match first; the text is compared only when nlohmann accepts, since a
    // discarded value has no output worth comparing.
    EXPECT_EQ(got.is_discarded(), want.is_discarded()) << text;
    if (!want.is_discarded()) {
      EXPECT_EQ(got.dump(), want.dump()) << text;
    }
  }
  // The fast reader has its own nesting limit: 200 levels pass, 300 are refused whatever nlohmann
  // does.
  EXPECT_TRUE(parse_json_document(std::string(300, '[') + std::string(300, ']')).is_discarded());
  // 2 << 20 is 2097152 characters; a string that long must be read whole.
  std::string big = "[\"" + std::string(2 << 20, 'x') + "\"]";
  EXPECT_EQ(parse_json_document(big).at(0).get_ref<const std::string&>().size(), size_t{2} << 20);
}

// Neither routing nor frame handling lets a sink's exception reach the caller.
TEST(Router, AFailingSinkIsAbsorbed) {
  EventSink failing = [](std::string_view, const bt::json&) { throw std::runtime_error("window gone"); };
  EXPECT_NO_THROW(route_chat_message(failing, 5, bt::json::object()));
  EXPECT_NO_THROW(handle_server_text(R"({"type":"mail_new"})", failing));
}

// json_i64 accepts only values stored as JSON integers within int64: 9223372036854775808 is kept
// as an unsigned value and refused, 5.0 and 1e3 are floating point, and "5" is a string.
TEST(Router, IntegerRule) {
  EXPECT_EQ(json_i64(bt::json::parse("5")), 5);
  EXPECT_EQ(json_i64(bt::json::parse("-5")), -5);
  EXPECT_EQ(json_i64(bt::json::parse("9223372036854775807")), INT64_MAX);
  EXPECT_FALSE(json_i64(bt::json::parse("9223372036854775808")));
  EXPECT_FALSE(json_i64(bt::json::parse("5.0")));
  EXPECT_FALSE(json_i64(bt::json::parse("1e3")));
  EXPECT_FALSE(json_i64(bt::json::parse("\"5\"")));
}

// From zero the first wait is twice the 1000 ms floor, 2000; each later one doubles, and 16000
// doubled to 32000 is held at the 30000 cap from then on.
TEST(Supervisor, BackoffDoublesToTheCapAndStays) {
  std::vector<long> seen;
  std::chrono::milliseconds b{0};
  for (int i = 0; i < 7; ++i) {
    b = ws::next_backoff(b, 1000ms, 30000ms);
    seen.push_back(static_cast<long>(b.count()));
  }
  EXPECT_EQ(seen, (std::vector<long>{2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

// The slot's answers follow its state: empty gives kWsNotConnected, installed with id 7 it queues,
// clear_if clears only for the id it was installed with, a closed receiver gives kChannelClosed,
// and once poisoned it answers kPoisonedLock and refuses any new install.
TEST(OutgoingSlot, AnswersForEachState) {
  OutgoingQueueSlot slot;
  EXPECT_EQ(slot.send("a").error(), kWsNotConnected);
  auto q = std::make_shared<OutgoingQueue>();
  ASSERT_TRUE(slot.install(7, q));
  EXPECT_TRUE(slot.send("a"));
  EXPECT_TRUE(slot.send("b"));
  EXPECT_EQ(q->size(), 2u);
  slot.clear_if(8);  // another session's teardown leaves this one's sender alone
  EXPECT_TRUE(slot.send("c"));
  q->close_receiver();  // the writer ended
  EXPECT_EQ(slot.send("d").error(), kChannelClosed);
  // Closing the receiver also drops the sends a, b and c already queued, so nothing is left.
  EXPECT_EQ(q->size(), 0u);
  slot.clear_if(7);
  EXPECT_EQ(slot.send("e").error(), kWsNotConnected);
  slot.poison_for_test();
  EXPECT_EQ(slot.send("f").error(), kPoisonedLock);
  EXPECT_FALSE(slot.install(9, std::make_shared<OutgoingQueue>()));
}

// An exception from the callback leaves with() and poisons the value; every later call answers
// kPoisonedLock instead of running.
TEST(Guarded, AThrowingHolderPoisonsTheLock) {
  Guarded<int> g(1);
  EXPECT_EQ(*g.with([](int& v) { return v + 1; }), 2);
  EXPECT_THROW((void)g.with([](int&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(g.with([](int& v) { return v; }).error(), kPoisonedLock);
}

// Without a session user every command answers the same fixed login text, checked before the
// connection; with a user set, the missing socket gives "ws not connected".
TEST(ChatCommands, NeedASessionUserThenALiveSession) {
  WsState state;
  EXPECT_EQ(brimtalk_current_user_idx(state).value(), nullptr);
  const std::string login = "로그인 필요: brimtalk_set_session 호출 후 사용";
  EXPECT_EQ(brimtalk_send_msg(state, 1, "x").error(), login);
  EXPECT_EQ(brimtalk_join_room(state, 1).error(), login);
  EXPECT_EQ(brimtalk_leave_room(state, 1).error(), login);
  EXPECT_EQ(brimtalk_send_notice(state, 1, "x").error(), login);
  EXPECT_EQ(brimtalk_send_to_user(state, 1, "x").error(), login);
  EXPECT_EQ(brimtalk_send_read(state, 1, 2).error(), login);
  EXPECT_EQ(brimtalk_delete_msg(state, 1, 2).error(), login);

  (void)state.core().session_user.with([](std::optional<int64_t>& u) { u = 7; });
  EXPECT_EQ(brimtalk_current_user_idx(state).value(), 7);
  EXPECT_EQ(brimtalk_send_msg(state, 1, "x").error(), "ws not connected");
  EXPECT_EQ(brimtalk_send_read(state, 1, 2).error(), "ws not connected");

  // An empty token is refused, while a token of spaces is accepted with a null answer.
  EXPECT_EQ(brimtalk_update_token(state, "").error(), "빈 토큰");
  EXPECT_EQ(brimtalk_update_token(state, " ").value(), nullptr);  // nothing stored: dropped
  EXPECT_EQ(brimtalk_is_connected(state), false);

  // After poisoning, reads and sends report kPoisonedLock, while disconnect still runs to its end
  // and returns null.
  state.core().session_user.poison_for_test();
  EXPECT_EQ(brimtalk_current_user_idx(state).error(), kPoisonedLock);
  EXPECT_EQ(brimtalk_send_msg(state, 1, "x").error(), kPoisonedLock);
  EXPECT_EQ(brimtalk_disconnect(state), nullptr);  // still completes
}

}  // namespace
}  // namespace bt::chat
