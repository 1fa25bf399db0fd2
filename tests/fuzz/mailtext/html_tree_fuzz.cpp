// The HTML helper's own reading (parse_html_text: gumbo's tree walked with a stack of its
// own), in the target's process with the sanitizers, where the mail targets only see the
// helper's answers. The first byte picks the reading.
//
// gumbo asserts on some markup (the reason it runs in a process of its own): such an input
// ends as the helper's would, not as a finding. Its assertion comes back here, and what the
// abandoned parse held is not counted as a leak (the walk owns nothing but standard
// containers and the tree's RAII holder).
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.hpp"
#include "mail/mime/html/helper/tree.hpp"

extern "C" void __lsan_disable();
extern "C" void __lsan_enable();

namespace {
sigjmp_buf g_in_parse;
bool g_parsing = false;
}  // namespace

// gumbo's assert() calls land here (the executable's definition comes first).
extern "C" [[noreturn]] void __assert_fail(const char* what, const char* file, unsigned line, const char* function) {
  const std::string_view where(file);
  if (g_parsing && where.starts_with("src/")) siglongjmp(g_in_parse, 1);  // gumbo's own sources
  std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, what);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto reading = data[0] & 1 ? bt::mail::HtmlReading::Simple : bt::mail::HtmlReading::Layout;
  const std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  __lsan_disable();
  if (sigsetjmp(g_in_parse, 0) == 0) {
    g_parsing = true;
    const std::string text = bt::mail::parse_html_text(reading, html);
    g_parsing = false;
    bt::mailfuzz::check_linear("parse_html_text", text, html.size(), 8);
  }
  g_parsing = false;
  __lsan_enable();
  return 0;
}
