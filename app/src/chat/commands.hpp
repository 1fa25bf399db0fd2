#pragma once
// The chat connection's commands that pages call to start, inspect, re-key and stop it, to
// send on it and to load the room list. The state they take, `WsState`, is in chat/state.hpp.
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
#include <cstdint>
#include <functional>
#include <string_view>

#include "chat/records.hpp"
#include "chat/state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::chat {

using Reply = std::function<void(bt::Result<bt::json>)>;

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
// settings and the channel cache. Does not wait for the session's teardown; never fails. It
// takes only short locks, so the exit hook calls it on the GTK main thread.
void ws_disconnect(WsState& state);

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
