// The readers of header bytes and charsets: the cut of long header fields (its bound taken
// from the first input byte, so that short inputs reach it), decode_header_value, and the
// charset readings (decoding by label, detection, the garbled test, mojibake repair).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "mail/mime/charset.hpp"
#include "mail/mime/encoded_words.hpp"
#include "mail/mime/header_cut.hpp"
#include "mail/mime/message_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using bt::mailfuzz::check_linear;
  static constexpr std::string_view kLabels[] = {"utf-8", "euc-kr",    "iso-8859-1",  "us-ascii",
                                                 "cp949", "shift_jis", "iso-2022-jp", "x-none"};
  const std::uint8_t pick = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t limit = 8 + 4 * std::size_t{pick};
  // A cut field keeps a line end, which the last line may not have had.
  if (auto cut = bt::mail::cut_long_header_fields(bytes, limit))
    bt::mailfuzz::check_at_most("cut_long_header_fields", cut->size(), bytes.size() + 2);
  check_linear("decode_header_value", bt::mail::decode_header_value(bytes), bytes.size(), 4);
  if (auto d = bt::mail::decode_bytes(bytes, kLabels[pick & 7])) check_linear("decode_bytes", d->text, bytes.size(), 4);
  const std::string detected = bt::mail::detect_and_decode(bytes);
  check_linear("detect_and_decode", detected, bytes.size(), 4);
  check_linear("repair_mojibake", bt::mail::repair_mojibake(detected), bytes.size(), 4);
  if (auto r = bt::mail::repaired_reading(detected)) check_linear("repaired_reading", *r, bytes.size(), 4);
  (void)bt::mail::looks_garbled(detected);
  return 0;
}
