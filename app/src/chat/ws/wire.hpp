#pragma once
// The chat server's frames as this client writes them: compact JSON with keys in ascending
// byte order, strict escaping, non-ASCII as UTF-8. All functions are pure.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace bt::chat {

// The keep-alive text the session sends every ping period.
inline constexpr std::string_view kPingText = R"({"type":"ping"})";

// Compact JSON text of `value`; invalid UTF-8 inside texts is replaced, never thrown on.
std::string to_json_text(const bt::json& value);

// "room_{}" and "chat.to.user.{}" with the index in signed decimal.
std::string channel_room_id(int64_t ch_idx);
std::string user_room_id(int64_t user_idx);

// {"roomId":"room_12","type":"joinRoom"}
std::string join_room_text(int64_t ch_idx);
// {"roomId":"room_12","type":"leaveRoom"}
std::string leave_room_text(int64_t ch_idx);
// {"roomId":"chat.to.user.42","type":"joinRoom"}
std::string join_user_room_text(int64_t user_idx);
// {"message":"<payload as JSON text>","roomId":"room_12","type":"message"}
std::string room_envelope_text(int64_t ch_idx, const bt::json& payload);
// The same envelope addressed to "chat.to.user.{}".
std::string user_envelope_text(int64_t user_idx, const bt::json& payload);

}  // namespace bt::chat
