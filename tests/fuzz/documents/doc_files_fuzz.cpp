// Fuzz target for the document readers on whole files: docx, pptx and hwpx packages and the
// workbooks (xls through libgsf, xlsx, xlsb, ods, tried in that order). An input is a whole
// file (the suites' documents are seeds as they are) given to every reader.
//
// Answers are checked as checks.hpp says.
#include <cstdint>

#include "checks.hpp"
#include "doctext/doctext.hpp"

namespace {

using namespace bt::doctext;

using Reader = bt::Result<ExtractResult> (*)(std::span<const std::uint8_t>);
const Reader kReaders[] = {docx_text, pptx_text, hwpx_text, spreadsheet_text};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span bytes(data, size);
  for (const Reader read : kReaders) bt::fuzz::check_answer(read(bytes));
  return 0;
}
