/*
 * Runs the device heartbeat as a coroutine on a strand. start_heartbeat makes a shared
 * HeartbeatTask and spawns run(), which alternates one beat with a timer wait aimed at an absolute
 * deadline. Each beat reads its target under callback_mu_, posts the JSON from heartbeat_body, and
 * passes the answer through flag_after_beat into the active-device flag before calling on_beat.
 * stop() sets stopped_ under the same mutex and cancels the timer on the strand, so a beat that
 * finishes later drops its answer and the loop ends.
 */
#include "device/heartbeat.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <mutex>

#include "http/async_request.hpp"
#include "runtime/runtime_asio.hpp"
#include "util/peer_json.hpp"

namespace bt::device {
namespace asio = boost::asio;

std::string heartbeat_body(std::string_view app_version, int64_t paused_workflow_count) {
  bt::ordered_json body;
  // Id and name read "unknown" until ensure_device_identity has set them.
  body["device_id"] = device_id().value_or("unknown");
  body["device_name"] = device_name().value_or("unknown");
  body["platform"] = kPlatform;
  body["app_version"] = app_version;
  body["paused_workflow_count"] = paused_workflow_count;
  // Compact output; invalid UTF-8 in a string is replaced instead of raising an exception.
  return body.dump(-1, ' ', false, bt::json::error_handler_t::replace);
}

std::optional<bool> flag_after_beat(int status, std::string_view body) {
  // Any non-2xx status, including 0 for a failed request, leaves the flag as it is.
  if (status < 200 || status > 299) return std::nullopt;
  // An answer that is not a heartbeat answer counts as active.
  if (bt::json_nesting_exceeds(body)) return true;
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  auto v = bt::json::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return true;
  auto result = v.find("result");
  if (result == v.end() || !result->is_string()) return true;
  // A boolean when present: null is a value of the wrong type, like a string.
  bool is_active = false;
  if (auto it = v.find("is_active_device"); it != v.end()) {
    if (!it->is_boolean()) return true;
    is_active = it->get<bool>();
  }
  // Only a non-null string active_device_id lets is_active_device decide.
  // {"result":"ok","is_active_device":false,"active_device_id":"x"} gives false; the same object
  // without active_device_id gives true.
  if (auto it = v.find("active_device_id"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return true;
    return is_active;
  }
  return true;
}

namespace {

class HeartbeatTask : public Heartbeat, public std::enable_shared_from_this<HeartbeatTask> {
 public:
  explicit HeartbeatTask(HeartbeatOptions o)
      : opts_(std::move(o)), strand_(asio::make_strand(bt::runtime::io())), timer_(strand_) {
    // Later code stores through opts_.flag without a null check, so the fallback must be set here.
    if (!opts_.flag) opts_.flag = &active_device_flag();
  }

  // Once stop() returns no callback runs any more: a beat in flight drops its answer.
  void stop() override {
    {
      std::lock_guard lock(callback_mu_);
      stopped_ = true;
    }
    // The timer is only touched on the strand. The captured pointer keeps the task alive until the
    // cancel runs, and the cancel wakes a pending wait so run() sees stopped_.
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

  asio::awaitable<void> run() {
    // Deadlines advance from the previous deadline, not from now. With a 30 s period, a beat that
    // takes 45 s finds its deadline t0+30 already past, so the next wait returns at once.
    auto next = std::chrono::steady_clock::now();
    while (!stopped_) {
      co_await beat();
      next += opts_.period;
      timer_.expires_at(next);
      // as_tuple turns the cancellation from stop() into a value instead of an exception, so the
      // loop simply re-tests stopped_.
      co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  asio::strand<asio::io_context::executor_type>& strand() { return strand_; }

 private:
  asio::awaitable<void> beat() {
    std::optional<HeartbeatTarget> target;
    {
      std::lock_guard lock(callback_mu_);
      if (stopped_) co_return;
      // Reading the target under the mutex means stop() cannot return between the stopped_ test
      // and a callback; a missing target reports -1 to on_beat.
      target = opts_.target ? opts_.target() : std::nullopt;
      if (!target && opts_.on_beat) opts_.on_beat(-1);
    }
    if (!target) co_return;
    bt::http::Request call;
    call.method = "POST";
    call.url = target->server_url + "/brim/bot/bridge/heartbeat";
    call.headers = {{"authorization", "Bearer " + target->token}, {"content-type", "application/json"}};
    call.timeout = opts_.request_timeout;
    call.ca_file = opts_.ca_file;
    call.max_body_bytes = opts_.max_answer_bytes;
    std::string body =
        heartbeat_body(opts_.app_version, opts_.paused_workflow_count ? opts_.paused_workflow_count() : 0);
    // On the transfer thread: no thread waits for the server.
    auto answer = co_await bt::http::perform_async(std::move(call), std::move(body));
    int status = answer ? answer->status : 0;
    // Held through the flag store and on_beat, so once stop() has taken the mutex no answer is
    // applied afterwards.
    std::lock_guard lock(callback_mu_);
    if (stopped_) co_return;
    if (answer) {
      // A body too long to read is an unreadable body: the device counts as active.
      if (answer->body_too_large && answer->status >= 200 && answer->status <= 299) opts_.flag->store(true);
      else if (auto flag = flag_after_beat(answer->status, answer->body)) opts_.flag->store(*flag);
    }
    if (opts_.on_beat) opts_.on_beat(status);
  }

  HeartbeatOptions opts_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  std::atomic<bool> stopped_{false};
  std::mutex callback_mu_;  // held while a callback runs, and by stop()
};

}  // namespace

std::shared_ptr<Heartbeat> start_heartbeat(HeartbeatOptions options) {
  // The spawned lambda also holds the task, so it stays alive while the coroutine runs, even if
  // the caller drops the returned pointer.
  auto task = std::make_shared<HeartbeatTask>(std::move(options));
  asio::co_spawn(
      task->strand(), [task]() -> asio::awaitable<void> { co_await task->run(); }, asio::detached);
  return task;
}

}  // namespace bt::device
