#include "ws/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

#include "chat/ws/core.hpp"
#include "router/router.hpp"
#include "runtime/runtime_asio.hpp"
#include "ws/chat_io.hpp"
#include "ws/socket_url.hpp"
#include "ws/wire.hpp"
#include "ws/ws_client.hpp"

namespace bt::chat::ws {
namespace asio = boost::asio;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

std::chrono::milliseconds next_backoff(std::chrono::milliseconds previous, std::chrono::milliseconds floor,
                                       std::chrono::milliseconds cap) {
  return std::min(std::max(previous, floor) * 2, cap);
}

namespace {

// The write half, shared by the writer, the ping task and nothing else: one frame per holding,
// waiters served in arrival order. The read loop's pong replies are written by the client
// library inside its reads, which it orders with our writes itself.
class WriteLock {
 public:
  explicit WriteLock(asio::any_io_executor ex) : ch_(ex, 1) {}
  asio::awaitable<bool> lock() {
    auto [ec] = co_await ch_.async_send(boost::system::error_code{}, tuple_awaitable);
    co_return !ec;
  }
  void unlock() {
    ch_.try_receive([](boost::system::error_code) {});
  }
  void close() { ch_.close(); }

 private:
  asio::experimental::channel<void(boost::system::error_code)> ch_;
};

// What the session's tasks share. Lives as long as the last of them.
struct Live {
  Live(asio::any_io_executor ex, std::unique_ptr<Connection> c)
      : conn(std::move(c)), write_lock(ex), ping_timer(ex), idle_timer(ex) {}

  std::unique_ptr<Connection> conn;
  WriteLock write_lock;
  asio::steady_timer ping_timer;
  asio::steady_timer idle_timer;
  asio::cancellation_signal stop_watch;
  Clock::time_point last_frame = Clock::now();
  bool ended = false;
  bool stop_requested = false;

  // Ends the session: the read loop fails on the closed socket and tears down.
  void end() { conn->abort(); }

  asio::awaitable<bool> write(std::string_view text) {
    if (ended || !co_await write_lock.lock()) co_return false;
    auto r = co_await conn->write_text(text);
    write_lock.unlock();
    co_return r.has_value();
  }
};

asio::awaitable<void> writer_task(std::shared_ptr<Live> live, std::shared_ptr<OutgoingQueue> queue) {
  for (;;) {
    auto text = co_await queue->next();
    if (!text || live->ended) break;
    if (!co_await live->write(*text)) {
      // A failed write means the socket is gone: end the session so that it reconnects.
      queue->close_receiver();
      live->end();
      break;
    }
  }
  queue->close_receiver();
}

asio::awaitable<void> ping_task(std::shared_ptr<Live> live, std::chrono::milliseconds period) {
  // The first tick is due at once and is consumed without sending; ticks that fall behind
  // come back to back.
  auto next = Clock::now();
  for (;;) {
    next += period;
    live->ping_timer.expires_at(next);
    co_await live->ping_timer.async_wait(tuple_awaitable);
    if (live->ended) co_return;
    if (!co_await live->write(kPingText)) {
      live->end();
      co_return;
    }
  }
}

asio::awaitable<void> idle_watch(std::shared_ptr<Live> live, std::chrono::milliseconds limit) {
  for (;;) {
    live->idle_timer.expires_at(live->last_frame + limit);
    co_await live->idle_timer.async_wait(tuple_awaitable);
    if (live->ended) co_return;
    if (Clock::now() - live->last_frame >= limit) {
      live->end();
      co_return;
    }
  }
}

asio::awaitable<void> stop_watch(std::shared_ptr<Live> live, std::shared_ptr<StopSignal> stop) {
  bool stopped = co_await stop->wait();
  if (stopped && !live->ended) {
    live->stop_requested = true;
    live->end();
  }
}

// Clears the connected flag and tells the pages, once, when the session that set it ends
// (also when its task is abandoned). A session replaced by a newer one leaves the flag alone.
class StatusGuard {
 public:
  StatusGuard(detail::WsCore& core, const EventSink& emit, uint64_t session_id)
      : core_(core), emit_(emit), session_id_(session_id) {}
  ~StatusGuard() {
    bool mine = false;
    {
      std::lock_guard lock(core_.live_mu);
      if (core_.live_session == session_id_) {
        core_.live_session = 0;
        core_.socket_connected.store(false);
        mine = true;
      }
    }
    if (mine) emit_guarded(emit_, "socket-status-changed", bt::json{{"status", "disconnected"}});
  }

 private:
  detail::WsCore& core_;
  const EventSink& emit_;
  uint64_t session_id_;
};

std::vector<int64_t> cached_rooms(detail::WsCore& core, const std::vector<int64_t>& channels) {
  std::vector<int64_t> out;
  auto collected = core.channel_cache.with([](std::vector<bt::json>& cache) {
    std::vector<int64_t> ids;
    for (const auto& room : cache) {
      if (!room.is_object()) continue;
      auto it = room.find("ch_idx");
      if (it == room.end()) continue;
      if (auto id = json_i64(*it)) ids.push_back(*id);
    }
    return ids;
  });
  if (!collected) return out;
  for (int64_t id : *collected)
    if (std::find(channels.begin(), channels.end(), id) == channels.end()) out.push_back(id);
  return out;
}

// ---- the session's steps, in the order `socket_session` runs them ----------------------

// Open: the socket with the configured bounds; none when it cannot be opened.
asio::awaitable<std::shared_ptr<Live>> open_live(detail::WsCore& core, std::string url) {
  OpenOptions opts;
  opts.timeout = core.config.open_timeout;
  opts.extra_ca_file = core.config.extra_ca_file;
  opts.max_message_bytes = core.config.max_message_bytes;
  opts.max_frame_bytes = core.config.max_frame_bytes;
  opts.fail_write_number = core.config.fail_write_number;
  auto opened = co_await open_connection(std::move(url), opts);
  if (!opened) {
    core.trace("session_open_failed", 0);
    co_return nullptr;
  }
  co_return std::make_shared<Live>(co_await asio::this_coro::executor, std::move(*opened));
}

// Join: the connection's rooms, the cached rooms it did not name and the user's own room go
// straight to the socket, one after the other, before anything else can write.
asio::awaitable<bool> join_rooms(Live& live, detail::WsCore& core, const std::vector<int64_t>& channels) {
  std::vector<std::string> joins;
  for (int64_t ch : channels) joins.push_back(join_room_text(ch));
  for (int64_t ch : cached_rooms(core, channels)) joins.push_back(join_room_text(ch));
  if (auto user = core.session_user.with([](std::optional<int64_t>& u) { return u; }); user && *user)
    joins.push_back(join_user_room_text(**user));
  for (const auto& text : joins)
    if (!(co_await live.conn->write_text(text))) co_return false;
  co_return true;
}

// Go live: takes the connected flag under a new session id. A session of a connection that a
// newer connect has replaced bows out here (none), so it can never take the newer session's
// flag or queue.
std::optional<uint64_t> claim_live(detail::WsCore& core, uint64_t connection_id) {
  const uint64_t session_id = ++core.last_session_id;
  std::lock_guard lock(core.live_mu);
  if (core.current_connection_id.load() > connection_id) return std::nullopt;
  core.live_session = session_id;
  core.socket_connected.store(true);
  return session_id;
}

// Announce: the queue is in place before the pages hear of the connection, so a page that
// sends on the connected event is never told "ws not connected".
std::shared_ptr<OutgoingQueue> announce_live(detail::WsCore& core, const EventSink& emit, uint64_t session_id) {
  auto queue = std::make_shared<OutgoingQueue>();
  if (!core.outgoing.install(session_id, queue)) queue->close_senders();
  emit_guarded(emit, "socket-status-changed", bt::json{{"status", "connected"}});
  core.trace("session_live", static_cast<int64_t>(session_id));
  return queue;
}

// Start the session's tasks: writer, ping, idle watch and stop watch.
void start_tasks(asio::any_io_executor ex, const std::shared_ptr<Live>& live,
                 const std::shared_ptr<OutgoingQueue>& queue, const SupervisorArgs& args) {
  const auto& config = args.core->config;
  live->conn->on_control([raw = live.get()] { raw->last_frame = Clock::now(); });
  live->last_frame = Clock::now();
  asio::co_spawn(ex, writer_task(live, queue), asio::detached);
  asio::co_spawn(ex, ping_task(live, config.ping_period), asio::detached);
  asio::co_spawn(ex, idle_watch(live, config.idle_timeout), asio::detached);
  asio::co_spawn(ex, stop_watch(live, args.stop),
                 asio::bind_cancellation_slot(live->stop_watch.slot(), asio::detached));
}

// Read: every text message goes to the router until the socket closes or fails.
asio::awaitable<void> read_until_closed(Live& live, const EventSink& emit) {
  for (;;) {
    Incoming in = co_await live.conn->read();
    if (in.kind == Incoming::Kind::closed || in.kind == Incoming::Kind::failed) co_return;
    live.last_frame = Clock::now();
    if (in.kind == Incoming::Kind::text) handle_server_text(in.text, emit);
  }
}

// Tear down: ping and writer first (waiting texts are dropped), then the slot. The status
// goes with the session's StatusGuard. True asks for a reconnect.
bool tear_down(Live& live, OutgoingQueue& queue, detail::WsCore& core, uint64_t session_id, StopSignal& stop) {
  live.ended = true;
  live.ping_timer.cancel();
  live.idle_timer.cancel();
  live.stop_watch.emit(asio::cancellation_type::terminal);
  live.write_lock.close();
  queue.close_receiver();
  core.outgoing.clear_if(session_id);
  live.conn->on_control(nullptr);
  live.end();
  const bool reconnect = !live.stop_requested && !stop.stopped();
  core.trace("session_end", reconnect ? 1 : 0);
  return reconnect;
}

}  // namespace

asio::awaitable<bool> socket_session(const SupervisorArgs& args, std::string url) {
  auto& core = *args.core;
  auto live = co_await open_live(core, std::move(url));
  if (!live) co_return true;
  if (!co_await join_rooms(*live, core, args.channels)) {
    live->end();
    co_return true;
  }
  const auto session_id = claim_live(core, args.connection_id);
  if (!session_id) {
    live->end();
    co_return false;
  }
  StatusGuard status(core, args.emit, *session_id);
  auto queue = announce_live(core, args.emit, *session_id);
  start_tasks(co_await asio::this_coro::executor, live, queue, args);
  co_await read_until_closed(*live, args.emit);
  co_return tear_down(*live, *queue, core, *session_id, *args.stop);
}

namespace {

std::string attempt_token(const SupervisorArgs& args) {
  std::lock_guard lock(args.core->settings_mu);
  const auto& s = args.core->connection_settings;
  if (s && s->connection_id == args.connection_id) return s->settings.token;
  return args.own_token;
}

asio::awaitable<void> socket_supervisor(SupervisorArgs args) {
  using namespace asio::experimental::awaitable_operators;
  auto& core = *args.core;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  std::chrono::milliseconds backoff{0};
  const auto backoff_after_attempt = [&] {
    backoff = next_backoff(backoff, core.config.backoff_floor, core.config.backoff_cap);
    core.trace("backoff", backoff.count());
  };
  for (;;) {
    if (args.stop->stopped()) break;
    if (backoff.count() > 0) {
      timer.expires_after(backoff);
      auto woke = co_await (timer.async_wait(tuple_awaitable) || args.stop->wait());
      if (woke.index() == 1 || args.stop->stopped()) break;
    }
    auto url = build_socket_url(args.url, attempt_token(args));
    if (!url) {
      backoff_after_attempt();
      continue;
    }
    if (!co_await socket_session(args, std::move(*url))) break;
    backoff_after_attempt();
  }
  args.stop->stop();  // the receiver goes away: later sends find the channel closed
  core.trace("supervisor_end", static_cast<int64_t>(args.connection_id));
}

}  // namespace

void spawn_supervisor(SupervisorArgs args) {
  auto strand = asio::make_strand(chat_io());
  asio::co_spawn(strand, socket_supervisor(std::move(args)), asio::detached);
}

}  // namespace bt::chat::ws
