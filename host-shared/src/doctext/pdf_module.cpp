// The poppler half of PDF extraction, built as brimtalk-pdf.so (see pdf_module.hpp).
#include "doctext/pdf_module.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <string>

namespace {

// poppler reports every damaged object on standard error; its messages are not ours.
void quiet(const std::string&, void*) {}

// A const object at namespace scope, so its constructor silences poppler's error reports as soon
// as the module is loaded, before any document is read.
struct Quiet {
  Quiet() { poppler::set_debug_error_function(quiet, nullptr); }
} const quiet_on_load;

}  // namespace

BT_PDF_BUILD_NOTE(BT_PDF_BUILD_IDENTITY);

// C linkage and default visibility keep this name unmangled and exported, so the loader finds it
// with dlsym under kBtPdfEntry.
extern "C" __attribute__((visibility("default"))) bt_pdf_status bt_pdf_read_pages(const std::uint8_t* data,
                                                                                  std::size_t size,
                                                                                  bt_pdf_page_sink sink, void* ctx) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(reinterpret_cast<const char*>(data), static_cast<int>(size)));
  if (!doc) return BT_PDF_UNREADABLE;
  if (doc->is_locked()) return BT_PDF_LOCKED;
  const int pages = doc->pages();
  bool any = false;
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // A page poppler cannot create is skipped, so the indexes handed to the sink can have gaps.
    if (!page) continue;
    any = true;
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    if (sink(ctx, i, utf8.data(), utf8.size()) != 0) return BT_PDF_STOPPED;
  }
  // Zero pages, or no page created, both answer BT_PDF_NO_PAGES.
  return any ? BT_PDF_OK : BT_PDF_NO_PAGES;
}
