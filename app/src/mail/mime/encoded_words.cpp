// RFC 2047 encoded words of raw header values, found in one pass.
#include "mail/mime/encoded_words.hpp"

#include <optional>

#include "mail/mime/charset.hpp"
#include "util/ascii.hpp"
#include "util/fuzz_plant.hpp"
#include "util/utf8.hpp"

namespace bt::mail {
namespace {

std::string base64_lenient(std::string_view s) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

struct EncodedWord {
  std::string charset;
  std::string bytes;
  std::size_t end;  // index after "?="
};

// Where the encoded text that starts at `from` ends: the first "?=" or space at or after
// `from` (a space first means there is no word). One value's searches share `cache`, the
// last answer and where its search began: a search that begins between the two has the
// same answer, so the searches of one value read each byte about once.
struct WordEndCache {
  std::size_t from = std::string_view::npos, found = 0;
};

std::size_t close_or_space(std::string_view s, std::size_t from, WordEndCache& cache) {
  if (cache.from != std::string_view::npos && from >= cache.from && from <= cache.found) return cache.found;
  std::size_t k = from;
  while (k < s.size() && s[k] != ' ' && !(s[k] == '?' && k + 1 < s.size() && s[k + 1] == '=')) ++k;
  cache = {from, k};
  return k;
}

std::optional<EncodedWord> encoded_word_at(std::string_view s, std::size_t i, WordEndCache& cache) {
  if (s.compare(i, 2, "=?") != 0) return std::nullopt;
  auto q1 = s.find('?', i + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  char enc = s[q1 + 1];
  auto end = close_or_space(s, q1 + 3, cache);
  if (end >= s.size() || s[end] == ' ') return std::nullopt;
  EncodedWord w;
  w.charset = bt::ascii_lower(s.substr(i + 2, q1 - i - 2));
  if (auto star = w.charset.find('*'); star != std::string::npos) w.charset.resize(star);
  std::string_view text = s.substr(q1 + 3, end - q1 - 3);
  if (enc == 'B' || enc == 'b') {
    w.bytes = base64_lenient(text);
  } else if (enc == 'Q' || enc == 'q') {
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '_') w.bytes += ' ';
      else if (text[k] == '=' && k + 2 < text.size() + 0 && bt::hex_digit(text[k + 1]) >= 0 && k + 2 < text.size() &&
               bt::hex_digit(text[k + 2]) >= 0) {
        w.bytes += static_cast<char>(bt::hex_digit(text[k + 1]) * 16 + bt::hex_digit(text[k + 2]));
        k += 2;
      } else {
        w.bytes += text[k];
      }
    }
  } else {
    return std::nullopt;
  }
  w.end = end + 2;
  return w;
}

// Header bytes outside encoded words: UTF-8 when valid, else the Korean legacy code page
// (as the parser reads undeclared 8-bit From and To), else Latin-1.
std::string plain_segment(std::string_view bytes) {
  if (bt::utf8::valid(bytes)) return std::string(bytes);
  if (auto korean = decode_bytes(bytes, "cp949"); korean && !korean->malformed) return std::move(korean->text);
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string decode_word_bytes(const std::string& bytes, const std::string& charset) {
  BT_FUZZ_PLANT("decode_word_bytes", bytes.data(), bytes.size());
  if (auto d = decode_bytes(bytes, charset)) return std::move(d->text);
  return plain_segment(bytes);
}

}  // namespace

std::string decode_header_value(std::string_view raw_value) {
  BT_FUZZ_PLANT("decode_header_value", raw_value.data(), raw_value.size());
  // Unfold: a line end followed by white space becomes that white space.
  std::string v;
  v.reserve(raw_value.size());
  for (std::size_t i = 0; i < raw_value.size(); ++i) {
    char c = raw_value[i];
    if (c == '\r' || c == '\n') continue;
    v += c;
  }
  std::string out;
  std::string pending_charset, pending_bytes;
  auto flush = [&] {
    if (!pending_bytes.empty() || !pending_charset.empty()) out += decode_word_bytes(pending_bytes, pending_charset);
    pending_bytes.clear();
    pending_charset.clear();
  };
  std::size_t i = 0;
  std::size_t plain_start = 0;
  bool last_was_word = false;
  WordEndCache ends;
  while (i < v.size()) {
    if (auto w = encoded_word_at(v, i, ends)) {
      std::string_view gap = std::string_view(v).substr(plain_start, i - plain_start);
      bool only_space = gap.find_first_not_of(" \t") == std::string_view::npos;
      if (!(last_was_word && only_space)) {
        flush();
        out += plain_segment(gap);
      }
      if (!pending_charset.empty() && pending_charset != w->charset) flush();
      pending_charset = w->charset;
      pending_bytes += w->bytes;
      i = w->end;
      plain_start = i;
      last_was_word = true;
      continue;
    }
    ++i;
  }
  flush();
  out += plain_segment(std::string_view(v).substr(plain_start));
  // Drop the leading blank a header value keeps after its colon.
  std::size_t b = 0;
  while (b < out.size() && (out[b] == ' ' || out[b] == '\t')) ++b;
  return out.substr(b);
}

}  // namespace bt::mail
