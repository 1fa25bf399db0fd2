// Fuzz target for PDF text: pdf_text (the Flate work bound, the page texts' normalisation
// and bounds) over the module's entry, bt_pdf_read_pages, built into this program instead
// of loaded, so that the module runs under the sanitizers too. Every input is a PDF.
//
// Answers are checked as checks.hpp says.
#include <cstdint>

#include "checks.hpp"
#include "doctext/doctext.hpp"
#include "doctext/pdf_loader.hpp"

extern "C" bt_pdf_status bt_pdf_read_pages(const std::uint8_t* data, std::size_t size, bt_pdf_page_sink sink,
                                           void* ctx);

namespace bt::doctext {

// In place of the loader: the module linked in.
const PdfModule& pdf_module() {
  static const PdfModule module{bt_pdf_read_pages, {}};
  return module;
}

}  // namespace bt::doctext

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bt::fuzz::check_answer(bt::doctext::pdf_text(std::span(data, size)));
  return 0;
}
