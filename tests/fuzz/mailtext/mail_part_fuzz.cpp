// A list preview's part: part_display_text with the part's kind, cut, charset and transfer
// encoding taken from the first input byte, the part's first bytes from the rest; with the
// first byte's top bit, the preview of a mail the server saw as one part
// (own_header_display_text), the message's start up to the first blank line and its body after.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "mail/mime/message_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kCharsets[] = {"utf-8", "euc-kr",         "iso-8859-1", "us-ascii",
                                                   "",      "ks_c_5601-1987", "utf-16",     "x-unknown"};
  static constexpr std::string_view kEncodings[] = {"7bit", "base64", "quoted-printable", ""};
  const std::uint8_t pick = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text =
      bt::mail::part_display_text(body, pick & 1, pick & 2, kCharsets[(pick >> 2) & 7], kEncodings[(pick >> 5) & 3]);
  bt::mailfuzz::check_linear("part_display_text", text, body.size(), 8);
  bt::mailfuzz::check_linear("first_chars", bt::mail::first_chars(text, 180), 720, 1);
  if (pick & 0x80) {
    const std::size_t blank = body.find("\n\n");
    const std::string_view start = blank == std::string_view::npos ? body : body.substr(0, blank + 2);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : body.substr(blank + 2);
    if (auto shown = bt::mail::own_header_display_text(start, rest, pick & 1))
      bt::mailfuzz::check_linear("own_header_display_text", *shown, body.size(), 8);
  }
  return 0;
}
