// The chat_fixture program as page and end-to-end tests use it: script, port file, control
// channel, REST routes, a live socket and shutdown.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "chat/commands.hpp"
#include "chat_test_support.hpp"
#include "http/request.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Posts one control command to the fixture's /__fixture/command route and parses the answer
// without exceptions: a failed request yields null and an unparsable body a discarded value, so a
// bad answer shows up as a failed check rather than a throw inside the helper.
bt::json post_command(const std::string& base, const bt::json& cmd) {
  bt::http::Request call;
  call.method = "POST";
  call.url = base + "/__fixture/command";
  call.timeout = 5s;
  auto r = bt::http::perform(call, cmd.dump());
  return r ? bt::json::parse(r->body, nullptr, false) : bt::json();
}

TEST(ChatFixtureProgram, ScriptControlRestSocketAndShutdown) {
  // The process id in the name keeps runs in separate processes from sharing a port file or
  // script.
  fs::path dir = fs::temp_directory_path() / ("bt-fixture-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path port_file = dir / "port.json";
  fs::path script = dir / "script.json";
  // The single scripted route is what the GET below must see: status 201 and the body {"a":1}.
  std::ofstream(script)
      << R"([{"op":"route","method":"GET","path":"/brim/hello","replies":[{"status":201,"body":{"a":1}}]}])";

  std::string bin = CHAT_FIXTURE_BIN;
  std::string pf = port_file.string(), sc = script.string();
  std::vector<char*> argv = {
      bin.data(), const_cast<char*>("--port-file"), pf.data(), const_cast<char*>("--script"), sc.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Up to 500 polls of 10 ms, about 5 s; the port file appearing is the only sign the test waits
  // for that the fixture is listening.
  for (int i = 0; i < 500 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(port_file));
  std::stringstream text;
  text << std::ifstream(port_file).rdbuf();
  auto info = bt::json::parse(text.str());
  const std::string base = info["http_url"];
  EXPECT_EQ(info["ws_url"], "ws://127.0.0.1:" + std::to_string(info["port"].get<int>()) + "/ws");

  bt::http::Request get;
  get.url = base + "/brim/hello";
  get.timeout = 5s;
  auto hello = bt::http::perform(get);
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(hello->status, 201);
  EXPECT_EQ(hello->body, R"({"a":1})");

  // A real client connects; the control channel pushes a frame to it and reads what it sent.
  bt::chat::testing::Recorder events, trace;
  {
    // The braces end the client's WsState before the shutdown command, so the client closes its
    // socket first.
    bt::chat::WsState state(bt::chat::testing::fast_config(trace));
    state.set_event_sink(events.sink());
    state.set_app_version("1.0.2");
    ASSERT_TRUE(bt::chat::testing::connect(state, bt::chat::testing::connect_args(info["ws_url"], base)));
    ASSERT_TRUE(events.wait_count("socket-status-changed", 1));
    // The fixture pushes this value to the client as a server frame; room_4 with the inner message
    // {"m":1} must come back as one receive_msg with channel "4" merged in.
    auto sent = post_command(base, {{"op", "send_json"}, {"value", {{"roomId", "room_4"}, {"message", "{\"m\":1}"}}}});
    EXPECT_EQ(sent["ok"], true) << sent.dump();
    ASSERT_TRUE(events.wait_count("receive_msg", 1));
    EXPECT_EQ(events.values("receive_msg")[0], bt::json::parse(R"({"channel":"4","m":1})"));
    auto state_answer = post_command(base, {{"op", "state"}});
    bool joined = false;
    // The state answer lists the frames the client sent; the join of user room 42, the default
    // user of connect_args, shows the client's own join reached the server.
    for (auto& f : state_answer["value"]["frames"])
      joined |= f["text"] == R"({"roomId":"chat.to.user.42","type":"joinRoom"})";
    EXPECT_TRUE(joined) << state_answer.dump();
    EXPECT_EQ(post_command(base, {{"op", "nonsense"}})["error"], "unknown op: nonsense");
    bt::chat::ws_disconnect(state);
    // Waiting for the supervisor's end trace lets the socket thread finish before the state is
    // destroyed; the result of the wait is not checked.
    trace.wait_count("supervisor_end", 1, 5s);
  }

  post_command(base, {{"op", "shutdown"}});
  int status = -1;
  // Polls about 5 s without blocking; a child that has not exited by then is killed and reaped, so
  // no process outlives the test and the exit check below fails.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(10ms);
  }
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove_all(dir);
}

}  // namespace
