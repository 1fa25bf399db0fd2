// A list preview's part: part_display_text with the part's kind, cut, charset and transfer
// encoding taken from the first input byte, the part's first bytes from the rest.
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
  return 0;
}
