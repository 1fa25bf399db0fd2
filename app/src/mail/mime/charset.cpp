#include "mail/mime/charset.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

#include <uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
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

// Whether the eight bytes at `p` are all spaces or printable ASCII, 0x20 to 0x7E: no high
// bit, none below 0x20, none equal to 0x7F.
bool printable_ascii8(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const std::uint64_t below = (w - 0x20 * kOnes) & ~w;
  const std::uint64_t del = w ^ (0x7F * kOnes);
  return ((w | below | ((del - kOnes) & ~del)) & kHigh) == 0;
}

// Calls `f(scalar)` for each scalar of `utf8` in order, a malformed byte as U+FFFD, until it
// answers false; answers whether it went to the end.
template <class F>
bool each_scalar(std::string_view utf8, F&& f) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      ++i;
      if (!f(char32_t{c})) return false;
      continue;
    }
    if (!f(bt::utf8::next(utf8, i))) return false;
  }
  return true;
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

// Which decoder a label names.
enum class Family { Utf8, Utf16Le, Utf16Be, Cp1252, Icu };

struct Resolved {
  Family family;
  std::string icu_name;
  bool ascii = false;  // a US-ASCII label
};

std::optional<Resolved> resolve(std::string_view label) {
  std::string l = bt::ascii_lower(label);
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
  if (n == 0) return;
  // Three bytes a unit at most: a pair of surrogates gives four, a lone one U+FFFD.
  const std::size_t had = out.size();
  out.resize_and_overwrite(had + 3 * n, [&](char* data, std::size_t) {
    int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(data + had, static_cast<int32_t>(3 * n), &written, s, static_cast<int32_t>(n), 0xFFFD, nullptr,
                       &err);
    return had + (U_SUCCESS(err) ? static_cast<std::size_t>(written) : 0);
  });
}

std::optional<Decoded> decode_icu(std::string_view bytes, const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  Converter conv(ucnv_open(name.c_str(), &err));
  if (U_FAILURE(err) || !conv) return std::nullopt;
  bool malformed = false;
  ucnv_setToUCallBack(conv.get(), mark_malformed, &malformed, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  // Converted a buffer at a time into text sized for the longest reading of a legacy code
  // page (two bytes to three) and the last buffer's room.
  std::array<UChar, 16384> buf;
  const char* src = bytes.data();
  const char* src_end = bytes.data() + bytes.size();
  Decoded out;
  out.text.reserve(bytes.size() * 3 / 2 + 3 * buf.size());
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

// Appends the windows-1252 bytes of `text`; false at a character it has none for.
bool encode_cp1252(std::string_view text, std::string& out) {
  return each_scalar(text, [&](char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      return true;
    }
    for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
      if (kCp1252High[k] == c) {
        out += static_cast<char>(0x80 + k);
        return true;
      }
    }
    return false;
  });
}

// CP949 bytes of text given piece by piece (each piece whole characters).
class Cp949Encoder {
 public:
  Cp949Encoder() {
    UErrorCode err = U_ZERO_ERROR;
    conv_.reset(ucnv_open("windows-949", &err));
    if (U_FAILURE(err)) conv_.reset();
    if (conv_) ucnv_setFromUCallBack(conv_.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) conv_.reset();
  }
  // Appends the bytes of `text`; false at a character CP949 has none for.
  bool encode(std::string_view text, bool last, std::string& out) {
    if (!conv_) return false;
    units_.clear();
    each_scalar(text, [&](char32_t c) {
      if (c >= 0x10000) {
        units_.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
        units_.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        units_.push_back(static_cast<UChar>(c));
      }
      return true;
    });
    const UChar* src = units_.data();
    const UChar* src_end = units_.data() + units_.size();
    for (;;) {
      const std::size_t had = out.size();
      out.resize(had + (static_cast<std::size_t>(src_end - src) * 2) + 16);
      char* dst = out.data() + had;
      UErrorCode err = U_ZERO_ERROR;
      ucnv_fromUnicode(conv_.get(), &dst, out.data() + out.size(), &src, src_end, nullptr, last, &err);
      out.resize(static_cast<std::size_t>(dst - out.data()));
      if (err == U_BUFFER_OVERFLOW_ERROR) continue;
      return U_SUCCESS(err);
    }
  }

 private:
  Converter conv_;
  std::vector<UChar> units_;
};

// UTF-8 checked as it is written: each `advance` checks what was appended since the last
// one, leaving a character cut by the end for the next.
class Utf8Check {
 public:
  bool advance(std::string_view s) {
    while (at_ < s.size()) {
      const auto c = static_cast<unsigned char>(s[at_]);
      if (c < 0x80) {
        ++at_;
        continue;
      }
      const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      if (len == 0) return false;
      if (at_ + len > s.size()) {
        for (std::size_t k = at_ + 1; k < s.size(); ++k)
          if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return false;
        return true;
      }
      char32_t cp;
      if (bt::utf8::decode_at(s, at_, cp) != len) return false;
      at_ += len;
    }
    return true;
  }
  bool finish(std::string_view s) { return advance(s) && at_ == s.size(); }

 private:
  std::size_t at_ = 0;
};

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
  if (!bt::utf8::valid(bytes)) return std::nullopt;
  return std::string(bytes);
}

// The UTF-8 reading (see `reread`) of `text` encoded piece by piece with `encode(piece, last,
// out)`; nullopt when a character has no bytes there or the bytes do not read. The bytes are
// checked as they are made, so a text that is no mojibake (most are not) costs the first
// piece at most.
template <class Encode>
std::optional<std::string> reread_encoded(std::string_view text, Encode&& encode) {
  constexpr std::size_t kPiece = 4096;
  std::string out;
  Utf8Check check;
  bool marked = false;  // the bytes start with a UTF-16 byte order mark: read at the end
  std::size_t i = 0;
  do {
    // Each piece ends on a character boundary (a cut steps back at most three bytes).
    const std::size_t end = text.size() - i <= kPiece ? text.size() : utf8::boundary_before(text, i + kPiece);
    if (!encode(text.substr(i, end - i), end == text.size(), out)) return std::nullopt;
    if (i == 0) {
      const std::string_view head = std::string_view(out).substr(0, 2);
      marked = head == "\xFF\xFE" || head == "\xFE\xFF";
    }
    if (!marked && !check.advance(out)) return std::nullopt;
    i = end;
  } while (i < text.size());
  if (marked) return reread(out);
  if (!check.finish(out)) return std::nullopt;
  if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
  return out;
}

bool pure_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

Decoded decode_utf8(std::string_view bytes) {
  Decoded out;
  out.malformed = bt::utf8::well_formed_end(bytes) != bytes.size();
  out.text = out.malformed ? bt::utf8::repair(bytes) : std::string(bytes);
  return out;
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
    case Family::Utf8: return decode_utf8(bytes);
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

// Whether each character of the label's decoder is one byte.
bool single_byte(const Resolved& r) {
  if (r.family == Family::Cp1252) return true;
  if (r.family != Family::Icu) return false;
  UErrorCode err = U_ZERO_ERROR;
  Converter conv(ucnv_open(r.icu_name.c_str(), &err));
  return U_SUCCESS(err) && conv && ucnv_getMaxCharSize(conv.get()) == 1;
}

// Whether windows-1252 and the single-byte code page `label` read every byte of `bytes` from
// 0xA0 up alike: then they differ only in 0x80-0x9F, where windows-1252 has its quotes and
// dashes and the code pages the detector takes for it (Mac and DOS ones) have letters.
bool high_bytes_read_alike(std::string_view bytes, const std::string& label) {
  std::array<bool, 96> seen{};
  std::string high;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0xA0 && !seen[c - 0xA0]) {
      seen[c - 0xA0] = true;
      high += ch;
    }
  }
  if (high.empty()) return true;
  std::optional<Decoded> other = decode_bytes(high, label);
  return other && other->text == decode_cp1252(high).text;
}

// How CP949 pairs the bytes of a text: the Hangul syllables of EUC-KR (lead 0xB0-0xC8, trail
// 0xA1-0xFE), the syllables CP949 adds (a lead and a trail not both from 0xA1), among them
// those right after an ASCII letter or digit, other pairs (symbols, Hanja) and bytes no pair
// takes.
struct Cp949Pairs {
  std::int64_t hangul = 0, extension = 0, extension_in_word = 0, other = 0, unpaired = 0;
};

Cp949Pairs cp949_pairs(std::string_view bytes) {
  Cp949Pairs n;
  std::size_t pair_end = 0;  // where the last pair ended: the byte before is its trail, no letter
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      i = utf8::ascii_run_end(bytes, i);
      continue;
    }
    const auto before = i > 0 && i != pair_end ? static_cast<unsigned char>(bytes[i - 1]) : 0;
    const auto trail = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const bool trail_ok =
        (trail >= 0x41 && trail <= 0x5A) || (trail >= 0x61 && trail <= 0x7A) || (trail >= 0x81 && trail <= 0xFE);
    if (lead == 0x80 || lead == 0xFF || !trail_ok) {
      ++n.unpaired;
      ++i;
      continue;
    }
    if (lead >= 0xA1 && trail >= 0xA1) {
      // A syllable between two Latin letters is a Latin word's accented letters.
      const auto after = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
      const bool in_latin = is_ascii_alpha(static_cast<char>(before)) && is_ascii_alpha(static_cast<char>(after));
      if (lead >= 0xB0 && lead <= 0xC8 && !in_latin) ++n.hangul;
      else ++n.other;
    } else if (lead <= 0xC6) {
      ++n.extension;
      if (is_ascii_alnum(static_cast<char>(before))) ++n.extension_in_word;
    } else {
      ++n.unpaired;
    }
    i += 2;
    pair_end = i;
  }
  return n;
}

// Syllables CP949 adds to EUC-KR, read where windows-1252 has a quote or a dash before a letter.
std::int64_t cp949_extension_pairs(std::string_view bytes) { return cp949_pairs(bytes).extension; }

// What speaks for UTF-8 in bytes that are not UTF-8 throughout: the bytes of its well-formed
// multi-byte characters past the first (C1 controls aside: "\xC2\x92" is the mojibake of a
// quote), against the bytes that start no character.
struct Utf8Evidence {
  std::int64_t continued = 0, strays = 0;
};

Utf8Evidence utf8_evidence(std::string_view bytes) {
  Utf8Evidence e;
  for (std::size_t i = utf8::ascii_run_end(bytes, 0); i < bytes.size(); i = utf8::ascii_run_end(bytes, i)) {
    char32_t cp = 0;
    if (const std::size_t n = utf8::decode_at(bytes, i, cp)) {
      if (cp >= 0xA0) e.continued += static_cast<std::int64_t>(n) - 1;
      else ++e.strays;
      i += n;
    } else {
      ++e.strays;
      i += utf8::bad_subpart_length(bytes, i);
    }
  }
  return e;
}

// What no writer puts in a word, counted in a reading: a C1 control, a sign between two
// letters, a capital right after a small letter, letters of two scripts side by side. A wrong
// single-byte code page reads letters as signs, capitals and letters of its own script.
std::int64_t oddities(std::string_view text) {
  std::int64_t n = 0;
  char32_t prev = ' ', prev2 = ' ';
  const auto letter = [](char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; };
  const auto script = [](char32_t c) {
    UErrorCode err = U_ZERO_ERROR;
    return uscript_getScript(static_cast<UChar32>(c), &err);
  };
  // The Latin word being read: its letters, how many of them are not ASCII. A Latin word is
  // mostly ASCII; another script read as Latin letters is words of accents.
  std::int64_t word = 0, accented = 0;
  const auto end_word = [&] {
    if ((word >= 4 && 2 * accented > word) || (word >= 2 && accented == word)) ++n;
    word = accented = 0;
  };
  const auto vowel = [](char32_t c) {
    return c < 0x80 && std::string_view("aeiouyAEIOUY").find(static_cast<char>(c)) != std::string_view::npos;
  };
  const auto step = [&](char32_t c) {
    if (c >= 0x80 && c <= 0x9F) ++n;
    if (letter(c) && (c < 0x80 || script(c) == USCRIPT_LATIN)) {
      ++word;
      accented += c >= 0x80;
    } else if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK) {
      end_word();
    }
    if (letter(c) && letter(prev) && (c >= 0x80 || prev >= 0x80)) {
      if (u_isupper(static_cast<UChar32>(c)) && u_islower(static_cast<UChar32>(prev))) ++n;
      const UScriptCode a = script(c), b = script(prev);
      if (a != b && a > USCRIPT_INHERITED && b > USCRIPT_INHERITED) ++n;
    }
    // Icelandic letters, and the grave vowels of Italian inside a word (where Czech and
    // Baltic letters read as windows-1252 put them)
    if (c == 0xFE || c == 0xF0 || c == 0xDE || c == 0xD0) ++n;
    if ((prev == 0xEC || prev == 0xF2 || prev == 0xF9) && letter(c) && letter(prev2)) ++n;
    // a sign of Latin-1 that stands by numbers, not letters, right next to a letter
    if (letter(c) && prev >= 0xA2 && prev <= 0xBE &&
        std::u32string_view(U"¢£¤¥¦§¨¬¯²³´¶¸¹¼½¾").find(prev) != std::u32string_view::npos)
      ++n;
    if (letter(prev) && c >= 0xA2 && c <= 0xBE &&
        std::u32string_view(U"¢£¤¥¦§¨¬¯´¶¸¹¼½¾").find(c) != std::u32string_view::npos)
      ++n;
    // a closing quote right before a letter, an opening one right after
    if ((prev == 0x201D && letter(c)) || (c == 0x201C && letter(prev))) ++n;
    // a tone mark after a consonant
    if (u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK && prev < 0x80 && letter(prev) && !vowel(prev)) ++n;
    // Western letters where their languages never put them, and Polish, Czech and Baltic ones
    // read as windows-1252 do: œ before a consonant (ś), ñ before no vowel (ń), ç before
    // neither a, o nor u (ē), õ before anything but e (ő), æ ending a word (ć), è starting a
    // longer one (č; Italian è is a word of its own)
    if ((prev == 0x0153 && letter(c) && !vowel(c)) || (prev == 0xF1 && !vowel(c)) ||
        (prev == 0xE7 && std::u32string_view(U"aouAOU").find(c) == std::u32string_view::npos) ||
        (prev == 0xF5 && c != 'e' && c != 'E') || (prev == 0xE6 && !letter(c)) ||
        (prev == 0xE8 && !letter(prev2) && letter(c)))
      ++n;
    // prev is a sign between the letters prev2 and c
    if (prev >= 0xA0 && !letter(prev) && letter(prev2) && letter(c) && prev != 0x2019 && prev != 0x00B7 &&
        prev != 0x02BC && u_charType(static_cast<UChar32>(prev)) != U_NON_SPACING_MARK)
      ++n;
    prev2 = prev;
    prev = c;
  };
  each_scalar(text, [&](char32_t c) {
    step(c);
    return true;
  });
  step(' ');  // what follows the last letter
  end_word();
  return n;
}

// The Windows code page of the script of an ISO one, or "".
std::string_view windows_twin(std::string_view label) {
  static constexpr std::pair<std::string_view, std::string_view> kTwins[] = {
      {"iso-8859-2", "windows-1250"},
      {"iso-8859-5", "windows-1251"},
      {"koi8-r", "windows-1251"},
      {"iso-8859-7", "windows-1253"},
      {"iso-8859-9", "windows-1254"},
      {"iso-8859-8", "windows-1255"},
      {"iso-8859-6", "windows-1256"},
      {"iso-8859-13", "windows-1257"},
      {"iso-8859-4", "windows-1257"},
      {"tis-620", "windows-874"},
      {"iso-8859-11", "windows-874"},
      {"iso-8859-15", "windows-1252"},
      {"ibm852", "windows-1250"},
      {"ibm855", "windows-1251"},
      {"ibm866", "windows-1251"},
      {"mac-centraleurope", "windows-1250"},
      {"mac-cyrillic", "windows-1251"},
      // windows-1252's own neighbour: œ, Œ, € and Ÿ where it has ½, ¼, ¤ and ¾.
      {"windows-1252", "iso-8859-15"},
      {"iso-8859-1", "iso-8859-15"},
  };
  const std::string l = bt::ascii_lower(label);
  for (const auto& [iso, windows] : kTwins)
    if (l == iso) return windows;
  return {};
}

// The ISO-2022 code a 7-bit text switches into by its escapes, or nullptr.
const char* iso2022_of(std::string_view bytes) {
  for (std::size_t at = bytes.find('\x1b'); at != std::string_view::npos; at = bytes.find('\x1b', at + 1)) {
    const std::string_view esc = bytes.substr(at + 1, 3);
    if (esc.starts_with("$B") || esc.starts_with("$@") || esc.starts_with("(J") || esc.starts_with("(I") ||
        esc.starts_with("$(D"))
      return "ISO-2022-JP";
    if (esc.starts_with("$)C")) return "ISO-2022-KR";
    if (esc.starts_with("$)A") || esc.starts_with("$)G") || esc.starts_with("$*H")) return "ISO-2022-CN";
  }
  return nullptr;
}
}  // namespace

bool names_utf8(std::string_view label) {
  auto r = resolve(label);
  return r && r->family == Family::Utf8;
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
  each_scalar(text, [&score](char32_t c) {
    if (c >= 0xAC00 && c <= 0xD7A3) score += 6;
    else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) score += 1;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == ',' || c == '-' ||
             c == '.' || c == ':' || c == ';' || c == '[' || c == ']' || c == '_')
      score += 1;
    else if (c == 0xFFFD) score -= 30;
    else if (is_control(c)) score -= 20;
    else if (is_mojibake(c)) score -= 10;
    return true;
  });
  if (score > INT32_MAX) return INT32_MAX;
  if (score < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(score);
}

namespace {

// Thirty-two bytes, compared lane by lane (the compiler's vectors).
using Bytes32 = unsigned char __attribute__((vector_size(32)));
static_assert(sizeof(Bytes32) == 32);

// The characters of the well-formed UTF-8 at `p` (`size` bytes) up to the first 32-byte block
// that may hold something the garbled test counts beyond characters (a byte below 0x20 other
// than tab, line feed and carriage return, DEL, a C1 control's lead 0xC2, a mojibake
// character's or U+FFFD's lead 0xC3, 0xE6, 0xE8 or 0xEF); answers where that block starts.
// Characters are the bytes that continue none (10xxxxxx), counted a lane at a time, each
// lane's count summed before it reaches 256.
template <int>
inline __attribute__((always_inline)) std::size_t count_plain_blocks_as(const char* p, std::size_t size,
                                                                        std::size_t& chars) {
  std::size_t i = 0, blocks = 0, in_lanes = 0;
  Bytes32 continuing{};
  const auto sum_lanes = [&] {
    for (int k = 0; k < 32; ++k) in_lanes += continuing[k];
    continuing = Bytes32{};
  };
  while (i + 32 <= size) {
    Bytes32 v;
    std::memcpy(&v, p + i, 32);
    const auto hit = ((v < 0x20) & (v != '\t') & (v != '\n') & (v != '\r')) | (v == 0x7F) | ((v & 0xFE) == 0xC2) |
                     (v == 0xE6) | (v == 0xE8) | (v == 0xEF);
    std::uint64_t part[4];
    std::memcpy(part, &hit, sizeof part);
    if ((part[0] | part[1] | part[2] | part[3]) != 0) break;
    continuing -= reinterpret_cast<Bytes32>((v & 0xC0) == 0x80);  // a true lane is all ones
    i += 32;
    if (++blocks % 255 == 0) sum_lanes();
  }
  sum_lanes();
  chars += 32 * blocks - in_lanes;
  return i;
}

// The same built for AVX2, taken when the processor has it (chosen here rather than by the
// loader, whose choice runs before a sanitizer's run time is up).
__attribute__((target("avx2"))) std::size_t count_plain_blocks_avx2(const char* p, std::size_t size,
                                                                    std::size_t& chars) {
  return count_plain_blocks_as<2>(p, size, chars);
}

std::size_t count_plain_blocks(const char* p, std::size_t size, std::size_t& chars) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? count_plain_blocks_avx2(p, size, chars) : count_plain_blocks_as<0>(p, size, chars);
}

}  // namespace

GarbleCounts count_garble(std::string_view text) {
  // Read in pieces that stay in the cache between the two passes over each: the check that
  // the piece is well-formed UTF-8 (what every reading gives), then the count. Well-formed
  // text is counted a block at a time past the first character that is no white space (see
  // count_plain_blocks); a block that may hold something the test counts, and a piece that
  // is not well formed, are read a character at a time.
  constexpr std::size_t kPiece = 64 * 1024;
  // Counted in locals: the text's bytes may alias any object, the answer's fields too.
  std::size_t chars = 0, controls = 0, mojibake = 0;
  bool replacement = false, blank = true;
  const char* const p = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0, piece_end = 0;
  bool well_formed = false;
  while (i < size) {
    if (i >= piece_end) {
      piece_end = size - i <= kPiece ? size : utf8::boundary_before(text, i + kPiece);
      well_formed = simdjson::validate_utf8(p + i, piece_end - i);
    }
    if (well_formed && !blank) {
      i += count_plain_blocks(p + i, piece_end - i, chars);
      // The rest of a character the last block counted.
      while (i < piece_end && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80) ++i;
      if (i >= piece_end) continue;
    }
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {  // ASCII: a blank, a control character or neither; never mojibake
      if (i + 8 <= size && printable_ascii8(p + i)) {
        chars += 8;
        blank = blank && std::memcmp(p + i, "        ", 8) == 0;
        i += 8;
        continue;
      }
      ++i;
      ++chars;
      if (c == ' ' || (c >= 0x09 && c <= 0x0D)) continue;
      blank = false;
      if (is_control(c)) ++controls;
      continue;
    }
    // U+A000 to U+D7FF (Hangul among them), lead bytes EA to ED: never blank, control,
    // mojibake or U+FFFD.
    if (c >= 0xEA && c <= 0xED && i + 2 < size && (static_cast<unsigned char>(p[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(p[i + 2]) & 0xC0) == 0x80 &&
        (c != 0xED || static_cast<unsigned char>(p[i + 1]) < 0xA0)) {
      i += 3;
      ++chars;
      blank = false;
      continue;
    }
    const char32_t u = bt::utf8::next(text, i);
    ++chars;
    if (!bt::utf8::is_unicode_space(u)) blank = false;
    if (u == 0xFFFD) replacement = true;
    if (is_control(u)) ++controls;
    if (is_mojibake(u)) ++mojibake;
  }
  GarbleCounts n;
  n.chars = chars;
  n.controls = controls;
  n.mojibake = mojibake;
  n.replacement = replacement;
  n.blank = blank;
  return n;
}

bool looks_garbled(const GarbleCounts& n) {
  if (n.blank || n.replacement) return true;
  const std::size_t chars = n.chars == 0 ? 1 : n.chars;
  return 20 * n.controls > chars || 8 * n.mojibake > chars;
}

bool looks_garbled(std::string_view text) { return looks_garbled(count_garble(text)); }

std::string repair_mojibake(std::string_view text) {
  auto better = repaired_reading(text);
  return better ? std::move(*better) : std::string(text);
}

std::optional<std::string> repaired_reading(std::string_view text) {
  // Re-encoding ASCII gives the same text with the same score.
  if (pure_ascii(text)) return std::nullopt;
  std::optional<std::string> best;
  std::optional<std::int64_t> best_score;  // of `best`, else of the text; scored when first needed
  auto consider = [&](std::optional<std::string> candidate) {
    if (!candidate) return;
    if (!best_score) best_score = score_decoded_text(text);
    const std::int32_t score = score_decoded_text(*candidate);
    if (score > *best_score + 10) {
      best = std::move(candidate);
      best_score = score;
    }
  };
  consider(
      reread_encoded(text, [](std::string_view piece, bool, std::string& out) { return encode_cp1252(piece, out); }));
  Cp949Encoder cp949;
  consider(reread_encoded(
      text, [&cp949](std::string_view piece, bool last, std::string& out) { return cp949.encode(piece, last, out); }));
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

namespace {

// ---- the unlabelled-text rule --------------------------------------------------------------
//
// Bytes that name no charset (or one that does not read them) are read by the first reading
// of the table below whose test holds. Each test looks only at what it needs; what several
// share (the detector's guess, its reading) is found once, on first need. The table of kinds
// of text in tests/unit/mail/mail_charset_kinds_test.cpp holds what the rule reads right.

// The share of CP949's pairs that must be EUC-KR Hangul syllables for a text to read as
// Korean before the detector is asked: a Cyrillic, Greek, Arabic or Thai text read as CP949
// is Hangul and Hanja mixed, a Korean one Hangul with a rare symbol.
constexpr std::int64_t kKoreanSharePercent = 85;
// A text of at most this many pairs may be all syllables CP949 adds (a name such as 똠).
constexpr std::int64_t kShortPairs = 3;

// UTF-8 with stray bytes: the continuation bytes of its characters at least this many times
// the strays. A legacy code page's text that happens to hold a well-formed pair has strays
// all around it.
constexpr std::int64_t kUtf8PerStray = 2;

class Unlabelled {
 public:
  Unlabelled(std::string_view bytes, bool field) : bytes(bytes), field(field) {}
  const std::string_view bytes;
  const bool field;

  const std::string& guess() {
    if (!guess_) guess_ = detect_charset(bytes);
    return *guess_;
  }
  const std::optional<Resolved>& guess_resolved() {
    if (!resolved_) resolved_ = resolve(guess());
    return *resolved_;
  }
  const Decoded& guess_reading() {
    if (!guess_reading_) {
      guess_reading_ = decode_with_bom_or(bytes, guess());
      guess_reading_->text = repair_mojibake(guess_reading_->text);
    }
    return *guess_reading_;
  }

 private:
  std::optional<std::string> guess_;
  std::optional<std::optional<Resolved>> resolved_;
  std::optional<Decoded> guess_reading_;
};

// The reading `label` gives when it reads every byte and the text is not garbled.
std::optional<UnlabelledReading> clean_reading(std::string_view bytes, std::string_view label) {
  std::optional<Decoded> d = decode_bytes(bytes, label);
  if (!d || d->malformed) return std::nullopt;
  std::string text = repair_mojibake(d->text);
  if (looks_garbled(text)) return std::nullopt;
  return UnlabelledReading{std::move(text), false, std::string(label)};
}

std::optional<UnlabelledReading> utf8_whole(Unlabelled& u) {
  if (!bt::utf8::valid(u.bytes) || iso2022_of(u.bytes)) return std::nullopt;
  return UnlabelledReading{repair_mojibake(u.bytes), true, "utf-8"};
}

std::optional<UnlabelledReading> byte_order_mark(Unlabelled& u) {
  const auto bom = bom_of(u.bytes);
  if (!bom) return std::nullopt;
  return UnlabelledReading{repair_mojibake(decode_family(u.bytes.substr(bom->second), bom->first).text),
                           bom->first == Family::Utf8};
}

std::optional<UnlabelledReading> iso2022(Unlabelled& u) {
  if (!pure_ascii(u.bytes)) return std::nullopt;
  const char* code = iso2022_of(u.bytes);
  return code ? clean_reading(u.bytes, code) : std::nullopt;
}

std::optional<UnlabelledReading> utf8_with_strays(Unlabelled& u) {
  const Utf8Evidence e = utf8_evidence(u.bytes);
  if (e.continued == 0 || e.continued < kUtf8PerStray * e.strays) return std::nullopt;
  return UnlabelledReading{repair_mojibake(decode_utf8(u.bytes).text), true, "utf-8"};
}

// Whether CP949 reads the bytes as Hangul syllables, at least `least` of them.
bool reads_as_korean(std::string_view bytes, std::int64_t least) {
  const Cp949Pairs p = cp949_pairs(bytes);
  // The syllables CP949 adds stand beside EUC-KR's, or alone in a short text (a name).
  const std::int64_t syllables = p.hangul + p.extension - p.extension_in_word;
  const std::int64_t judged = syllables + p.other + p.extension_in_word;
  return p.unpaired == 0 && syllables >= least && (p.hangul > 0 || judged <= kShortPairs) &&
         100 * syllables >= kKoreanSharePercent * judged;
}

// Japanese in Shift_JIS or EUC-JP: a clean reading whose characters past ASCII are 30% kana or
// more, two at least (full width; the half-width kana of Shift_JIS are what it makes of EUC-KR).
// Korean read as either is Kanji and half-width kana, Chinese Hanzi.
constexpr std::int64_t kKanaSharePercent = 30;
constexpr std::int64_t kLeastKana = 2;

std::optional<UnlabelledReading> japanese(Unlabelled& u) {
  for (std::string_view label : {"shift_jis", "euc-jp"}) {
    std::optional<UnlabelledReading> r = clean_reading(u.bytes, label);
    if (!r) continue;
    std::int64_t kana = 0, other = 0;
    bool half_width = false;
    each_scalar(r->text, [&](char32_t c) {
      if (c >= 0x3041 && c <= 0x30FF) ++kana;
      else if (c >= 0xFF61 && c <= 0xFF9F) half_width = true;
      else if (c >= 0x80) ++other;
      return true;
    });
    if (!half_width && kana >= kLeastKana && 100 * kana >= kKanaSharePercent * (kana + other)) return r;
  }
  return std::nullopt;
}

// Chinese in GB18030 (GBK) or Big5, for a text the detector gave no clean reading of: the
// reading whose characters past ASCII are all Hanzi and CJK punctuation, with most of its
// Hanzi among the most written, in simplified writing for GB18030 and traditional for Big5 (a
// Korean or Japanese text read as either is Hanzi drawn at random from thousands).
constexpr std::int64_t kCommonHanziPercent = 40;

// The most written Hanzi, in order of use (simplified), and their traditional forms where
// they differ.
constexpr std::u32string_view kCommonSimplified =
    U"的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着"
    U"去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主"
    U"行方又如前所本见经头面公同三已老从动两长知民样现分将外但身些与高意进把法此实回二"
    U"理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走"
    U"电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市"
    U"眼体别处总才场师书比住员九笑性通目华报立马命张活难神数件安表原车白应路期叫死常提"
    U"感金何更反合放做系计或司利受光王果亲界及今京务制解各任至清物台象记边共风战干接它"
    U"许八特觉望直服毛林题建南度统色字请交爱让认算论百吃义科怎元社术结六功指思非流每青"
    U"管夫连远资队跟带花快条院变联言权往展该领传近留红治决周保达办运武半候七必城父强步"
    U"完革深区即求品士转量空甚众技轻程告江语英基派满式李息写呢识极令黄德收脸钱党倒未持"
    U"取设始版双历越史商千片容研像找友孩站广改议形委早房音火际则首单据导影失拿网香似斯"
    U"专石若兵弟谁校读志飞观争究包组造落视济喜离虽坏兴切";
constexpr std::u32string_view kTraditionalForms =
    U"這來國個說們為時會著過學對後麼沒於還發當無開見經頭從動兩長樣現將與進實點種聲話兒"
    U"問機給幾業間電門東聽氣關並內卻軍產萬體別處總場師書員華報馬張難數車應計親務記邊風"
    U"戰乾許覺題統請愛讓認論義術結連遠資隊帶條變聯權該領傳紅決達辦運強區轉眾輕語滿寫識"
    U"極黃臉錢黨設雙歷廣議際則單據導網專誰讀飛觀爭組視濟離雖壞興";

struct HanziSets {
  std::vector<bool> simplified, traditional;  // by code point from U+4E00
};

const HanziSets& common_hanzi() {
  static const HanziSets sets = [] {
    HanziSets h{std::vector<bool>(0xA000 - 0x4E00), std::vector<bool>(0xA000 - 0x4E00)};
    for (char32_t c : kCommonSimplified) h.simplified[c - 0x4E00] = h.traditional[c - 0x4E00] = true;
    for (char32_t c : kTraditionalForms) h.traditional[c - 0x4E00] = true;
    return h;
  }();
  return sets;
}

std::optional<UnlabelledReading> chinese(std::string_view bytes) {
  std::optional<UnlabelledReading> best;
  std::int64_t best_common = 0;
  for (std::string_view label : {"gb18030", "big5"}) {
    std::optional<UnlabelledReading> r = clean_reading(bytes, label);
    if (!r) continue;
    const std::vector<bool>& common = label == "big5" ? common_hanzi().traditional : common_hanzi().simplified;
    std::int64_t hanzi = 0, hits = 0;
    bool other = false;
    std::size_t seen = 0;
    each_scalar(r->text, [&](char32_t c) {
      if (c >= 0x4E00 && c < 0xA000) {
        ++hanzi;
        hits += common[c - 0x4E00];
      } else if (c >= 0x80 && !(c >= 0x3000 && c <= 0x303F) && !(c >= 0xFF00 && c <= 0xFFEF) &&
                 !(c >= 0x3400 && c <= 0x4DBF) && c != 0x2026 && c != 0x2014 && c != 0x201C && c != 0x201D &&
                 c != 0x00B7) {
        other = true;
      }
      return !other && ++seen < 4096;
    });
    if (other || hanzi == 0 || 100 * hits < kCommonHanziPercent * hanzi || hits <= best_common) continue;
    best = std::move(r);
    best_common = hits;
  }
  return best;
}

// Two syllables or more: one alone is as often two letters of a single-byte code page, but
// in a header field (a one-word Subject) Korean comes first.
std::optional<UnlabelledReading> korean(Unlabelled& u) {
  if (!reads_as_korean(u.bytes, u.field ? 1 : 2)) return std::nullopt;
  return clean_reading(u.bytes, "cp949");
}

// The code pages a single-byte guess competes with, those most often confused with it, after
// the Windows twin of an ISO one (which has letters where the ISO one has C1 controls) and
// KOI8-U beside KOI8-R.
constexpr std::string_view kSingleByteRivals[] = {"windows-1252", "windows-1250", "windows-1251", "koi8-r", "ibm866"};

// A single-byte guess against its rivals: the least odd clean reading stands, the guess on a
// tie, but windows-1252 against a look-alike (one that reads the bytes from 0xA0 up as it
// does differs in the quotes and dashes of 0x80-0x9F, where it has letters or controls) and,
// in a header field's few words, against any: the detector's guess from a few bytes is worth
// less there than how often each code page is written. A reading still odd yields to a clean
// Korean one (a syllable alone).
std::optional<UnlabelledReading> single_byte_contest(Unlabelled& u) {
  const Decoded& d = u.guess_reading();
  std::optional<UnlabelledReading> best;
  std::int64_t best_odd = 0;
  if (!d.malformed && !looks_garbled(d.text)) {
    best = UnlabelledReading{d.text, false, u.guess()};
    best_odd = oddities(d.text);
  }
  // (The Windows code pages have letters of their own in 0x80-0x9F: they are no look-alike.)
  const bool look_alike = u.guess_resolved()->family != Family::Cp1252 &&
                          !bt::ascii_lower(u.guess()).starts_with("windows-") &&
                          high_bytes_read_alike(u.bytes, u.guess());
  const bool western_wins_tie = look_alike || u.field;
  std::vector<std::string_view> rivals = {windows_twin(u.guess())};
  if (bt::ascii_iequals(u.guess(), "koi8-r")) rivals.push_back("koi8-u");
  rivals.insert(rivals.end(), std::begin(kSingleByteRivals), std::end(kSingleByteRivals));
  for (std::string_view label : rivals) {
    const bool western = label == "windows-1252";
    if (label.empty() || (best && best_odd == 0 && !(western_wins_tie && western))) continue;
    std::optional<UnlabelledReading> other = clean_reading(u.bytes, label);
    if (!other) continue;
    const std::int64_t odd = oddities(other->text);
    if (!best || odd < best_odd || (odd == best_odd && western_wins_tie && western)) {
      best = std::move(*other);
      best_odd = odd;
    }
  }
  if (best_odd > 0 && reads_as_korean(u.bytes, 1))
    if (std::optional<UnlabelledReading> hangul = clean_reading(u.bytes, "cp949")) return hangul;
  if (best_odd > 0)
    if (std::optional<UnlabelledReading> hanzi = chinese(u.bytes)) return hanzi;
  return best;
}

std::optional<UnlabelledReading> guess_stands(Unlabelled& u) {
  if (!u.guess_resolved()) return std::nullopt;
  if (single_byte(*u.guess_resolved())) return single_byte_contest(u);
  const Decoded& d = u.guess_reading();
  if (d.malformed || looks_garbled(d.text)) return std::nullopt;
  return UnlabelledReading{d.text, u.guess_resolved()->family == Family::Utf8, u.guess()};
}

// Chinese (see `chinese`), else the best scoring of the guess and the UTF-8, CP949 and
// windows-1252 readings (each repaired; CP949's syllables beyond EUC-KR score nothing; the
// guess wins a tie, but windows-1252 wins one against a single-byte guess that reads the bytes
// from 0xA0 up as it does).
std::optional<UnlabelledReading> best_score(Unlabelled& u) {
  if (std::optional<UnlabelledReading> hanzi = chinese(u.bytes)) return hanzi;
  struct Candidate {
    UnlabelledReading reading;
    std::int64_t score;
    bool single_byte;
  };
  std::optional<Candidate> best;
  std::vector<std::string> tried;
  for (const std::string& label :
       {u.guess(), std::string("utf-8"), std::string("cp949"), std::string("windows-1252")}) {
    const std::optional<Resolved> r = resolve(label);
    if (!r) continue;
    const std::string key = r->family == Family::Icu ? r->icu_name : std::to_string(static_cast<int>(r->family));
    if (std::find(tried.begin(), tried.end(), key) != tried.end()) continue;
    tried.push_back(key);
    Decoded d = decode_with_bom_or(u.bytes, label);
    Candidate c{{repair_mojibake(d.text), r->family == Family::Utf8, label}, 0, single_byte(*r)};
    c.score = score_decoded_text(c.reading.text);
    if (r->family == Family::Icu && r->icu_name == "windows-949") c.score -= 6 * cp949_extension_pairs(u.bytes);
    const bool cp1252 = r->family == Family::Cp1252;
    if (!best || c.score > best->score ||
        (c.score == best->score && cp1252 && best->single_byte && high_bytes_read_alike(u.bytes, u.guess())))
      best = std::move(c);
  }
  if (!best) return UnlabelledReading{decode_cp1252(u.bytes).text, false, "windows-1252"};
  return std::move(best->reading);
}

using Step = std::optional<UnlabelledReading> (*)(Unlabelled&);

// The rule, in order: the first reading that stands is the text.
constexpr Step kUnlabelledRule[] = {
    utf8_whole,        // UTF-8: the bytes are UTF-8 throughout (and no ISO-2022 escapes)
    byte_order_mark,   // the bytes start with one
    iso2022,           // ISO-2022-JP, -KR, -CN: 7-bit bytes with the escapes that switch into one read it cleanly
    japanese,          // Shift_JIS, EUC-JP: it reads cleanly, 30% kana or more
    korean,            // CP949: its pairs are Hangul syllables, past a rare symbol, and read cleanly
    utf8_with_strays,  // UTF-8, strays replaced: its characters' continuation bytes are at least twice the strays
    guess_stands,      // the detector's guess: a multi-byte one reads every byte, not garbled; a single-byte one,
                       // or a rival, is the least odd clean reading
    best_score,        // always: Chinese when a GB18030 or Big5 reading is Hanzi, mostly common ones, else the
                       // best score
};

UnlabelledReading judge(std::string_view bytes, TextPlace place) {
  Unlabelled u(bytes, place == TextPlace::Field);
  for (const Step read : kUnlabelledRule)
    if (std::optional<UnlabelledReading> r = read(u)) return std::move(*r);
  return {decode_cp1252(bytes).text, false, "windows-1252"};
}

// A long text is judged by its first bytes, to the end of a line (or a blank: no multi-byte
// code page has either as a trail byte), and then read whole as they were: the tests of the
// rule read every byte several times.
constexpr std::size_t kJudgedBytes = 64 * 1024;

}  // namespace

UnlabelledReading read_unlabelled(std::string_view bytes, TextPlace place) {
  if (bytes.size() > kJudgedBytes) {
    std::size_t cut = bytes.substr(0, kJudgedBytes).find_last_of("\n ");
    if (cut == std::string_view::npos || cut < kJudgedBytes / 2) cut = kJudgedBytes;
    UnlabelledReading head = judge(bytes.substr(0, cut), place);
    if (!head.charset.empty()) {
      Decoded whole = names_utf8(head.charset) ? decode_utf8(bytes) : decode_with_bom_or(bytes, head.charset);
      return {repair_mojibake(whole.text), head.utf8, std::move(head.charset)};
    }
  }
  return judge(bytes, place);
}

std::string detect_and_decode(std::string_view bytes) { return read_unlabelled(bytes).text; }

}  // namespace bt::mail
