// Fuzz target for PDF text: pdf_text (the Flate work bound, the page texts' normalisation
// and bounds) over poppler's half, read_pdf_pages, in this process instead of the reader
// process, so that poppler runs under the sanitizers too. Every input is a PDF.
//
// Answers are checked as checks.hpp says.
#include <chrono>
#include <cstdint>

#include "checks.hpp"
#include "doctext/doctext.hpp"
#include "doctext/pdf_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bt::doctext;
  const PdfPagesReader in_this_process = [](std::span<const std::uint8_t> bytes, const PdfPageSink& sink, auto) {
    return PdfReading{read_pdf_pages(bytes, sink), {}};
  };
  bt::fuzz::check_answer(
      pdf_text(std::span(data, size), in_this_process, std::chrono::steady_clock::time_point::max()));
  return 0;
}
