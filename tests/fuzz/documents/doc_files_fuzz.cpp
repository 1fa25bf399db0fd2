// Fuzz target for the document readers on whole files: docx, pptx and hwpx packages, the
// workbooks (xls through libgsf, xlsx, xlsb, ods, tried in that order) and legacy HWP, whose
// converter here is `cat`, so that the reading of its output gets the input's bytes. The
// first byte picks the reader.
// Answers are checked as checks.hpp says.
#include <cstdint>

#include "checks.hpp"
#include "doctext/doctext.hpp"

namespace {

using namespace bt::doctext;

bt::Result<ExtractResult> hwp_through_cat(std::span<const std::uint8_t> bytes) {
  HwpOptions options;
  options.program = "cat";
  return hwp_text(bytes, options);
}

using Reader = bt::Result<ExtractResult> (*)(std::span<const std::uint8_t>);
// The converter costs a process a call: one pick in sixteen.
const Reader kReaders[] = {docx_text, pptx_text, hwpx_text, spreadsheet_text, spreadsheet_text,
                           docx_text, pptx_text, hwpx_text, spreadsheet_text, spreadsheet_text,
                           docx_text, pptx_text, hwpx_text, spreadsheet_text, spreadsheet_text,
                           hwp_through_cat};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bt::fuzz::check_answer(kReaders[data[0] % std::size(kReaders)](std::span(data + 1, size - 1)));
  return 0;
}
