#include "doctext/office_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "doctext/compound_file.hpp"
#include "doctext/doctext.hpp"
#include "doctext/symbol_char.hpp"
#include "doctext/text_util.hpp"
#include "doctext/xml_cursor.hpp"
#include "doctext/zip_package.hpp"
#include "util/ascii.hpp"

namespace bt::doctext {

bt::Result<std::vector<OfficePart>> collect_office_parts(std::span<const std::uint8_t> bytes,
                                                         const std::function<bool(std::string_view)>& rule) {
  // A package saved with a password is no ZIP archive but a compound file holding the
  // encrypted one (docx, pptx); an HWPX keeps its archive and encrypts the parts, which its
  // manifest lists.
  const auto protected_package = [] { return bt::fail("ZIP 열기 실패: " + std::string(kProtectedDocument)); };
  auto zip = ZipPackage::open(bytes);
  if (!zip) {
    if (is_encrypted_office_package(bytes)) return protected_package();
    return bt::fail("ZIP 열기 실패: " + zip.error());
  }
  if (manifest_encrypts(*zip, rule)) return protected_package();
  std::vector<OfficePart> parts;
  const auto& names = zip->names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!rule(names[i])) continue;
    auto entry = zip->read_text(i);
    if (entry.status == ZipPackage::ReadStatus::TooLarge) return bt::fail(std::move(entry.error));
    if (entry.status != ZipPackage::ReadStatus::Ok) continue;
    parts.push_back(OfficePart{names[i], std::move(entry.data)});
  }
  return parts;
}

std::optional<std::uint64_t> office_part_number(std::string_view name) {
  const auto slash = name.rfind('/');
  std::string_view seg = slash == std::string_view::npos ? name : name.substr(slash + 1);
  while (ascii_iends_with(seg, ".xml")) seg.remove_suffix(4);
  std::size_t start = seg.size();
  while (start > 0 && seg[start - 1] >= '0' && seg[start - 1] <= '9') --start;
  if (start == seg.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = start; i < seg.size(); ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(seg[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

void sort_office_parts(std::vector<OfficePart>& parts) {
  // The comparison is not a strict weak order when numbered and unnumbered names mix, so a
  // hand-written stable merge sort is used: it always ends and keeps every part once.
  const std::size_t n = parts.size();
  std::vector<std::optional<std::uint64_t>> number(n);
  for (std::size_t i = 0; i < n; ++i) number[i] = office_part_number(parts[i].name);
  auto less = [&](std::size_t a, std::size_t b) {
    if (number[a] && number[b]) return *number[a] < *number[b];
    return parts[a].name < parts[b].name;
  };
  std::vector<std::size_t> order(n), scratch(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) scratch[k++] = less(order[b], order[a]) ? order[b++] : order[a++];
      while (a < mid) scratch[k++] = order[a++];
      while (b < hi) scratch[k++] = order[b++];
    }
    order.swap(scratch);
  }
  std::vector<OfficePart> sorted;
  sorted.reserve(n);
  for (std::size_t i : order) sorted.push_back(std::move(parts[i]));
  parts = std::move(sorted);
}

namespace {

// A symbol run (w:sym) stands for one character, held in its attributes; one without a
// Unicode counterpart still keeps the words beside it apart, as a space. An element of that
// name without a character (PowerPoint's a:sym names a run's symbol font) adds nothing.
void append_symbol(const XmlCursor& cur, std::string& out) {
  const auto code_text = cur.attribute_local("char");
  if (!code_text) return;
  std::uint32_t code = 0;
  const auto [p, ec] = std::from_chars(code_text->data(), code_text->data() + code_text->size(), code, 16);
  const bool read = ec == std::errc() && p == code_text->data() + code_text->size() && !code_text->empty();
  const std::uint32_t cp = read ? symbol_char(cur.attribute_local("font").value_or(""), code) : 0;
  if (cp == 0) out.push_back(' ');
  else append_utf8(out, cp);
}

// A line break, a tab or a special space adds its character once, at its start tag: Word and
// HWPX write them self-closing, DrawingML writes a soft line break with its run's properties
// inside it (<a:br><a:rPr/></a:br>). HWPX writes a non-breaking and a fixed-width space as
// elements of their own inside a text run (hp:nbSpace, hp:fwSpace): each is a space.
void append_break(std::string_view local, std::string& out) {
  if (local == "br" || local == "lineBreak") out.push_back('\n');
  else if (local == "tab") out.push_back('\t');
  else if (local == "nbSpace" || local == "fwSpace") out.push_back(' ');
}

// Office programs write some content twice in an mc:AlternateContent: as an mc:Choice (a
// DrawingML text box) and as its mc:Fallback (the same box in VML). Of each, only the first
// branch is read, as a reader of the file shows it once; a Fallback after a Choice is not.
class Alternates {
 public:
  // Called with every start tag (`empty` for a self-closing one); true when the walk is to
  // pass over the element and all it holds.
  bool skip_start(std::string_view local, int depth, bool empty) {
    if (local == "AlternateContent") {
      if (!empty) open_.push_back({depth, false});
    } else if ((local == "Choice" || local == "Fallback") && !open_.empty() &&
               open_.back().depth + (empty ? 0 : 1) == depth) {
      if (open_.back().chosen) return true;
      open_.back().chosen = true;
    }
    return false;
  }
  void end(int depth) {
    if (!open_.empty() && depth < open_.back().depth) open_.pop_back();
  }

 private:
  struct Open {
    int depth;  // inside the AlternateContent element
    bool chosen;
  };
  std::vector<Open> open_;
};

}  // namespace

std::string office_xml_text(std::string_view xml) {
  std::string out;
  XmlCursor cur(xml);
  Alternates alternates;
  int t_depth = 0;
  int p_depth = 0;     // paragraphs open around the current position
  int skip_depth = 0;  // inside an element passed over while the depth is at least this
  for (;;) {
    const XmlCursor::Kind kind = cur.next();
    if (skip_depth > 0 && kind != XmlCursor::Kind::Error && kind != XmlCursor::Kind::End_of_input) {
      if (kind == XmlCursor::Kind::End && cur.depth() < skip_depth) skip_depth = 0;
      continue;
    }
    switch (kind) {
      case XmlCursor::Kind::Start: {
        const std::string_view local = cur.local_name();
        if (alternates.skip_start(local, cur.depth(), false)) skip_depth = cur.depth();
        else if (local == "t") ++t_depth;
        else if (local == "p") {
          // A paragraph inside a paragraph is an object's text (a table, a shape, a text box
          // anchored in the outer one's run): it starts on a line of its own, as the writing
          // program shows it, not glued to the text before the object.
          if (p_depth > 0 && !out.empty() && out.back() != '\n') out.push_back('\n');
          ++p_depth;
        } else if (local == "sym") append_symbol(cur, out);
        else append_break(local, out);
        break;
      }
      case XmlCursor::Kind::End: {
        const std::string_view local = cur.local_name();
        alternates.end(cur.depth());
        if (local == "t") {
          if (t_depth > 0) --t_depth;
        } else if (local == "p") {
          if (p_depth > 0) --p_depth;
          out.push_back('\n');
        }
        break;
      }
      case XmlCursor::Kind::Empty: {
        const std::string_view local = cur.local_name();
        if (alternates.skip_start(local, cur.depth(), true)) break;
        if (local == "sym") append_symbol(cur, out);
        else append_break(local, out);
        break;
      }
      case XmlCursor::Kind::Text:
        if (t_depth > 0) {
          const std::size_t keep = out.size();
          if (!unescape_xml(cur.raw_text(), out)) out.resize(keep);
        }
        break;
      case XmlCursor::Kind::CData: break;
      case XmlCursor::Kind::Error:
        std::fprintf(stderr, "[office] xml parse err: %s\n", cur.error().c_str());
        return out;
      case XmlCursor::Kind::End_of_input: return out;
    }
  }
}

namespace {

using PartRule = bool (*)(std::string_view);

// Part names compare without regard to ASCII case, as the package formats say (a writer may
// name a part "Word/Document.xml").
bool docx_rule(std::string_view n) { return ascii_iequals(n, "word/document.xml"); }
bool pptx_rule(std::string_view n) { return ascii_istarts_with(n, "ppt/slides/slide") && ascii_iends_with(n, ".xml"); }
bool hwpx_rule(std::string_view n) { return ascii_istarts_with(n, "Contents/section") && ascii_iends_with(n, ".xml"); }

}  // namespace

bt::Result<ExtractResult> docx_text(std::span<const std::uint8_t> bytes) {
  auto parts = collect_office_parts(bytes, docx_rule);
  if (!parts) return bt::fail(std::move(parts.error()));
  if (parts->empty()) return bt::fail("docx 형식이 아닙니다 (word/document.xml 없음)");
  std::string text = office_xml_text(parts->front().xml);
  parts->clear();
  if (is_blank(text)) return bt::fail("docx 에서 텍스트 추출 실패");
  return finish_extracted_text(std::move(text));
}

bt::Result<ExtractResult> pptx_text(std::span<const std::uint8_t> bytes) {
  auto parts = collect_office_parts(bytes, pptx_rule);
  if (!parts) return bt::fail(std::move(parts.error()));
  if (parts->empty()) return bt::fail("pptx 형식이 아닙니다 (슬라이드 XML 없음)");
  if (parts->size() > 1) sort_office_parts(*parts);
  std::string text;
  std::size_t i = 0;
  for (auto& p : *parts) {
    text += "## 슬라이드 " + std::to_string(++i) + "\n\n";
    text += office_xml_text(p.xml);
    text += "\n\n";
    std::string().swap(p.xml);
  }
  return finish_extracted_text(std::move(text));
}

bt::Result<ExtractResult> hwpx_text(std::span<const std::uint8_t> bytes) {
  auto parts = collect_office_parts(bytes, hwpx_rule);
  if (!parts) return bt::fail(std::move(parts.error()));
  if (parts->empty()) return bt::fail("hwpx 형식이 아닙니다 (Contents/section*.xml 없음)");
  if (parts->size() > 1) sort_office_parts(*parts);
  std::string text;
  for (auto& p : *parts) {
    text += office_xml_text(p.xml);
    text += '\n';
    std::string().swap(p.xml);
  }
  if (is_blank(text)) return bt::fail("hwpx 에서 텍스트 추출 실패");
  return finish_extracted_text(std::move(text));
}

}  // namespace bt::doctext
