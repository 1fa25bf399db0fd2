#pragma once
// What every document target checks of an answer beyond "no crash, no undefined
// behaviour": a failure has a text; an answered text is valid UTF-8 and within its bound
// (the marker included), its byteLen at least what it holds, and the answer serialises.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "doctext/doctext.hpp"
#include "util/utf8.hpp"

namespace bt::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 400)), detail.data());
  std::abort();
}

inline void check_answer(const bt::Result<bt::doctext::ExtractResult>& r) {
  using namespace bt::doctext;
  if (!r) {
    if (r.error().empty()) fail("failure without a text");
    return;
  }
  if (!bt::utf8::valid(r->text)) fail("text is not UTF-8", r->text);
  if (r->text.size() > MAX_TEXT_BYTES + TRUNCATION_MARKER.size()) fail("text past its bound");
  if (r->byteLen + (r->truncated ? TRUNCATION_MARKER.size() : 0) < r->text.size()) fail("byteLen below the text");
  (void)to_json(*r).dump();
}

}  // namespace bt::fuzz
