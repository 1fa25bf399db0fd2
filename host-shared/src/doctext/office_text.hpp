#pragma once
// The pieces of the ZIP-packaged document kinds (docx, pptx, hwpx), exposed for tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace bt::doctext {

struct OfficePart {
  std::string name;
  std::string xml;
};

// The kind's selected parts in archive order. "ZIP 열기 실패: {}" when the bytes are no
// readable archive; entries that cannot be read or are not UTF-8 are skipped; an entry past
// an inflate bound fails the call with the bound's text.
bt::Result<std::vector<OfficePart>> collect_office_parts(std::span<const std::uint8_t> bytes,
                                                         const std::function<bool(std::string_view)>& rule);

// The number at the end of the last path segment, ".xml" endings removed ("slide007.xml": 7).
std::optional<std::uint64_t> office_part_number(std::string_view name);

// Numbered parts by number, others by name bytes; a stable sort.
void sort_office_parts(std::vector<OfficePart>& parts);

// Text runs, paragraphs, breaks and tabs of one part; of content written twice in an
// mc:AlternateContent, its first branch. Never fails: a syntax error ends the walk with what
// was collected (and one line on standard error).
std::string office_xml_text(std::string_view xml);

}  // namespace bt::doctext
