// The frame shared by the six document-text commands: payload decoding, normalisation,
// the cut with its marker and the answer record.
#include "doctext/doctext.hpp"
#include "doctext/text_util.hpp"
#include "file/base64.hpp"
#include "util/utf8.hpp"

namespace bt::doctext {
namespace {

// Measures, cuts on a character boundary and marks. `text` is valid UTF-8.
ExtractResult measure_and_cut(std::string text) {
  ExtractResult r;
  r.byteLen = text.size();
  if (text.size() > MAX_TEXT_BYTES) {
    std::size_t cut = MAX_TEXT_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text.append(TRUNCATION_MARKER);
    r.truncated = true;
  }
  r.text = std::move(text);
  return r;
}

bt::Result<std::vector<std::uint8_t>> decode_base64(std::string_view base64_data) {
  auto bytes = bt::files::base64_decode(base64_data);
  if (!bytes) return bt::fail("base64 디코딩 실패: " + bytes.error());
  return bytes;
}

std::string size_error(std::string_view what, std::size_t got, std::size_t limit) {
  return std::string(what) + " 크기 초과: " + std::to_string(got) + " 바이트 (최대 " + std::to_string(limit) +
         " 바이트)";
}

bt::Result<bt::ordered_json> answer(bt::Result<ExtractResult> r) {
  if (!r) return bt::fail(std::move(r.error()));
  return to_json(*r);
}

template <class Kind>
bt::Result<bt::ordered_json> run_kind(std::string_view base64_data, Kind kind) {
  auto bytes = decode_document_payload(base64_data);
  if (!bytes) return bt::fail(std::move(bytes.error()));
  return answer(kind(std::span<const std::uint8_t>(*bytes)));
}

}  // namespace

bt::ordered_json to_json(const ExtractResult& result) {
  bt::ordered_json out = bt::ordered_json::object();
  out["text"] = result.text;
  out["truncated"] = result.truncated;
  out["byteLen"] = result.byteLen;
  return out;
}

bt::Result<std::vector<std::uint8_t>> decode_document_payload(std::string_view base64_data) {
  auto bytes = decode_base64(base64_data);
  if (bytes && bytes->size() > MAX_DOCUMENT_BYTES)
    return bt::fail(size_error("파일", bytes->size(), MAX_DOCUMENT_BYTES));
  return bytes;
}

namespace {

// One pass over the text: line-feed runs capped at two; in the full form tabs become
// spaces, carriage returns are dropped (a run of line feeds goes on across them), and
// every other character ends a run; in the PDF form everything else stays and ends a run.
ExtractResult normalise(std::string text, bool full) {
  if (!utf8::valid(text)) text = utf8::repair(text);
  std::string out;
  out.reserve(text.size());
  int run = 0;
  for (const char c : text) {
    if (c == '\n') {
      if (++run <= 2) out.push_back('\n');
    } else if (full && c == '\r') {
    } else {
      out.push_back(full && c == '\t' ? ' ' : c);
      run = 0;
    }
  }
  std::string().swap(text);
  return measure_and_cut(std::move(out));
}

}  // namespace

ExtractResult finish_extracted_text(std::string text) { return normalise(std::move(text), true); }

ExtractResult cap_newline_runs(std::string text) { return normalise(std::move(text), false); }

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!utf8::is_unicode_space(utf8::next(text, i))) return false;  // U+FFFD for broken bytes is no space
  return true;
}

bt::Result<bt::ordered_json> pdf_extract_text(std::string_view base64_data) {
  auto bytes = decode_base64(base64_data);
  if (!bytes) return bt::fail(std::move(bytes.error()));
  if (bytes->size() > MAX_PDF_BYTES) return bt::fail(size_error("PDF", bytes->size(), MAX_PDF_BYTES));
  return answer(pdf_text(*bytes));
}

bt::Result<bt::ordered_json> xlsx_extract_text(std::string_view base64_data) {
  return run_kind(base64_data, [](auto b) { return spreadsheet_text(b); });
}
bt::Result<bt::ordered_json> docx_extract_text(std::string_view base64_data) {
  return run_kind(base64_data, [](auto b) { return docx_text(b); });
}
bt::Result<bt::ordered_json> pptx_extract_text(std::string_view base64_data) {
  return run_kind(base64_data, [](auto b) { return pptx_text(b); });
}
bt::Result<bt::ordered_json> hwpx_extract_text(std::string_view base64_data) {
  return run_kind(base64_data, [](auto b) { return hwpx_text(b); });
}
bt::Result<bt::ordered_json> hwp_extract_text(std::string_view base64_data) {
  return run_kind(base64_data, [](auto b) { return hwp_text(b); });
}

}  // namespace bt::doctext
