// The HTML readers of mail text: the cost model, the tag reader in both layouts, and the two
// readings through the parser's helper process (or the tag reader past the bounds).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "mail/mime/html/cost.hpp"
#include "mail/mime/html/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  using bt::mailfuzz::check_linear;
  const bt::mail::HtmlParseModel model = bt::mail::html_parse_model(html);
  bt::mailfuzz::check_at_most("html_parse_model open elements", model.deepest_open, size + 2);
  check_linear("strip_tags layout", bt::mail::strip_tags(html, true), size, 4);
  check_linear("strip_tags simple", bt::mail::strip_tags(html, false), size, 4);
  check_linear("html_to_plain_text", bt::mail::html_to_plain_text(html), size, 8);
  check_linear("html_render_simple", bt::mail::html_render_simple(html), size, 8);
  return 0;
}
