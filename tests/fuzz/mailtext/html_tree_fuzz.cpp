// The HTML helper's own reading (parse_html_text: gumbo's tree walked with a stack of its
// own), in the target's process with the sanitizers, where the mail targets only see the
// helper's answers. The first byte picks the reading.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "mail/mime/html_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto reading = data[0] & 1 ? bt::mail::HtmlReading::Simple : bt::mail::HtmlReading::Layout;
  const std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  bt::mailfuzz::check_linear("parse_html_text", bt::mail::parse_html_text(reading, html), html.size(), 8);
  return 0;
}
