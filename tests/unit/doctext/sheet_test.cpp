// Workbook readers on packages built in the test: cell values, layout, format detection
// and the bounds on repeated and shared content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "doc_support.hpp"
#include "doctext/doctext.hpp"
#include "doctext/sheet_grid.hpp"
#include "doctext/zip_package.hpp"

namespace {

using bt::test::make_zip;
using namespace bt::doctext;
using namespace bt::test::xlsb;

constexpr std::string_view kOdsMime = "application/vnd.oasis.opendocument.spreadsheet";

std::string ods_content(std::string_view tables) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
                     R"(xmlns:office="o" xmlns:table="t" xmlns:text="x" xmlns:calcext="c"><office:body>)"
                     R"(<office:spreadsheet>)") +
         std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

bt::test::Bytes ods(std::string_view tables, std::string* keep) {
  *keep = ods_content(tables);
  return make_zip({{"mimetype", kOdsMime, false}, {"content.xml", *keep}});
}

// A minimal xlsx: one workbook part, its relationships, shared strings and sheets.
bt::test::Bytes xlsx(const std::vector<std::pair<std::string, std::string>>& sheets, std::string_view shared,
                     std::vector<std::string>& keep) {
  std::string wb = R"(<workbook xmlns:r="r"><sheets>)";
  std::string rels = "<Relationships>";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string id = "rId" + std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id + "\"/>";
    rels += "<Relationship Id=\"" + id + "\" Target=\"worksheets/sheet" + std::to_string(i + 1) + ".xml\"/>";
  }
  wb += "</sheets></workbook>";
  rels += "</Relationships>";
  keep = {wb, rels, "<sst>" + std::string(shared) + "</sst>"};
  for (const auto& s : sheets) keep.push_back("<worksheet><sheetData>" + s.second + "</sheetData></worksheet>");
  std::vector<bt::test::ZipEntry> entries = {
      {"xl/workbook.xml", keep[0]}, {"xl/_rels/workbook.xml.rels", keep[1]}, {"xl/sharedStrings.xml", keep[2]}};
  // The second sheet's part is left out when its content is "missing".
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i].second != "missing")
      entries.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", keep[3 + i]});
  return make_zip(entries);
}

TEST(Cells, NumberTexts) {
  struct Case {
    double x;
    std::string text;
  };
  const Case cases[] = {{3, "3"},
                        {0.1, "0.1"},
                        {1.5, "1.5"},
                        {-0.0, "0"},
                        {-42, "-42"},
                        {45292.5, "45292.5"},
                        {1234567890123456.0, "1234567890123456"},
                        {1e20, "100000000000000000000"},
                        {1e-7, "0.0000001"},
                        {std::nan(""), "NaN"},
                        {INFINITY, "inf"},
                        {-INFINITY, "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(render_float(c.x), c.text) << c.text;
}

TEST(Xlsx, CellKindsSharedStringsAndLayout) {
  std::vector<std::string> keep;
  const std::string sheet1 =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>1</v></c><c r="C1" t="b"><v>1</v></c></row>)"
      R"(<row r="2"><c r="A2" t="e"><v>#DIV/0!</v></c><c r="B2" t="e"><v>#N/A</v></c><c r="C2" t="str"><v>f&amp;x</v></c></row>)"
      R"(<row r="3"><c r="C3" t="inlineStr"><is><t>only C</t></is></c></row>)"
      R"(<row r="4"><c r="A4" t="s"><v>2</v></c></row>)"
      R"(<row r="5"><c r="A5"><v>45292</v></c><c r="B5" t="s"><v>1</v></c></row>)";
  const std::string shared = R"(<si><t>a</t></si><si><r><t>줄1</t></r><r><t>)"
                             "\n"
                             R"(줄2</t></r><rPh><t>ignored</t></rPh></si><si><t xml:space="preserve">   </t></si>)";
  auto r = spreadsheet_text(xlsx({{"매출", sheet1}, {"Sheet2", ""}}, shared, keep));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text,
            "## 시트: 매출\n\na 1 true\n#ERR:Div0 #ERR:NA f&x\n  only C\n45292 줄1\n줄2 \n\n"
            "## 시트: Sheet2\n\n");
}

// A number cell's stored value is an xsd:double, which may carry XML white space around it
// and one leading "+"; it reads as its number in both XML workbook kinds. A value that is
// still no number keeps its stored text.
TEST(Workbook, NumberCellsWithPaddingOrAPlusReadAsTheirNumbers) {
  struct Case {
    std::string stored;  // as XML text of the value
    std::string text;
  } cases[] = {
      {" 1.50", "1.5"}, {"3 ", "3"}, {"&#10;7&#10;", "7"}, {"+5", "5"},    {"\t+0.25&#13;&#10;", "0.25"},
      {"+-5", "+-5"},   {"+", "+"},  {"1 2", "1 2"},       {" x ", " x "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keep;
    auto x = spreadsheet_text(xlsx({{"S", "<row r=\"1\"><c r=\"A1\"><v>" + c.stored + "</v></c></row>"}}, "", keep));
    ASSERT_TRUE(x) << x.error();
    EXPECT_EQ(x->text, "## 시트: S\n\n" + c.text + "\n\n") << "xlsx " << c.stored;

    std::string ods_keep;
    auto o =
        spreadsheet_text(ods("<table:table table:name=\"S\"><table:table-row><table:table-cell "
                             "office:value-type=\"float\" office:value=\"" +
                                 c.stored + "\"/></table:table-row></table:table>",
                             &ods_keep));
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->text, "## 시트: S\n\n" + c.text + "\n\n") << "ods " << c.stored;
  }
}

TEST(Xlsx, UnreadableSheetsLeaveNoTrace) {
  std::vector<std::string> keep;
  auto r =
      spreadsheet_text(xlsx({{"gone", "missing"}, {"kept", R"(<row r="1"><c r="B1"><v>7</v></c></row>)"}}, "", keep));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "## 시트: kept\n\n7\n\n");

  auto none = spreadsheet_text(xlsx({{"gone", "missing"}}, "", keep));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "스프레드시트에서 데이터를 찾지 못함");
}

// xlsb records: a type of one or two bytes and a size, seven bits a byte.
// xlsx and xlsb name their sheets through the same relationships part.
TEST(Package, RelationshipTargets) {
  const auto rels =
      read_relationships(R"(<Relationships xmlns="r"><Relationship Id="r1" Target="worksheets/sheet1.xml"/>)"
                         R"(<Relationship Id="r2" Target="/xl/worksheets/sheet2.bin" Type="t/worksheet"/>)"
                         R"(<Relationship Id="r3" Target="../media/a.png"/><Relationship Id="r4"/>)"
                         R"(<Relationship Id="r1" Target="later.xml"/></Relationships>)",
                         "xl/");
  std::map<std::string, std::string> targets, types;
  for (const auto& [id, rel] : rels) targets[id] = rel.target, types[id] = rel.type;
  const std::map<std::string, std::string> expected = {
      {"r1", "xl/worksheets/sheet1.xml"}, {"r2", "xl/worksheets/sheet2.bin"}, {"r3", "media/a.png"}};
  EXPECT_EQ(targets, expected);
  EXPECT_EQ(types, (std::map<std::string, std::string>{{"r1", ""}, {"r2", "t/worksheet"}, {"r3", ""}}));
  EXPECT_TRUE(read_relationships("<not-xml", "xl/").empty());
}

TEST(Xlsb, FullAndShortCellRecords) {
  const std::string style = le32(0);
  const std::string workbook = record(156, le32(0) + le32(1) + wide(u"rId1") + wide(u"시트1")) +
                               record(156, le32(0) + le32(2) + wide(u"rId9") + wide(u"없음"));
  const std::string rels = R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.bin"/></Relationships>)";
  const std::string shared = record(159, le32(1) + le32(1)) + record(19, std::string(1, '\0') + wide(u"공유"));
  const std::string sheet = record(145, "") + record(0, le32(0) + std::string(21, '\0')) +
                            record(7, le32(0) + style + le32(0)) +          // A1 shared string
                            record(13, style + le32((1234u << 2) | 0x3)) +  // B1 short RK: 1234 / 100
                            record(16, style + real(0.25)) +                // C1 short real
                            record(0, le32(2) + std::string(21, '\0')) +
                            record(2, le32(1) + style + le32(7u << 2 | 0x2)) +  // B3 RK integer 7
                            record(14, style + std::string(1, '\x07')) +        // C3 short error
                            record(0, le32(3) + std::string(21, '\0')) +
                            record(10, le32(0) + style + std::string(1, '\x01')) +                // A4 formula boolean
                            record(8, le32(1) + style + wide(u"식")) +                            // B4 formula text
                            record(62, le32(2) + style + std::string(1, '\0') + wide(u"rich")) +  // C4
                            record(146, "");
  auto r = spreadsheet_text(make_zip({{"xl/workbook.bin", workbook},
                                      {"xl/_rels/workbook.bin.rels", rels},
                                      {"xl/sharedStrings.bin", shared},
                                      {"xl/worksheets/sheet1.bin", sheet}}));
  ASSERT_TRUE(r) << r.error();
  // The sheet whose part is missing leaves nothing.
  EXPECT_EQ(r->text, "## 시트: 시트1\n\n공유 12.34 0.25\n 7 #ERR:Div0\ntrue 식 rich\n\n");
}

TEST(Workbook, BytesOfNoWorkbookFormat) {
  const std::string doc = "<w:document/>";
  for (const auto& bytes :
       {bt::test::to_bytes("a,b,c\n1,2,3\n"), make_zip({{"word/document.xml", doc}}), bt::test::Bytes()}) {
    auto r = spreadsheet_text(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "xlsx 열기 실패: Cannot detect file format");
  }
}

TEST(Ods, ValueTypesParagraphsAndRepeats) {
  std::string keep;
  const std::string table =
      R"(<table:table table:name="표"><table:table-column table:number-columns-repeated="3"/>)"
      R"(<table:table-row><table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="boolean" office:boolean-value="false"/>)"
      R"(<table:table-cell office:value-type="date" office:date-value="2024-01-01T12:00:00"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2"/>)"
      R"(<table:table-cell office:value-type="string"><text:p>x<text:s text:c="2"/>y<text:tab/>z</text:p>)"
      R"(<text:p>둘<office:annotation><text:p>note</text:p></office:annotation></text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row><table:table-cell office:value-type="time" office:time-value="PT12H00M00S"/>)"
      R"(<table:table-cell office:value-type="string" calcext:value-type="error" office:string-value=""><text:p>#DIV/0!</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
      R"(</table:table><table:table table:name="빈 시트"/>)";
  auto r = spreadsheet_text(ods(table, &keep));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text,
            "## 시트: 표\n\n3 false 2024-01-01T12:00:00\n  x  y z\n둘\n  x  y z\n둘\nPT12H00M00S #ERR:Div0 \n\n"
            "## 시트: 빈 시트\n\n");
}

TEST(Ods, RepeatedRowsAndColumnsAreBounded) {
  std::string keep;
  const std::string rows =
      R"(<table:table table:name="big"><table:table-row table:number-rows-repeated="1000000000">)"
      R"(<table:table-cell office:value-type="float" office:value="1"/></table:table-row></table:table>)";
  auto r = spreadsheet_text(ods(rows, &keep));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "시트의 셀 수가 제한을 넘습니다 (시트당 최대 16777216 셀)");

  const std::string cols =
      R"(<table:table table:name="wide"><table:table-row><table:table-cell table:number-columns-repeated="4000000000")"
      R"( office:value-type="string" office:string-value="w"/></table:table-row></table:table>)";
  auto w = spreadsheet_text(ods(cols, &keep));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "시트의 셀 수가 제한을 넘습니다 (시트당 최대 16777216 셀)");
}

TEST(Xlsx, SharedStringReuseIsBoundedByTheTextLimit) {
  // 4 MiB of text referenced by 100 cells: 400 MiB of layout from a small package.
  std::vector<std::string> keep;
  const std::string big(4u << 20, 'q');
  std::string cells;
  for (int i = 1; i <= 100; ++i) cells += "<row r=\"" + std::to_string(i) + "\"><c t=\"s\"><v>0</v></c></row>";
  auto r = spreadsheet_text(xlsx({{"s", cells}}, "<si><t>" + big + "</t></si>", keep));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "추출한 텍스트가 제한을 넘습니다 (최대 268435456 바이트)");
}

}  // namespace

namespace {

// A sheet as the tests describe it: the cells of row r (column, text), for r from 0.
using RowFn = std::function<std::vector<std::pair<std::uint32_t, std::string>>(std::size_t)>;
struct TestSheet {
  std::string name;
  std::size_t rows;
  RowFn cells;
};

// The workbook text as it is specified, laid out here independently of the readers: a header
// per sheet, one line per row that is not blank with the cells joined by tabs across the
// sheet's columns, a line feed after the sheet; then the normalisation and the cut.
ExtractResult expected_text(const std::vector<TestSheet>& sheets) {
  std::string raw;
  for (const auto& sheet : sheets) {
    raw += "## 시트: " + sheet.name + "\n\n";
    std::uint32_t first = UINT32_MAX, last = 0;
    for (std::size_t r = 0; r < sheet.rows; ++r)
      for (const auto& [col, text] : sheet.cells(r)) first = std::min(first, col), last = std::max(last, col);
    for (std::size_t r = 0; r < sheet.rows; ++r) {
      auto cells = sheet.cells(r);
      std::map<std::uint32_t, std::string> placed;  // a later cell at the same place wins
      for (auto& [col, text] : cells) placed[col] = text;
      if (std::all_of(placed.begin(), placed.end(), [](const auto& c) { return is_blank(c.second); })) continue;
      std::uint32_t at = first;
      for (const auto& [col, text] : placed) {
        raw.append(col - at, '\t');
        raw += text;
        at = col;
      }
      raw.append(last - at, '\t');
      raw += '\n';
    }
    raw += '\n';
  }
  return finish_extracted_text(std::move(raw));
}

std::string column_letters(std::uint32_t col) {
  std::string out;
  for (std::uint64_t c = std::uint64_t(col) + 1; c > 0; c = (c - 1) / 26)
    out.insert(out.begin(), char('A' + (c - 1) % 26));
  return out;
}

std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '\r') out += "&#13;";
    else out += c;
  }
  return out;
}

std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0) cp = c & 0x07, n = 4;
    else if (c >= 0xE0) cp = c & 0x0F, n = 3;
    else if (c >= 0xC0) cp = c & 0x1F, n = 2;
    for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

// The same sheets in each package kind; `keep` holds the parts the package points into.
bt::test::Bytes xlsx_of(const std::vector<TestSheet>& sheets, std::vector<std::string>& keep) {
  std::vector<std::pair<std::string, std::string>> parts;
  for (const auto& sheet : sheets) {
    std::string xml;
    for (std::size_t r = 0; r < sheet.rows; ++r) {
      const std::string n = std::to_string(r + 1);
      xml += "<row r=\"" + n + "\">";
      for (const auto& [col, text] : sheet.cells(r))
        xml += "<c r=\"" + column_letters(col) + n + "\" t=\"inlineStr\"><is><t>" + xml_text(text) + "</t></is></c>";
      xml += "</row>";
    }
    parts.emplace_back(sheet.name, std::move(xml));
  }
  return xlsx(parts, "", keep);
}

bt::test::Bytes xlsb_of(const std::vector<TestSheet>& sheets, std::vector<std::string>& keep) {
  std::string workbook, rels = "<Relationships>";
  keep.clear();
  keep.reserve(sheets.size() + 2);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string id = "rId" + std::to_string(i + 1);
    workbook +=
        record(156, le32(0) + le32(static_cast<std::uint32_t>(i + 1)) + wide(utf16(id)) + wide(utf16(sheets[i].name)));
    rels += "<Relationship Id=\"" + id + "\" Target=\"worksheets/sheet" + std::to_string(i + 1) + ".bin\"/>";
    std::string part;
    for (std::size_t r = 0; r < sheets[i].rows; ++r) {
      part += record(0, le32(static_cast<std::uint32_t>(r)) + std::string(21, '\0'));
      for (const auto& [col, text] : sheets[i].cells(r)) part += record(6, le32(col) + le32(0) + wide(utf16(text)));
    }
    keep.push_back(std::move(part));
  }
  keep.push_back(workbook);
  keep.push_back(rels + "</Relationships>");
  std::vector<bt::test::ZipEntry> entries = {{"xl/workbook.bin", keep[sheets.size()]},
                                             {"xl/_rels/workbook.bin.rels", keep[sheets.size() + 1]}};
  for (std::size_t i = 0; i < sheets.size(); ++i)
    entries.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".bin", keep[i]});
  return make_zip(entries);
}

bt::test::Bytes ods_of(const std::vector<TestSheet>& sheets, std::vector<std::string>& keep) {
  std::string tables;
  for (const auto& sheet : sheets) {
    tables += "<table:table table:name=\"" + sheet.name + "\">";
    for (std::size_t r = 0; r < sheet.rows; ++r) {
      tables += "<table:table-row>";
      std::uint32_t at = 0;
      for (const auto& [col, text] : sheet.cells(r)) {
        if (col > at)
          tables += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(col - at) + "\"/>";
        tables +=
            "<table:table-cell office:value-type=\"string\"><text:p>" + xml_text(text) + "</text:p></table:table-cell>";
        at = col + 1;
      }
      tables += "</table:table-row>";
    }
    tables += "</table:table>";
  }
  keep.assign(1, std::string());
  return ods(tables, &keep[0]);
}

// The same sheets as a spreadsheet program saves them: a run of equal rows is one row with
// table:number-rows-repeated, a run of equal cells in adjacent columns one cell with
// table:number-columns-repeated. The cells of a row come in column order, one per column.
bt::test::Bytes ods_repeated_of(const std::vector<TestSheet>& sheets, std::vector<std::string>& keep) {
  std::string tables;
  for (const auto& sheet : sheets) {
    tables += "<table:table table:name=\"" + sheet.name + "\">";
    for (std::size_t r = 0; r < sheet.rows;) {
      const auto cells = sheet.cells(r);
      std::size_t rows = 1;
      while (r + rows < sheet.rows && sheet.cells(r + rows) == cells) ++rows;
      tables += rows > 1 ? "<table:table-row table:number-rows-repeated=\"" + std::to_string(rows) + "\">"
                         : "<table:table-row>";
      std::uint32_t at = 0;
      for (std::size_t i = 0; i < cells.size();) {
        const auto& [col, text] = cells[i];
        std::size_t cols = 1;
        while (i + cols < cells.size() && cells[i + cols].first == col + cols && cells[i + cols].second == text) ++cols;
        if (col > at)
          tables += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(col - at) + "\"/>";
        tables += "<table:table-cell";
        if (cols > 1) tables += " table:number-columns-repeated=\"" + std::to_string(cols) + "\"";
        tables += " office:value-type=\"string\"><text:p>" + xml_text(text) + "</text:p></table:table-cell>";
        at = col + static_cast<std::uint32_t>(cols);
        i += cols;
      }
      tables += "</table:table-row>";
      r += rows;
    }
    tables += "</table:table>";
  }
  keep.assign(1, std::string());
  return ods(tables, &keep[0]);
}

// Ten cells a row, numbers and item names, as a spreadsheet program fills a sheet.
std::vector<std::pair<std::uint32_t, std::string>> item_row(std::size_t r) {
  std::vector<std::pair<std::uint32_t, std::string>> cells;
  const std::string n = std::to_string(r + 1);
  for (std::uint32_t col = 0; col < 10; ++col) cells.emplace_back(col, col % 2 ? "품목 " + column_letters(col) + n : n);
  return cells;
}

const std::vector<std::pair<std::uint32_t, std::string>> kAfter = {{0, "1"}};

}  // namespace

TEST(Workbook, ALargeSheetOfEachPackageKindIsMeasuredToItsEnd) {
  // Sheet parts beyond the bound of one whole part: each is read as a stream; the answer is
  // the first 1 MiB with the marker, and byteLen the length of the whole text.
  struct Kind {
    const char* name;
    std::size_t rows;
    bt::test::Bytes (*make)(const std::vector<TestSheet>&, std::vector<std::string>&);
  } kinds[] = {{"xlsx", 170'000, xlsx_of}, {"xlsb", 300'000, xlsb_of}, {"ods", 100'000, ods_of}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::vector<TestSheet> sheets = {{"big", kind.rows, item_row},
                                           {"after", 1, [](std::size_t) { return kAfter; }}};
    std::vector<std::string> keep;
    const auto package = kind.make(sheets, keep);
    ASSERT_GT(std::max_element(keep.begin(), keep.end(), [](auto& a, auto& b) { return a.size() < b.size(); })->size(),
              MAX_INFLATED_PART_BYTES);
    ASSERT_LT(package.size(), MAX_DOCUMENT_BYTES);
    auto r = spreadsheet_text(package);
    ASSERT_TRUE(r) << r.error();
    const ExtractResult expected = expected_text(sheets);
    ASSERT_GT(expected.byteLen, 8 * MAX_TEXT_BYTES);
    EXPECT_EQ(r->byteLen, expected.byteLen);
    EXPECT_TRUE(r->truncated);
    EXPECT_EQ(r->text, expected.text);
  }
}

TEST(Xlsx, RowsPastTheKeptTextCountAsTheyWouldRead) {
  // Line feeds that meet across rows, carriage returns, blank and white-space rows, gaps, a
  // cell given twice, and a column that only a row past the kept text reaches.
  const std::vector<std::vector<std::pair<std::uint32_t, std::string>>> tricky = {
      {{0, "\n\nlead"}},
      {{1, "mid\r\n\r\n\r\nx"}, {3, "tail\n\n"}},
      {{0, "\n\n\n"}, {1, "y"}},
      {{2, "  "}},
      {{0, " \t"}, {1, "\r"}},
      {{2, "only C"}},
      {{0, "a\n"}, {3, "\nb\n\n\n"}},
      {{1, "first"}, {1, "second"}, {3, "end\n"}},
      {{0, "\n"}, {3, "z"}},
  };
  const std::size_t pad_rows = 2200;  // 2.2 MB of text before the tricky rows
  auto tricky_row = [&](std::size_t r) { return tricky[r % tricky.size()]; };
  auto padded = [&](std::size_t r) -> std::vector<std::pair<std::uint32_t, std::string>> {
    if (r < pad_rows) return {{0, std::string(1000, 'p')}};
    if (r == pad_rows + tricky.size()) return {{25, "far"}};
    return tricky_row(r - pad_rows);
  };
  const std::vector<std::vector<TestSheet>> workbooks = {
      {{"small", tricky.size(), tricky_row}},
      {{"pad", pad_rows + 2 * tricky.size() + 1, padded}, {"later", 3 * tricky.size(), tricky_row}},
  };
  for (const auto& sheets : workbooks) {
    SCOPED_TRACE(sheets[0].name);
    std::vector<std::string> keep;
    auto r = spreadsheet_text(xlsx_of(sheets, keep));
    ASSERT_TRUE(r) << r.error();
    const ExtractResult expected = expected_text(sheets);
    EXPECT_EQ(r->byteLen, expected.byteLen);
    EXPECT_EQ(r->truncated, expected.truncated);
    EXPECT_EQ(r->text, expected.text);
  }
}

TEST(Workbook, RepeatedRowsPastTheKeptTextReadAsTheRowsTheyRepeat) {
  // A repeated row is that row n times, in order, also where its repeats run past the kept
  // text; xlsx holds the same rows written out one by one.
  using Row = std::vector<std::pair<std::uint32_t, std::string>>;
  std::string han;
  for (int i = 0; i < 20; ++i) han += "가";
  const Row two_cells = {{0, han}, {1, "v"}};
  struct Block {
    std::size_t rows;
    Row cells;
  };
  // Blocks of equal rows, one after another.
  auto blocks = [](std::vector<Block> list) {
    std::size_t total = 0;
    for (const auto& b : list) total += b.rows;
    return std::pair{total, [list](std::size_t r) {
                       for (const auto& b : list) {
                         if (r < b.rows) return b.cells;
                         r -= b.rows;
                       }
                       return Row{};
                     }};
  };
  const auto [pad_rows, pad] = blocks({
      {2200, {{0, std::string(1000, 'p')}}},                 // crosses the kept text
      {50, {{0, "a\n"}, {1, "b"}, {2, "b"}, {3, "\n\nc"}}},  // repeated columns too
      {30, {{1, "  "}}},                                     // blank rows
      {40, {{0, "x"}, {2, "y\n\n\n"}}},
      {1, {{0, "w"}, {5, "far"}}},  // the last row is the widest
  });
  const auto [later_rows, later] = blocks({{1000, {{0, "1"}, {1, "2"}}}, {1, {{0, "end"}}}});
  const std::vector<std::vector<TestSheet>> workbooks = {
      {{"S", 36'000, [&](std::size_t) { return two_cells; }}},
      {{"pad", pad_rows, pad}, {"later", later_rows, later}},
  };
  struct Kind {
    const char* name;
    bt::test::Bytes (*make)(const std::vector<TestSheet>&, std::vector<std::string>&);
  } kinds[] = {{"ods", ods_repeated_of}, {"xlsx", xlsx_of}};
  for (const auto& sheets : workbooks) {
    const ExtractResult expected = expected_text(sheets);
    ASSERT_GT(expected.byteLen, 2 * MAX_TEXT_BYTES);
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + " " + sheets[0].name);
      std::vector<std::string> keep;
      const auto package = kind.make(sheets, keep);
      auto r = spreadsheet_text(package);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->byteLen, expected.byteLen);
      EXPECT_TRUE(r->truncated);
      EXPECT_EQ(r->text, expected.text);
    }
  }
  // One row of two cells repeated 36,000 times: 14 bytes of header, 63 a row, one line feed.
  EXPECT_EQ(expected_text(workbooks[0]).byteLen, 2'268'015u);
}

TEST(Xlsx, ASheetThatInflatesWithoutTextStopsAtThePackageBound) {
  // Empty rows hold no text: reading goes on until the bound of the whole package.
  std::vector<std::string> keep;
  std::string rows;
  rows.reserve(MAX_INFLATED_TOTAL_BYTES + (1u << 20));
  while (rows.size() <= MAX_INFLATED_TOTAL_BYTES) rows += "<row/><row/><row/><row/><row/><row/><row/><row/>";
  auto r = spreadsheet_text(xlsx({{"bomb", rows}}, "", keep));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "압축을 푼 크기가 제한을 넘습니다: 문서 전체 최대 268435456 바이트");
}

TEST(Ods, NestedElementsAreCarriedAcrossRunsAndBounded) {
  // Rows inside row groups nested nearly as deep as allowed, over several runs of content:
  // each run goes on from the elements open at its start.
  auto content = [](int levels, std::size_t rows) {
    std::string t = "<table:table table:name=\"깊이\">";
    for (int i = 0; i < levels; ++i) t += "<table:table-row-group>";
    for (std::size_t r = 0; r < rows; ++r) {
      t += "<table:table-row>";
      for (const auto& [col, text] : item_row(r))
        t += "<table:table-cell office:value-type=\"string\"><text:p>" + text + "</text:p></table:table-cell>";
      t += "</table:table-row>";
    }
    for (int i = 0; i < levels; ++i) t += "</table:table-row-group>";
    return t + "</table:table>";
  };
  // document-content, body, spreadsheet and table, the groups, then row, cell and paragraph.
  const int deepest_groups = MAX_SHEET_XML_DEPTH - 7;
  std::string keep;
  const std::size_t rows = 4000;
  const auto deep = ods(content(deepest_groups, rows), &keep);
  ASSERT_GT(keep.size(), 3u << 20);
  auto r = spreadsheet_text(deep);
  ASSERT_TRUE(r) << r.error();
  const ExtractResult expected = expected_text({{"깊이", rows, item_row}});
  EXPECT_EQ(r->byteLen, expected.byteLen);
  EXPECT_EQ(r->text, expected.text);

  // One level deeper, and a package of a few KB that nests a hundred thousand levels: refused.
  for (int levels : {deepest_groups + 1, 100'000}) {
    SCOPED_TRACE(levels);
    auto too_deep = spreadsheet_text(ods(content(levels, 10), &keep));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "문서의 요소 중첩이 제한을 넘습니다 (최대 256 단계)");
  }
}
