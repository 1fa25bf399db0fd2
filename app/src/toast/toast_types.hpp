#pragma once
// The toast records. Kept free of std::expected: the command decoder's fuzz build reads it.
#include <cstdint>
#include <optional>
#include <string>

namespace bt::toast {

// `input` of show_chat_toast, fields in their declared order.
struct ChatToastInput {
  std::string title;
  std::string body;
  std::optional<std::string> channel;
  std::optional<std::string> avatar_url;
  std::optional<std::string> avatar_color;
  std::optional<std::string> initial;
  bool is_bot = false;  // missing or null: false
  std::optional<std::int64_t> ch_idx;
  std::optional<std::string> timestamp;
  std::optional<std::string> target;  // "chat" or "mail"
};

// One toast of the stack: its label ("toast_" and a process-wide counter) and its input.
struct ToastEntry {
  std::string label;
  ChatToastInput input;
};

}  // namespace bt::toast
