#include "router/router.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include <simdjson.h>

#include "util/log.hpp"
#include "util/peer_json.hpp"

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

}  // namespace

void emit_guarded(const EventSink& emit, std::string_view name, const bt::json& payload) {
  try {
    if (emit) emit(name, payload);
  } catch (const std::exception& e) {
    bt::log_line("ws:emit", std::string(name) + " failed: " + e.what());
  } catch (...) {
    bt::log_line("ws:emit", std::string(name) + " failed: unknown error");
  }
}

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
  emit_guarded(emit, ev.name, ev.payload);
}

namespace {

// Frames are read with simdjson, several times faster than building nlohmann documents for
// fields that are read once; inner messages are then turned into bt::json for the pages.
// Documents nested deeper than this are dropped: copying and writing them later would
// recurse without bound.
constexpr size_t kMaxNesting = bt::kPeerJsonMaxDepth;
constexpr size_t kLargeDocument = 1u << 20;  // parsed with a parser that is freed after

struct Parsers {
  simdjson::dom::parser frame, inner;
  Parsers() {
    // A failed allocation shows again at the first parse, which then falls back to nlohmann.
    [[maybe_unused]] auto a = frame.allocate(64 * 1024, kMaxNesting);
    [[maybe_unused]] auto b = inner.allocate(64 * 1024, kMaxNesting);
  }
};

Parsers& parsers() {
  thread_local Parsers p;
  return p;
}

bt::json to_json(simdjson::dom::element e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::ARRAY: {
      bt::json a = bt::json::array();
      for (simdjson::dom::element x : simdjson::dom::array(e)) a.push_back(to_json(x));
      return a;
    }
    case T::OBJECT: {
      bt::json o = bt::json::object();
      for (auto field : simdjson::dom::object(e)) o[std::string(field.key)] = to_json(field.value);
      return o;
    }
    case T::INT64: return int64_t(e);
    case T::UINT64: return uint64_t(e);
    case T::DOUBLE: return double(e);
    case T::STRING: return std::string(std::string_view(e));
    case T::BOOL: return bool(e);
    case T::NULL_VALUE: return nullptr;
  }
  return nullptr;
}

// Parses with `parser` (or a temporary one for large texts) and hands the root to `use`.
// Answers false when simdjson refuses the text.
template <class F>
bool with_document(simdjson::dom::parser& parser, std::string_view text, F&& use) {
  simdjson::dom::element root;
  if (text.size() > kLargeDocument) {
    simdjson::dom::parser big;
    if (big.allocate(text.size(), kMaxNesting) || big.parse(text.data(), text.size()).get(root)) return false;
    use(root);
    return true;
  }
  if (parser.parse(text.data(), text.size()).get(root)) return false;
  use(root);
  return true;
}

// A text simdjson refuses for a reason other than depth may still be JSON to nlohmann (for
// example an integer beyond 64 bits, which nlohmann reads as a floating-point number).
bt::json parse_slow(std::string_view text) {
  bt::json v = bt::json::parse(text, nullptr, false);
  return v;
}

bool too_deep(std::string_view text) { return bt::json_nesting_exceeds(text, kMaxNesting); }

struct TopFields {
  std::optional<std::string> type, room, message, folder, subject, sender;  // text values only
  bool is_object = false;
};

// The frame's keys that are read, and where each goes; both readers below walk this table.
struct TopKey {
  std::string_view key;
  std::optional<std::string> TopFields::*field;
};
constexpr TopKey kTopKeys[] = {
    {"type", &TopFields::type},     {"roomId", &TopFields::room},     {"message", &TopFields::message},
    {"folder", &TopFields::folder}, {"subject", &TopFields::subject}, {"sender", &TopFields::sender},
};

void read_top(const bt::json& v, TopFields& f) {
  f.is_object = v.is_object();
  if (!f.is_object) return;
  for (const TopKey& k : kTopKeys) {
    auto it = v.find(k.key);
    if (it != v.end() && it->is_string()) f.*k.field = it->get<std::string>();
  }
}

bool read_top_fields(std::string_view text, TopFields& f) {
  bool ok = with_document(parsers().frame, text, [&](simdjson::dom::element root) {
    simdjson::dom::object obj;
    if (root.get(obj)) return;
    f.is_object = true;
    for (auto field : obj) {
      const auto k = std::ranges::find(kTopKeys, field.key, &TopKey::key);
      if (k == std::end(kTopKeys)) continue;
      std::optional<std::string>& out = f.*k->field;
      std::string_view value;
      // A repeated key counts with its last value, as in a parsed document.
      if (field.value.get(value)) out.reset();
      else out = std::string(value);
    }
  });
  if (ok) return true;
  if (too_deep(text)) return false;
  bt::json v = parse_slow(text);
  if (v.is_discarded()) return false;
  read_top(v, f);
  return true;
}

}  // namespace

bt::json parse_json_document(std::string_view text) {
  bt::json out;
  if (with_document(parsers().inner, text, [&](simdjson::dom::element root) { out = to_json(root); })) return out;
  if (too_deep(text)) return bt::json(bt::json::value_t::discarded);
  return parse_slow(text);
}

void handle_server_text(std::string_view text, const EventSink& emit) {
  TopFields f;
  if (!read_top_fields(text, f) || !f.is_object) return;
  if (f.type) {
    if (*f.type == "pong" || *f.type == "bot_status") return;
    if (*f.type == "mail_new") {
      bt::json payload = bt::json::object();
      payload["folder"] = f.folder.value_or("INBOX");
      payload["newCount"] = 1;
      payload["sender"] = f.sender.value_or("");
      payload["subject"] = f.subject.value_or("");
      emit_guarded(emit, "mail-new", payload);
      return;
    }
  }
  if (!f.room || !f.message) return;
  std::optional<int64_t> channel = room_channel(*f.room);
  if (!channel && !f.room->starts_with("chat.to.user.")) return;
  bt::json inner = parse_json_document(*f.message);
  if (inner.is_discarded()) return;
  route_chat_message(emit, channel, std::move(inner));
}

}  // namespace bt::chat
