// Running commands: where each mode answers, order on the database executor, and how plain
// functions are bound to rows (injected states, answer forms, failures).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "capture/capture.hpp"
#include "chat/state.hpp"
#include "chat/ws/core.hpp"
#include "commands/bind.hpp"
#include "commands/field_lists.hpp"
#include "commands/table.hpp"
#include "database/db_state.hpp"
#include "device/heartbeat.hpp"
#include "local_server.hpp"
#include "mail/state.hpp"

namespace {

using namespace std::chrono_literals;
using bt::cmd::CallContext;
using bt::cmd::CommandCall;
using bt::cmd::Reply;

// What one reply saw: the answer, the thread it ran on and whether that thread was an async
// worker, so tests can tell inline, worker and blocking-pool answers apart.
struct Answer {
  bool ok = false;
  std::string payload;
  std::thread::id thread;
  bool on_async_worker = false;
};

// A reply that records its one answer.
struct Catcher {
  std::promise<Answer> promise;
  // The future is taken once at construction, so a Catcher holds exactly one answer; setting the
  // same promise twice would throw.
  std::future<Answer> future = promise.get_future();
  // The reply captures this, so the Catcher must outlive the call until it answers; wait() gives
  // that wherever a Catcher is used here.
  Reply reply() {
    return Reply([this](bool ok, std::string payload) {
      promise.set_value({ok, std::move(payload), std::this_thread::get_id(), bt::runtime::on_async_worker()});
    });
  }
  Answer wait() {
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }
  // A zero wait polls without blocking: true only if the reply has already run, which is how the
  // inline test proves the answer came before dispatch returned.
  bool settled() { return future.wait_for(0s) == std::future_status::ready; }
};

CommandCall call_of(std::string name, std::string body, Catcher& c) {
  return {std::move(name), std::move(body), false, c.reply()};
}

// Answers collected from the database executor's thread, owned by the replies as much as by the
// test: the last reply still unlocks the mutex after waking the test, which may have returned.
template <class T>
struct Collected {
  std::mutex mu;
  std::vector<T> items;
  std::promise<void> all;
  // Adds one answer; the promise is kept once `count` have come.
  void add(T item, std::size_t count) {
    std::lock_guard lock(mu);
    items.push_back(std::move(item));
    // The promise is kept only when the size equals count exactly, so it is set once.
    if (items.size() == count) all.set_value();
  }
};

TEST(Run, InlineCommandAnswersBeforeDispatchReturns) {
  shell::ShellContext sc;
  sc.version = "1.0.2";
  Catcher c;
  auto call = call_of("get_app_version", "{}", c);
  CallContext ctx;
  ctx.shell = &sc;
  ASSERT_TRUE(bt::cmd::dispatch(ctx, call));
  // Settled right after dispatch, and on this thread as checked below: an inline command answers
  // within the dispatch call.
  ASSERT_TRUE(c.settled());
  Answer a = c.wait();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "\"1.0.2\"");
  EXPECT_EQ(a.thread, std::this_thread::get_id());

  Catcher bad;
  // chIdx sent as the string "12" is refused rather than converted: the decoder wants an i64, and
  // its message names the key, the command and the value found.
  auto call2 = call_of("close_child_window", R"({"chIdx":"12"})", bad);
  // dispatch still returns true because the name is known; the argument failure travels through
  // the reply instead.
  ASSERT_TRUE(bt::cmd::dispatch({}, call2));
  ASSERT_TRUE(bad.settled());
  EXPECT_EQ(bad.wait().payload,
            "invalid args `chIdx` for command `close_child_window`: invalid type: string \"12\", expected i64");
}

// The missing key is reported from another thread, an async worker, showing the arguments are
// decoded inside the command's task rather than before dispatch returns.
TEST(Run, AsynchronousCommandDecodesInsideItsTask) {
  Catcher c;
  auto call = call_of("brimtalk_join_room", "{}", c);
  ASSERT_TRUE(bt::cmd::dispatch({}, call));
  Answer a = c.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(
      a.payload,
      "invalid args `chIdx` for command `brimtalk_join_room`: command brimtalk_join_room missing required key chIdx");
  EXPECT_TRUE(a.on_async_worker);
  EXPECT_NE(a.thread, std::this_thread::get_id());
}

// The subsystems' states in a temporary data folder, as `run` registers them.
class WiredStates : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so tmpl then holds the created directory's name.
    char tmpl[] = "/tmp/bt-commands-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The states are optionals so they can be built once the directory exists and destroyed before
    // it is removed.
    db_.emplace(dir_);
    mail_.emplace(bt::mail::MailConfig{}, bt::mail::KeyHome::File, dir_ / "mail.key");
    // add returns the set, so the three states chain; ctx_ then points at this fixture's set for
    // every run.
    states_.add(*db_).add(ws_).add(*mail_);
    ctx_.states = &states_;
  }
  void TearDown() override {
    // Mail, then the database, are destroyed before the folder they were built in is removed.
    mail_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  Answer run(const std::string& name, const std::string& body) {
    Catcher c;
    auto call = call_of(name, body, c);
    // Every name run here is in the table, so dispatch must accept it; the answer comes through
    // the Catcher.
    EXPECT_TRUE(bt::cmd::dispatch(ctx_, call));
    return c.wait();
  }

  std::filesystem::path dir_;
  std::optional<bt::db::DbState> db_;
  std::optional<bt::mail::MailState> mail_;
  bt::chat::WsState ws_;
  bt::cmd::StateSet states_;
  CallContext ctx_;
};

TEST_F(WiredStates, DatabaseCommandsRunInCallOrder) {
  // Each read must see exactly the write queued just before it.
  constexpr int kRounds = 60;
  auto got = std::make_shared<Collected<std::pair<int, std::string>>>();
  auto all = got->all.get_future();
  std::vector<CommandCall> calls;
  for (int i = 0; i < kRounds; ++i) {
    // The write answers through an empty Reply; only the reads are collected, kRounds of them.
    calls.push_back({"sync_state_set", R"({"key":"k","value":")" + std::to_string(i) + R"("})", false, Reply()});
    // Every seventh read (i = 0, 7, ..., 56, nine of sixty) sends a number as the key and is
    // refused; it still answers, so the count reaches kRounds, and its refusal must land in its
    // own slot.
    calls.push_back({"sync_state_get", i % 7 == 0 ? R"({"key":5})" : R"({"key":"k"})", false,
                     Reply([got, i](bool ok, std::string payload) {
                       // The round number travels with the answer so the order of arrival can be
                       // checked.
                       got->add({i, ok ? payload : "refused"}, kRounds);
                     })});
  }
  for (auto& call : calls) ASSERT_TRUE(bt::cmd::dispatch(ctx_, call));
  ASSERT_EQ(all.wait_for(20s), std::future_status::ready);
  const auto& answers = got->items;
  for (int i = 0; i < kRounds; ++i) {
    // Arrival order equals call order; for example answers[3] is round 3, and its read sees "3",
    // the value set just before it, not a later one.
    EXPECT_EQ(answers[i].first, i);
    EXPECT_EQ(answers[i].second, i % 7 == 0 ? "refused" : "\"" + std::to_string(i) + "\"");
  }
}

TEST_F(WiredStates, LargeBatchesAndSmallReadsKeepCallOrder) {
  // A batch's text takes far longer to read than the tiny commands around it; each count
  // must still see every batch sent before it and none sent after.
  constexpr int kBatches = 4, kRows = 1500;
  auto got = std::make_shared<Collected<std::string>>();
  auto all = got->all.get_future();
  std::vector<CommandCall> calls;
  for (int b = 0; b < kBatches; ++b) {
    std::string rows;
    for (int i = 0; i < kRows; ++i) {
      // Ids run on across batches: batch 0 holds 1..1500, batch 1 holds 1501..3000, all in channel
      // 9, so the stored count grows by 1500 per batch.
      const int id = b * kRows + i + 1;
      rows += (i ? "," : "") + std::string(R"({"msg_idx":)") + std::to_string(id) +
              R"(,"ch_idx":9,"sender":1,"name":"n","user_rank":"","user_position":"","msg":"m )" + std::to_string(id) +
              R"(","msg_type":"text","reg_date":"2026-01-05 09:00:00","rev":)" + std::to_string(id) +
              R"(,"logo":"","is_bot":0})";
    }
    calls.push_back({"sync_upsert_messages", R"({"rows":[)" + rows + "]}", false, Reply()});
    // After batch 1, a body whose rows is a number is refused; its empty Reply is not collected,
    // and the next read must still count 3000.
    if (b == 1) calls.push_back({"sync_upsert_messages", R"({"rows":7})", false, Reply()});  // refused in its place
    // The limit is far above the 6000 rows stored in all, so a count is never capped.
    calls.push_back(
        {"sync_get_recent", R"({"chIdx":9,"limit":100000})", false, Reply([got](bool ok, std::string payload) {
           got->add(ok ? std::to_string(bt::json::parse(payload).size()) : "refused", kBatches);
         })});
  }
  for (auto& call : calls) ASSERT_TRUE(bt::cmd::dispatch(ctx_, call));
  ASSERT_EQ(all.wait_for(30s), std::future_status::ready);
  const auto& seen = got->items;
  // Read b must count (b + 1) * 1500 rows; read 2, for example, counts 4500: every batch sent
  // before it and none after.
  for (int b = 0; b < kBatches; ++b) EXPECT_EQ(seen[b], std::to_string((b + 1) * kRows)) << "read " << b;
}

TEST_F(WiredStates, RoutedToTheSubsystems) {
  // With empty state, no stored messages gives an empty array, a void result answers null with
  // chIdx null accepted, and replacing channels on an empty table upserts one and removes none.
  EXPECT_EQ(run("sync_get_recent", R"({"chIdx":1,"limit":5})").payload, "[]");
  EXPECT_EQ(run("db_delete_messages", R"({"userId":"u","chIdx":null})").payload, "null");
  EXPECT_EQ(run("sync_replace_channels", R"({"rows":[{"ch_idx":3,"ch_nm":"a"}]})").payload,
            R"({"upserted":1,"removed":0})");
  // With no session user the chat state answers null and reports not connected; the join and the
  // empty token are refused with the chat subsystem's own texts.
  EXPECT_EQ(run("brimtalk_current_user_idx", "{}").payload, "null");
  EXPECT_EQ(run("brimtalk_is_connected", "{}").payload, "false");
  Answer join = run("brimtalk_join_room", R"({"chIdx":1})");
  EXPECT_FALSE(join.ok);
  EXPECT_EQ(join.payload, "로그인 필요: brimtalk_set_session 호출 후 사용");
  EXPECT_EQ(run("brimtalk_update_token", R"({"token":""})").payload, "빈 토큰");

  const std::string file = (dir_ / "out.bin").string();
  // Bytes travel as a JSON array of numbers 0..255 and come back the same from the read.
  EXPECT_EQ(run("write_file_bytes", R"({"path":")" + file + R"(","data":[0,1,2,255]})").payload, "null");
  Answer read = run("read_file_bytes", R"({"path":")" + file + R"("})");
  EXPECT_EQ(read.payload, "[0,1,2,255]");
  EXPECT_FALSE(read.on_async_worker);  // blocking file work stays off the socket threads
  // "***" is not valid base64, so the document command fails at decoding; only the prefix is
  // compared because the decoder's detail follows it.
  EXPECT_TRUE(run("pdf_extract_text", R"({"base64Data":"***"})").payload.starts_with("base64 디코딩 실패: "));

  bt::test::LocalServer server;
  // The local server's /small route answers 200 with body "ok"; the proxy answer is an object with
  // status, body and headers.
  Answer proxied = run("http_proxy", R"({"request":{"url":")" + server.base() + R"(/small"}})");
  ASSERT_TRUE(proxied.ok) << proxied.payload;
  auto response = bt::json::parse(proxied.payload);
  EXPECT_EQ(response["status"], 200);
  EXPECT_EQ(response["body"], "ok");
  const std::string saved = (dir_ / "small.txt").string();
  Answer downloaded =
      run("download_file", R"({"request":{"url":")" + server.base() + R"(/small","save_path":")" + saved + R"("}})");
  // download_file answers with the path it saved to, written as a JSON string.
  EXPECT_EQ(downloaded.payload, "\"" + saved + "\"");
  // The payload text itself, not only the parsed object, keeps status, body and then headers in
  // that order.
  EXPECT_TRUE(proxied.payload.starts_with(R"({"status":200,"body":"ok","headers":)")) << proxied.payload;
}

TEST_F(WiredStates, SlowServersHoldUpNoLocalWork) {
  // Transfers to a server that holds every request: all of them reach it at once, and the
  // database and document text answer while every one of them is still held.
  bt::test::LocalServer server;
  constexpr std::size_t kProxied = 24, kDownloads = 2;
  std::vector<std::future<Answer>> pending;
  // The promise lives in a shared_ptr owned by the reply, so it stays valid whenever the reply
  // runs; only ok and payload are recorded.
  auto send = [&](const std::string& name, const std::string& body) {
    auto p = std::make_shared<std::promise<Answer>>();
    pending.push_back(p->get_future());
    CommandCall call{name, body, false, Reply([p](bool ok, std::string payload) {
                       p->set_value({ok, std::move(payload)});
                     })};
    ASSERT_TRUE(bt::cmd::dispatch(ctx_, call));
  };
  const std::string held = server.base() + "/hold";
  for (std::size_t i = 0; i < kProxied; ++i) send("http_proxy", R"({"request":{"url":")" + held + R"("}})");
  for (std::size_t i = 0; i < kDownloads; ++i)
    send("download_file", R"({"request":{"url":")" + held + R"(","save_path":")" +
                              (dir_ / ("held-" + std::to_string(i))).string() + R"("}})");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls for up to 10 seconds until the server holds all 26 requests; fewer means some transfers
  // queued behind others.
  while (server.held() < kProxied + kDownloads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.held(), kProxied + kDownloads) << "transfers waited for one another";

  // Database and document commands must answer while every transfer is still held.
  EXPECT_EQ(run("sync_get_recent", R"({"chIdx":1,"limit":5})").payload, "[]");
  EXPECT_TRUE(run("pdf_extract_text", R"({"base64Data":"***"})").payload.starts_with("base64 디코딩 실패: "));
  EXPECT_EQ(server.held(), kProxied + kDownloads);
  // Nothing pending has answered, so the local answers above did not come from threads freed by
  // finished transfers.
  for (auto& f : pending) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);

  server.release_held();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    auto& f = pending[i];
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready) << i;
    Answer a = f.get();
    ASSERT_TRUE(a.ok) << a.payload;
    // The first 24 futures belong to the proxied calls, the only ones that expose the held route's
    // body; the last two are the downloads'.
    if (i < kProxied) {
      EXPECT_EQ(bt::json::parse(a.payload)["body"], "held");
    }
  }
}

TEST_F(WiredStates, NetworkWaitsLeaveFileWorkAlone) {
  // Room-list fetches and a heartbeat to a tenant that holds every request, more of them
  // than the file commands' pool has threads: the file commands answer while all are held.
  bt::test::LocalServer tenant;
  bt::chat::ChatConfig config;
  // With no retry waits each fetch makes a single attempt and then answers with its failure.
  config.fetch_retry_waits.clear();  // one attempt each
  bt::chat::WsState ws(config);
  {
    auto& core = ws.core();
    // Connection settings are written under settings_mu, pointing this chat state at the tenant's
    // hold route.
    std::lock_guard lock(core.settings_mu);
    core.connection_settings = bt::chat::detail::StoredSettings{1, {tenant.base() + "/hold?from=", "tok", "t", 42}};
  }
  (void)ws.core().session_user.with([](std::optional<int64_t>& u) { u = 42; });
  bt::cmd::StateSet states;
  // A fresh set uses this local WsState in place of the fixture's ws_, alongside the fixture's
  // database and mail.
  states.add(*db_).add(ws).add(*mail_);
  CallContext ctx;
  ctx.states = &states;

  // Twice the hardware thread count, kept within 32..100: 8 threads give 16, raised to 32; 64
  // threads give 128, cut to 100.
  const std::size_t kFetches = std::clamp<std::size_t>(2 * std::thread::hardware_concurrency(), 32, 100);
  std::vector<std::shared_ptr<std::promise<Answer>>> fetches;
  for (std::size_t i = 0; i < kFetches; ++i) {
    auto p = std::make_shared<std::promise<Answer>>();
    fetches.push_back(p);
    CommandCall call{"brimtalk_fetch_channels", "{}", false, Reply([p](bool ok, std::string payload) {
                       p->set_value({ok, std::move(payload)});
                     })};
    ASSERT_TRUE(bt::cmd::dispatch(ctx, call));
  }
  bt::device::HeartbeatOptions beat;
  // The heartbeat targets the same hold route, adding one more held request.
  beat.target = [&] { return std::optional<bt::device::HeartbeatTarget>({tenant.base() + "/hold?", "tok"}); };
  bt::device::ActiveDeviceFlag flag;
  // flag must outlive the heartbeat, which is stopped below before the test returns.
  beat.flag = &flag;
  auto heartbeat = bt::device::start_heartbeat(beat);

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (tenant.held() < kFetches + 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // kFetches + 1 counts every fetch plus the heartbeat; fewer means a network wait kept another
  // from starting.
  EXPECT_EQ(tenant.held(), kFetches + 1) << "network waits held threads";

  const std::string file = (dir_ / "small.bin").string();
  Catcher wrote, read;
  auto write_call = call_of("write_file_bytes", R"({"path":")" + file + R"(","data":[7,8,9]})", wrote);
  ASSERT_TRUE(bt::cmd::dispatch(ctx, write_call));
  // The write and the read both answer while every network request is still held.
  EXPECT_EQ(wrote.wait().payload, "null");
  auto read_call = call_of("read_file_bytes", R"({"path":")" + file + R"("})", read);
  ASSERT_TRUE(bt::cmd::dispatch(ctx, read_call));
  EXPECT_EQ(read.wait().payload, "[7,8,9]");
  EXPECT_EQ(tenant.held(), kFetches + 1);

  // The heartbeat is stopped before the release and before flag and beat leave scope.
  heartbeat->stop();
  tenant.release_held();
  for (auto& p : fetches) {
    auto f = p->get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    Answer a = f.get();
    // Once released, each fetch fails, because the held route's answer is not a room list.
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.payload.starts_with("ch/list parse: ")) << a.payload;  // the held route answers plain text
  }
}

TEST_F(WiredStates, MailCommandsReachTheMailStore) {
  const std::string settings =
      R"({"settings":{"ownerUserId":"u1","email":"a@example.test","displayName":null,"imapHost":"127.0.0.1",)"
      R"("imapPort":1,"imapTls":true,"smtpHost":"127.0.0.1","smtpPort":1,"smtpTls":true,"username":"a",)"
      R"("password":"pw"}})";
  // Settings are stored for owner u1; reading them back reports configured, with the same IMAP
  // host.
  Answer set = run("mail_settings_set", settings);
  ASSERT_TRUE(set.ok) << set.payload;
  Answer got = run("mail_settings_get", R"({"ownerUserId":"u1"})");
  ASSERT_TRUE(got.ok) << got.payload;
  auto v = bt::json::parse(got.payload);
  EXPECT_EQ(v["configured"], true);
  EXPECT_EQ(v["settings"]["imapHost"], "127.0.0.1");
  // Another owner never sees that account.
  EXPECT_EQ(bt::json::parse(run("mail_settings_get", R"({"ownerUserId":"u2"})").payload)["configured"], false);
  // Stopping a watcher that was never started still answers null.
  EXPECT_EQ(run("mail_stop_watcher", R"({"ownerUserId":"u1"})").payload, "null");
  // Bad records are refused by the decoder before any mail code runs.
  Answer bad =
      run("mail_set_seen", R"({"request":{"ownerUserId":"u1","folder":"INBOX","seq":1,"seen":true,"uid":"7"}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.payload.find("invalid args `request` for command `mail_set_seen`"), std::string::npos) << bad.payload;
}

// The quick document lane starts a small document at once, however many others still run
// there (each PDF's thread waits on its reader for up to nine seconds), and a thread left idle
// takes the next one.
TEST(Run, ASmallDocumentNeverWaitsForOthers) {
  std::promise<void> release;
  // A shared_future lets all twelve tasks wait on the one release.
  std::shared_future<void> released = release.get_future().share();
  auto running = std::make_shared<std::atomic<int>>(0);  // outlives the test on the lane's threads
  // Twelve tasks that block until release; all must be running at once before any timing starts.
  for (int i = 0; i < 12; ++i)
    bt::runtime::post_quick_document([running, released] {
      ++*running;
      released.wait();
      --*running;
    });
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       running->load() < 12 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(running->load(), 12) << "the dozen long documents run side by side";
  for (int i = 0; i < 12; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    auto started = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
    auto begun = started->get_future();
    // Each small task must start within 500 ms of being posted while the twelve still block.
    bt::runtime::post_quick_document([started] { started->set_value(std::chrono::steady_clock::now()); });
    ASSERT_EQ(begun.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(begun.get() - asked, std::chrono::milliseconds(500)) << "the small document number " << i << " waited";
  }
  // The blockers are still running, so the small tasks did not start on threads the blockers had
  // freed.
  EXPECT_EQ(running->load(), 12);
  // Releasing lets the twelve tasks finish; running outlives this scope through their captures.
  release.set_value();
}

TEST(Run, OpenFileLimitRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  // The soft limit is lowered to 256, or to the hard limit if that is lower, so the raise has
  // something to do.
  low.rlim_cur = std::min<rlim_t>(before.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // raise_open_file_limit returns the new soft limit, which must equal the hard limit, while the
  // hard limit stays as it was.
  EXPECT_EQ(bt::runtime::raise_open_file_limit(), before.rlim_max);
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
}

TEST(Run, CommandsWithoutTheirStateRefuse) {
  Catcher c;
  auto call = call_of("sync_get_recent", R"({"chIdx":1,"limit":5})", c);
  // An empty CallContext has no states, yet dispatch accepts the known name; the refusal comes
  // through the reply as kNoState.
  ASSERT_TRUE(bt::cmd::dispatch({}, call));
  Answer a = c.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, bt::cmd::bind::kNoState);
}

// ---- binding plain functions -----------------------------------------------------------

struct Counter {
  int value = 0;
};

bt::Result<bt::json> add(std::int64_t a, std::int64_t b) { return bt::json(a + b); }
// The binding fills Counter from the context's states and CallContext from the context itself;
// only by comes from the body, as the row declares just that argument.
bt::Result<int> bump(Counter& counter, const CallContext& ctx, std::int64_t by) {
  if (ctx.window_label != "main") return bt::fail("wrong window");
  // The new total is the answer, so 10 + 5 answers "15".
  return counter.value += static_cast<int>(by);
}
bt::Result<void> nothing(const std::string&) { return {}; }
void side_effect() {}
// Swaps the axes: the array [1,2,3,4] decodes as x 1, y 2, width 3, height 4 and answers as x 2, y
// 1, width 4, height 3, written as an object.
bt::capture::PixelRect rect_of(bt::capture::PixelRect r) { return {r.y, r.x, r.height, r.width}; }
// The failure text becomes the payload unchanged.
bt::Result<std::string> refuse(const std::string& why) { return bt::fail(why); }
// A thrown exception becomes a failed answer carrying what(), here "exploded".
bt::json explode() { throw std::runtime_error("exploded"); }
// Callback form: the answer is whatever done receives, here on the blocking pool, so "hi" answers
// "hi!".
void later(std::string text, std::function<void(bt::Result<std::string>)> done) {
  bt::runtime::post_blocking([text = std::move(text), done = std::move(done)] { done(text + "!"); });
}
// Coroutine form: awaits a 1 ms timer on its own executor, then 21 answers 42; -1 never reaches
// it, refused as not a u32.
boost::asio::awaitable<bt::Result<std::uint32_t>> wait_and_double(std::uint32_t n) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return n * 2;
}

using bt::cmd::arg;
const std::vector<bt::cmd::CommandEntry>& test_rows() {
  // run_row picks rows by position, 0 t_add through 8 t_double, so the order matters; each helper
  // sets the mode its row runs in.
  static const std::vector<bt::cmd::CommandEntry> rows = {
      bt::cmd::inline_cmd<&add>("t_add", arg<std::int64_t>("a"), arg<std::int64_t>("b")),
      bt::cmd::inline_cmd<&bump>("t_bump", arg<std::int64_t>("by")),
      bt::cmd::serial_cmd<&nothing>("t_nothing", arg<std::string>("s")),
      bt::cmd::inline_cmd<&side_effect>("t_side_effect"),
      bt::cmd::async_cmd<&rect_of>("t_rect", arg<bt::capture::PixelRect>("rect")),
      bt::cmd::document_cmd<&refuse>("t_refuse", arg<std::string>("why")),
      bt::cmd::async_cmd<&explode>("t_explode"),
      bt::cmd::async_cmd<&later>("t_later", arg<std::string>("text")),
      bt::cmd::async_cmd<&wait_and_double>("t_double", arg<std::uint32_t>("n")),
  };
  return rows;
}

Answer run_row(std::size_t i, std::string body, CallContext ctx = {}) {
  const auto& e = test_rows()[i];
  Catcher c;
  // Calls the row's start directly, skipping dispatch and the name lookup, with a Catcher that
  // blocks until the one answer arrives.
  e.start(e, std::move(ctx), CommandCall{std::string(e.name), std::move(body), false, c.reply()});
  return c.wait();
}

TEST(Bind, AnswerFormsAndInjectedStates) {
  Counter counter{10};
  bt::cmd::StateSet states;
  states.add(counter);
  CallContext main_window;
  main_window.states = &states;
  main_window.window_label = "main";

  struct Expect {
    std::size_t row;
    std::string body;
    bool ok;
    std::string payload;
  };
  // A void result and a Result<void> both answer "null"; a missing key is refused before the
  // function runs.
  const std::vector<Expect> cases = {
      {0, R"({"a":2,"b":-5})", true, "-3"},
      {0, R"({"a":2})", false, "invalid args `b` for command `t_add`: command t_add missing required key b"},
      {2, R"({"s":"x"})", true, "null"},
      {3, "{}", true, "null"},
      {4, R"({"rect":[1,2,3,4]})", true, R"({"x":2,"y":1,"width":4,"height":3})"},
      {5, R"({"why":"디스크가 가득 찼습니다"})", false, "디스크가 가득 찼습니다"},
      {6, "{}", false, "exploded"},
      {7, R"({"text":"hi"})", true, "\"hi!\""},
      {8, R"({"n":21})", true, "42"},
      {8, R"({"n":-1})", false, "invalid args `n` for command `t_double`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    Answer a = run_row(c.row, c.body, main_window);
    EXPECT_EQ(a.ok, c.ok) << c.row << " " << c.body;
    EXPECT_EQ(a.payload, c.payload) << c.row << " " << c.body;
  }

  // The counter starts at 10 and the main window adds 5, so the row answers 15 and the state holds
  // 15.
  EXPECT_EQ(run_row(1, R"({"by":5})", main_window).payload, "15");
  EXPECT_EQ(counter.value, 15);
  CallContext other = main_window;
  other.window_label = "chat_5";
  // Another window label is refused inside the function, so the counter stays at 15.
  EXPECT_EQ(run_row(1, R"({"by":5})", other).payload, "wrong window");
  // Without the state the function is not called.
  Answer missing = run_row(1, R"({"by":5})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload, bt::cmd::bind::kNoState);
  EXPECT_EQ(counter.value, 15);
}

TEST(Bind, LargeByteArgumentArrivesWhole) {
  bt::cmd::Bytes data(1 << 20);
  // i * 7 + (i >> 9), truncated to a byte, gives a pattern that shifts every 512 bytes, so a
  // misplaced chunk changes the result.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  std::string body = R"({"path":"p","data":)" + bt::cmd::encode_value(data) + "}";
  bt::cmd::ParsedBody parsed(body);
  bt::cmd::Bytes out;
  std::string why;
  // On failure why holds the reason, which the assert prints.
  ASSERT_TRUE(bt::cmd::decode_arg(parsed, false, "write_file_bytes", "data", out, why)) << why;
  EXPECT_EQ(out, data);
  // The text written back is what a JSON writer writes for the same array.
  EXPECT_EQ(bt::cmd::encode_value(out), bt::json(std::vector<int>(data.begin(), data.end())).dump());
}

}  // namespace
