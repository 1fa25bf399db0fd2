#include "mail/mime/html/helper/tree.hpp"

#include <gumbo.h>

#include <vector>

#include "mail/mime/html/writer.hpp"
#include "util/fuzz_plant.hpp"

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
          BT_FUZZ_PLANT("html_tree_text", node->v.text.text, std::strlen(node->v.text.text));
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

}  // namespace

std::string parse_html_text(HtmlReading reading, std::string_view html) {
  GumboDoc doc(html);
  if (!doc.out) return std::string(html);
  if (reading == HtmlReading::Layout) {
    Writer w;
    layout(doc.out->document, w);
    return w.take();
  }
  std::string out;
  simple(doc.out->document, out);
  return out;
}

}  // namespace bt::mail
