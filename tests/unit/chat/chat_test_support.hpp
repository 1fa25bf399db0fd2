/*
 * Test helpers for the chat suites built around a Recorder that takes named JSON entries from any
 * thread under one mutex; both its event sink and its tracer feed add(). Waiters poll a predicate
 * with the lock released, woken by add's notification or at least every 20 ms until their
 * deadline. fast_config shortens the timing settings and sends the trace into a recorder.
 * await_reply turns a callback-style command into a blocking call capped at 30 s, which connect
 * and fetch_channels build on, and connect_args fills defaults of user 42 and token "tok".
 */
#pragma once
// Helpers of the chat suites: an event sink that records, a trace recorder, fast durations
// and blocking wrappers around the asynchronous commands.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chat/commands.hpp"

namespace bt::chat::testing {

using namespace std::chrono_literals;

// Records events in arrival order; wait() blocks until a predicate over them holds.
class Recorder {
 public:
  using Entry = std::pair<std::string, bt::json>;

  void add(std::string name, bt::json value) {
    {
      std::lock_guard lock(mu_);
      entries_.emplace_back(std::move(name), std::move(value));
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    cv_.notify_all();
  }
  std::vector<Entry> all() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  std::vector<bt::json> values(const std::string& name) const {
    std::vector<bt::json> out;
    for (auto& [n, v] : all())
      if (n == name) out.push_back(v);
    return out;
  }
  size_t count(const std::string& name) const { return values(name).size(); }
  size_t count(const std::string& name, const bt::json& value) const {
    size_t n = 0;
    for (auto& v : values(name)) n += v == value;
    return n;
  }
  // The predicate runs with mu_ released because it calls all(), which locks the same
  // non-recursive mutex; the 20 ms wake bounds the delay when an add lands between the check and
  // the wait.
  bool wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) const {
    std::unique_lock lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      lock.unlock();
      bool ok = pred();
      lock.lock();
      if (ok) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      cv_.wait_for(lock, 20ms);
    }
  }
  bool wait_count(const std::string& name, size_t n, std::chrono::milliseconds limit = 10s) const {
    return wait([&] { return count(name) >= n; }, limit);
  }
  bool wait_count(const std::string& name, const bt::json& value, size_t n,
                  std::chrono::milliseconds limit = 10s) const {
    return wait([&] { return count(name, value) >= n; }, limit);
  }

  EventSink sink() {
    // Both callbacks capture this, so the recorder must outlive any state that still holds its
    // sink or tracer.
    return [this](std::string_view name, const bt::json& payload) { add(std::string(name), payload); };
  }
  std::function<void(std::string_view, int64_t)> tracer() {
    return [this](std::string_view what, int64_t v) { add(std::string(what), v); };
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;
};

// Durations short enough for tests; nothing that a test does not ask for fires.
inline ChatConfig fast_config(Recorder& trace) {
  ChatConfig c;
  c.open_timeout = 2s;
  c.idle_timeout = 60s;
  c.ping_period = 60s;
  c.backoff_floor = 10ms;
  c.backoff_cap = 150ms;
  c.fetch_timeout = 2s;
  c.fetch_retry_waits = {20ms, 60ms};
  c.heartbeat_period = 60s;
  c.trace = trace.tracer();
  return c;
}

// The promise is shared with the callback, so an answer arriving after the 30 s limit still has a
// live promise to fill.
inline bt::Result<bt::json> await_reply(const std::function<void(Reply)>& start) {
  auto p = std::make_shared<std::promise<bt::Result<bt::json>>>();
  auto f = p->get_future();
  start([p](bt::Result<bt::json> r) { p->set_value(std::move(r)); });
  if (f.wait_for(30s) != std::future_status::ready) return bt::fail("no answer in time");
  return f.get();
}

inline bt::Result<bt::json> connect(WsState& state, WsConnectArgs args) {
  return await_reply([&](Reply done) { brimtalk_connect(state, std::move(args), std::move(done)); });
}

inline bt::Result<bt::json> fetch_channels(WsState& state) {
  return await_reply([&](Reply done) { brimtalk_fetch_channels(state, std::move(done)); });
}

inline WsConnectArgs connect_args(std::string url, std::string server_url, int64_t user = 42,
                                  std::vector<int64_t> channels = {}, std::string token = "tok") {
  WsConnectArgs a;
  a.url = std::move(url);
  a.server_url = std::move(server_url);
  a.token = std::move(token);
  a.user_idx = user;
  a.channels = std::move(channels);
  return a;
}

}  // namespace bt::chat::testing
