// Fuzz target for the document readers' parts: the XML cursor, the office text walk, the
// relationships reader, and each ZIP-packaged kind (docx, pptx, hwpx, xlsx, xlsb, ods) with
// the parts of the input put into a stored archive under the kind's part names. The first
// byte picks the reader; the rest is split into parts at each "\n--part--\n".
// Answers are checked as checks.hpp says; the XML cursor's events as they go.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "checks.hpp"
#include "doctext/doctext.hpp"
#include "doctext/office_text.hpp"
#include "doctext/xml_cursor.hpp"
#include "doctext/zip_package.hpp"
#include "stored_zip.hpp"
#include "util/utf8.hpp"

namespace {

using namespace bt::doctext;
using bt::fuzz::fail;

void walk_xml(std::string_view xml) {
  XmlCursor cur(xml);
  cur.limit_depth(64);
  std::string text;
  for (int events = 0; events < 100000; ++events) {
    const auto kind = cur.next();
    if (kind == XmlCursor::Kind::End_of_input || kind == XmlCursor::Kind::Error) {
      if (kind == XmlCursor::Kind::Error && cur.error().empty()) fail("error without a text", xml);
      if (cur.next() != kind) fail("the cursor moved past its end", xml);
      return;
    }
    if (kind == XmlCursor::Kind::Start || kind == XmlCursor::Kind::Empty) {
      (void)cur.local_name();
      (void)cur.attribute("r:id");
      (void)cur.attribute_local("val");
      (void)cur.attribute(cur.name());
      const XmlCursor::Open open = cur.open_elements();
      if (open.depth != cur.depth()) fail("open elements disagree with the depth", xml);
    } else if (kind == XmlCursor::Kind::Text) {
      text.clear();
      if (unescape_xml(cur.raw_text(), text) && bt::utf8::valid(cur.raw_text()) && !bt::utf8::valid(text))
        fail("references resolved to no UTF-8", cur.raw_text());
    }
  }
}

std::vector<std::string_view> split_parts(std::string_view rest) {
  static constexpr std::string_view kSeparator = "\n--part--\n";
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = rest.find(kSeparator);
    parts.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) return parts;
    rest.remove_prefix(at + kSeparator.size());
  }
}

struct Kind {
  std::vector<std::string> names;  // the parts' names, in input order
  bt::Result<ExtractResult> (*read)(std::span<const std::uint8_t>);
};

const Kind kKinds[] = {
    {{"word/document.xml"}, docx_text},
    {{"ppt/slides/slide1.xml", "ppt/slides/slide10.xml", "ppt/slides/slide2.xml"}, pptx_text},
    {{"Contents/section0.xml", "Contents/section1.xml"}, hwpx_text},
    {{"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml",
      "xl/worksheets/sheet2.xml"},
     spreadsheet_text},
    {{"xl/workbook.bin", "xl/_rels/workbook.bin.rels", "xl/sharedStrings.bin", "xl/worksheets/sheet1.bin",
      "xl/worksheets/sheet2.bin"},
     spreadsheet_text},
    {{"mimetype", "content.xml"}, spreadsheet_text},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned pick = data[0] % (3 + std::size(kKinds));
  if (pick == 0) {
    walk_xml(rest);
  } else if (pick == 1) {
    const std::string text = office_xml_text(rest);
    if (!bt::utf8::valid(text) && bt::utf8::valid(rest)) fail("office text of UTF-8 is not UTF-8", rest);
  } else if (pick == 2) {
    (void)read_relationships(rest, "xl/");
  } else {
    const Kind& kind = kKinds[pick - 3];
    const auto parts = split_parts(rest);
    std::vector<std::pair<std::string, std::string_view>> entries;
    for (std::size_t i = 0; i < parts.size() && i < kind.names.size(); ++i)
      entries.emplace_back(kind.names[i], parts[i]);
    const auto zip = bt::fuzz::stored_zip(entries);
    bt::fuzz::check_answer(kind.read(zip));
  }
  return 0;
}
