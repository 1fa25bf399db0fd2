// brimtalk_fetch_channels: the room list from the tenant server, kept for later sessions'
// joins, joined at once and announced with `setChList`.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "chat/commands.hpp"
#include "chat/ws/core.hpp"
#include "http/async_request.hpp"
#include "http/reason.hpp"
#include "router/router.hpp"
#include "runtime/runtime_asio.hpp"
#include "util/log.hpp"
#include "util/peer_json.hpp"
#include "ws/wire.hpp"

namespace bt::chat {
namespace asio = boost::asio;

namespace {

// One attempt's outcome: the list, a final error (4xx) or a retryable error.
struct Attempt {
  std::optional<std::vector<bt::json>> list;
  std::string error;
  bool final = false;
};

Attempt read_answer(const bt::Result<bt::http::Answer>& r, std::size_t limit) {
  if (!r) return {std::nullopt, "ch/list fetch: " + r.error(), false};
  int status = r->status;
  if (status >= 400 && status <= 499) return {std::nullopt, "ch/list HTTP " + bt::http::status_text(status), true};
  if (status < 200 || status > 299) return {std::nullopt, "ch/list HTTP " + bt::http::status_text(status), false};
  if (r->body_too_large) return {std::nullopt, "ch/list fetch: " + bt::body_too_large_text(limit), false};
  auto parsed = bt::parse_peer_json(r->body);
  if (!parsed) return {std::nullopt, "ch/list parse: " + parsed.error(), false};
  bt::json body = std::move(*parsed);
  auto data = body.is_object() ? body.find("data") : body.end();
  if (body.is_object() && data != body.end() && data->is_array())
    return {data->get<std::vector<bt::json>>(), {}, false};
  // The server answers a user in no rooms with a success and no room array; any other
  // answer without one is broken, not an empty room list.
  auto result = body.is_object() ? body.find("result") : body.end();
  if (result != body.end() && result->is_string() && result->get<std::string>() == "success")
    return {std::vector<bt::json>{}, {}, false};
  return {std::nullopt, "ch/list parse: the answer has no data array", false};
}

asio::awaitable<bt::Result<bt::json>> fetch_task(std::shared_ptr<detail::WsCore> core, EventSink emit) {
  auto user = core->session_user.with([](std::optional<int64_t>& u) { return u; });
  if (!user) co_return bt::fail(user.error());
  if (!*user) co_return bt::fail(kLoginRequired);
  std::optional<ConnectionSettings> settings;
  {
    std::lock_guard lock(core->settings_mu);
    if (core->connection_settings) settings = core->connection_settings->settings;
  }
  if (!settings) co_return bt::fail("로그인 필요");

  std::string base = settings->server_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  bt::http::Request call;
  call.url = base + "/brim/chat/ch/list?user_idx=" + std::to_string(**user);
  call.headers = {{"Authorization", "Bearer " + settings->token}};
  call.timeout = core->config.fetch_timeout;
  call.no_proxy = true;
  call.ca_file = core->config.extra_ca_file;
  call.max_body_bytes = core->config.max_channel_list_bytes;

  const auto& waits = core->config.fetch_retry_waits;
  const size_t attempts = waits.size() + 1;
  std::vector<bt::json> list;
  for (size_t n = 1;; ++n) {
    // On the transfer thread: no thread waits for the tenant, however slow it is.
    auto r = co_await bt::http::perform_async(call);
    Attempt a = read_answer(r, call.max_body_bytes);
    if (a.list) {
      list = std::move(*a.list);
      break;
    }
    if (a.final || n >= attempts) co_return bt::fail(a.error);
    auto wait = waits[n - 1];
    bt::log_line("fetch_channels", a.error + " — " + std::to_string(wait.count()) + "ms 후 재시도 (" +
                                       std::to_string(n) + "/" + std::to_string(attempts) + ")");
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  (void)core->channel_cache.with([&](std::vector<bt::json>& cache) { cache = list; });
  for (const auto& room : list) {
    if (!room.is_object()) continue;
    auto it = room.find("ch_idx");
    if (it == room.end()) continue;
    if (auto id = json_i64(*it)) (void)core->outgoing.send(join_room_text(*id));
  }
  try {
    if (emit) emit("setChList", bt::json{{"data", list}});
  } catch (...) {
  }
  bt::json answer = bt::json::object();
  answer["count"] = list.size();
  answer["data"] = std::move(list);
  co_return answer;
}

}  // namespace

void brimtalk_fetch_channels(WsState& state, Reply done) {
  auto core = state.shared_core();
  asio::co_spawn(
      bt::runtime::io(),
      [core, emit = core->sink(), done]() -> asio::awaitable<void> {
        bt::Result<bt::json> r = co_await fetch_task(core, emit);
        if (done) done(std::move(r));
      },
      [done](std::exception_ptr e) {
        if (e && done) done(bt::fail("ch/list fetch: internal error"));
      });
}

}  // namespace bt::chat
