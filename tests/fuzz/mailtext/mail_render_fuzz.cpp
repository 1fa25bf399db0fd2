// The whole message through the list's and the detail's road: render_mail (header cut, GMime,
// the header fields and their repair, the display text with charsets, the HTML readers and
// the helper process), and the Subject re-read from the raw bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "mail/mime/message_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const bt::mail::RenderedMail m = bt::mail::render_mail(raw);
  // A plain body becomes its HTML form too ("<br/>" for each line feed, "&lt;" for each '<').
  if (m.text.html) bt::mailfuzz::check_linear("render_mail html", *m.text.html, size, 8);
  bt::mailfuzz::check_linear("render_mail display", m.text.display, size, 8);
  bt::mailfuzz::check_linear("render_mail subject", m.fields.subject, size, 4);
  if (auto s = bt::mail::repair_header_text(raw, "Subject"))
    bt::mailfuzz::check_linear("repair_header_text", *s, size, 4);
  return 0;
}
