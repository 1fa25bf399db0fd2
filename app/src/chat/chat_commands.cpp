// The chat commands: each checks the session user and queues its texts on the live
// session's outgoing queue. None of them waits.
#include "chat/commands.hpp"
#include "chat/ws/core.hpp"
#include "ws/wire.hpp"

namespace bt::chat {
namespace {

bt::Result<bt::json> answer(bt::Result<void> sent) {
  if (!sent) return bt::fail(sent.error());
  return bt::json(nullptr);
}

// Queues a relayed room text once: a repeat within the relay window answers null without
// sending; a failed send is forgotten so that a retry goes out.
bt::Result<bt::json> send_relayed(WsState& state, std::string envelope, std::optional<std::string> join = {}) {
  auto& recent = state.core().recent_relays;
  if (!recent.first_within_window(envelope)) return bt::json(nullptr);
  if (join) (void)ws_send(state, std::move(*join));  // the join's own outcome never reaches the page
  std::string copy = envelope;
  auto sent = ws_send(state, std::move(envelope));
  if (!sent) recent.forget(copy);
  return answer(std::move(sent));
}

}  // namespace

bt::Result<int64_t> session_user_idx(WsState& state) {
  auto user = state.core().session_user.with([](std::optional<int64_t>& u) { return u; });
  if (!user) return bt::fail(user.error());
  if (!*user) return bt::fail(kLoginRequired);
  return **user;
}

bt::Result<void> ws_send(WsState& state, std::string text) { return state.core().outgoing.send(std::move(text)); }

bt::Result<bt::json> brimtalk_send_msg(WsState& state, int64_t ch_idx, const bt::json& payload) {
  if (auto user = session_user_idx(state); !user) return bt::fail(user.error());
  return send_relayed(state, room_envelope_text(ch_idx, payload), join_room_text(ch_idx));
}

bt::Result<bt::json> brimtalk_join_room(WsState& state, int64_t ch_idx) {
  if (auto user = session_user_idx(state); !user) return bt::fail(user.error());
  return answer(ws_send(state, join_room_text(ch_idx)));
}

bt::Result<bt::json> brimtalk_leave_room(WsState& state, int64_t ch_idx) {
  if (auto user = session_user_idx(state); !user) return bt::fail(user.error());
  return answer(ws_send(state, leave_room_text(ch_idx)));
}

bt::Result<bt::json> brimtalk_send_notice(WsState& state, int64_t ch_idx, const bt::json& payload) {
  if (auto user = session_user_idx(state); !user) return bt::fail(user.error());
  return answer(ws_send(state, room_envelope_text(ch_idx, payload)));
}

bt::Result<bt::json> brimtalk_send_to_user(WsState& state, int64_t user_idx, const bt::json& payload) {
  if (auto user = session_user_idx(state); !user) return bt::fail(user.error());
  return answer(ws_send(state, user_envelope_text(user_idx, payload)));
}

bt::Result<bt::json> brimtalk_send_read(WsState& state, int64_t ch_idx, int64_t msg_idx) {
  auto user = session_user_idx(state);
  if (!user) return bt::fail(user.error());
  bt::json receipt = {{"ch_idx", ch_idx}, {"last_msg_idx", msg_idx}, {"type", "READ"}, {"user_idx", *user}};
  return answer(ws_send(state, room_envelope_text(ch_idx, receipt)));
}

bt::Result<bt::json> brimtalk_delete_msg(WsState& state, int64_t ch_idx, int64_t msg_idx) {
  auto user = session_user_idx(state);
  if (!user) return bt::fail(user.error());
  bt::json deletion = {{"ch_idx", ch_idx}, {"deleted_by", *user}, {"msg_idx", msg_idx}, {"type", "delete"}};
  return send_relayed(state, room_envelope_text(ch_idx, deletion));
}

}  // namespace bt::chat
