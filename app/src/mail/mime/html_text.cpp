#include "mail/mime/html_text.hpp"

#include <gumbo.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mail/mime/charset.hpp"
#include "mail/mime/html_cost.hpp"
#include "mail/mime/html_writer.hpp"

namespace bt::mail {
namespace {

using html::ascii_space;
using html::is_block;
using html::is_cell;
using html::is_paragraph;
using html::skipped;
using html::Writer;

// No error records: gumbo would keep a copy of the open-element stack with each one, which
// for n unclosed tags is n² in time and memory.
const GumboOptions& parse_options() {
  static const GumboOptions options = [] {
    GumboOptions o = kGumboDefaultOptions;
    o.max_errors = 0;
    return o;
  }();
  return options;
}

struct GumboDoc {
  explicit GumboDoc(std::string_view html)
      : out(gumbo_parse_with_options(&parse_options(), html.data(), html.size())) {}
  ~GumboDoc() {
    if (out) gumbo_destroy_output(&parse_options(), out);
  }
  GumboOutput* out;
};

// The node's children, or none for a node that has no element content.
const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
  return nullptr;
}

bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE;
}

// Walks the tree in document order with a stack of its own, so text at any depth is reached
// (mail writers that leave a tag open on every line nest hundreds of levels deep; the tree
// the parser builds is as deep as the cost bound lets it be). `open(node)` sees every node
// and answers whether to walk its children; `close(node)` follows them.
template <class Open, class Close>
void walk(const GumboNode* root, Open&& open, Close&& close) {
  struct Frame {
    const GumboNode* node;
    const GumboVector* children;
    unsigned next;
  };
  std::vector<Frame> stack;
  auto enter = [&](const GumboNode* node) {
    const GumboVector* children = children_of(node);
    if (open(node) && children) stack.push_back(Frame{node, children, 0});
    else close(node, false);
  };
  enter(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children->length) {
      enter(static_cast<const GumboNode*>(top.children->data[top.next++]));
      continue;
    }
    const GumboNode* done = top.node;
    stack.pop_back();
    close(done, true);
  }
}

GumboTag tag_of(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE ? node->v.element.tag
                                                                               : GUMBO_TAG_UNKNOWN;
}

const char* marker_of(GumboTag tag) {
  if (tag == GUMBO_TAG_EM || tag == GUMBO_TAG_DT || tag == GUMBO_TAG_I) return "*";
  if (tag == GUMBO_TAG_STRONG || tag == GUMBO_TAG_B) return "**";
  if (tag == GUMBO_TAG_CODE) return "`";
  return nullptr;
}

void layout(const GumboNode* root, Writer& w) {
  int pre = 0;  // open pre elements
  auto parent_is_row = [](const GumboNode* node) {
    return node->parent && node->parent->type == GUMBO_NODE_ELEMENT && node->parent->v.element.tag == GUMBO_TAG_TR;
  };
  walk(
      root,
      [&](const GumboNode* node) {
        if (is_text(node)) {
          w.text(node->v.text.text, pre > 0);
          return false;
        }
        if (!children_of(node)) return false;
        const GumboTag tag = tag_of(node);
        if (node->type != GUMBO_NODE_DOCUMENT && skipped(tag)) return false;
        if (tag == GUMBO_TAG_BR) {
          w.hard_break();
          return false;
        }
        if (is_block(tag)) w.breaks(is_paragraph(tag) ? 2 : 1);
        if (tag == GUMBO_TAG_LI) w.raw("* ");
        if (tag == GUMBO_TAG_HR) w.raw("---");
        if (const char* mark = marker_of(tag)) w.raw(mark);
        if (tag == GUMBO_TAG_PRE) ++pre;
        return true;
      },
      [&](const GumboNode* node, bool walked) {
        if (walked) {
          const GumboTag tag = tag_of(node);
          if (tag == GUMBO_TAG_PRE) --pre;
          if (const char* mark = marker_of(tag)) w.raw(mark);
          if (is_block(tag)) w.breaks(is_paragraph(tag) ? 2 : 1);
        }
        // The cells of a row are set apart.
        if (node->type == GUMBO_NODE_ELEMENT && parent_is_row(node)) w.text(" ", false);
      });
}

void simple(const GumboNode* root, std::string& out) {
  auto end_line = [&out] {
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  walk(
      root,
      [&](const GumboNode* node) {
        if (is_text(node)) {
          out += node->v.text.text;
          return false;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return false;
        const GumboTag tag = tag_of(node);
        if (node->type != GUMBO_NODE_DOCUMENT && skipped(tag)) return false;
        if (tag == GUMBO_TAG_BR) {
          out += '\n';
          return false;
        }
        // Block elements stand on lines of their own: a link followed by a div reads as two
        // lines, not one run-together word; the cells of a row are set apart by a space.
        if (tag != GUMBO_TAG_BODY && is_block(tag)) end_line();
        if (is_cell(tag) && !out.empty() && !ascii_space(out.back())) out += ' ';
        return true;
      },
      [&](const GumboNode* node, bool walked) {
        if (!walked) return;
        const GumboTag tag = tag_of(node);
        // A p always ends with a line break, as before.
        if (tag == GUMBO_TAG_P) out += '\n';
        else if (tag != GUMBO_TAG_BODY && is_block(tag)) end_line();
      });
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
  if (!html_goes_to_parser(html)) return wrap(strip_tags(html, true), width);
  GumboDoc doc(html);
  if (!doc.out) return std::string(html);
  Writer w;
  layout(doc.out->document, w);
  return wrap(w.take(), width);
}

std::string html_to_plain_text(std::string_view html) { return repair_mojibake(trim_ws(html_layout_text(html, 100))); }

std::string html_render_simple(std::string_view html) {
  if (!html_goes_to_parser(html)) return strip_tags(html, false);
  GumboDoc doc(html);
  if (!doc.out) return std::string(html);
  std::string out;
  simple(doc.out->document, out);
  return out;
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
