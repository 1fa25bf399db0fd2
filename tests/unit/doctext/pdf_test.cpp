// PDF text on files built in the test: the work bound of Flate streams (one layer and two)
// and the length of a cut text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "doc_support.hpp"
#include "doctext/doctext.hpp"

namespace {

using namespace bt::doctext;

// Deflates `piece` repeated `times` times (zlib format), without holding the whole input.
std::string deflate_repeated(const std::string& piece, std::size_t times) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  deflateInit(&z, 9);
  std::string out;
  std::vector<unsigned char> buf(1 << 16);
  for (std::size_t i = 0; i <= times; ++i) {
    const bool last = i == times;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(piece.size());
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && z.avail_in > 0));
  }
  deflateEnd(&z);
  return out;
}

std::string deflate_once(const std::string& data) { return deflate_repeated(data, 1); }

// A PDF of one page per content stream; `filter` is the /Filter of every stream.
std::string pdf(const std::vector<std::string>& contents, const std::string& filter) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  const std::size_t pages = contents.size();
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages; ++i) {
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
           std::to_string(5 + 2 * i) + " 0 R >>");
    object("<< /Length " + std::to_string(contents[i].size()) + (filter.empty() ? "" : " /Filter " + filter) +
           " >>\nstream\n" + contents[i] + "\nendstream");
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// `lines` lines in a small type, so that they all fit on the page.
std::string page_text(int lines, const std::string& word) {
  std::string s = "BT /F1 1 Tf 20 785 Td 1.1 TL\n";
  for (int i = 0; i < lines; ++i) s += "(" + word + " " + std::to_string(i) + ") '\n";
  return s + "ET\n";
}

TEST(Pdf, FlateStreamsBeyondTheWorkBoundAreRefusedQuickly) {
  const std::string expected = "PDF 파싱 실패: 압축을 푼 크기가 작업 한도를 넘습니다 (최대 268435456 바이트)";
  // One stream of 300 MiB of operators from some 300 KiB.
  const std::string bomb = deflate_repeated(std::string(1 << 20, ' '), 300);
  // The same behind a second Flate layer, and spread over many small streams.
  const std::string twice = deflate_once(deflate_repeated(std::string(1 << 20, ' '), 300));
  const std::string small = deflate_repeated(std::string(1 << 20, ' '), 20);
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"one stream", pdf({page_text(1, "x"), bomb}, "/FlateDecode")},
      {"two layers", pdf({twice}, "[/FlateDecode /FlateDecode]")},
      {"many streams", pdf(std::vector<std::string>(14, small), "/FlateDecode")},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto r = pdf_text(bt::test::to_bytes(c.file));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), expected) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
  }
  // Below the bound the file is read as before.
  auto ok = pdf_text(bt::test::to_bytes(pdf({deflate_once(page_text(3, "hello"))}, "/FlateDecode")));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_NE(ok->text.find("hello 2"), std::string::npos) << ok->text;
}

// A text longer than the answer is cut, and every page after the cut is still laid out and
// measured: `byteLen` is the whole normalised text's, runs of line feeds across pages included.
// The whole text is the pages read one by one, joined by line feeds and normalised.
TEST(Pdf, ACutDocumentAnswersTheWholeTextsLength) {
  const std::string pad(40, 'w');
  auto big = [&](int p) { return page_text(700, "page" + std::to_string(p) + " " + pad); };
  std::vector<std::string> forty, with_blanks, late_blanks;
  for (int p = 0; p < 40; ++p) forty.push_back(big(p));
  // Blank pages after the cut: the line feeds between them shrink to two, as in the whole text.
  for (int p = 0; p < 32; ++p) with_blanks.push_back(big(p));
  for (int p = 0; p < 30; ++p) with_blanks.push_back("");
  with_blanks.push_back(page_text(5, "last"));
  // Blank pages before the cut and a document barely past it.
  for (int p = 0; p < 20; ++p) late_blanks.push_back("");
  for (int p = 0; p < 30; ++p) late_blanks.push_back(big(p));
  struct Case {
    const char* what;
    std::vector<std::string> pages;
  } cases[] = {
      {"forty full pages", forty}, {"blank pages after the cut", with_blanks}, {"blank pages first", late_blanks}};
  for (const auto& c : cases) {
    std::vector<std::string> streams;
    std::string whole;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      streams.push_back(deflate_once(c.pages[i]));
      auto one = pdf_text(bt::test::to_bytes(pdf({streams.back()}, "/FlateDecode")));
      ASSERT_TRUE(one && !one->truncated) << c.what;
      if (i > 0) whole += '\n';
      whole += one->text;
    }
    const ExtractResult expected = cap_newline_runs(whole);
    ASSERT_TRUE(expected.truncated) << c.what;
    auto r = pdf_text(bt::test::to_bytes(pdf(streams, "/FlateDecode")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->truncated) << c.what;
    EXPECT_EQ(r->byteLen, expected.byteLen) << c.what;
    EXPECT_EQ(r->text, expected.text) << c.what;
  }
}

}  // namespace
