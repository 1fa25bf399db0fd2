// PDF text through poppler, from memory.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

#include "doctext/doctext.hpp"

namespace bt::doctext {
namespace {

// poppler reports every damaged object on standard error; its messages are not ours.
void quiet(const std::string&, void*) {}

}  // namespace

bt::Result<ExtractResult> pdf_text(std::span<const std::uint8_t> bytes) {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
  if (bytes.empty()) return bt::fail("PDF 파싱 실패: 빈 파일입니다");
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (!doc) return bt::fail("PDF 파싱 실패: PDF 문서를 열 수 없습니다");
  if (doc->is_locked()) return bt::fail("PDF 파싱 실패: 암호로 보호된 문서입니다");
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    if (i > 0) text.push_back('\n');
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    text.append(utf8.begin(), utf8.end());
    if (text.size() > MAX_RAW_TEXT_BYTES)
      return bt::fail("추출한 텍스트가 제한을 넘습니다 (최대 " + std::to_string(MAX_RAW_TEXT_BYTES) + " 바이트)");
  }
  return cap_newline_runs(std::move(text));
}

}  // namespace bt::doctext
