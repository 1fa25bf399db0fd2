// poppler's half of PDF text (pdf_pages.hpp): built into the reader process and the fuzz
// target, never into the program.
#include "doctext/pdf_pages.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <string>

namespace bt::doctext {
namespace {

// poppler reports every damaged object on standard error; its messages are not ours.
void quiet(const std::string&, void*) {}

struct Quiet {
  Quiet() { poppler::set_debug_error_function(quiet, nullptr); }
} const quiet_on_load;

}  // namespace

PdfStatus read_pdf_pages(std::span<const std::uint8_t> bytes, const PdfPageSink& sink) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (!doc) return PdfStatus::Unreadable;
  if (doc->is_locked()) return PdfStatus::Locked;
  const int pages = doc->pages();
  bool any = false;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    any = true;
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    if (!sink(i, std::string_view(utf8.data(), utf8.size()))) return PdfStatus::Stopped;
  }
  return any ? PdfStatus::Ok : PdfStatus::NoPages;
}

}  // namespace bt::doctext
