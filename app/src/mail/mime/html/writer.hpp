#pragma once
// What the two HTML readers of mail text share: the element classes the plain-text layout goes
// by and the writer that lays the text out. helper/tree reads the tree the parser builds,
// cost the tags alone when a parse would cost too much; both lay text out through these.
#include <gumbo.h>

#include <string>
#include <string_view>

namespace bt::mail::html {

// Elements whose content is left out of the text.
inline bool skipped(GumboTag t) {
  return t == GUMBO_TAG_HEAD || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_TEMPLATE ||
         t == GUMBO_TAG_TITLE || t == GUMBO_TAG_NOSCRIPT;
}

// Elements that stand on lines of their own.
inline bool is_block(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_BODY: return true;
    default: return false;
  }
}

inline bool is_cell(GumboTag t) { return t == GUMBO_TAG_TD || t == GUMBO_TAG_TH; }

// Blocks set apart by a blank line.
inline bool is_paragraph(GumboTag tag) {
  return tag == GUMBO_TAG_P || (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6) || tag == GUMBO_TAG_BLOCKQUOTE ||
         tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TABLE;
}

// HTML's ASCII white space.
inline bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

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

}  // namespace bt::mail::html
