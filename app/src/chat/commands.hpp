#pragma once
// The chat connection: its managed state `WsState` and the commands that pages call to
// start, inspect, re-key and stop it, to send on it and to load the room list.
//
// Threads: every function may be called from any thread, the GTK main thread included;
// none of them blocks on the network. brimtalk_connect and brimtalk_fetch_channels do their
// network work on the asynchronous run time and answer through `done`, called exactly once on
// one of its worker threads. All others answer before they return.
//
// Events reach pages through the state's EventSink (the application wires it to
// AppHandle::emit at registration, as it does mail's): `socket-status-changed`, `mail-new`, `chList-update`,
// `receive_msg`, `receive_delete_msg`, `receive_notice`, `receive_notice_update`, `receive_title_update`,
// `receive_bot_typing`, `receive_bot_stream` and `setChList`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chat/records.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::chat {

using EventSink = std::function<void(std::string_view event, const bt::json& payload)>;
using Reply = std::function<void(bt::Result<bt::json>)>;

// The values of the last connect that outlive the command.
struct ConnectionSettings {
  std::string server_url;
  std::string token;
  std::string tenant_code;
  int64_t user_idx = 0;
};

// Durations and limits of the connection. The defaults are the product's; tests shorten them.
struct ChatConfig {
  std::chrono::milliseconds open_timeout{15000};  // resolve + TCP + TLS + WebSocket handshake
  std::chrono::milliseconds idle_timeout{90000};  // no incoming frame for this long: dead
  std::chrono::milliseconds ping_period{30000};   // {"type":"ping"} text every period
  std::chrono::milliseconds backoff_floor{1000};  // back-off := min(max(b, floor) * 2, cap)
  std::chrono::milliseconds backoff_cap{30000};
  std::chrono::milliseconds fetch_timeout{15000};  // one channel-list request
  std::vector<std::chrono::milliseconds> fetch_retry_waits{std::chrono::milliseconds(1000),
                                                           std::chrono::milliseconds(3000)};
  std::chrono::milliseconds heartbeat_period{30000};
  std::chrono::milliseconds heartbeat_timeout{30000};
  // Incoming socket limits: a larger message or frame is a read error that ends the session.
  std::size_t max_message_bytes = 64u << 20;
  std::size_t max_frame_bytes = 16u << 20;
  std::size_t max_channel_list_bytes = 8u << 20;  // a longer room-list answer is a failed attempt
  std::string extra_ca_file;                      // extra trust anchors for wss and https (tests); system roots always
  // Observer of the connection's life, for tests and benchmarks: ("backoff", ms),
  // ("session_open_failed", 0), ("session_live", session id), ("session_end", 1 reconnect / 0 stop),
  // ("supervisor_end", connection id), ("heartbeat", status).
  std::function<void(std::string_view what, int64_t value)> trace;
  int fail_write_number = 0;  // test fault: the n-th frame write of every session fails
  // A room message or deletion identical to one queued this recently is a relay of the
  // same send by another window and is not sent again.
  std::chrono::milliseconds relay_repeat_window{2000};
};

namespace detail {
struct WsCore;
}

// The chat connection's managed state, created empty: no connection, no settings, no session
// user, an empty channel cache, not connected. One per process.
class WsState {
 public:
  WsState();
  explicit WsState(ChatConfig config);
  // Stops what this state still runs (as ws_disconnect does) and its heartbeat.
  ~WsState();
  WsState(const WsState&) = delete;
  WsState& operator=(const WsState&) = delete;

  // Where the connection's events go and the version the device heartbeat sends, both wired
  // once at registration. A connect or room-list fetch takes the values of its start.
  void set_event_sink(EventSink sink);
  void set_app_version(std::string version);

  detail::WsCore& core() const { return *core_; }
  const std::shared_ptr<detail::WsCore>& shared_core() const { return core_; }

 private:
  std::shared_ptr<detail::WsCore> core_;
};

// Proves once that the server accepts a socket for this user, then hands the connection to
// a supervisor that reconnects with back-off until stopped, replacing (and stopping) any
// running connection. Answers null, the URL parser's message, "ws connect: <reason>" (nothing
// changed then) or kPoisonedLock. The first successful connect starts the device heartbeat.
void brimtalk_connect(WsState& state, WsConnectArgs args, Reply done);

// Loads the room list from "<server>/brim/chat/ch/list?user_idx=<session user>" (three
// attempts), keeps it for later sessions' joins, queues a join for every room, emits
// `setChList` and answers {"count": n, "data": [...]}. Errors: "로그인 필요: brimtalk_set_session
// 호출 후 사용", "로그인 필요", "ch/list HTTP <status>", "ch/list fetch: <reason>",
// "ch/list parse: <reason>".
void brimtalk_fetch_channels(WsState& state, Reply done);

// Sends the stop to the running connection and clears the session user, the connection
// settings and the channel cache. Does not wait for the session's teardown; never fails.
void ws_disconnect(WsState& state);
// The exit hook's form: the same, safe as a blocking call on the GTK main thread (it takes
// only short locks and returns within moments).
void ws_disconnect_blocking(WsState& state);

// brimtalk_disconnect and logout: ws_disconnect, answering null.
bt::json brimtalk_disconnect(WsState& state);
bt::json logout(WsState& state);
// true when a connection runs and its current session is up.
bt::json brimtalk_is_connected(WsState& state);
// Replaces the token of the stored settings (used from the next connection attempt on);
// "빈 토큰" for an empty token; null otherwise, also when nothing is stored.
bt::Result<bt::json> brimtalk_update_token(WsState& state, std::string_view token);
// The session user index, or null when none is set; kPoisonedLock.
bt::Result<bt::json> brimtalk_current_user_idx(WsState& state);

// The session user, or "로그인 필요: brimtalk_set_session 호출 후 사용" / kPoisonedLock.
bt::Result<int64_t> session_user_idx(WsState& state);

// Queues one text on the live session's outgoing queue: "ws not connected" when no session is
// live, "channel closed" when its writer has ended, kPoisonedLock.
bt::Result<void> ws_send(WsState& state, std::string text);

// The chat commands. Each checks the session user, queues its text(s) and answers null or
// the error of the last queued text; none waits for the server. A room message or deletion
// identical to one queued within `relay_repeat_window` (the same send relayed by another
// window) answers null and is not queued again.
bt::Result<bt::json> brimtalk_send_msg(WsState& state, int64_t ch_idx, const bt::json& payload);
bt::Result<bt::json> brimtalk_join_room(WsState& state, int64_t ch_idx);
bt::Result<bt::json> brimtalk_leave_room(WsState& state, int64_t ch_idx);
bt::Result<bt::json> brimtalk_send_notice(WsState& state, int64_t ch_idx, const bt::json& payload);
bt::Result<bt::json> brimtalk_send_to_user(WsState& state, int64_t user_idx, const bt::json& payload);
bt::Result<bt::json> brimtalk_send_read(WsState& state, int64_t ch_idx, int64_t msg_idx);
bt::Result<bt::json> brimtalk_delete_msg(WsState& state, int64_t ch_idx, int64_t msg_idx);

}  // namespace bt::chat
