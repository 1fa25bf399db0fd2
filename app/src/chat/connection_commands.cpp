// The connection commands: connect (with its trial connect), disconnect, is-connected, token
// update and current user.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <utility>

#include "chat/commands.hpp"
#include "chat/ws/core.hpp"
#include "device/heartbeat.hpp"
#include "device/identity.hpp"
#include "runtime/runtime_asio.hpp"
#include "ws/session.hpp"
#include "ws/socket_url.hpp"
#include "ws/ws_client.hpp"

namespace bt::chat {
namespace asio = boost::asio;

namespace {

void reply(const Reply& done, bt::Result<bt::json> r) {
  if (done) done(std::move(r));
}

void start_heartbeat_once(const std::shared_ptr<detail::WsCore>& core, const std::string& app_version) {
  if (core->heartbeat_started.exchange(true)) return;
  bt::device::HeartbeatOptions o;
  o.app_version = app_version;
  // Each beat reads the settings of the moment: a new token is used at once, and a signed-out
  // host sends nothing.
  std::weak_ptr<detail::WsCore> weak = core;
  o.target = [weak]() -> std::optional<bt::device::HeartbeatTarget> {
    auto c = weak.lock();
    if (!c) return std::nullopt;
    std::lock_guard lock(c->settings_mu);
    if (!c->connection_settings) return std::nullopt;
    return bt::device::HeartbeatTarget{c->connection_settings->settings.server_url,
                                       c->connection_settings->settings.token};
  };
  o.paused_workflow_count = [] { return int64_t{0}; };
  o.period = core->config.heartbeat_period;
  o.request_timeout = core->config.heartbeat_timeout;
  o.ca_file = core->config.extra_ca_file;
  o.on_beat = [weak](int status) {
    if (auto c = weak.lock()) c->trace("heartbeat", status);
  };
  auto hb = bt::device::start_heartbeat(std::move(o));
  std::lock_guard lock(core->heartbeat_mu);
  core->heartbeat = std::move(hb);
}

// Makes the new connection the running one (stopping the previous), with its settings and
// session user in the same step, so a disconnect can never fall between them and leave one
// user's token behind for the next connection. Answers the connection's id, or the session
// user's lock error beside it.
std::pair<uint64_t, bt::Result<void>> take_over(detail::WsCore& core, const WsConnectArgs& args,
                                                std::shared_ptr<StopSignal> stop) {
  std::lock_guard lock(core.connection_mu);
  const uint64_t id = ++core.last_connection_id;
  auto previous = std::exchange(core.connection, detail::RunningConnection{id, std::move(stop)});
  core.current_connection_id.store(id);
  if (previous) previous->stop->stop();
  {
    std::lock_guard settings_lock(core.settings_mu);
    core.connection_settings =
        detail::StoredSettings{id, ConnectionSettings{args.server_url, args.token, args.tenant_code, args.user_idx}};
  }
  auto user_set = core.session_user.with([&](std::optional<int64_t>& u) { u = args.user_idx; });
  return {id, std::move(user_set)};
}

// The connect command's steps: the URL, one trial socket (dropped at once, without a closing
// handshake), taking over, the supervisor, then the device identity and the heartbeat.
asio::awaitable<void> connect_task(std::shared_ptr<detail::WsCore> core, EventSink emit, std::string app_version,
                                   WsConnectArgs args, Reply done) {
  auto url = build_socket_url(args.url, args.token);
  if (!url) co_return reply(done, bt::fail(url.error()));

  ws::OpenOptions opts;
  opts.timeout = core->config.open_timeout;
  opts.extra_ca_file = core->config.extra_ca_file;
  auto trial = co_await ws::open_connection(*url, opts);
  if (!trial) co_return reply(done, bt::fail("ws connect: " + trial.error()));
  (*trial)->abort();  // dropped at once, without a closing handshake
  trial->reset();

  auto stop = std::make_shared<StopSignal>();
  auto [id, user_set] = take_over(*core, args, stop);
  ws::spawn_supervisor(ws::SupervisorArgs{core, emit, id, args.token, args.url, args.channels, stop});
  if (!user_set) co_return reply(done, bt::fail(user_set.error()));

  bt::device::ensure_device_identity();
  start_heartbeat_once(core, app_version);
  reply(done, bt::json(nullptr));
}

}  // namespace

void brimtalk_connect(WsState& state, WsConnectArgs args, Reply done) {
  const auto& core = state.shared_core();
  auto strand = asio::make_strand(bt::runtime::io());
  asio::co_spawn(strand, connect_task(core, core->sink(), core->version(), std::move(args), done),
                 [done](std::exception_ptr e) {
                   if (e) reply(done, bt::fail("ws connect: internal error"));
                 });
}

void ws_disconnect(WsState& state) { state.core().disconnect(); }

bt::json brimtalk_disconnect(WsState& state) {
  ws_disconnect(state);
  return nullptr;
}

bt::json logout(WsState& state) {
  ws_disconnect(state);
  return nullptr;
}

bt::json brimtalk_is_connected(WsState& state) {
  auto& core = state.core();
  std::lock_guard lock(core.connection_mu);
  return core.connection.has_value() && core.socket_connected.load();
}

bt::Result<bt::json> brimtalk_update_token(WsState& state, std::string_view token) {
  if (token.empty()) return bt::fail("빈 토큰");
  auto& core = state.core();
  std::lock_guard lock(core.settings_mu);
  if (core.connection_settings) core.connection_settings->settings.token = std::string(token);
  return bt::json(nullptr);
}

bt::Result<bt::json> brimtalk_current_user_idx(WsState& state) {
  auto user = state.core().session_user.with([](std::optional<int64_t>& u) { return u; });
  if (!user) return bt::fail(user.error());
  if (!*user) return bt::json(nullptr);
  return bt::json(**user);
}

}  // namespace bt::chat
