// Device identity, the device record and the heartbeat against the tenant fixture.
#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <mutex>
#include "chat_fixture.hpp"
#include "device/heartbeat.hpp"
#include "device/identity.hpp"

namespace bt::device {
namespace {

using namespace std::chrono_literals;
using bt::fixture::ChatServer;
using bt::fixture::HttpReply;

// Expects the identity still unset, so this test must run in the process before any other test
// calls ensure_device_identity. A second call with "given" leaves the first id in place.
TEST(DeviceIdentity, IsSetOnceWithARandomUuidAndTheHostName) {
  EXPECT_EQ(device_info().dump(),
            R"({"device_id":"unknown","device_name":"unknown","is_active":false,"platform":"linux"})");
  EXPECT_FALSE(active_mode_status());
  ensure_device_identity();
  auto id = device_id();
  ASSERT_TRUE(id);
  // Lower-case hex in 8-4-4-4-12 groups, with 4 as the version digit and 8, 9, a or b as the
  // variant digit, as RFC 4122 version 4 requires.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *id;
  ensure_device_identity("given");
  EXPECT_EQ(device_id(), id);  // set once per process
  auto info = device_info();
  EXPECT_EQ(info["device_id"], *id);
  EXPECT_EQ(info["device_name"], *device_name());
  EXPECT_NE(random_uuid_v4(), random_uuid_v4());
}

// A given name is kept as it is, spaces included. A null or invalid UTF-8 given name falls back to
// the system name. A missing or invalid system name falls back to unknown-host.
TEST(DeviceIdentity, NameRule) {
  EXPECT_EQ(device_name_from("desk-1", std::string("sys")), "desk-1");
  EXPECT_EQ(device_name_from(" Desk ", std::string("sys")), " Desk ");
  EXPECT_EQ(device_name_from(nullptr, std::string("sys")), "sys");
  EXPECT_EQ(device_name_from("\xff\xfe", std::string("sys")), "sys");
  EXPECT_EQ(device_name_from(nullptr, std::nullopt), "unknown-host");
  EXPECT_EQ(device_name_from(nullptr, std::string("\xc3")), "unknown-host");
}

// A 200 gives false only when result is the string "ok", active_device_id is a non-null value, and
// is_active_device is false or absent. Any other 200 or 204 answer gives true, including a string
// or null is_active_device, a numeric result, an empty body or an array. A 500, a 401 or status 0
// gives nullopt, which the heartbeat tests below show leaves the flag unchanged.
TEST(Heartbeat, FlagAfterEachAnswer) {
  struct Case {
    int status;
    const char* body;
    std::optional<bool> flag;
  } cases[] = {
      {200, R"({"result":"anything"})", true},
      {200, R"({"result":"ok","is_active_device":false,"active_device_id":"other"})", false},
      {200, R"({"result":"ok","is_active_device":true,"active_device_id":"me"})", true},
      {200, R"({"result":"ok","is_active_device":false,"active_device_id":null})", true},
      {200, R"({"is_active_device":false,"active_device_id":"other"})", true},
      {200, R"({"result":1,"is_active_device":false,"active_device_id":"other"})", true},
      {200, R"({"result":"ok","is_active_device":"no","active_device_id":"other"})", true},
      {200, R"({"result":"ok","is_active_device":null,"active_device_id":"other"})", true},
      {200, R"({"result":"ok","active_device_id":"other"})", false},
      {204, "", true},
      {200, "[]", true},
      {500, R"({"result":"ok","is_active_device":false,"active_device_id":"x"})", std::nullopt},
      {401, "", std::nullopt},
      {0, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(flag_after_beat(c.status, c.body), c.flag) << c.status << " " << c.body;
}

// The scripted answers should leave the flag true, false, still false after the 500, then true
// after the empty 200. Signing out then makes the heartbeat report -1 to on_beat.
TEST(Heartbeat, BeatsAtOnceThenOnThePeriodAndKeepsTheFlag) {
  ChatServer server;
  const char* path = "/brim/bot/bridge/heartbeat";
  server.set_route("POST", path,
                   {HttpReply{200, R"({"result":"ok"})"},
                    HttpReply{200, R"({"result":"ok","is_active_device":false,"active_device_id":"x"})"},
                    HttpReply{500, R"({"result":"ok"})"}, HttpReply{200, ""}});
  ensure_device_identity();
  ActiveDeviceFlag flag;
  std::mutex mu;
  std::vector<std::pair<int, bool>> beats;
  // Atomic because the heartbeat thread reads it through the target callback.
  std::atomic<bool> signed_in{true};
  HeartbeatOptions o;
  o.app_version = "1.0.2";
  o.target = [&]() -> std::optional<HeartbeatTarget> {
    if (!signed_in) return std::nullopt;
    return HeartbeatTarget{server.http_url(), "tok"};
  };
  o.period = 30ms;
  o.flag = &flag;
  // Runs on the heartbeat thread, so beats is guarded by mu. Each entry pairs the status with the
  // flag as that beat left it.
  o.on_beat = [&](int status) {
    std::lock_guard lock(mu);
    beats.emplace_back(status, flag.load());
  };
  auto hb = start_heartbeat(o);
  auto beats_so_far = [&] {
    std::lock_guard lock(mu);
    return beats;
  };
  ASSERT_TRUE(server.wait_until([&] { return beats_so_far().size() >= 4; }));
  signed_in = false;
  ASSERT_TRUE(server.wait_until([&] {
    auto b = beats_so_far();
    return !b.empty() && b.back().first == -1;
  }));
  hb->stop();
  auto b = beats_so_far();
  // Only the first four beats are compared, because the 30 ms period may add more before stop.
  EXPECT_EQ(std::vector(b.begin(), b.begin() + 4),
            (std::vector<std::pair<int, bool>>{{200, true}, {200, false}, {500, false}, {200, true}}));

  auto seen = server.requests(path);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // Compared as exact text, so key order and a paused_workflow_count of 0 are part of the
  // expectation.
  EXPECT_EQ(seen[0].body, R"({"device_id":")" + *device_id() + R"(","device_name":")" + *device_name() +
                              R"(","platform":"linux","app_version":"1.0.2","paused_workflow_count":0})");
}

// The target URL ends with "/" and the path is appended unchanged, hence the route "//brim/…". The
// reply is delayed 2 s against a 200 ms timeout, so on_beat gets 0. Exactly one request arrives
// within the 10 s period.
TEST(Heartbeat, ServerUrlIsUsedUnchangedAndTheRequestIsBounded) {
  ChatServer server;
  server.set_route("POST", "//brim/bot/bridge/heartbeat", {HttpReply{200, "{}", 2s}});
  // Starts at -2, so the wait below ends at the first value on_beat stores.
  std::atomic<int> last{-2};
  HeartbeatOptions o;
  o.target = [&]() -> std::optional<HeartbeatTarget> { return HeartbeatTarget{server.http_url() + "/", "t"}; };
  o.period = 10s;
  o.request_timeout = 200ms;
  ActiveDeviceFlag flag;
  o.flag = &flag;
  o.on_beat = [&](int status) { last = status; };
  auto hb = start_heartbeat(o);
  ASSERT_TRUE(server.wait_until([&] { return last != -2; }));
  hb->stop();
  EXPECT_EQ(last, 0);  // timed out: a failed request leaves the flag alone
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(server.requests("//brim/bot/bridge/heartbeat").size(), 1u);
}

}  // namespace
}  // namespace bt::device
