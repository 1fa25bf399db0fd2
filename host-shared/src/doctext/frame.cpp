// The frame shared by the six document-text commands: payload decoding, normalisation,
// the cut with its marker and the answer record.
#include "doctext/doctext.hpp"
#include "doctext/text_util.hpp"
#include "file/base64.hpp"
#include "util/utf8.hpp"

namespace bt::doctext {
namespace {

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

// One pass over the piece: line-feed runs capped at two; in the full form tabs become
// spaces, carriage returns are dropped (a run of line feeds goes on across them), and every
// other character ends a run; in the PDF form everything else stays and ends a run.
void TextNormaliser::append(std::string_view piece) {
  std::string fixed;
  if (!utf8::valid(piece)) piece = fixed = utf8::repair(piece);
  auto put = [this](char c) {
    if (kept_.size() <= MAX_TEXT_BYTES) kept_.push_back(c);
    ++length_;
  };
  for (const char c : piece) {
    if (c == '\n') {
      if (++run_ <= 2) put('\n');
    } else if (full_ && c == '\r') {
    } else {
      put(full_ && c == '\t' ? ' ' : c);
      run_ = 0;
    }
  }
}

ExtractResult TextNormaliser::finish() && {
  ExtractResult r;
  r.byteLen = length_;
  if (length_ > MAX_TEXT_BYTES) {
    // kept_ holds the byte after the cut, so the cut can step back to a character's start.
    cut_with_marker(kept_, MAX_TEXT_BYTES);
    r.truncated = true;
  }
  r.text = std::move(kept_);
  return r;
}

namespace {

ExtractResult normalise(std::string text, bool full) {
  TextNormaliser n(full, text.size());
  n.append(text);
  std::string().swap(text);
  return std::move(n).finish();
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
