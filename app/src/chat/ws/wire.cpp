/*
 * Builds the text frames sent to the chat server. room_frame and envelope assemble the JSON
 * objects, to_json_text serialises them, and the id helpers give each room its name.
 */
#include "ws/wire.hpp"

namespace bt::chat {
namespace {

std::string room_frame(std::string room_id, std::string_view type) {
  bt::json frame;
  frame["roomId"] = std::move(room_id);
  frame["type"] = type;
  return to_json_text(frame);
}

std::string envelope(std::string room_id, const bt::json& payload) {
  bt::json frame;
  // The payload is serialised first and stored as a JSON string, so the frame carries it escaped
  // rather than as a nested object.
  frame["message"] = to_json_text(payload);
  frame["roomId"] = std::move(room_id);
  frame["type"] = "message";
  return to_json_text(frame);
}

}  // namespace

std::string to_json_text(const bt::json& value) {
  // Indent -1 gives compact output, and ensure_ascii false keeps non-ASCII bytes as UTF-8. The
  // replace handler substitutes invalid UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, bt::json::error_handler_t::replace);
}

std::string channel_room_id(int64_t ch_idx) { return "room_" + std::to_string(ch_idx); }
std::string user_room_id(int64_t user_idx) { return "chat.to.user." + std::to_string(user_idx); }

std::string join_room_text(int64_t ch_idx) { return room_frame(channel_room_id(ch_idx), "joinRoom"); }
std::string leave_room_text(int64_t ch_idx) { return room_frame(channel_room_id(ch_idx), "leaveRoom"); }
std::string join_user_room_text(int64_t user_idx) { return room_frame(user_room_id(user_idx), "joinRoom"); }

std::string room_envelope_text(int64_t ch_idx, const bt::json& payload) {
  return envelope(channel_room_id(ch_idx), payload);
}
std::string user_envelope_text(int64_t user_idx, const bt::json& payload) {
  return envelope(user_room_id(user_idx), payload);
}

}  // namespace bt::chat
