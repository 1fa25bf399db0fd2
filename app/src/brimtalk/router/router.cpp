#include "router/router.hpp"

#include <charconv>
#include <limits>
#include <string>

#include "util/log.hpp"

namespace bt::chat {
namespace {

bool is_text(const bt::json& obj, const char* key, const bt::json** out = nullptr) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  if (out) *out = &*it;
  return true;
}

std::string text_or(const bt::json& obj, const char* key, const char* fallback) {
  const bt::json* v = nullptr;
  return is_text(obj, key, &v) ? v->get<std::string>() : std::string(fallback);
}

bt::json index_or_null(const bt::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  if (auto v = json_i64(*it)) return *v;
  return nullptr;
}

// Deeply nested documents would make later copies and writers recurse without bound; frames
// nested deeper than this are dropped before parsing.
constexpr int kMaxNesting = 256;

bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bt::json parse_document(std::string_view text) {
  if (!nesting_within_limit(text)) return bt::json(bt::json::value_t::discarded);
  return bt::json::parse(text, nullptr, false);
}

// Session emits: a failure is dropped without a trace.
void emit_quietly(const EventSink& emit, std::string_view name, const bt::json& payload) {
  try {
    if (emit) emit(name, payload);
  } catch (...) {
  }
}

}  // namespace

std::optional<int64_t> json_i64(const bt::json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<int64_t> room_channel(std::string_view room_id) {
  constexpr std::string_view prefix = "room_";
  if (!room_id.starts_with(prefix)) return std::nullopt;
  std::string_view num = room_id.substr(prefix.size());
  bool negative = false;
  if (!num.empty() && (num.front() == '+' || num.front() == '-')) {
    negative = num.front() == '-';
    num.remove_prefix(1);
  }
  if (num.empty()) return std::nullopt;
  for (char c : num)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign attached so that the most negative value fits.
  std::string signed_text = negative ? "-" + std::string(num) : std::string(num);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

bt::json attach_channel(bt::json inner, std::optional<int64_t> channel) {
  if (channel && inner.is_object() && !inner.contains("channel")) inner["channel"] = std::to_string(*channel);
  return inner;
}

RoutedEvent route_event(std::optional<int64_t> channel, bt::json inner) {
  if (inner.is_object()) {
    const bt::json* state = nullptr;
    if (is_text(inner, "state", &state)) {
      const auto& s = state->get_ref<const std::string&>();
      if (s == "create" || s == "invite") return {"chList-update", std::move(inner)};
    }
    const bt::json* type_value = nullptr;
    if (is_text(inner, "type", &type_value)) {
      const std::string type = type_value->get<std::string>();
      if (type == "READ") {
        bt::json payload = attach_channel(std::move(inner), channel);
        payload["type"] = "READ_EVENT";
        return {"receive_msg", std::move(payload)};
      }
      if (type == "delete") {
        bt::json payload = bt::json::object();
        payload["ch_idx"] = channel ? bt::json(*channel) : index_or_null(inner, "ch_idx");
        payload["msg_idx"] = index_or_null(inner, "msg_idx");
        return {"receive_delete_msg", std::move(payload)};
      }
      if (type == "notice") return {"receive_notice", attach_channel(std::move(inner), channel)};
      if (type == "bot_typing") return {"receive_bot_typing", attach_channel(std::move(inner), channel)};
      if (type == "bot_stream") return {"receive_bot_stream", attach_channel(std::move(inner), channel)};
      if (type == "notice_update") return {"receive_notice_update", std::move(inner)};
      if (type == "channel_title_update") {
        bt::json payload = bt::json::object();
        payload["ch_idx"] = channel ? bt::json(*channel) : index_or_null(inner, "ch_idx");
        payload["title"] = text_or(inner, "title", "");
        return {"receive_title_update", std::move(payload)};
      }
    }
  }
  return {"receive_msg", attach_channel(std::move(inner), channel)};
}

void route_chat_message(const EventSink& emit, std::optional<int64_t> channel, bt::json inner) {
  RoutedEvent ev = route_event(channel, std::move(inner));
  try {
    if (emit) emit(ev.name, ev.payload);
  } catch (const std::exception& e) {
    bt::log_line("ws:emit", std::string(ev.name) + " failed: " + e.what());
  } catch (...) {
    bt::log_line("ws:emit", std::string(ev.name) + " failed: unknown error");
  }
}

void handle_server_text(std::string_view text, const EventSink& emit) {
  bt::json frame = parse_document(text);
  if (frame.is_discarded() || !frame.is_object()) return;
  const bt::json* type_value = nullptr;
  if (is_text(frame, "type", &type_value)) {
    const auto& type = type_value->get_ref<const std::string&>();
    if (type == "pong" || type == "bot_status") return;
    if (type == "mail_new") {
      bt::json payload = bt::json::object();
      payload["folder"] = text_or(frame, "folder", "INBOX");
      payload["newCount"] = 1;
      payload["sender"] = text_or(frame, "sender", "");
      payload["subject"] = text_or(frame, "subject", "");
      emit_quietly(emit, "mail-new", payload);
      return;
    }
  }
  const bt::json* room = nullptr;
  const bt::json* message = nullptr;
  if (!is_text(frame, "roomId", &room) || !is_text(frame, "message", &message)) return;
  bt::json inner = parse_document(message->get_ref<const std::string&>());
  if (inner.is_discarded()) return;
  const auto& room_id = room->get_ref<const std::string&>();
  if (auto channel = room_channel(room_id)) {
    route_chat_message(emit, channel, std::move(inner));
  } else if (room_id.starts_with("chat.to.user.")) {
    route_chat_message(emit, std::nullopt, std::move(inner));
  }
}

}  // namespace bt::chat
