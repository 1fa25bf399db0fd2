#include "http/body_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace bt::http {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The `charset` parameter of a Content-Type value, lower-cased; empty when there is none.
std::string charset_param(std::string_view content_type) {
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return ascii_lower(value);
    }
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

// Web charset labels whose meaning differs from the converter's alias of the same name:
// the Korean labels all mean the Unified Hangul Code, the Latin-1 labels mean
// windows-1252, and a bare "utf-16" is little-endian.
std::string converter_name(const std::string& label) {
  static const char* const korean[] = {
      "euc-kr",        "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",     "ksc_5601",      "korean", "cseuckr",
      "csksc56011987", "iso-ir-149",     "cp949",          "windows-949", "x-windows-949", "uhc"};
  static const char* const latin1[] = {"iso-8859-1",      "iso8859-1",   "iso88591", "iso_8859-1",
                                       "iso_8859-1:1987", "latin1",      "l1",       "ascii",
                                       "us-ascii",        "cp1252",      "cp819",    "ibm819",
                                       "iso-ir-100",      "csisolatin1", "x-cp1252", "windows-1252"};
  for (const char* k : korean)
    if (label == k) return "windows-949";
  for (const char* l : latin1)
    if (label == l) return "windows-1252";
  if (label == "utf-16" || label == "utf-16le") return "UTF-16LE";
  if (label == "utf-16be") return "UTF-16BE";
  if (label == "utf8" || label == "utf-8" || label == "unicode-1-1-utf-8") return "UTF-8";
  return label;
}

// Converts with the named converter, replacing malformed input; none when the name is unknown.
std::optional<std::string> convert(std::string_view bytes, const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(name.c_str(), &err), ucnv_close);
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  std::string out;
  out.reserve(bytes.size());
  // Converted in pieces so that bodies beyond the 32-bit lengths of the converter work.
  constexpr size_t piece = size_t{1} << 24;
  const char* src = bytes.data();
  const char* src_end = src + bytes.size();
  icu::UnicodeString chunk;
  std::u16string buffer(std::min(piece, bytes.size()) + 16, u'\0');
  while (true) {
    const bool last = size_t(src_end - src) <= piece;
    const char* stop = last ? src_end : src + piece;
    UChar* target = buffer.data();
    err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &target, buffer.data() + buffer.size(), &src, stop, nullptr, last, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) err = U_ZERO_ERROR;  // the rest comes in the next round
    if (U_FAILURE(err)) return std::nullopt;
    chunk.setTo(false, buffer.data(), int32_t(target - buffer.data()));
    chunk.toUTF8String(out);
    if (last && src == src_end) break;
  }
  return out;
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  std::string name;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    name = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    name = "UTF-16LE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    name = "UTF-16BE";
    bytes.remove_prefix(2);
  } else {
    std::string label = charset_param(content_type);
    name = label.empty() ? "UTF-8" : converter_name(label);
  }
  if (name != "UTF-8") {
    if (auto text = convert(bytes, name)) return *std::move(text);
  }
  if (utf8::valid(bytes)) return std::string(bytes);
  return convert(bytes, "UTF-8").value_or(std::string());
}

}  // namespace bt::http
