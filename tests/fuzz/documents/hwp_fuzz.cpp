// Fuzz target for legacy HWP: hwp_text with `cat` as its converter, so that the reading of
// the converter's output (its bound, the normalisation, the UTF-8 rule) gets the input's
// bytes. Apart from the other readers: each call costs two processes.
//
// Answers are checked as checks.hpp says.
#include <cstdint>

#include "checks.hpp"
#include "doctext/doctext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bt::doctext::HwpOptions options;
  options.program = "cat";
  bt::fuzz::check_answer(bt::doctext::hwp_text(std::span(data, size), options));
  return 0;
}
