// Document-text benchmark: PDF text of a 500-page document and of a 3,000-page one whose
// text is cut (every page after the cut still laid out and measured for `byteLen`) against
// the pdftotext tool on the same file in the same run, the time of two PDFs whose thousands of
// pages share one content stream (made here), of two whose pages cost past the time budget
// (thousands of drawing pages, one page of tens of thousands of words) against an ordinary
// PDF of their size, Word text throughput, the peak memory of one call on a
// 20 MiB docx, and the time and memory of a small ods whose elements nest millions deep (each
// in a child process of its own). Ends non-zero when a figure misses its target.
//
//   bench_doctext <workdir> [rounds]
// <workdir> holds pages500.pdf and pages3000.pdf (made by run.sh); the docx and the ods are generated here when
// missing. `rounds` is the least number of PDF rounds (see pdf_ratio); BENCH_VERBOSE=1
// prints each round.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doctext/doctext.hpp"
#include "pdf_writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A Word document of pseudo-random words (Korean and Latin), so that it compresses about
// as badly as real text: about 20 MiB as a package.
void make_docx(const std::string& path) {
  static const char* words[] = {"가나",   "다라마", "바사",  "아자차", "카타",    "파하",   "문서",   "텍스트",
                                "alpha",  "beta",   "gamma", "delta",  "kappa",   "lambda", "omega",  "sigma",
                                "회의록", "보고서", "일정",  "예산",   "project", "budget", "review", "team"};
  std::uint64_t state = 88172645463325252ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"w\"><w:body>";
  while (xml.size() < (56u << 20)) {
    xml += "<w:p><w:r><w:t>";
    const int n = 8 + static_cast<int>(next() % 24);
    for (int i = 0; i < n; ++i) {
      xml += words[next() % std::size(words)];
      xml += std::to_string(next() % 100000);
      xml += ' ';
    }
    xml += "</w:t></w:r><w:r><w:tab/><w:t>";
    xml += std::to_string(next());
    xml += "</w:t></w:r></w:p>";
  }
  xml += "</w:body></w:document>";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  zip_source_t* src = zip_source_buffer(za, xml.data(), xml.size(), 0);
  zip_file_add(za, "word/document.xml", src, 0);
  // A picture, as documents of this size usually carry: incompressible bytes, stored.
  std::string picture(3u << 20, '\0');
  for (auto& c : picture) c = static_cast<char>(next());
  const zip_int64_t i =
      zip_file_add(za, "word/media/image1.png", zip_source_buffer(za, picture.data(), picture.size(), 0), 0);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  zip_close(za);
}

// An ods of about 65 KB whose content opens rows inside rows, millions deep: a reader that
// carried every open element into each run of rows paid for the nesting again in each one.
void make_nested_ods(const std::string& path) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content xmlns:office=\"o\" xmlns:table=\"t\" "
      "xmlns:text=\"x\"><office:body><office:spreadsheet><table:table table:name=\"n\">";
  while (xml.size() < (24u << 20)) xml += "<table:table-row>";
  static const char mime[] = "application/vnd.oasis.opendocument.spreadsheet";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  const zip_int64_t m = zip_file_add(za, "mimetype", zip_source_buffer(za, mime, sizeof mime - 1, 0), 0);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(m), ZIP_CM_STORE, 0);
  const zip_int64_t c = zip_file_add(za, "content.xml", zip_source_buffer(za, xml.data(), xml.size(), 0), 0);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(c), ZIP_CM_DEFLATE, 9);
  zip_close(za);
}

using bt::test::pdf_file;

std::string stream_of(const std::string& content, const std::string& dict = "") {
  return "<< /Length " + std::to_string(content.size()) + " " + dict + ">>\nstream\n" + content + "\nendstream";
}

// A PDF of `pages` pages that all show one uncompressed content stream of `lines` lines of
// ten words each, in one column of a normal type, and a page number of their own: what it
// costs to lay out grows with the pages, not with the file.
std::string shared_stream_pdf(int pages, int lines) {
  static const char* words[] = {"budget", "review", "plan",  "alpha", "beta",  "gamma", "delta", "meeting",
                                "report", "draft",  "final", "notes", "table", "chart", "index", "summary"};
  const int height = lines * 7 + 30;
  std::string body = "BT /F1 6 Tf 20 " + std::to_string(height - 10) + " Td 7 TL\n";
  for (int i = 0; i < lines; ++i) {
    body += '(';
    for (int k = 0; k < 10; ++k) body += std::string(words[(i * 7 + k * 3) % std::size(words)]) + ' ';
    body += std::to_string(i) + ") '\n";
  }
  body += "ET\n";
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                                          " /MediaBox [0 0 612 " + std::to_string(height) +
                                          "] /Resources << /Font << /F1 3 0 R >> >> >>",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", stream_of(body)};
  for (int i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /Contents [4 0 R " + std::to_string(6 + 2 * i) + " 0 R] >>");
    objects.push_back(stream_of("BT /F1 6 Tf 300 10 Td (" + std::to_string(i + 1) + ") Tj ET"));
  }
  return pdf_file(objects);
}

// Pages that each draw one shared form of line segments and print nothing.
std::string drawing_only_pdf(int pages, int segments) {
  std::string form, kids;
  for (int i = 0; i < segments; ++i)
    form += std::to_string(i % 600) + " " + std::to_string(i * 7 % 780) + " m " + std::to_string(i * 13 % 600) + " " +
            std::to_string(i * 3 % 780) + " l S\n";
  for (int i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
                                      stream_of(form, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] "),
                                      stream_of("/Fm0 Do\n")};
  for (int i = 0; i < pages; ++i)
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 3 0 R >> >> "
        "/Contents 4 0 R >>");
  return pdf_file(objects);
}

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// One page of `words` short words on baselines a hundredth of a point apart.
std::string dense_page_pdf(int words) {
  std::string s = "BT /F1 10 Tf\n";
  char line[96];
  for (int i = 0; i < words; ++i) {
    std::snprintf(line, sizeof line, "1 0 0 1 %d %.3f Tm (w%d) Tj\n", i * 13 % 600, 400 + (i % 997) * 0.01, i);
    s += line;
  }
  return pdf_file({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", kHelvetica,
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents 5 0 R >>",
                   stream_of(s + "ET\n")});
}

// An ordinary document of about `bytes`: pages of 45 lines of ten words, each page its own
// uncompressed stream.
std::string ordinary_pdf(std::size_t bytes) {
  static const char* words[] = {"budget", "review", "plan", "alpha", "beta", "gamma", "delta", "meeting"};
  std::vector<std::string> pages;
  std::size_t size = 0;
  for (int p = 0; size < bytes; ++p) {
    std::string body = "BT /F1 11 Tf 40 750 Td 15 TL\n";
    for (int i = 0; i < 45; ++i) {
      body += '(';
      for (int k = 0; k < 10; ++k) body += std::string(words[(p * 5 + i * 7 + k * 3) % std::size(words)]) + ' ';
      body += std::to_string(p) + "." + std::to_string(i) + ") '\n";
    }
    size += body.size() + 160;
    pages.push_back(body + "ET\n");
  }
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>", kHelvetica};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back(stream_of(pages[i]));
  }
  return pdf_file(objects);
}

double pdf_seconds(const std::string& file, std::string& answer) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  const auto t0 = Clock::now();
  const auto r = bt::doctext::pdf_text(bytes);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  answer = r ? "byteLen " + std::to_string(r->byteLen) : r.error();
  return s;
}

// A PDF whose pages cost more than the budget ends within it (target < 10 s), against an
// ordinary PDF of the same size read in the same run (the ratio of the two times).
int costly_shape_time(const char* what, const std::string& file) {
  std::string answer, ordinary_answer;
  const double s = pdf_seconds(file, answer);
  const std::string ordinary = ordinary_pdf(file.size());
  std::vector<double> ordinary_times;
  for (int i = 0; i < 3; ++i) ordinary_times.push_back(pdf_seconds(ordinary, ordinary_answer));
  const double o = median(ordinary_times);
  const bool met = s < 10 && answer == bt::doctext::kTooComplexPdf;
  std::printf(
      "pdf  %s, %.2f MB: %.2f s (target < 10 s) %s, %.1fx an ordinary PDF of its size (%.3f s, %s); "
      "answer: %s\n",
      what, file.size() / 1e6, s, met ? "met" : "MISSED", s / o, o, ordinary_answer.c_str(), answer.c_str());
  return met ? 0 : 1;
}

// One call on a PDF whose pages share one content stream: its text runs far past the cut,
// and the pages are measured only up to MAX_PDF_MEASURED_BYTES, so the call ends in a few
// seconds however many pages follow (target < 10 s).
int shared_stream_time(const char* what, int pages, int lines) {
  const std::string file = shared_stream_pdf(pages, lines);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  const auto t0 = Clock::now();
  const auto r = bt::doctext::pdf_text(bytes);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  const bool met = r && s < 10;
  std::printf("pdf  %s, %d pages sharing one uncompressed stream, %.2f MB: %.2f s (target < 10 s) %s; answer: %s\n",
              what, pages, file.size() / 1e6, s, met ? "met" : "MISSED",
              r ? ((r->truncated ? "cut, byteLen " : "whole, byteLen ") + std::to_string(r->byteLen)).c_str()
                : r.error().c_str());
  return met ? 0 : 1;
}

// Runs this program again with `args` and answers its exit status.
int run_child(const char* self, const std::vector<std::string>& args) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::uint64_t run_docx(const std::vector<std::uint8_t>& bytes) {
  auto r = bt::doctext::docx_text(bytes);
  if (!r) {
    std::fprintf(stderr, "docx failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  return r->byteLen;
}

}  // namespace

// `bench_doctext --peak <docx>`: one call in this fresh process; prints the resident peak.
int peak_mode(const std::string& docx) {
  const auto bytes = slurp(docx);
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  run_docx(bytes);
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  const double pkg = bytes.size() / 1048576.0;
  std::printf(
      "docx peak memory: %.1f MiB resident at most (%.1f MiB before the call with the package loaded), "
      "%.1f MiB for the call, %.2fx the package\n",
      after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0, (after.ru_maxrss - before.ru_maxrss) / 1024.0,
      (after.ru_maxrss - before.ru_maxrss) / 1024.0 / pkg);
  return 0;
}

// `bench_doctext --ods-nested <ods>`: one call in this fresh process; prints its time and the
// growth of the resident peak, and ends non-zero past 1 s or 64 MiB.
int ods_nested_mode(const std::string& ods) {
  const auto bytes = slurp(ods);
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  const auto t0 = Clock::now();
  auto r = bt::doctext::spreadsheet_text(bytes);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  const double grew = (after.ru_maxrss - before.ru_maxrss) / 1024.0;
  const bool met = ms < 1000 && grew < 64;
  std::printf("ods nested %.0f KB: %.0f ms, resident peak +%.1f MiB (target < 1000 ms, < 64 MiB) %s; answer: %s\n",
              bytes.size() / 1024.0, ms, grew, met ? "met" : "MISSED", r ? "text" : r.error().c_str());
  return met ? 0 : 1;
}

// The PDF speed against pdftotext: each round times both twice on the same file and gives one
// ratio; the figure is the median of the rounds' ratios, over at least `rounds` rounds and 90 s
// (a virtual machine's speed drifts over minutes: with 30 s two runs in a row differed by up to
// a quarter), so that a slow moment of the machine moves one round and not the figure.
int pdf_ratio(const std::string& pdf, int rounds, double target) {
  const auto pdf_bytes = slurp(pdf);
  if (pdf_bytes.empty()) {
    std::fprintf(stderr, "missing %s\n", pdf.c_str());
    return 1;
  }
  // Once outside the rounds (the reader's file found and read once): gives the text's size.
  const auto first = bt::doctext::pdf_text(pdf_bytes);
  if (!first) {
    std::fprintf(stderr, "pdf failed: %s\n", first.error().c_str());
    return 1;
  }
  const std::uint64_t text_len = first->byteLen;
  std::vector<double> ratios, ours, tool;
  const auto start = Clock::now();
  for (int i = 0; i < rounds || Clock::now() - start < std::chrono::seconds(90); ++i) {
    double t_ours = 0, t_tool = 0;
    // ABBA within the round (BAAB in the next), so that a drift of the machine's speed
    // weighs on both alike.
    for (int k = 0; k < 4; ++k) {
      if (((k == 0 || k == 3) ? 0 : 1) == i % 2) {
        // Ours reads the file too, as the tool does, and in a process of its own as the tool
        // runs in one: how fast one process runs this work differs from process to process
        // (by a third between two runs of this bench), so each round's ratio is taken from
        // fresh processes on both sides.
        const auto t0 = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
          const auto bytes = slurp(pdf);
          _exit(bt::doctext::pdf_text(bytes) ? 0 : 1);
        }
        int wstatus = 0;
        const bool ok =
            child > 0 && waitpid(child, &wstatus, 0) == child && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
        t_ours += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) {
          std::fprintf(stderr, "pdf failed in its process\n");
          return 1;
        }
      } else {
        const auto t0 = Clock::now();
        const int rc = std::system(("pdftotext -enc UTF-8 '" + pdf + "' /dev/null").c_str());
        t_tool += std::chrono::duration<double>(Clock::now() - t0).count();
        if (rc != 0) {
          std::fprintf(stderr, "pdftotext failed\n");
          return 1;
        }
      }
    }
    ours.push_back(t_ours / 2);
    tool.push_back(t_tool / 2);
    ratios.push_back(t_tool / t_ours);
    if (std::getenv("BENCH_VERBOSE"))
      std::printf("  round %d: ours %.3f s, pdftotext %.3f s, %.2fx\n", i, t_ours / 2, t_tool / 2, t_tool / t_ours);
  }
  const double ratio = median(ratios);
  const bool met = ratio >= target;
  std::printf(
      "pdf  %s %.1f MiB, %llu text bytes%s: ours %.3f s, pdftotext %.3f s (medians), speed ratio %.2fx "
      "(median of %zu rounds' ratios, target >= %.2f) %s\n",
      std::filesystem::path(pdf).filename().c_str(), pdf_bytes.size() / 1048576.0,
      static_cast<unsigned long long>(text_len), first->truncated ? " (cut)" : "", median(ours), median(tool), ratio,
      ratios.size(), target, met ? "met" : "MISSED");
  return met ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak") return peak_mode(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--ods-nested") return ods_nested_mode(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_doctext <workdir> [rounds]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

  // ---- PDF against pdftotext ----------------------------------------------------------
  const int pdf_status = pdf_ratio(dir + "/pages500.pdf", rounds, 0.90);
  // Cut: the pages after the cut are laid out too, and the whole still costs no more than the tool.
  const int cut_status = pdf_ratio(dir + "/pages3000.pdf", rounds, 1.00);
  // Pages that cost their layout many times over: 6,000 pages of 44 KB of text each from a
  // file of 1.3 MB (past 256 MiB of text in all), and 2,000 pages of one 1,500-word stream.
  const int long_status =
      shared_stream_time("650 lines a page", 6000, 650) | shared_stream_time("1,500 words a page", 2000, 150);
  // Pages that cost minutes in poppler and print next to nothing: ended at the time budget.
  const int costly_status = costly_shape_time("6,000 pages drawing one shared form", drawing_only_pdf(6000, 20000)) |
                            costly_shape_time("one page of 40,000 words", dense_page_pdf(40000));

  // ---- Word throughput and peak memory -------------------------------------------------
  const std::string docx = dir + "/words20.docx";
  if (!std::filesystem::exists(docx)) make_docx(docx);
  const auto docx_bytes = slurp(docx);
  std::vector<double> docx_times;
  std::uint64_t docx_text = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    docx_text = run_docx(docx_bytes);
    docx_times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  // The inflated size of the body part, for the throughput.
  zip_t* za = zip_open(docx.c_str(), ZIP_RDONLY, nullptr);
  zip_stat_t st;
  zip_stat(za, "word/document.xml", 0, &st);
  zip_close(za);
  const double t = median(docx_times);
  std::printf(
      "docx %.1f MiB package, %.1f MiB XML, %llu text bytes: %.3f s, %.0f MiB/s of XML, %.0f MiB/s of package\n",
      docx_bytes.size() / 1048576.0, st.size / 1048576.0, static_cast<unsigned long long>(docx_text), t,
      st.size / 1048576.0 / t, docx_bytes.size() / 1048576.0 / t);

  // Peak memory: one call in a fresh process of its own.
  const int peak_status = run_child(argv[0], {"--peak", docx});

  // ---- An ods nested deep ---------------------------------------------------------------
  const std::string ods = dir + "/nested.ods";
  if (!std::filesystem::exists(ods)) make_nested_ods(ods);
  const int ods_status = run_child(argv[0], {"--ods-nested", ods});
  return pdf_status != 0 || cut_status != 0 || long_status != 0 || costly_status != 0 || peak_status != 0 ||
                 ods_status != 0
             ? 1
             : 0;
}
