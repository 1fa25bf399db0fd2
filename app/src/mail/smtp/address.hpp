#pragma once
// Mailboxes as the compose page and the account give them: a bare address, or a display name
// (plain or quoted) followed by an address in angle brackets. Refusals carry the reasons
// "Missing domain or user", "Unbalanced angle bracket", "Invalid email user",
// "Invalid email domain" and "Invalid input". Pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace bt::mail::smtp {

struct Mailbox {
  std::optional<std::string> name;  // never holds CR, LF or another control character
  std::string address;              // user@domain
};

bt::Result<Mailbox> parse_mailbox(std::string_view text);

// Splits at commas, trims each piece, skips empty ones and parses the rest in order; the
// first refusal is the answer.
bt::Result<std::vector<Mailbox>> parse_mailbox_list(std::string_view text);

}  // namespace bt::mail::smtp
