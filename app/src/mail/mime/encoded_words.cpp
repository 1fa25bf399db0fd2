// RFC 2047 encoded words of raw header values, found in one pass.
#include "mail/mime/encoded_words.hpp"

#include <optional>

#include "mail/mime/charset.hpp"
#include "util/ascii.hpp"
#include "util/fuzz_plant.hpp"
#include "util/utf8.hpp"

namespace bt::mail {

std::string base64_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      // Padding ends a group: what follows is the next encoder's text.
      acc = 0;
      bits = 0;
      continue;
    } else continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

namespace {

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
    w.bytes = base64_decode_lenient(text);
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

// Whether header bytes read as UTF-8 as they stand: valid, and no ISO-2022 escapes (7-bit
// text that switches into a two-byte set).
bool utf8_without_escapes(std::string_view bytes) {
  return bt::utf8::valid(bytes) && bytes.find('\x1b') == std::string_view::npos;
}

// A field's value unfolded: a line end followed by white space becomes that white space.
std::string unfolded(std::string_view raw_value) {
  std::string v;
  v.reserve(raw_value.size());
  for (char c : raw_value)
    if (c != '\r' && c != '\n') v += c;
  return v;
}

// The code page the unlabelled-text rule judges a field's bytes to be, judged once for the
// whole field (its encoded words are ASCII); empty when they read as UTF-8 as they stand.
std::string field_charset_of(std::string_view v) {
  return utf8_without_escapes(v) ? std::string() : read_unlabelled(v, TextPlace::Field).charset;
}

// Header bytes outside encoded words: UTF-8 when valid (and no ISO-2022 escapes), else in
// `charset`, what the unlabelled-text rule judged the field's bytes to be (a raw 8-bit Subject
// or name is as often windows-1252 or Cyrillic as Korean), else judged alone.
std::string plain_segment(std::string_view bytes, std::string_view charset = {}) {
  if (utf8_without_escapes(bytes)) return std::string(bytes);
  if (!charset.empty())
    if (std::optional<Decoded> d = decode_bytes(bytes, charset); d && !d->malformed) return std::move(d->text);
  return read_unlabelled(bytes, TextPlace::Field).text;
}

std::string decode_word_bytes(const std::string& bytes, const std::string& charset) {
  BT_FUZZ_PLANT("decode_word_bytes", bytes.data(), bytes.size());
  if (auto d = decode_bytes(bytes, charset)) return std::move(d->text);
  return plain_segment(bytes);
}

// Whether the next word of the same charset goes on from where the words joined so far,
// `bytes`, stop: they read malformed (they end inside a character, or hold one the words
// before them began), or the charset shifts (ISO-2022) and their last escape leaves a
// two-byte set in force. A charset no converter knows, and words past 1 KB joined, join as
// before. Words that read whole are decoded alone: two whole ISO-2022-JP words joined would
// read the escape back to ASCII and the escape out of it as a malformed pair.
bool goes_on(const std::string& bytes, const std::string& charset) {
  if (bytes.size() > 1024) return true;
  const std::optional<Decoded> alone = decode_bytes(bytes, charset);
  if (!alone || alone->malformed) return true;
  if (!charset.starts_with("iso-2022")) return false;
  const std::size_t esc = bytes.rfind('\x1b');
  if (esc == std::string::npos) return false;
  const std::string_view tail = std::string_view(bytes).substr(esc + 1, 2);
  return tail != "(B" && tail != "(J";
}

}  // namespace

std::string decode_header_value(std::string_view raw_value) {
  BT_FUZZ_PLANT("decode_header_value", raw_value.data(), raw_value.size());
  const std::string v = unfolded(raw_value);
  const std::string field_charset = field_charset_of(v);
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
  bool pending_goes_on = false;  // whether the last word read goes on into the next
  WordEndCache ends;
  while (i < v.size()) {
    if (auto w = encoded_word_at(v, i, ends)) {
      std::string_view gap = std::string_view(v).substr(plain_start, i - plain_start);
      bool only_space = gap.find_first_not_of(" \t") == std::string_view::npos;
      if (!(last_was_word && only_space)) {
        flush();
        out += plain_segment(gap, field_charset);
      }
      if (!pending_charset.empty() && (pending_charset != w->charset || !pending_goes_on)) flush();
      pending_charset = w->charset;
      pending_bytes += w->bytes;
      pending_goes_on = goes_on(pending_bytes, pending_charset);
      i = w->end;
      plain_start = i;
      last_was_word = true;
      continue;
    }
    ++i;
  }
  flush();
  out += plain_segment(std::string_view(v).substr(plain_start), field_charset);
  // Drop the leading blank a header value keeps after its colon.
  std::size_t b = 0;
  while (b < out.size() && (out[b] == ' ' || out[b] == '\t')) ++b;
  return out.substr(b);
}

std::string decode_address_words(std::string_view raw_value) {
  const std::string v = unfolded(raw_value);
  enum class At { Phrase, Quoted, Comment, Angle };
  At at = At::Phrase;
  int depth = 0;  // of comments
  std::string out;
  out.reserve(v.size());
  // The text outside words and angle addresses, read as a Subject's is: its 8-bit bytes as
  // UTF-8, else in the code page the unlabelled-text rule judges the whole field to be.
  const std::string field_charset = field_charset_of(v);
  std::size_t plain_from = 0;
  auto flush_plain = [&](std::size_t to) {
    out += plain_segment(std::string_view(v).substr(plain_from, to - plain_from), field_charset);
    plain_from = to;
  };
  WordEndCache ends;
  std::size_t i = 0;
  while (i < v.size()) {
    const char c = v[i];
    if (at != At::Angle && c == '=' && i + 1 < v.size() && v[i + 1] == '?') {
      if (auto w = encoded_word_at(v, i, ends)) {
        flush_plain(i);
        // The run: this word and every word after it with only blanks between.
        std::size_t end = w->end;
        for (;;) {
          std::size_t next = end;
          while (next < v.size() && (v[next] == ' ' || v[next] == '\t')) ++next;
          if (next == end || next >= v.size()) break;
          auto more = encoded_word_at(v, next, ends);
          if (!more) break;
          end = more->end;
        }
        const std::string text = decode_header_value(std::string_view(v).substr(i, end - i));
        const std::string_view specials = at == At::Comment ? "()\\" : "\"\\";
        if (at == At::Phrase) out += '"';
        for (char t : text) {
          if (static_cast<unsigned char>(t) < 0x20 || t == 0x7F) t = ' ';
          if (specials.find(t) != std::string_view::npos) out += '\\';
          out += t;
        }
        if (at == At::Phrase) out += '"';
        i = end;
        plain_from = i;
        continue;
      }
    }
    ++i;
    switch (at) {
      case At::Phrase:
        if (c == '"') {
          at = At::Quoted;
        } else if (c == '(') {
          at = At::Comment, depth = 1;
        } else if (c == '<') {
          flush_plain(i);
          at = At::Angle;
        }
        break;
      case At::Quoted:
      case At::Comment:
        if (c == '\\' && i < v.size()) {
          ++i;
        } else if (at == At::Quoted && c == '"') {
          at = At::Phrase;
        } else if (at == At::Comment && c == '(') {
          ++depth;
        } else if (at == At::Comment && c == ')' && --depth == 0) {
          at = At::Phrase;
        }
        break;
      case At::Angle:
        if (c == '>') {
          out.append(v, plain_from, i - plain_from);  // the address as it stands
          plain_from = i;
          at = At::Phrase;
        }
        break;
    }
  }
  if (at == At::Angle) out.append(v, plain_from, v.size() - plain_from);
  else flush_plain(v.size());
  return out;
}

}  // namespace bt::mail
