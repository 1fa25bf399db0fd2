#include "mail/mime/charset.hpp"
#include "util/utf8.hpp"

#include <uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <memory>
#include <vector>

namespace bt::mail {
namespace {

// windows-1252 as the WHATWG Encoding Standard has it: 0x80-0x9F per the code page, the
// five unassigned bytes as the C1 controls of the same value.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes one scalar of valid UTF-8 at `i`; nullopt (and `i` past one byte) when malformed.
std::optional<char32_t> utf8_next(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int n;
  char32_t cp;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07, min = 0x10000;
  else {
    ++i;
    return std::nullopt;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < n; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
      i = j > i + 1 ? j : i + 1;
      return std::nullopt;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i = j;
    return std::nullopt;
  }
  i = j;
  return cp;
}

std::u32string to_scalars(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto cp = utf8_next(utf8, i);
    out.push_back(cp ? *cp : 0xFFFD);
  }
  return out;
}

bool is_control(char32_t c) {
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
}

bool is_mojibake(char32_t c) {
  switch (c) {
    case 0x00C2:
    case 0x00C3:
    case 0x00EB:
    case 0x00EC:
    case 0x00ED:
    case 0x00EF:
    case 0x00F0:
    case 0x6028:
    case 0x6E72:
    case 0x8A98:
    case 0x8ADB:
    case 0x8E42:
    case 0xF9CE: return true;
    default: return false;
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Which decoder a label names.
enum class Family { Utf8, Utf16Le, Utf16Be, Cp1252, Icu };

struct Resolved {
  Family family;
  std::string icu_name;
  bool ascii = false;  // a US-ASCII label
};

std::optional<Resolved> resolve(std::string_view label) {
  std::string l = lower_ascii(label);
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
  while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.erase(0, 1);
  if (l.size() >= 2 && l.front() == '"' && l.back() == '"') l = l.substr(1, l.size() - 2);
  if (l.empty()) return std::nullopt;
  if (l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8") return Resolved{Family::Utf8, {}};
  if (l == "utf-16le" || l == "utf-16") return Resolved{Family::Utf16Le, {}};
  if (l == "utf-16be") return Resolved{Family::Utf16Be, {}};
  if (l == "us-ascii" || l == "ascii" || l == "ansi_x3.4-1968") return Resolved{Family::Cp1252, {}, true};
  if (l == "windows-1252" || l == "cp1252" || l == "x-cp1252" || l == "iso-8859-1" || l == "iso8859-1" ||
      l == "latin1" || l == "l1" || l == "iso_8859-1" || l == "cp819" || l == "ibm819" || l == "csisolatin1")
    return Resolved{Family::Cp1252, {}};
  if (l == "euc-kr" || l == "euckr" || l == "ks_c_5601-1987" || l == "ks_c_5601-1989" || l == "ks_c_5601" ||
      l == "ksc5601" || l == "ksc_5601" || l == "cp949" || l == "windows-949" || l == "x-windows-949" || l == "uhc" ||
      l == "korean" || l == "csksc56011987" || l == "iso-ir-149" || l == "cseuckr" || l == "ms949")
    return Resolved{Family::Icu, "windows-949"};
  UErrorCode err = U_ZERO_ERROR;
  const char* canonical = ucnv_getCanonicalName(l.c_str(), "MIME", &err);
  if (U_FAILURE(err) || canonical == nullptr) {
    err = U_ZERO_ERROR;
    canonical = ucnv_getCanonicalName(l.c_str(), "IANA", &err);
  }
  if (U_FAILURE(err) || canonical == nullptr) {
    err = U_ZERO_ERROR;
    UConverter* probe = ucnv_open(l.c_str(), &err);
    if (U_FAILURE(err) || probe == nullptr) return std::nullopt;
    ucnv_close(probe);
    return Resolved{Family::Icu, l};
  }
  return Resolved{Family::Icu, canonical};
}

void mark_malformed(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                    UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  *err = U_ZERO_ERROR;
  const UChar sub = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

void append_utf16(std::string& out, const UChar* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      bt::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      bt::utf8::append(out, 0xFFFD);
    } else {
      bt::utf8::append(out, u);
    }
  }
}

std::optional<Decoded> decode_icu(std::string_view bytes, const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  Converter conv(ucnv_open(name.c_str(), &err));
  if (U_FAILURE(err) || !conv) return std::nullopt;
  bool malformed = false;
  ucnv_setToUCallBack(conv.get(), mark_malformed, &malformed, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  std::vector<UChar> buf(bytes.size() * 2 + 16);
  const char* src = bytes.data();
  const char* src_end = bytes.data() + bytes.size();
  Decoded out;
  out.text.reserve(bytes.size() * 3 / 2);
  for (;;) {
    UChar* dst = buf.data();
    err = U_ZERO_ERROR;
    ucnv_toUnicode(conv.get(), &dst, buf.data() + buf.size(), &src, src_end, nullptr, true, &err);
    append_utf16(out.text, buf.data(), static_cast<std::size_t>(dst - buf.data()));
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(err)) return std::nullopt;
    break;
  }
  out.malformed = malformed;
  return out;
}

Decoded decode_utf16(std::string_view bytes, bool little) {
  Decoded out;
  std::vector<UChar> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<UChar>(little ? (b << 8) | a : (a << 8) | b));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      bt::utf8::append(out.text, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      bt::utf8::append(out.text, 0xFFFD);
      out.malformed = true;
    } else {
      bt::utf8::append(out.text, u);
    }
  }
  if (bytes.size() % 2 != 0) {
    bt::utf8::append(out.text, 0xFFFD);
    out.malformed = true;
  }
  return out;
}

Decoded decode_cp1252(std::string_view bytes) {
  Decoded out;
  out.text.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c <= 0x9F) bt::utf8::append(out.text, kCp1252High[c - 0x80]);
    else bt::utf8::append(out.text, c);
  }
  return out;
}

std::optional<std::string> encode_cp1252(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    bool found = false;
    for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
      if (kCp1252High[k] == c) {
        out += static_cast<char>(0x80 + k);
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return out;
}

std::optional<std::string> encode_cp949(std::string_view utf8) {
  UErrorCode err = U_ZERO_ERROR;
  Converter conv(ucnv_open("windows-949", &err));
  if (U_FAILURE(err) || !conv) return std::nullopt;
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  std::vector<UChar> units;
  units.reserve(utf8.size());
  for (char32_t c : to_scalars(utf8)) {
    if (c >= 0x10000) {
      units.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<UChar>(c));
    }
  }
  std::string out(units.size() * 2 + 16, '\0');
  err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), units.data(),
                              static_cast<int32_t>(units.size()), &err);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Re-encoded bytes read as UTF-8, a byte order mark choosing the encoding instead.
std::optional<std::string> reread(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    auto d = decode_utf16(bytes.substr(2), true);
    if (d.malformed) return std::nullopt;
    return d.text;
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    auto d = decode_utf16(bytes.substr(2), false);
    if (d.malformed) return std::nullopt;
    return d.text;
  }
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

bool pure_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A byte order mark's decoder, or nullopt.
std::optional<std::pair<Family, std::size_t>> bom_of(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::pair{Family::Utf8, std::size_t{3}};
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return std::pair{Family::Utf16Le, std::size_t{2}};
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return std::pair{Family::Utf16Be, std::size_t{2}};
  return std::nullopt;
}

Decoded decode_family(std::string_view bytes, Family f) {
  switch (f) {
    case Family::Utf8: return decode_utf8_lossy(bytes);
    case Family::Utf16Le: return decode_utf16(bytes, true);
    case Family::Utf16Be: return decode_utf16(bytes, false);
    default: return decode_cp1252(bytes);
  }
}

// Decodes with the label, or with a byte order mark when the bytes start with one.
Decoded decode_with_bom_or(std::string_view bytes, std::string_view label) {
  if (auto bom = bom_of(bytes)) return decode_family(bytes.substr(bom->second), bom->first);
  if (auto d = decode_bytes(bytes, label)) return *d;
  return decode_cp1252(bytes);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!utf8_next(bytes, i)) return false;
  }
  return true;
}

Decoded decode_utf8_lossy(std::string_view bytes) {
  Decoded out;
  out.text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    auto cp = utf8_next(bytes, i);
    if (cp) {
      out.text.append(bytes.substr(start, i - start));
    } else {
      bt::utf8::append(out.text, 0xFFFD);
      out.malformed = true;
    }
  }
  return out;
}

std::optional<Decoded> decode_bytes(std::string_view bytes, std::string_view label) {
  auto r = resolve(label);
  if (!r) return std::nullopt;
  // US-ASCII is also what a server reports for a part that names no charset: on bytes that
  // are not ASCII it tells nothing about them.
  if (r->ascii && !pure_ascii(bytes)) return std::nullopt;
  if (r->family != Family::Icu) return decode_family(bytes, r->family);
  return decode_icu(bytes, r->icu_name);
}

std::int32_t score_decoded_text(std::string_view text) {
  std::int64_t score = 0;
  for (char32_t c : to_scalars(text)) {
    if (c >= 0xAC00 && c <= 0xD7A3) score += 6;
    else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) score += 1;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == ',' || c == '-' ||
             c == '.' || c == ':' || c == ';' || c == '[' || c == ']' || c == '_')
      score += 1;
    else if (c == 0xFFFD) score -= 30;
    else if (is_control(c)) score -= 20;
    else if (is_mojibake(c)) score -= 10;
  }
  if (score > INT32_MAX) return INT32_MAX;
  if (score < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(score);
}

bool looks_garbled(std::string_view text) {
  std::u32string s = to_scalars(text);
  bool blank = true;
  std::size_t controls = 0, mojibake = 0;
  for (char32_t c : s) {
    if (!is_space(c)) blank = false;
    if (c == 0xFFFD) return true;
    if (is_control(c)) ++controls;
    if (is_mojibake(c)) ++mojibake;
  }
  if (blank) return true;
  std::size_t n = s.empty() ? 1 : s.size();
  return 20 * controls > n || 8 * mojibake > n;
}

std::string repair_mojibake(std::string_view text) {
  // Re-encoding ASCII gives the same text with the same score.
  if (pure_ascii(text)) return std::string(text);
  std::string best(text);
  std::int32_t best_score = score_decoded_text(text);
  std::u32string scalars = to_scalars(text);
  for (int which = 0; which < 2; ++which) {
    std::optional<std::string> bytes = which == 0 ? encode_cp1252(scalars) : encode_cp949(text);
    if (!bytes) continue;
    auto candidate = reread(*bytes);
    if (!candidate) continue;
    std::int32_t score = score_decoded_text(*candidate);
    if (static_cast<std::int64_t>(score) > static_cast<std::int64_t>(best_score) + 10) {
      best = std::move(*candidate);
      best_score = score;
    }
  }
  return best;
}

std::string detect_charset(std::string_view bytes) {
  uchardet_t det = uchardet_new();
  std::string guess;
  if (det) {
    if (uchardet_handle_data(det, bytes.data(), bytes.size()) == 0) {
      uchardet_data_end(det);
      const char* name = uchardet_get_charset(det);
      if (name) guess = name;
    }
    uchardet_delete(det);
  }
  if (guess.empty() || !resolve(guess)) return "windows-1252";
  return guess;
}

std::string detect_and_decode(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return repair_mojibake(bytes);
  std::string guess = detect_charset(bytes);
  Decoded a = decode_with_bom_or(bytes, guess);
  std::string text_a = repair_mojibake(a.text);
  if (!a.malformed && !looks_garbled(text_a)) return text_a;
  Decoded b = decode_with_bom_or(bytes, "euc-kr");
  std::string text_b = repair_mojibake(b.text);
  if (!b.malformed && score_decoded_text(text_b) > score_decoded_text(text_a)) return text_b;
  return text_a;
}

}  // namespace bt::mail
