#pragma once
// The page's text for a failed IMAP step. Internal to bt_mail. (Handing work to the blocking
// pool and strands: runtime/blocking_call.hpp.)
#include <string>
#include <string_view>

#include "mail/imap/client.hpp"

namespace bt::mail::detail {

// The page's text for a failed step: the timeout sentence, the client's text alone for a
// failure while reading responses, else `failed_prefix` and the client's text.
inline std::string step_text(const imap::ImapError& e, std::string_view failed_prefix, std::string_view timed_out) {
  switch (e.kind) {
    case imap::ImapError::Kind::Timeout: return std::string(timed_out);
    case imap::ImapError::Kind::Read: return e.text;
    default: return std::string(failed_prefix) + e.text;
  }
}

// The watcher's text for a failed step: the timeout sentence, else `failed_prefix` and the
// client's text, a connection lost while reading included (its log names the step).
inline std::string prefixed_step_text(const imap::ImapError& e, std::string_view failed_prefix,
                                      std::string_view timed_out) {
  if (e.kind == imap::ImapError::Kind::Timeout) return std::string(timed_out);
  return std::string(failed_prefix) + e.text;
}

}  // namespace bt::mail::detail
