// Fuzz target for the IMAP response reader and the BODYSTRUCTURE reader. The first byte
// picks the input's form: even, the bytes are what a server sends (lines ending in CRLF,
// each "{n}" followed by its n bytes, cut into responses as the client cuts them); odd, the
// bytes are a BODYSTRUCTURE value, read inside "* 1 FETCH (UID 1 BODYSTRUCTURE ...)".
//
// Checked beyond "no crash, no undefined behaviour": a preview part names a section of
// numbers joined by dots, and a structure that is no list gives none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/imap/body_structure.hpp"
#include "mail/imap/response.hpp"

namespace {

using namespace bt::mail::imap;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_section(const std::string& section) {
  bool digit = false;
  for (char c : section) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.' && digit) digit = false;
    else fail("preview section is not numbers joined by dots", section);
  }
  if (!digit) fail("preview section is not numbers joined by dots", section);
}

void read_response(const RawResponse& r) {
  std::string_view first = r.lines.front();
  if (first.size() >= 2) (void)parse_status(first.substr(2));
  if (const auto space = first.find(' '); space != std::string_view::npos) (void)parse_status(first.substr(space + 1));
  const auto values = tokenize(r);
  if (!values) return;
  if (auto list = parse_list(*values)) (void)list->has_attribute("\\Noselect");
  (void)parse_status_items(*values);
  const auto fetch = parse_fetch(*values);
  if (!fetch) return;
  (void)fetch->has_flag("\\Seen");
  (void)fetch->section("HEADER");
  if (fetch->structure) {
    if (fetch->structure->kind != Value::Kind::List) fail("structure that is no list", first);
    if (auto part = preview_part(*fetch->structure)) check_section(part->section);
  }
}

// Cuts `bytes` into responses: a line up to CRLF (or LF), then the literal its marker names.
void read_stream(std::string_view bytes) {
  RawResponse r;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto size = trailing_literal_size(line);
    r.lines.emplace_back(line);
    if (size && *size <= bytes.size()) {
      r.literals.emplace_back(bytes.substr(0, *size));
      bytes.remove_prefix(*size);
      continue;
    }
    if (size) r.literals.emplace_back();  // a literal cut short
    if (r.lines.size() == r.literals.size()) r.lines.emplace_back();
    read_response(r);
    r = RawResponse();
  }
  if (!r.lines.empty()) {
    if (r.lines.size() == r.literals.size()) r.lines.emplace_back();
    read_response(r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    read_stream(rest);
  } else {
    std::string stream = "* 1 FETCH (UID 1 BODYSTRUCTURE ";
    stream += rest;
    stream += ")\r\n";
    read_stream(stream);
  }
  return 0;
}
