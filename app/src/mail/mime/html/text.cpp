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
  // A line at a time: the bytes up to its line feed stand as they are but for a '<' or a
  // carriage return, found with memchr (mail lines are short, the bodies megabytes).
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* line_end = lf ? lf : end;
    while (p < line_end) {
      const auto n = static_cast<std::size_t>(line_end - p);
      const char* lt = static_cast<const char*>(std::memchr(p, '<', n));
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
      const char* stop = !lt ? cr : !cr ? lt : std::min(lt, cr);
      if (!stop) {
        out.append(p, n);
        p = line_end;
        break;
      }
      out.append(p, static_cast<std::size_t>(stop - p));
      if (*stop == '<') out += "&lt;";
      p = stop + 1;
    }
    if (lf) {
      out += "<br/>";
      p = lf + 1;
    }
  }
  out += "</body></html>";
  return out;
}

}  // namespace bt::mail
