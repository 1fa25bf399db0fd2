#pragma once
// Turns server text frames into page events: the new-mail notice becomes `mail-new`, and the
// inner message of every room envelope becomes exactly one chat event (`receive_msg` and its
// kin), emitted through the injected sink. Runs on the session's task, one frame at a time.
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/event_sink.hpp"
#include "util/json.hpp"

namespace bt::chat {

// The integer rule for indexes read from messages: a JSON number written without fraction or
// exponent that fits a signed 64-bit value; texts, 5.0, 1e3 and out-of-range numbers do not.
std::optional<int64_t> json_i64(const bt::json& value);

// "room_" followed by a signed decimal 64-bit integer (optional "+" or "-", digits only,
// leading zeros allowed) gives that channel; anything else gives nullopt.
std::optional<int64_t> room_channel(std::string_view room_id);

// A copy of `inner` with "channel" (the decimal text of `channel`) added when `inner` is an
// object without that key and a channel is given; anything else comes back unchanged.
bt::json attach_channel(bt::json inner, std::optional<int64_t> channel);

// The event that one inner message becomes, with its payload.
struct RoutedEvent {
  std::string_view name;
  bt::json payload;
};
RoutedEvent route_event(std::optional<int64_t> channel, bt::json inner);

// Emits one event. A failing sink (it throws) costs one line on standard error,
// "[ws:emit] <event> failed: <reason>"; the caller never sees a failure.
void emit_guarded(const EventSink& emit, std::string_view name, const bt::json& payload);

// Parses one JSON document as nlohmann would (value, or a discarded value when the text is
// not JSON) but faster; documents nested deeper than 256 levels count as not JSON.
bt::json parse_json_document(std::string_view text);

// Emits route_event's result (emit_guarded).
void route_chat_message(const EventSink& emit, std::optional<int64_t> channel, bt::json inner);

// Handles one server text frame: not JSON or not an object, "pong", "bot_status": ignored;
// "mail_new": `mail-new`; anything else is an envelope whose text `message` is routed when its
// `roomId` is a channel room or starts with "chat.to.user.". Never throws.
void handle_server_text(std::string_view text, const EventSink& emit);

}  // namespace bt::chat
