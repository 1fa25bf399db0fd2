// Documents written by LibreOffice and SheetJS (made once per build folder by
// tests/fixtures/documents/make_documents.sh): the text of each format against its content.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "doc_support.hpp"
#include "doctext/doctext.hpp"

namespace {

using namespace bt::doctext;

// Joins the documents folder and a fixture name without checking that the file exists, so a
// missing fixture fails later, in read_file or in the SheetJS exists check.
std::string fixture(const std::string& name) { return bt::test::documents_dir() + "/" + name; }

// The sheet "매출" as each writer stores it: LibreOffice keeps booleans as numbers and
// writes 15 significant digits into xlsx; ods keeps dates as ISO text.
constexpr std::string_view kTail = "\n\n## 시트: Sheet2\n\n";

// One fixture, the extractor that takes its raw bytes, and the exact text it must give.
struct Case {
  std::string file;
  bt::Result<ExtractResult> (*extract)(std::span<const std::uint8_t>);
  std::string text;
};

// Each case must succeed, match its text exactly, be uncut, and report byteLen as the UTF-8 byte
// count of that text, so every expected text must stay under the cut limit. SCOPED_TRACE names the
// file in any failure, and ASSERT_TRUE leaves the whole function, so one failing case skips the
// cases after it.
void expect_texts(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = c.extract(bt::test::read_file(fixture(c.file)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, c.text);
    EXPECT_FALSE(r->truncated);
    EXPECT_EQ(r->byteLen, c.text.size());
  }
}

// Each spreadsheet text ends in kTail: a second sheet with no cells still gets its header. The
// three workbooks differ only where the writers do, in the large number's last digits and in how
// the fifth row's first cell is stored. Slides get headers by position, and a slide without text
// still gets one.
TEST(Documents, TextOfEachFormat) {
  expect_texts({
      {"text.docx", docx_text, "Hello 안녕하세요\nTab separated & 표\nLine one\n줄 둘\n마지막 문단 end.\n"},
      {"slides.pptx", pptx_text,
       "## 슬라이드 1\n\n첫 슬라이드 Title\nBody line\n본문 둘\n\n## 슬라이드 2\n\nSecond 두번째\n\n## 슬라이드 3\n\n"},
      {"sheets.xlsx", spreadsheet_text,
       "## 시트: 매출\n\na 1 0.1\n품목 이름 -2.5 1234567890123460\n  c only\n1 #ERR:Div0 #ERR:NA\n45292 줄1\n줄2 " +
           std::string(kTail)},
      {"sheets.xls", spreadsheet_text,
       "## 시트: 매출\n\na 1 0.1\n품목 이름 -2.5 1234567890123456\n  c only\n1 #ERR:Div0 #ERR:NA\n45292 줄1\n줄2 " +
           std::string(kTail)},
      {"sheets.ods", spreadsheet_text,
       "## 시트: 매출\n\na 1 0.1\n품목 이름 -2.5 1234567890123456\n  c only\n1 #ERR:Div0 #ERR:NA\n2024-01-01 "
       "줄1\n줄2 " +
           std::string(kTail)},
  });
}

// Written by SheetJS (npm package xlsx): booleans and errors as such, xlsb records.
TEST(Documents, TextOfSheetJsWorkbooks) {
  // The skip rests on the xlsb file alone, even though both SheetJS fixtures are read below.
  if (!std::filesystem::exists(fixture("sheetjs.xlsb"))) GTEST_SKIP() << "the npm package xlsx is not installed";
  // Against the LibreOffice texts, these show "true" where those show 1, and a trailing "false"
  // after 줄2.
  expect_texts({
      {"sheetjs.xlsb", spreadsheet_text,
       "## 시트: 매출\n\na 1 0.1\n품목 이름 -2.5 1234567890123456\n  c only\ntrue #ERR:Div0 #ERR:NA\n45292 줄1\n줄2 "
       "false" +
           std::string(kTail)},
      {"sheetjs.xlsx", spreadsheet_text,
       "## 시트: 매출\n\na 1 0.1\n품목 이름 -2.5 1234567890123456\n  c only\ntrue #ERR:Div0 #ERR:NA\n45292 줄1\n줄2 "
       "false" +
           std::string(kTail)},
  });
}

// The command takes Base64 and answers a JSON record. byteLen counts UTF-8 bytes: 22 + 20 + 9 + 8
// + 22 = 81 over the five lines, with each Hangul syllable counted as 3 bytes.
TEST(Documents, CommandsAnswerTheRecord) {
  auto r = docx_extract_text(bt::test::base64(bt::test::read_file(fixture("text.docx"))));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"({"text":"Hello 안녕하세요\nTab separated & 표\nLine one\n줄 둘\n마지막 문단 end.\n","truncated":false,"byteLen":81})");
}

// PDF text is checked by substrings, not equality, and "Tab" is checked apart from "separated &
// 표\n", so the separator between them is left unchecked.
TEST(Documents, PdfTextKeepsTheLinesOfTheDocument) {
  auto r = pdf_extract_text(bt::test::base64(bt::test::read_file(fixture("text.pdf"))));
  ASSERT_TRUE(r) << r.error();
  const std::string text = (*r)["text"];
  for (const char* line : {"Hello 안녕하세요\n", "Tab", "separated & 표\n", "Line one\n", "마지막 문단 end.\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;

  // A page with no text is a success from pdf_text, with a text that is only blank by is_blank.
  auto blank = pdf_text(bt::test::read_file(fixture("blank.pdf")));
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_TRUE(is_blank(blank->text));

  // A valid header followed by garbage must fail with the PDF parse prefix rather than give empty
  // text.
  auto broken = pdf_text(bt::test::to_bytes("%PDF-1.4\n1 0 obj garbage"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("PDF 파싱 실패: ")) << broken.error();
}

// Each reader refuses the other's ZIP package with its own message, not with a generic ZIP error.
TEST(Documents, WrongKindsAreRefused) {
  auto docx_as_workbook = spreadsheet_text(bt::test::read_file(fixture("text.docx")));
  ASSERT_FALSE(docx_as_workbook);
  EXPECT_EQ(docx_as_workbook.error(), "xlsx 열기 실패: Cannot detect file format");
  auto xlsx_as_docx = docx_text(bt::test::read_file(fixture("sheets.xlsx")));
  ASSERT_FALSE(xlsx_as_docx);
  EXPECT_EQ(xlsx_as_docx.error(), "docx 형식이 아닙니다 (word/document.xml 없음)");
}

TEST(Documents, CallsOnSeveralThreadsAtOnce) {
  const auto pdf = bt::test::read_file(fixture("text.pdf"));
  const auto xls = bt::test::read_file(fixture("sheets.xls"));
  const auto docx = bt::test::read_file(fixture("text.docx"));
  // The reference texts come from single-threaded calls made before any thread starts.
  const std::string pdf_text_once = pdf_text(pdf).value().text;
  const std::string xls_text_once = spreadsheet_text(xls).value().text;
  const std::string docx_text_once = docx_text(docx).value().text;
  std::vector<std::thread> threads;
  // Each mismatch adds a bool, so it counts as one.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        wrong += pdf_text(pdf).value().text != pdf_text_once;
        wrong += spreadsheet_text(xls).value().text != xls_text_once;
        wrong += docx_text(docx).value().text != docx_text_once;
      }
    });
  // Every thread is joined before the counter is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
