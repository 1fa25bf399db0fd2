#include "mail/mime/html/text.hpp"

#include <cstdint>
#include <cstring>

#include "mail/mime/charset.hpp"
#include "mail/mime/html/cost.hpp"
#include "mail/mime/html/helper/client.hpp"
#include "mail/mime/html/writer.hpp"

namespace bt::mail {
namespace {

using html::ascii_space;

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Greedy wrap of each line at `width` characters, breaking at spaces.
std::string wrap(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string current;
    std::size_t cur_len = 0;
    std::size_t i = 0;
    while (i < line.size()) {
      auto sp = line.find(' ', i);
      std::string_view word = line.substr(i, sp == std::string_view::npos ? std::string_view::npos : sp - i);
      std::size_t wl = char_count(word);
      if (cur_len > 0 && cur_len + 1 + wl > width) {
        out += current;
        out += '\n';
        current.clear();
        cur_len = 0;
      }
      if (cur_len > 0) {
        current += ' ';
        ++cur_len;
      }
      current += word;
      cur_len += wl;
      if (sp == std::string_view::npos) break;
      i = sp + 1;
    }
    out += current;
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

std::string trim_ws(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && ascii_space(s[b])) ++b;
  while (e > b && ascii_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

// A part within the parser's bounds is parsed by the helper process; one too costly for it, or
// whose parse fails (the helper died or ran past its limits), is read from its tags.
std::string html_layout_text(std::string_view html, std::size_t width) {
  if (html_goes_to_parser(html))
    if (auto text = parse_in_helper(HtmlReading::Layout, html)) return wrap(*text, width);
  return wrap(strip_tags(html, true), width);
}

std::string html_to_plain_text(std::string_view html) { return repair_mojibake(trim_ws(html_layout_text(html, 100))); }

std::string html_render_simple(std::string_view html) {
  if (html_goes_to_parser(html))
    if (auto text = parse_in_helper(HtmlReading::Simple, html)) return std::move(*text);
  return strip_tags(html, false);
}

std::string plain_to_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 32);
  out += "<html><body>";
  // Eight bytes at a time past those that stand as they are (no CR, LF or '<').
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const auto has = [](std::uint64_t w, char c) {
    const std::uint64_t x = w ^ (static_cast<unsigned char>(c) * kOnes);
    return ((x - kOnes) & ~x & kHigh) != 0;
  };
  std::size_t run = 0;  // text[run, i) is copied as it stands
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (i + 8 <= text.size()) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (has(w, '\r') || has(w, '\n') || has(w, '<')) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const char c = text[i];
    if (c != '\r' && c != '\n' && c != '<') continue;
    out.append(text.substr(run, i - run));
    if (c == '\n') out += "<br/>";
    else if (c == '<') out += "&lt;";
    run = i + 1;
  }
  out.append(text.substr(run));
  out += "</body></html>";
  return out;
}

}  // namespace bt::mail
