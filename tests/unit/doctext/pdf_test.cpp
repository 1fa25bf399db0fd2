// PDF text on files built in the test: the work bound of Flate streams (one layer and two),
// files without a page to read, the length of a cut text, and the time budget of documents
// whose pages cost more than it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "doc_support.hpp"
#include "doctext/doctext.hpp"
#include "pdf_writer.hpp"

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

using bt::test::pdf_file;

std::string stream_object(const std::string& content, const std::string& filter) {
  return "<< /Length " + std::to_string(content.size()) + (filter.empty() ? "" : " /Filter " + filter) +
         " >>\nstream\n" + content + "\nendstream";
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string page_object(std::size_t contents) {
  return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
         std::to_string(contents) + " 0 R >>";
}

// A PDF of one page per content stream; `filter` is the /Filter of every stream.
std::string pdf(const std::vector<std::string>& contents, const std::string& filter) {
  const std::size_t pages = contents.size();
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {
      kCatalog, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>", kFont};
  for (std::size_t i = 0; i < pages; ++i) {
    objects.push_back(page_object(5 + 2 * i));
    objects.push_back(stream_object(contents[i], filter));
  }
  return pdf_file(objects);
}

// A PDF of `pages` pages that all show the one uncompressed content stream.
std::string shared_stream_pdf(const std::string& content, std::size_t pages) {
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
  std::vector<std::string> objects = {kCatalog,
                                      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
                                      kFont, stream_object(content, "")};
  for (std::size_t i = 0; i < pages; ++i) objects.push_back(page_object(4));
  return pdf_file(objects);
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

// A file that poppler opens but in which no page can be read is refused like one it cannot
// open; a readable page without text is answered.
TEST(Pdf, AFileWithoutAReadablePageIsRefused) {
  const std::string refused = "PDF 파싱 실패: 읽을 수 있는 페이지가 없습니다";
  const std::string three = pdf({page_text(2, "one"), page_text(2, "two"), page_text(2, "three")}, "");
  const std::string page_tree = "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
  struct Case {
    const char* what;
    std::string file;
    std::string error;  // empty: answered
  } cases[] = {
      {"no kids", pdf({}, ""), refused},
      {"page tree missing", pdf_file({"<< /Type /Catalog /Pages 7 0 R >>", kFont}), refused},
      {"page tree no dictionary", pdf_file({kCatalog, "[4 0 R]"}), refused},
      {"kids missing", pdf_file({kCatalog, "<< /Type /Pages /Kids [9 0 R] /Count 1 >>", kFont}), refused},
      // A first trailer before the pages, as a linearized file has, and the pages lost.
      {"cut short", three.substr(0, three.find("4 0 obj")) + "trailer\n<< /Size 10 /Root 1 0 R >>\n", refused},
      {"a blank page", pdf_file({kCatalog, page_tree, kFont, page_object(5), stream_object("", "")}), ""},
      {"a page without contents",
       pdf_file({kCatalog, page_tree, kFont, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}), ""},
  };
  for (const auto& c : cases) {
    auto r = pdf_text(bt::test::to_bytes(c.file));
    if (c.error.empty()) EXPECT_TRUE(r) << c.what << ": " << r.error();
    else EXPECT_EQ(r ? "answered \"" + r->text + "\"" : r.error(), c.error) << c.what;
  }
}

// Past the cut, pages are measured until their text passes MAX_PDF_MEASURED_BYTES; the rest
// is left alone and `byteLen` is the length of the pages measured, never a refusal. Each
// page here shows the same text, so the answer is that of the first pages joined.
TEST(Pdf, MeasuringStopsAtItsBoundPastTheCut) {
  const std::string content = page_text(700, "shared " + std::string(40, 'w'));
  auto one = pdf_text(bt::test::to_bytes(shared_stream_pdf(content, 1)));
  ASSERT_TRUE(one && !one->truncated && one->byteLen > 0);
  const std::string page = one->text;
  // The pages laid out: up to the first whose text takes the total past the bound.
  const std::size_t measured = (MAX_PDF_MEASURED_BYTES + 1) / (page.size() + 1) + 1;
  std::string whole = page;
  for (std::size_t i = 1; i < measured; ++i) whole += "\n" + page;
  const ExtractResult expected = cap_newline_runs(std::move(whole));
  ASSERT_TRUE(expected.truncated);
  // Many pages after the bound, and the bound passed on the last page: the same answer.
  for (const std::size_t pages : {3 * measured, measured}) {
    auto r = pdf_text(bt::test::to_bytes(shared_stream_pdf(content, pages)));
    ASSERT_TRUE(r) << pages << " pages: " << r.error();
    EXPECT_TRUE(r->truncated) << pages << " pages";
    EXPECT_EQ(r->byteLen, expected.byteLen) << pages << " pages";
    EXPECT_EQ(r->text, expected.text) << pages << " pages";
  }
}

// Pages that each draw one shared form of line segments and print nothing: what costs is the
// drawing, not the text, so no bound on text ends it.
std::string drawing_only_pdf(std::size_t pages, int segments) {
  std::string form;
  for (int i = 0; i < segments; ++i)
    form += std::to_string(i % 600) + " " + std::to_string(i * 7 % 780) + " m " + std::to_string(i * 13 % 600) + " " +
            std::to_string(i * 3 % 780) + " l S\n";
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
  std::vector<std::string> objects = {kCatalog,
                                      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
                                      "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Length " +
                                          std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream",
                                      stream_object("/Fm0 Do\n", "")};
  for (std::size_t i = 0; i < pages; ++i)
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 3 0 R >> >> "
        "/Contents 4 0 R >>");
  return pdf_file(objects);
}

// `text_pages` pages of 700 lines of text, each of its own stream, then `drawing_pages`
// pages drawing the shared form of drawing_only_pdf.
std::string text_then_drawing_pdf(std::size_t text_pages, std::size_t drawing_pages) {
  std::string form;
  for (int i = 0; i < 20000; ++i)
    form += std::to_string(i % 600) + " " + std::to_string(i * 7 % 780) + " m " + std::to_string(i * 13 % 600) + " " +
            std::to_string(i * 3 % 780) + " l S\n";
  const std::size_t pages = text_pages + drawing_pages;
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(6 + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {
      kCatalog, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>", kFont,
      "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Length " + std::to_string(form.size()) + " >>\nstream\n" +
          form + "\nendstream",
      stream_object("/Fm0 Do\n", "")};
  for (std::size_t i = 0; i < pages; ++i) {
    const bool text = i < text_pages;
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
        "/XObject << /Fm0 4 0 R >> >> /Contents " +
        (text ? std::to_string(7 + 2 * i) : std::string("5")) + " 0 R >>");
    objects.push_back(
        text ? stream_object(deflate_once(page_text(700, "page" + std::to_string(i) + " " + std::string(40, 'w'))),
                             "/FlateDecode")
             : "<< >>");
  }
  return pdf_file(objects);
}

// One page of `words` short words, each on a baseline of its own a hundredth of a point from
// the next: poppler's layout of such a page grows faster than its words.
std::string dense_page_pdf(int words) {
  std::string s = "BT /F1 10 Tf\n";
  for (int i = 0; i < words; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "1 0 0 1 %d %.3f Tm (w%d) Tj\n", i * 13 % 600, 400 + (i % 997) * 0.01, i);
    s += line;
  }
  return pdf({deflate_once(s + "ET\n")}, "/FlateDecode");
}

std::chrono::duration<double> cpu_time_of_this_process() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A document whose pages cost more than the budget, in any of these shapes, ends within ten
// seconds as too complex, wherever poppler is when the time is up (between pages, or inside
// the one page); one whose text ran past the answer's cut before the time was up answers that
// text, cut and marked, with `byteLen` as measured. The work was the reader process's, so the
// program spends next to no processor time on it, and no reader is left behind. The shapes
// run side by side, as they would from pages, each with its own reader.
TEST(Pdf, ADocumentPastItsTimeBudgetEndsAsTooComplex) {
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"6,000 pages drawing one shared form (1.4 MB, no text)", drawing_only_pdf(6000, 20000)},
      {"one page of 40,000 words on baselines apart by hundredths", dense_page_pdf(40000)},
      {"40 pages of text past the cut, then 6,000 drawing pages", text_then_drawing_pdf(40, 6000)},
  };
  const std::string cut_answer = "answered, cut";
  const auto cpu_before = cpu_time_of_this_process();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> runs;
  std::vector<std::string> answers(std::size(cases));
  std::vector<std::chrono::duration<double>> took(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    runs.emplace_back([&, i] {
      auto r = pdf_text(bt::test::to_bytes(cases[i].file));
      took[i] = std::chrono::steady_clock::now() - start;
      answers[i] = !r                                            ? r.error()
                   : r->truncated && r->byteLen > MAX_TEXT_BYTES ? cut_answer
                                                                 : "answered " + std::to_string(r->byteLen) + " bytes";
    });
  for (auto& t : runs) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i], i == 2 ? cut_answer : std::string(kTooComplexPdf)) << cases[i].what;
    EXPECT_LT(took[i].count(), 10.0) << cases[i].what;
  }
  // Generating the files is not counted; building the answers costs milliseconds.
  EXPECT_LT((cpu_time_of_this_process() - cpu_before).count(), 2.0);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a reader left unreaped";
}

}  // namespace
