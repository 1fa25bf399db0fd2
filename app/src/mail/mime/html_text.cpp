#include "mail/mime/html_text.hpp"

#include <gumbo.h>

#include <vector>

#include "mail/mime/charset.hpp"

namespace bt::mail {
namespace {

struct GumboDoc {
  explicit GumboDoc(std::string_view html) : out(gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size())) {}
  ~GumboDoc() {
    if (out) gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  GumboOutput* out;
};

bool skipped(GumboTag t) {
  return t == GUMBO_TAG_HEAD || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_TEMPLATE ||
         t == GUMBO_TAG_TITLE || t == GUMBO_TAG_NOSCRIPT;
}

bool is_block(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
    case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_UL: case GUMBO_TAG_OL:
    case GUMBO_TAG_LI: case GUMBO_TAG_TABLE: case GUMBO_TAG_TR: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE:
    case GUMBO_TAG_HR: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_CENTER:
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_MAIN: case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIGURE: case GUMBO_TAG_BODY:
      return true;
    default:
      return false;
  }
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Collects text with collapsed white space and requested line breaks.
class Writer {
 public:
  void text(std::string_view s, bool pre) {
    for (char c : s) {
      if (pre) {
        if (c == '\r') continue;
        if (c == '\n') {
          out_ += '\n';
          space_ = false;
          continue;
        }
        flush_breaks();
        out_ += c;
        continue;
      }
      if (ascii_space(c)) {
        space_ = true;
        continue;
      }
      flush_breaks();
      if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
      space_ = false;
      out_ += c;
    }
  }
  void raw(std::string_view s) {
    flush_breaks();
    if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
    space_ = false;
    out_ += s;
  }
  // Asks for the text that follows to start `n` line ends after the last text (1: new line,
  // 2: blank line); never before the first text.
  void breaks(int n) {
    if (n > breaks_) breaks_ = n;
    space_ = false;
  }
  void hard_break() {
    out_ += '\n';
    space_ = false;
  }
  std::string take() { return std::move(out_); }

 private:
  void flush_breaks() {
    if (breaks_ > 0 && !out_.empty()) {
      int have = 0;
      for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && have < 2; ++it) ++have;
      for (int i = have; i < breaks_; ++i) out_ += '\n';
    }
    breaks_ = 0;
  }
  std::string out_;
  int breaks_ = 0;
  bool space_ = false;
};

void layout(const GumboNode* node, Writer& w, bool pre, int depth) {
  if (depth > 200) return;
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE) {
    w.text(node->v.text.text, pre);
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT && node->type != GUMBO_NODE_TEMPLATE)
    return;
  const GumboVector* children =
      node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children : &node->v.element.children;
  GumboTag tag = node->type == GUMBO_NODE_ELEMENT ? node->v.element.tag : GUMBO_TAG_UNKNOWN;
  if (node->type != GUMBO_NODE_DOCUMENT && skipped(tag)) return;
  if (tag == GUMBO_TAG_BR) {
    w.hard_break();
    return;
  }
  const char* mark = nullptr;
  if (tag == GUMBO_TAG_EM || tag == GUMBO_TAG_DT || tag == GUMBO_TAG_I) mark = "*";
  else if (tag == GUMBO_TAG_STRONG || tag == GUMBO_TAG_B) mark = "**";
  else if (tag == GUMBO_TAG_CODE) mark = "`";
  const bool block = is_block(tag);
  const bool paragraph = tag == GUMBO_TAG_P || (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6) ||
                         tag == GUMBO_TAG_BLOCKQUOTE || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TABLE;
  if (block) w.breaks(paragraph ? 2 : 1);
  if (tag == GUMBO_TAG_LI) w.raw("* ");
  if (tag == GUMBO_TAG_HR) w.raw("---");
  if (mark) w.raw(mark);
  const bool child_pre = pre || tag == GUMBO_TAG_PRE;
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    layout(child, w, child_pre, depth + 1);
    if (tag == GUMBO_TAG_TR && child->type == GUMBO_NODE_ELEMENT) w.text(" ", false);
  }
  if (mark) w.raw(mark);
  if (block) w.breaks(paragraph ? 2 : 1);
}

void simple(const GumboNode* node, std::string& out, int depth) {
  if (depth > 200) return;
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
  const GumboVector* children =
      node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children : &node->v.element.children;
  GumboTag tag = node->type == GUMBO_NODE_ELEMENT ? node->v.element.tag : GUMBO_TAG_UNKNOWN;
  if (node->type != GUMBO_NODE_DOCUMENT && skipped(tag)) return;
  if (tag == GUMBO_TAG_BR) {
    out += '\n';
    return;
  }
  // Block elements stand on lines of their own: a link followed by a div reads as two
  // lines, not one run-together word. A p always ends with a line break, as before.
  const bool block = tag != GUMBO_TAG_BODY && is_block(tag);
  auto end_line = [&out] {
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  if (block) end_line();
  for (unsigned i = 0; i < children->length; ++i) simple(static_cast<const GumboNode*>(children->data[i]), out, depth + 1);
  if (tag == GUMBO_TAG_P) out += '\n';
  else if (block) end_line();
}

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

std::string html_layout_text(std::string_view html, std::size_t width) {
  GumboDoc doc(html);
  if (!doc.out) return std::string(html);
  Writer w;
  layout(doc.out->document, w, false, 0);
  return wrap(w.take(), width);
}

std::string html_to_plain_text(std::string_view html) { return repair_mojibake(trim_ws(html_layout_text(html, 100))); }

std::string html_render_simple(std::string_view html) {
  GumboDoc doc(html);
  if (!doc.out) return std::string(html);
  std::string out;
  simple(doc.out->document, out, 0);
  return out;
}

std::string plain_to_html(std::string_view text) {
  std::string out = "<html><body>";
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += "<br/>";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  out += "</body></html>";
  return out;
}

}  // namespace bt::mail
