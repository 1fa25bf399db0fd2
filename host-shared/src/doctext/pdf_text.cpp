// PDF text through poppler, from memory. poppler itself is loaded on the first PDF
// (pdf_loader.hpp); the work bound, the limits and the answer are kept here.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "doctext/doctext.hpp"
#include "doctext/pdf_loader.hpp"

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

}  // namespace

bt::Result<ExtractResult> pdf_text(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return bt::fail("PDF 파싱 실패: 빈 파일입니다");
  if (!within_flate_budget(bytes, MAX_PDF_WORK_BYTES))
    return bt::fail("PDF 파싱 실패: 압축을 푼 크기가 작업 한도를 넘습니다 (최대 " + std::to_string(MAX_PDF_WORK_BYTES) +
                    " 바이트)");
  const PdfModule& module = pdf_module();
  if (!module.read_pages) return bt::fail("PDF 파싱 실패: PDF 모듈을 불러올 수 없습니다 (" + module.error + ")");
  // The pages after the cut are still laid out, but only measured, so that `byteLen` is the
  // whole text's length while what is held stays the answer's; past MAX_PDF_MEASURED_BYTES of
  // page text the pages after are left alone and `byteLen` is what was measured. Before the
  // cut, page text and kept text differ only by line feeds past the second of a run, which
  // poppler's lines of words leave next to none of.
  struct Pages {
    TextNormaliser text{false};
    std::uint64_t raw = 0;
  } out;
  const bt_pdf_status status = module.read_pages(
      bytes.data(), bytes.size(),
      [](void* ctx, int index, const char* utf8, std::size_t size) -> int {
        auto& o = *static_cast<Pages*>(ctx);
        o.raw += size + (index > 0 ? 1 : 0);
        if (index > 0) o.text.append("\n");
        o.text.append(std::string_view(utf8, size));
        return o.raw > MAX_PDF_MEASURED_BYTES && o.text.length() > MAX_TEXT_BYTES ? 1 : 0;
      },
      &out);
  if (status == BT_PDF_UNREADABLE) return bt::fail("PDF 파싱 실패: PDF 문서를 열 수 없습니다");
  if (status == BT_PDF_LOCKED) return bt::fail("PDF 파싱 실패: " + std::string(kProtectedDocument));
  if (status == BT_PDF_NO_PAGES) return bt::fail("PDF 파싱 실패: 읽을 수 있는 페이지가 없습니다");
  return std::move(out.text).finish();
}

}  // namespace bt::doctext
