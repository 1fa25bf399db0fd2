#pragma once
// The text part a message list previews, picked from a FETCH BODYSTRUCTURE the way the
// message view picks its display text: the first text/plain or text/html part that is not an
// attachment, a multipart/alternative giving its plain text before its HTML; for a message
// with none (one that is only an enclosed message, or a digest), the first text/plain part
// anywhere, enclosed messages included, else the first text/html. Pure functions.
#include <cstddef>
#include <optional>
#include <string>

#include "mail/imap/response.hpp"

namespace bt::mail::imap {

struct PreviewPart {
  std::string section;  // for BODY[section], "1" for a single-part message
  bool html = false;
  std::string charset;   // empty when the part names none
  std::string encoding;  // Content-Transfer-Encoding, lower case ("7bit" when absent)
  std::size_t size = 0;  // encoded size of the part's body
};

// nullopt when the message has no such part (or the structure does not parse).
std::optional<PreviewPart> preview_part(const Value& structure);

}  // namespace bt::mail::imap
