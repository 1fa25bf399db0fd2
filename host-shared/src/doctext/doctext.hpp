#pragma once
// Plain text out of documents that a page hands over as Base64: PDF, workbooks (xls, xlsx,
// xlsb, ods), Word, PowerPoint, HWPX and legacy HWP.
//
// Every function here is a plain, thread-safe blocking function that keeps nothing between
// calls; the dispatcher runs the six commands on the blocking pool. The answer of each
// command is the record {text, truncated, byteLen} in that key order (an ordered_json, not
// a sorted one); a failure is the command's Korean error text.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::doctext {

inline constexpr std::size_t MAX_DOCUMENT_BYTES = 20'971'520;  // decoded bytes, all but PDF
inline constexpr std::size_t MAX_PDF_BYTES = 10'485'760;       // decoded bytes of a PDF
inline constexpr std::size_t MAX_TEXT_BYTES = 1'048'576;       // answered text before the marker
// Appended to a cut text (43 bytes).
inline constexpr std::string_view TRUNCATION_MARKER = "\n\n[\xE2\x80\xA6 이하 생략, 원본 크기 초과]";

// What a reader says after its prefix of a document saved with a password ("PDF 파싱 실패: {}",
// "ZIP 열기 실패: {}", "xlsx 열기 실패: {}"): the text cannot be read without it.
inline constexpr std::string_view kProtectedDocument = "암호로 보호된 문서입니다";

// A PDF whose reading passes its time budget or its reader's limits (pdf_helper.hpp): one
// document command ends within ten seconds, whatever the document holds.
inline constexpr std::string_view kTooComplexPdf = "PDF 파싱 실패: 문서가 너무 복잡해 10초 안에 읽지 못했습니다";

// Inflate bounds of one ZIP package: per entry and for the whole call.
inline constexpr std::size_t MAX_INFLATED_PART_BYTES = 64u << 20;
inline constexpr std::size_t MAX_INFLATED_TOTAL_BYTES = 256u << 20;
// Bound of the text a workbook may expand to (cells repeated, shared strings reused) and of
// the cells it may hold, both before normalisation.
inline constexpr std::size_t MAX_RAW_TEXT_BYTES = 256u << 20;
inline constexpr std::size_t MAX_SHEET_CELLS = 16u << 20;
// Deepest nesting of elements in an ods workbook's content, which is read in runs with the
// elements open at each run's start carried along (libxml2's default bound).
inline constexpr int MAX_SHEET_XML_DEPTH = 256;
// Work bound of one PDF: the bytes its Flate streams inflate to, all together.
inline constexpr std::uint64_t MAX_PDF_WORK_BYTES = 256u << 20;
// Page text of a PDF laid out to measure `byteLen` once the text is past its cut; then the
// pages after are left alone. Nearly twice the longest real document seen (a manual of
// 4.4 MB of text), and a few seconds of layout of ordinary pages (bench/doctext): the Flate
// bound limits what a file holds, not what its pages cost, as pages may share one stream.
inline constexpr std::uint64_t MAX_PDF_MEASURED_BYTES = 8u << 20;

struct ExtractResult {
  std::string text;        // normalised text, cut and marked when too long
  bool truncated = false;  // the normalised text was longer than MAX_TEXT_BYTES
  // Bytes of the normalised text before any cut. Of a PDF whose page text runs past
  // MAX_PDF_MEASURED_BYTES it is a lower bound: the bytes of the pages measured.
  std::uint64_t byteLen = 0;
};

// {text, truncated, byteLen} in this order.
bt::ordered_json to_json(const ExtractResult& result);

// ---- the shared frame ---------------------------------------------------------------

// Strict Base64 and MAX_DOCUMENT_BYTES: "base64 디코딩 실패: {}" or "파일 크기 초과: {} 바이트 (최대 {} 바이트)".
bt::Result<std::vector<std::uint8_t>> decode_document_payload(std::string_view base64_data);

// Full normalisation (tab to space, carriage returns dropped, line-feed runs capped at two),
// then the measure and the cut at MAX_TEXT_BYTES on a character boundary with the marker.
ExtractResult finish_extracted_text(std::string text);

// The PDF normalisation: line-feed runs capped at two, everything else kept; then the same
// measure and cut.
ExtractResult cap_newline_runs(std::string text);

// The normalisation of either form over a text that comes in pieces (the pages of a PDF):
// the answer's bytes are kept and the rest only measured, so `byteLen` is the whole text's
// length while what is held stays below MAX_TEXT_BYTES. A run of line feeds goes on from
// one piece into the next.
class TextNormaliser {
 public:
  // `full`: the form of finish_extracted_text, else that of cap_newline_runs; `expected`:
  // the bytes likely to come, to reserve room for.
  explicit TextNormaliser(bool full, std::size_t expected = 0) : full_(full) {
    kept_.reserve(std::min(expected, MAX_TEXT_BYTES + 1));
  }
  void append(std::string_view piece);
  // Bytes of the normalised text so far.
  std::uint64_t length() const { return length_; }
  // Cut and marked as finish_extracted_text does.
  ExtractResult finish() &&;

 private:
  bool full_;
  std::string kept_;  // at most MAX_TEXT_BYTES + 1 bytes of the normalised text
  std::uint64_t length_ = 0;
  std::uint64_t run_ = 0;  // line feeds since the last other character
};

// True when nothing but Unicode white space is left after trimming (the empty-text test).
bool is_blank(std::string_view text);

// ---- the kinds, from decoded bytes --------------------------------------------------

bt::Result<ExtractResult> docx_text(std::span<const std::uint8_t> bytes);
bt::Result<ExtractResult> pptx_text(std::span<const std::uint8_t> bytes);
bt::Result<ExtractResult> hwpx_text(std::span<const std::uint8_t> bytes);
// Tries xls, xlsx, xlsb and ods in this order.
bt::Result<ExtractResult> spreadsheet_text(std::span<const std::uint8_t> bytes);
// No size check here (pdf_extract_text makes it); no empty-text test, but a file without a
// page that can be read is refused. The pages are read in a reader process of its own
// (pdf_helper.hpp) within the document's time budget.
bt::Result<ExtractResult> pdf_text(std::span<const std::uint8_t> bytes);

// How `hwp_text` calls the external converter. The defaults are the command's.
struct HwpOptions {
  std::string program = "hwp5txt";  // found through PATH
  std::string temp_dir;             // empty: the system's temporary folder
  // The converter is killed after it: one document command ends within ten seconds, as a
  // PDF's does (pdf_helper.hpp), whatever the document holds.
  std::chrono::milliseconds timeout{9'000};
  std::size_t max_output_bytes = MAX_RAW_TEXT_BYTES;
};
bt::Result<ExtractResult> hwp_text(std::span<const std::uint8_t> bytes, const HwpOptions& options = {});
// Removes the named temporary copies that a program killed during a conversion left in the
// temporary folder (empty: the system's): earlier versions named every copy, this one names
// none past its creation. A copy locked by a running call is kept.
void remove_stale_hwp_copies(const std::string& temp_dir = {});

// ---- the six commands (argument `base64Data`) -------------------------------------

bt::Result<bt::ordered_json> pdf_extract_text(std::string_view base64_data);
bt::Result<bt::ordered_json> xlsx_extract_text(std::string_view base64_data);
bt::Result<bt::ordered_json> docx_extract_text(std::string_view base64_data);
bt::Result<bt::ordered_json> pptx_extract_text(std::string_view base64_data);
bt::Result<bt::ordered_json> hwpx_extract_text(std::string_view base64_data);
bt::Result<bt::ordered_json> hwp_extract_text(std::string_view base64_data);

}  // namespace bt::doctext
