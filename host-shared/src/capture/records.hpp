#pragma once
// The argument record of `capture_screen`. Plain data free of the Result machinery, so the
// command layer's field lists (and the decoder's fuzz build) can include it.
#include <cstdint>

namespace bt::capture {

// The argument record `rect` of `capture_screen`, in device pixels of the captured
// monitor image (origin at its top-left corner).
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace bt::capture
