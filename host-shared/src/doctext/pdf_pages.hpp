#pragma once
// The pages of a PDF as text: poppler's half (pdf_pages.cpp, built into the reader process
// brimtalk-pdf and into the PDF fuzz target, never into the program) and the program's way to
// have the reader process do it (pdf_text.cpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "doctext/doctext.hpp"

namespace bt::doctext {

// How a reading ended. Stopped: the sink asked to stop. NoPages: the file opens but not one
// of its pages can be read (a damaged page tree, a file cut short). TooComplex: the reading
// passed its time or its reader's limits. NoReader: the reader process could not be started.
enum class PdfStatus : std::uint32_t { Ok = 0, Unreadable, Locked, Stopped, NoPages, TooComplex, NoReader };

// Takes each page's text (UTF-8, in reading order rather than the physical layout) page by
// page, with the page's index; answers false to stop before the next page is laid out.
using PdfPageSink = std::function<bool(int index, std::string_view text)>;

// poppler in this process: opens the document from memory and hands every page's text to `sink`.
PdfStatus read_pdf_pages(std::span<const std::uint8_t> bytes, const PdfPageSink& sink);

struct PdfReading {
  PdfStatus status = PdfStatus::Ok;
  std::string error;  // why, with NoReader
};
// The same in a reader process of its own, started from the program's module folders and
// killed at `deadline`.
PdfReading read_pdf_pages_in_reader(std::span<const std::uint8_t> bytes, const PdfPageSink& sink,
                                    std::chrono::steady_clock::time_point deadline);

// The text of a PDF as pdf_text gives it, its pages read by `reader` within `deadline` (the
// reader process; the fuzz target's poppler in its own process).
using PdfPagesReader = std::function<PdfReading(std::span<const std::uint8_t>, const PdfPageSink&,
                                                std::chrono::steady_clock::time_point deadline)>;
bt::Result<ExtractResult> pdf_text(std::span<const std::uint8_t> bytes, const PdfPagesReader& reader,
                                   std::chrono::steady_clock::time_point deadline);

}  // namespace bt::doctext
