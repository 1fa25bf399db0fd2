// PDF text through poppler in a reader process of its own (pdf_helper.hpp), from memory; the
// work bound, the time budget, the limits and the answer are kept here.
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "doctext/doctext.hpp"
#include "doctext/pdf_helper.hpp"
#include "doctext/pdf_pages.hpp"
#include "util/child_process.hpp"
#include "util/module_file.hpp"

namespace bt::doctext {
namespace {

bool zlib_header(const unsigned char* p, std::size_t n) {
  return n >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && ((p[0] << 8) | p[1]) % 31 == 0;
}

// Inflates one zlib stream, and the zlib stream its output starts with if any (a filter of
// /FlateDecode twice), without keeping the output; adds the bytes produced by both layers
// to `total`. Answers false once `total` passes `budget`.
bool count_inflated(const unsigned char* data, std::size_t size, std::uint64_t& total, std::uint64_t budget) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return true;
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(size, UINT32_MAX));
  unsigned char out[65536];
  // The first bytes of this layer's output, to see whether another zlib stream starts there.
  std::string inner;
  bool inner_checked = false;
  std::unique_ptr<z_stream, void (*)(z_stream*)> next(nullptr, [](z_stream* s) {
    inflateEnd(s);
    delete s;
  });
  for (;;) {
    z.next_out = out;
    z.avail_out = sizeof out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof out - z.avail_out;
    total += produced;
    if (total > budget) return false;
    if (produced && !inner_checked) {
      inner.append(reinterpret_cast<const char*>(out), produced);
      if (inner.size() >= 2) {
        inner_checked = true;
        if (zlib_header(reinterpret_cast<const unsigned char*>(inner.data()), inner.size())) {
          next.reset(new z_stream{});
          if (inflateInit(next.get()) != Z_OK) next.reset();
        }
        if (next) {
          next->next_in = reinterpret_cast<unsigned char*>(inner.data());
          next->avail_in = static_cast<uInt>(inner.size());
        }
      }
    } else if (produced && next) {
      next->next_in = out;
      next->avail_in = static_cast<uInt>(produced);
    }
    // The next layer takes what this one produced before this one goes on.
    while (next && next->avail_in > 0) {
      unsigned char sink[65536];
      next->next_out = sink;
      next->avail_out = sizeof sink;
      const int irc = inflate(next.get(), Z_NO_FLUSH);
      total += sizeof sink - next->avail_out;
      if (total > budget) return false;
      if (irc != Z_OK) {
        next.reset();  // the inner layer ended or is no zlib data
        break;
      }
    }
    if (rc != Z_OK || (z.avail_in == 0 && produced == 0)) return true;
  }
}

// Work bound of one extraction: every Flate stream of the file is inflated once, without
// keeping its output, and the bytes that come out are counted against the budget.
// poppler would inflate the same streams while it lays out the pages; a file whose
// streams together inflate beyond the budget is refused before poppler starts.
bool within_flate_budget(std::span<const std::uint8_t> bytes, std::uint64_t budget) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::uint64_t total = 0;
  for (std::size_t at = text.find("stream"); at != std::string_view::npos; at = text.find("stream", at + 6)) {
    if (at >= 3 && text.compare(at - 3, 3, "end") == 0) continue;
    std::size_t start = at + 6;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
    const auto* data = bytes.data() + start;
    const std::size_t size = bytes.size() - start;
    if (!zlib_header(data, size)) continue;
    if (!count_inflated(data, size, total, budget)) return false;
  }
  return true;
}

namespace ph = pdf_helper;

}  // namespace

PdfReading read_pdf_pages_in_reader(std::span<const std::uint8_t> bytes, const PdfPageSink& sink,
                                    ChildClock::time_point deadline) {
  auto child = start_helper_program(ph::kProgramName, BT_PDF_HELPER_BUILD_IDENTITY,
                                    {.cpu_seconds = ph::kCpuSeconds, .address_space_bytes = ph::kAddressSpaceBytes});
  if (!child) return {PdfStatus::NoReader, std::move(child.error())};
  const int fd = child->socket.get();

  unsigned char head[ph::kHeaderBytes];
  ph::put_header(head, ph::kDocument, static_cast<std::uint32_t>(bytes.size()), 0);
  bool talking = send_all(fd, std::string_view(reinterpret_cast<const char*>(head), sizeof head), deadline) &&
                 send_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), deadline);
  std::string text;
  while (talking && recv_exact(fd, std::span(reinterpret_cast<char*>(head), sizeof head), deadline)) {
    if (head[0] == ph::kEnd) {
      const std::uint32_t status = ph::header_number(head, 0);
      child->process.wait_until(deadline);
      if (status > static_cast<std::uint32_t>(PdfStatus::NoPages)) return {PdfStatus::Unreadable, {}};
      return {static_cast<PdfStatus>(status), {}};
    }
    const std::uint32_t size = ph::header_number(head, 1);
    if (head[0] != ph::kPage || size > ph::kMaxPageBytes) break;
    text.resize(size);
    if (!recv_exact(fd, text, deadline)) break;
    if (!sink(static_cast<int>(ph::header_number(head, 0)), text)) {
      child->process.kill();
      return {PdfStatus::Stopped, {}};
    }
  }
  // The reader ended without its end frame, or the time is up.
  child->socket.reset();
  const std::optional<int> ended = ChildClock::now() < deadline ? child->process.wait_until(deadline) : std::nullopt;
  if (!ended) {
    child->process.kill();
    return {PdfStatus::TooComplex, {}};
  }
  // Past its processor time, or out of memory (poppler aborts on a failed allocation).
  if (*ended == 128 + SIGXCPU || *ended == 128 + SIGABRT) return {PdfStatus::TooComplex, {}};
  return {PdfStatus::Unreadable, {}};
}

bt::Result<ExtractResult> pdf_text(std::span<const std::uint8_t> bytes) {
  return pdf_text(bytes, read_pdf_pages_in_reader, ChildClock::now() + pdf_helper::kReadingTime);
}

bt::Result<ExtractResult> pdf_text(std::span<const std::uint8_t> bytes, const PdfPagesReader& reader,
                                   ChildClock::time_point deadline) {
  if (bytes.empty()) return bt::fail("PDF 파싱 실패: 빈 파일입니다");
  if (!within_flate_budget(bytes, MAX_PDF_WORK_BYTES))
    return bt::fail("PDF 파싱 실패: 압축을 푼 크기가 작업 한도를 넘습니다 (최대 " + std::to_string(MAX_PDF_WORK_BYTES) +
                    " 바이트)");
  // The pages after the cut are still laid out, but only measured, so that `byteLen` is the
  // whole text's length while what is held stays the answer's; past MAX_PDF_MEASURED_BYTES of
  // page text the pages after are left alone and `byteLen` is what was measured. Before the
  // cut, page text and kept text differ only by line feeds past the second of a run, which
  // poppler's lines of words leave next to none of.
  TextNormaliser out{false};
  std::uint64_t raw = 0;
  const PdfReading reading = reader(
      bytes,
      [&](int index, std::string_view page) {
        raw += page.size() + (index > 0 ? 1 : 0);
        if (index > 0) out.append("\n");
        out.append(page);
        return !(raw > MAX_PDF_MEASURED_BYTES && out.length() > MAX_TEXT_BYTES);
      },
      deadline);
  switch (reading.status) {
    case PdfStatus::Ok:
    case PdfStatus::Stopped: break;
    case PdfStatus::Unreadable: return bt::fail("PDF 파싱 실패: PDF 문서를 열 수 없습니다");
    case PdfStatus::Locked: return bt::fail("PDF 파싱 실패: " + std::string(kProtectedDocument));
    case PdfStatus::NoPages: return bt::fail("PDF 파싱 실패: 읽을 수 있는 페이지가 없습니다");
    case PdfStatus::NoReader:
      return bt::fail("PDF 파싱 실패: PDF 읽기 프로그램을 시작할 수 없습니다 (" + reading.error + ")");
    case PdfStatus::TooComplex:
      // Past the cut the answer is whole already; only its measure stops short, as past
      // MAX_PDF_MEASURED_BYTES.
      if (out.length() > MAX_TEXT_BYTES) break;
      return bt::fail(std::string(kTooComplexPdf));
  }
  return std::move(out).finish();
}

}  // namespace bt::doctext
