// The frame of the document-text commands: Base64, size limits, normalisation, the cut.
#include <gtest/gtest.h>

#include "doc_support.hpp"
#include "doctext/doctext.hpp"
#include "file/base64.hpp"

namespace {

using bt::test::Bytes;
using namespace bt::doctext;

// A Case with an empty error must decode to out. Otherwise it must fail with exactly that message,
// where the offset is the zero-based index of the byte.
TEST(Base64, StrictDecoderNamesEachFaultLikeTheDecoder) {
  struct Case {
    std::string in;
    std::string error;  // empty: decodes to `out`
    std::string out;
  };
  // "QU JD" has a space (32) at index 2, and "data:" puts its colon (58) at index 4. A missing "="
  // on length 6 reports padding, while length 5 reports the length. "QR==" and "QUJ=" fail because
  // their last symbol sets bits the output cannot hold. An "=" followed by anything is an invalid
  // symbol at its own index.
  const Case cases[] = {
      {"", "", ""},
      {"QUJD", "", "ABC"},
      {"QUI=", "", "AB"},
      {"QQ==", "", "A"},
      {"QUJD\n", "Invalid symbol 10, offset 4.", ""},
      {"QUJD\nQUJD", "Invalid symbol 10, offset 4.", ""},
      {"QU JD", "Invalid symbol 32, offset 2.", ""},
      {"data:application/pdf;base64,QUJD", "Invalid symbol 58, offset 4.", ""},
      {"QUJDRA", "Invalid padding", ""},
      {"QQ=", "Invalid padding", ""},
      {"QUJDR", "Invalid input length: 5", ""},
      {"QR==", "Invalid last symbol 82, offset 1.", ""},
      {"QUJ=", "Invalid last symbol 74, offset 2.", ""},
      {"Q===", "Invalid symbol 61, offset 1.", ""},
      {"QQ=A", "Invalid symbol 61, offset 2.", ""},
      {"QQ==QUJD", "Invalid symbol 61, offset 2.", ""},
  };
  // An ASSERT in the loop stops at the first failing case.
  for (const auto& c : cases) {
    auto r = bt::files::base64_decode(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(std::string(r->begin(), r->end()), c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.error) << c.in;
    }
  }
}

// Lengths 0 to 7 cover every remainder modulo 3. The bytes wrap past 0xFF, so i = 3 gives 0x103,
// which is cast to 0x03.
TEST(Base64, EncodeRoundTripsEveryTailLength) {
  for (std::size_t n = 0; n < 8; ++n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(0xF0 + i * 7));
    auto back = bt::files::base64_decode(bt::test::base64(b));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, b);
  }
}

// Commands put their prefix before the decoder's message and leave the message itself unchanged.
TEST(Frame, CommandsReportBase64FaultsWithThePrefix) {
  auto r = docx_extract_text("QUJD\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "base64 디코딩 실패: Invalid symbol 10, offset 4.");
  auto p = pdf_extract_text("QUJDRA");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "base64 디코딩 실패: Invalid padding");
}

// An empty string decodes to no bytes (see the first table case), so the failure comes from
// opening the ZIP.
TEST(Frame, EmptyPayloadFailsInTheReaderNotTheDecoder) {
  auto r = docx_extract_text("");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("ZIP 열기 실패: ")) << r.error();
}

// The limits are inclusive. Exactly MAX_DOCUMENT_BYTES (20971520) passes the size check and fails
// on format, and one more byte is refused with both numbers in the message. The limit is checked
// through xlsx and the overflow through hwpx, so both must share this bound.
TEST(Frame, SizeLimitsAcceptTheLimitAndRefuseOneByteMore) {
  const Bytes at_limit(MAX_DOCUMENT_BYTES, 0);
  auto ok = xlsx_extract_text(bt::test::base64(at_limit));
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "xlsx 열기 실패: Cannot detect file format");  // past the size check
  const Bytes over(MAX_DOCUMENT_BYTES + 1, 0);
  auto big = hwpx_extract_text(bt::test::base64(over));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "파일 크기 초과: 20971521 바이트 (최대 20971520 바이트)");

  // Spaces are not a PDF, so at MAX_PDF_BYTES (10485760) the failure is the parse error, not the
  // size error.
  const Bytes pdf_limit(MAX_PDF_BYTES, ' ');
  auto pdf_ok = pdf_extract_text(bt::test::base64(pdf_limit));
  ASSERT_FALSE(pdf_ok);
  EXPECT_TRUE(pdf_ok.error().starts_with("PDF 파싱 실패: ")) << pdf_ok.error();
  const Bytes pdf_over(MAX_PDF_BYTES + 1, ' ');
  auto pdf_big = pdf_extract_text(bt::test::base64(pdf_over));
  ASSERT_FALSE(pdf_big);
  EXPECT_EQ(pdf_big.error(), "PDF 크기 초과: 10485761 바이트 (최대 10485760 바이트)");
}

// The full form turns tabs into spaces, CRLF and lone CR into LF, then caps newline runs at two.
// The PDF form only caps runs of consecutive "\n", so "\n\r\n\r\n\r" stays as it is.
TEST(Frame, NormalisationOfTheFullAndThePdfForm) {
  struct Case {
    std::string in, full, pdf;
  };
  const Case cases[] = {
      {"a\tb\r\nc\n\n\n\nd", "a b\nc\n\nd", "a\tb\r\nc\n\nd"},
      {"x\n\r\n\r\n\ry", "x\n\ny", "x\n\r\n\r\n\ry"},
      {"\r\n\r\n\r\n", "\n\n", "\r\n\r\n\r\n"},
      {"p\n\n\nq\n\n\n", "p\n\nq\n\n", "p\n\nq\n\n"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(finish_extracted_text(c.in).text, c.full);
    EXPECT_EQ(cap_newline_runs(c.in).text, c.pdf);
  }
}

// Text of exactly MAX_TEXT_BYTES is left whole. One byte more is cut to 1048576 bytes plus the
// 43-byte marker, which makes 1048619, while byteLen keeps the uncut size.
TEST(Frame, CutAtTheLimitOnACharacterBoundary) {
  EXPECT_EQ(TRUNCATION_MARKER.size(), 43u);
  auto whole = finish_extracted_text(std::string(MAX_TEXT_BYTES, 'a'));
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.byteLen, 1048576u);
  EXPECT_EQ(whole.text.size(), 1048576u);

  auto cut = finish_extracted_text(std::string(MAX_TEXT_BYTES + 1, 'a'));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.byteLen, 1048577u);
  EXPECT_EQ(cut.text.size(), 1048619u);
  EXPECT_TRUE(cut.text.ends_with(TRUNCATION_MARKER));

  // 가 takes 3 bytes. Starting at 1048574 or 1048575, it would end past the 1048576-byte limit, so
  // both cuts fall back to start and no partial character is kept.
  for (std::size_t start : {1048574u, 1048575u}) {
    std::string text(start, 'a');
    text += "가나";
    auto r = cap_newline_runs(text);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.byteLen, start + 6);
    EXPECT_EQ(r.text.size() - TRUNCATION_MARKER.size(), start);
    EXPECT_EQ(r.text.substr(0, start), std::string(start, 'a'));
  }
}

// byteLen is serialised as given (7), not recomputed from the 3-byte text.
TEST(Frame, AnswerRecordKeepsItsKeyOrder) {
  ExtractResult r{"가", true, 7};
  EXPECT_EQ(to_json(r).dump(), R"({"text":"가","truncated":true,"byteLen":7})");
}

// Unicode white space such as U+3000, U+00A0, U+2028, U+202F and U+0085 counts as blank, but
// U+200B does not.
TEST(Frame, BlankTestUsesUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f"));
  EXPECT_TRUE(is_blank("\u3000\u00A0\u2028\u202F\u0085"));
  EXPECT_FALSE(is_blank("  a "));
  EXPECT_FALSE(is_blank("\u200B"));  // zero-width space is not white space
}

}  // namespace
