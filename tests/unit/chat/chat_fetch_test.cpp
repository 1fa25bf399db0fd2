// brimtalk_fetch_channels against the tenant fixture: the request, the answer, the cache the
// next session joins from, and the retry rules.
#include <gtest/gtest.h>

#include "chat/commands.hpp"
#include "chat/ws/core.hpp"
#include "chat_fixture.hpp"
#include "chat_test_support.hpp"

namespace bt::chat {
namespace {

using namespace std::chrono_literals;
using bt::fixture::ChatServer;
using bt::fixture::HttpReply;
using testing::Recorder;

// The channel-list route. Each test's request counts and reply plans refer to it.
const char* kPath = "/brim/chat/ch/list";
const bt::json kConnected = {{"status", "connected"}};

// A state that is signed in and live against the fixture, so fetches have a session user and
// settings. The destructor disconnects and waits up to 5 s for the supervisor to end.
struct Signed {
  Recorder events, trace;
  WsState state;
  explicit Signed(const ChatServer& server, std::string server_url = {}) : state(testing::fast_config(trace)) {
    state.set_event_sink(events.sink());
    state.set_app_version("1.0.2");
    auto r = testing::connect(
        state, testing::connect_args(server.ws_url(), server_url.empty() ? server.http_url() : server_url));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    EXPECT_TRUE(events.wait_count("socket-status-changed", kConnected, 1));
  }
  ~Signed() {
    ws_disconnect(state);
    trace.wait_count("supervisor_end", 1, 5s);
  }
  // Returns a copy of the channel cache, taken under the cache's lock.
  std::vector<bt::json> cache() {
    return *state.core().channel_cache.with([](std::vector<bt::json>& c) { return c; });
  }
};

// Keeps only the join texts, so pings and other frames do not disturb the order checks.
std::vector<std::string> joins_on(const ChatServer& server, int conn) {
  std::vector<std::string> out;
  for (auto& t : server.texts_of(conn))
    if (t.find("joinRoom") != std::string::npos) out.push_back(t);
  return out;
}

TEST(FetchChannels, AnswersKeepsJoinsAndAnnouncesTheList) {
  ChatServer server;
  // The answer and the cache keep all five entries as sent, including ones with no integer ch_idx,
  // so count is 5. The test checks only the room_3 join.
  const std::string rooms = R"([{"ch_idx":3,"name":"a"},{"ch_idx":"4"},{"ch_idx":5.0},{"name":"x"},7])";
  server.set_route("GET", kPath, {HttpReply{200, R"({"result":"success","data":)" + rooms + "}"}});
  Signed s(server, server.http_url() + "//");
  int conn = server.newest_live();

  auto r = testing::fetch_channels(s.state);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"count":5,"data":)" + bt::json::parse(rooms).dump() + "}");
  auto seen = server.requests(kPath);
  ASSERT_EQ(seen.size(), 1u);
  // The query carries the signed-in user, 42 by default, and the header carries the connect's
  // token.
  EXPECT_EQ(seen[0].target, "/brim/chat/ch/list?user_idx=42");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("x-tenant-code"), "");
  const bt::json announced = {{"data", bt::json::parse(rooms)}};
  EXPECT_EQ(s.events.values("setChList"), std::vector<bt::json>{announced});
  EXPECT_EQ(s.cache(), bt::json::parse(rooms).get<std::vector<bt::json>>());
  const std::string join3 = R"({"roomId":"room_3","type":"joinRoom"})";
  ASSERT_TRUE(server.wait_until([&] { return joins_on(server, conn).size() >= 2; }));
  EXPECT_EQ(joins_on(server, conn).back(), join3);  // after the session's own user-room join

  // The next session joins the cached rooms again.
  server.drop();
  ASSERT_TRUE(s.events.wait_count("socket-status-changed", kConnected, 2));
  int next = server.newest_live();
  ASSERT_TRUE(server.wait_until([&] { return joins_on(server, next).size() >= 2; }));
  EXPECT_EQ(joins_on(server, next).front(), join3);

  // An empty list is a list: it empties the cache. So is a success without a room array
  // (the server's answer for a user in no rooms).
  for (const char* empty :
       {R"({"result":"success","data":[]})", R"({"result":"success"})", R"({"result":"success","data":{}})"}) {
    SCOPED_TRACE(empty);
    (void)s.state.core().channel_cache.with([](std::vector<bt::json>& c) { c = {bt::json{{"ch_idx", 1}}}; });
    server.clear_log();
    server.set_route("GET", kPath, {HttpReply{200, empty}});
    auto r = testing::fetch_channels(s.state);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"count":0,"data":[]})");
    EXPECT_EQ(server.requests(kPath).size(), 1u);
    EXPECT_TRUE(s.cache().empty());
    EXPECT_EQ(s.events.values("setChList").back(), bt::json::parse(R"({"data":[]})"));
  }
}

TEST(FetchChannels, RetriesTwiceThenAnswersTheLastError) {
  struct Case {
    std::vector<HttpReply> replies;
    size_t requests;
    std::string answer_prefix;
  } cases[] = {
      {{HttpReply{401, "{}"}}, 1, "ch/list HTTP 401 Unauthorized"},
      {{HttpReply{404, ""}}, 1, "ch/list HTTP 404 Not Found"},
      {{HttpReply{503, ""}}, 3, "ch/list HTTP 503 Service Unavailable"},
      {{HttpReply{302, ""}}, 3, "ch/list HTTP 302 Found"},
      {{HttpReply{200, ""}}, 3, "ch/list parse: "},
      {{HttpReply{200, "<html>"}}, 3, "ch/list parse: "},
      // An answer without a room array that is no success is broken, not an empty list.
      {{HttpReply{200, R"({})"}}, 3, "ch/list parse: the answer has no data array"},
      {{HttpReply{200, R"({"result":"fail","message":"x"})"}}, 3, "ch/list parse: the answer has no data array"},
      {{HttpReply{200, R"({"result":true,"data":{}})"}}, 3, "ch/list parse: the answer has no data array"},
      {{HttpReply{200, R"([{"ch_idx":1}])"}}, 3, "ch/list parse: the answer has no data array"},
      {{HttpReply{500, ""}, HttpReply{200, R"({"data":[{"ch_idx":1}]})"}}, 2, ""},
      {{HttpReply{500, ""}, HttpReply{500, ""}, HttpReply{401, ""}}, 3, "ch/list HTTP 401 Unauthorized"},
  };
  ChatServer server;
  Signed s(server);
  // The cache is reseeded before each case, so a failure that cleared or replaced it would show.
  const std::vector<bt::json> before = {bt::json{{"ch_idx", 99}}};
  for (const auto& c : cases) {
    (void)s.state.core().channel_cache.with([&](std::vector<bt::json>& cache) { cache = before; });
    server.clear_log();
    server.set_route("GET", kPath, c.replies);
    auto r = testing::fetch_channels(s.state);
    EXPECT_EQ(server.requests(kPath).size(), c.requests) << c.answer_prefix;
    if (c.answer_prefix.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["count"], 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.answer_prefix)) << r.error();
      EXPECT_EQ(s.cache(), before);  // a failed fetch changes nothing
    }
  }
  // Only the one successful case announced setChList.
  EXPECT_EQ(s.events.count("setChList"), 1u);
}

TEST(FetchChannels, NeedsASignedInUserAndAReachableServer) {
  Recorder events, trace;
  WsState state(testing::fast_config(trace));
  state.set_event_sink(events.sink());
  // A state that never connected gives the full sign-in error. With only the session user set, the
  // shorter sign-in error follows, because the connection settings are still missing.
  EXPECT_EQ(testing::fetch_channels(state).error(), "로그인 필요: brimtalk_set_session 호출 후 사용");
  (void)state.core().session_user.with([](std::optional<int64_t>& u) { u = 1; });
  EXPECT_EQ(testing::fetch_channels(state).error(), "로그인 필요");

  // The fixture's port is kept after it goes out of scope. The test expects no server to answer
  // there.
  uint16_t dead_port = 0;
  {
    ChatServer gone;
    dead_port = gone.port();
  }
  {
    // The settings are written under settings_mu, the same mutex the core uses to guard
    // connection_settings.
    std::lock_guard lock(state.core().settings_mu);
    state.core().connection_settings =
        detail::StoredSettings{1, ConnectionSettings{"http://127.0.0.1:" + std::to_string(dead_port), "t", "", 1}};
  }
  auto r = testing::fetch_channels(state);
  ASSERT_FALSE(r);
  // A transport failure is reported under the "ch/list fetch: " prefix, separate from the HTTP and
  // parse errors.
  EXPECT_TRUE(r.error().starts_with("ch/list fetch: ")) << r.error();
}

}  // namespace
}  // namespace bt::chat
