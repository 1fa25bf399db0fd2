#include "mail/mime/html/cost.hpp"

#include <gumbo.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "mail/mime/html/writer.hpp"
#include "util/ascii.hpp"
#include "util/fuzz_plant.hpp"
#include "util/utf8.hpp"

namespace bt::mail {
namespace {

using html::ascii_space;

// A token of an HTML text as the HTML tokenizer splits it.
struct Token {
  enum Kind { Text, Start, End } kind;
  std::string_view text;  // Text: the text; Start and End: the attribute text
  std::string name;       // Start and End
  // Start and End: the attributes, and what the tokenizer's check of each new attribute name
  // against the earlier ones costs (the earlier ones times the new name's length, summed).
  std::uint64_t attributes = 0, attribute_work = 0;
};

// What tag_end counts of a tag's attributes.
struct AttributeCount {
  std::uint64_t count = 0, work = 0;
  void name_ends(std::size_t length) {
    work += count * (length + 1);
    ++count;
  }
};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the tag whose attributes start at `i` (the index after its '>', or npos when the
// text ends first), following the tokenizer's attribute states: a quote opens a value only
// after '='. Counts the attributes into `attrs`.
std::size_t tag_end(std::string_view h, std::size_t i, AttributeCount& attrs) {
  enum { BeforeName, Name, AfterName, BeforeValue } state = BeforeName;
  std::size_t name_at = 0;
  while (i < h.size()) {
    const char c = h[i];
    if (c == '>' && state != BeforeValue) {
      if (state == Name) attrs.name_ends(i - name_at);
      return i + 1;
    }
    switch (state) {
      case BeforeName:
        if (!ascii_space(c) && c != '/') {
          state = Name;
          name_at = i;
        }
        ++i;
        break;
      case Name:
        if (ascii_space(c) || c == '/' || c == '=') attrs.name_ends(i - name_at);
        if (ascii_space(c)) state = AfterName;
        else if (c == '/') state = BeforeName;
        else if (c == '=') state = BeforeValue;
        ++i;
        break;
      case AfterName:
        if (c == '=') state = BeforeValue;
        else if (c == '/') state = BeforeName;
        else if (!ascii_space(c)) {
          state = Name;
          name_at = i;
        }
        ++i;
        break;
      case BeforeValue:
        if (ascii_space(c)) {
          ++i;
        } else if (c == '"' || c == '\'') {
          const std::size_t close = h.find(c, i + 1);
          if (close == std::string_view::npos) return std::string_view::npos;
          i = close + 1;
          state = BeforeName;
        } else if (c == '>') {
          return i + 1;
        } else {
          while (i < h.size() && !ascii_space(h[i]) && h[i] != '>') ++i;
          state = BeforeName;
        }
        break;
    }
  }
  return std::string_view::npos;
}

bool raw_text_element(std::string_view n) {
  return n == "script" || n == "style" || n == "textarea" || n == "title" || n == "xmp" || n == "iframe" ||
         n == "noembed" || n == "noframes";
}

// The tag reader: calls `f(token)` for each token of `h` in document order until it answers
// false. It yields start and end tags, their names ASCII-lowercased and `text` the attribute
// text after the name, and the text between tags (never empty; a '<' that starts no tag is a
// text token of its own). Comments, doctypes, processing instructions and "</>" yield nothing;
// a tag that the end of `h` cuts ends the pass without a token. With `raw_text`, the content of
// script, style, textarea, title, xmp, iframe, noembed and noframes is one text token up to its
// end tag (or to the end of `h`); without, it is read for tags like any text, so the pass sees
// more tags than the parser does, never fewer. Bounds: linear in the size of `h` (every byte is
// read a bounded number of times: a comment's end, a quoted value's end and a raw-text end tag
// are each one forward search), and each token's text a view into `h`: only a tag's name is
// copied.
template <class F>
void each_token(std::string_view h, bool raw_text, F&& f) {
  std::size_t i = 0;
  const std::size_t n = h.size();
  auto text = [&](std::size_t from, std::size_t to) {
    return to <= from || f(Token{Token::Text, h.substr(from, to - from), {}});
  };
  while (i < n) {
    const std::size_t lt = h.find('<', i);
    if (lt == std::string_view::npos) {
      text(i, n);
      return;
    }
    if (!text(i, lt)) return;
    if (lt + 1 >= n) {
      text(lt, n);
      return;
    }
    const char c = h[lt + 1];
    if (h.compare(lt, 4, "<!--") == 0) {
      // "<!-->" and "<!--->" are empty comments; otherwise "-->" or "--!>" ends one.
      std::size_t body = lt + 4;
      if (h.compare(body, 1, ">") == 0) {
        i = body + 1;
        continue;
      }
      if (h.compare(body, 2, "->") == 0) {
        i = body + 2;
        continue;
      }
      // One search for both ends: each "--" is looked at once.
      i = n;
      for (std::size_t e = h.find("--", body); e != std::string_view::npos; e = h.find("--", e + 1)) {
        if (h.compare(e + 2, 1, ">") == 0) {
          i = e + 3;
          break;
        }
        if (h.compare(e + 2, 2, "!>") == 0) {
          i = e + 4;
          break;
        }
      }
      continue;
    }
    const bool end = c == '/';
    const std::size_t name_at = lt + (end ? 2 : 1);
    if (c == '!' || c == '?' || (end && name_at < n && !ascii_alpha(h[name_at]) && h[name_at] != '>')) {
      const std::size_t e = h.find('>', lt + 2);
      i = e == std::string_view::npos ? n : e + 1;
      continue;
    }
    if (end && name_at < n && h[name_at] == '>') {  // "</>"
      i = name_at + 1;
      continue;
    }
    if (name_at >= n || !ascii_alpha(h[name_at])) {  // a '<' of the text
      if (!text(lt, lt + 1)) return;
      i = lt + 1;
      continue;
    }
    std::size_t q = name_at;
    while (q < n && !ascii_space(h[q]) && h[q] != '/' && h[q] != '>') ++q;
    AttributeCount attrs;
    const std::size_t close = tag_end(h, q, attrs);
    if (close == std::string_view::npos) return;  // a tag cut by the end is dropped
    Token t{end ? Token::End : Token::Start, h.substr(q, close - 1 - q),
            bt::ascii_lower(h.substr(name_at, q - name_at)), attrs.count, attrs.work};
    const bool raw = raw_text && !end && raw_text_element(t.name);
    const std::string name = raw ? t.name : std::string();
    if (!f(std::move(t))) return;
    i = close;
    if (raw) {
      // Up to "</name" followed by white space, '/' or '>'.
      std::size_t from = close;
      for (;;) {
        std::size_t e = h.find("</", from);
        if (e == std::string_view::npos) {
          text(close, n);
          return;
        }
        const std::size_t after = e + 2 + name.size();
        const bool ends_name = after >= n || ascii_space(h[after]) || h[after] == '/' || h[after] == '>';
        if (ends_name && bt::ascii_iequals(h.substr(e + 2, name.size()), name)) {
          if (!text(close, e)) return;
          i = e;
          break;
        }
        from = e + 2;
      }
    }
  }
}

// Sets of tags, by gumbo's numbering.
class TagSet {
 public:
  TagSet(std::initializer_list<GumboTag> tags) {
    for (GumboTag t : tags) bits_[t] = true;
  }
  bool has(GumboTag t) const { return t != GUMBO_TAG_UNKNOWN && bits_[t]; }

 private:
  std::bitset<GUMBO_TAG_LAST + 1> bits_;
};

const TagSet kVoid{GUMBO_TAG_AREA,  GUMBO_TAG_BASE,   GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
                   GUMBO_TAG_COL,   GUMBO_TAG_EMBED,  GUMBO_TAG_FRAME,    GUMBO_TAG_HR,      GUMBO_TAG_IMG,
                   GUMBO_TAG_IMAGE, GUMBO_TAG_INPUT,  GUMBO_TAG_KEYGEN,   GUMBO_TAG_LINK,    GUMBO_TAG_META,
                   GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK,    GUMBO_TAG_WBR};
const TagSet kFormatting{GUMBO_TAG_A,      GUMBO_TAG_B,      GUMBO_TAG_BIG,  GUMBO_TAG_CODE, GUMBO_TAG_EM,
                         GUMBO_TAG_FONT,   GUMBO_TAG_I,      GUMBO_TAG_NOBR, GUMBO_TAG_S,    GUMBO_TAG_SMALL,
                         GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT,   GUMBO_TAG_U};
// Elements that put a marker into the list of formatting elements to reopen.
const TagSet kMarkers{GUMBO_TAG_TD,      GUMBO_TAG_TH,     GUMBO_TAG_CAPTION, GUMBO_TAG_APPLET,
                      GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE};
// Start tags that close an open p first, and open no formatting element again.
const TagSet kBlockStarts{
    GUMBO_TAG_ADDRESS,    GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
    GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,      GUMBO_TAG_DL,         GUMBO_TAG_FIELDSET,
    GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER,   GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
    GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,    GUMBO_TAG_NAV,      GUMBO_TAG_OL,         GUMBO_TAG_P,
    GUMBO_TAG_SECTION,    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,       GUMBO_TAG_H1,         GUMBO_TAG_H2,
    GUMBO_TAG_H3,         GUMBO_TAG_H4,      GUMBO_TAG_H5,       GUMBO_TAG_H6,         GUMBO_TAG_PRE,
    GUMBO_TAG_LISTING,    GUMBO_TAG_FORM,    GUMBO_TAG_TABLE,    GUMBO_TAG_HR,         GUMBO_TAG_LI,
    GUMBO_TAG_DD,         GUMBO_TAG_DT,      GUMBO_TAG_PLAINTEXT};
const TagSet kButtonScope{GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML,   GUMBO_TAG_TABLE,    GUMBO_TAG_TD,
                          GUMBO_TAG_TH,     GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_BUTTON};
const TagSet kListScope{GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML,   GUMBO_TAG_TABLE,    GUMBO_TAG_TD,
                        GUMBO_TAG_TH,     GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_BUTTON,
                        GUMBO_TAG_OL,     GUMBO_TAG_UL,      GUMBO_TAG_DL};
const TagSet kTableScope{GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE};
const TagSet kDefaultScope{GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML,   GUMBO_TAG_TABLE,   GUMBO_TAG_TD,
                           GUMBO_TAG_TH,     GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE};
const TagSet kNoScope{};
// The parser's special elements: an end tag without a rule of its own that meets one of them
// before an open element of its name closes nothing, and the formatting end tags' adoption
// keeps them open.
// clang-format off
const TagSet kSpecial{
    GUMBO_TAG_ADDRESS, GUMBO_TAG_APPLET, GUMBO_TAG_AREA, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BASE,
    GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR, GUMBO_TAG_BUTTON,
    GUMBO_TAG_CAPTION, GUMBO_TAG_CENTER, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_MENUITEM, GUMBO_TAG_DD,
    GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_EMBED, GUMBO_TAG_FIELDSET,
    GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_FORM, GUMBO_TAG_FRAME, GUMBO_TAG_FRAMESET,
    GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_HEAD,
    GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_HR, GUMBO_TAG_HTML, GUMBO_TAG_IFRAME, GUMBO_TAG_IMG,
    GUMBO_TAG_INPUT, GUMBO_TAG_ISINDEX, GUMBO_TAG_LI, GUMBO_TAG_LINK, GUMBO_TAG_LISTING, GUMBO_TAG_MARQUEE,
    GUMBO_TAG_MENU, GUMBO_TAG_META, GUMBO_TAG_NAV, GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT,
    GUMBO_TAG_OBJECT, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PARAM, GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE,
    GUMBO_TAG_SCRIPT, GUMBO_TAG_SECTION, GUMBO_TAG_SELECT, GUMBO_TAG_STYLE, GUMBO_TAG_SUMMARY, GUMBO_TAG_TABLE,
    GUMBO_TAG_TBODY, GUMBO_TAG_TD, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT, GUMBO_TAG_TH, GUMBO_TAG_THEAD,
    GUMBO_TAG_TITLE, GUMBO_TAG_TR, GUMBO_TAG_UL, GUMBO_TAG_WBR, GUMBO_TAG_XMP, GUMBO_TAG_MI, GUMBO_TAG_MO,
    GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT, GUMBO_TAG_ANNOTATION_XML, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,
    GUMBO_TAG_MAIN, GUMBO_TAG_TEMPLATE};
// clang-format on
// End tags that close the nearest open element of their name in scope, or nothing.
const TagSet kScopedEnds{
    GUMBO_TAG_ADDRESS,  GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,   GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BUTTON,
    GUMBO_TAG_CENTER,   GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,        GUMBO_TAG_DL,
    GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER,     GUMBO_TAG_HEADER,
    GUMBO_TAG_HGROUP,   GUMBO_TAG_LISTING,    GUMBO_TAG_MAIN,    GUMBO_TAG_MENU,       GUMBO_TAG_NAV,
    GUMBO_TAG_OL,       GUMBO_TAG_PRE,        GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY,    GUMBO_TAG_UL,
    GUMBO_TAG_DD,       GUMBO_TAG_DT,         GUMBO_TAG_APPLET,  GUMBO_TAG_MARQUEE,    GUMBO_TAG_OBJECT};
// HTML elements whose start tag inside SVG or MathML closes what is open of those languages.
// (A font with a color, face or size breaks out too; the model keeps every font inside, the
// deeper reading.)
// clang-format off
const TagSet kBreakout{
    GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR, GUMBO_TAG_CENTER,
    GUMBO_TAG_CODE, GUMBO_TAG_DD, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_EM, GUMBO_TAG_EMBED,
    GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_HEAD,
    GUMBO_TAG_HR, GUMBO_TAG_I, GUMBO_TAG_IMG, GUMBO_TAG_LI, GUMBO_TAG_LISTING, GUMBO_TAG_MENU, GUMBO_TAG_META,
    GUMBO_TAG_NOBR, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PRE, GUMBO_TAG_RUBY, GUMBO_TAG_S, GUMBO_TAG_SMALL,
    GUMBO_TAG_SPAN, GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB, GUMBO_TAG_SUP, GUMBO_TAG_TABLE,
    GUMBO_TAG_TT, GUMBO_TAG_U, GUMBO_TAG_UL, GUMBO_TAG_VAR};
// clang-format on
// A table's parts: start tags the parser reads only inside a table (or a template).
const TagSet kTableParts{GUMBO_TAG_CAPTION, GUMBO_TAG_COL, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY, GUMBO_TAG_TD,
                         GUMBO_TAG_TFOOT,   GUMBO_TAG_TH,  GUMBO_TAG_THEAD,    GUMBO_TAG_TR};
// Table end tags: they close the nearest open element of their name inside the table.
const TagSet kTableEnds{GUMBO_TAG_TABLE, GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD,
                        GUMBO_TAG_TFOOT, GUMBO_TAG_TR,      GUMBO_TAG_TD,       GUMBO_TAG_TH,    GUMBO_TAG_SELECT};

// An element's name as the model compares it: gumbo's number, and the name itself for a
// tag gumbo does not know.
struct Name {
  explicit Name(const std::string& n) : tag(gumbo_tag_enum(n.c_str())) {
    if (tag == GUMBO_TAG_UNKNOWN) other = n;
  }
  bool operator==(const Name& o) const { return tag == o.tag && (tag != GUMBO_TAG_UNKNOWN || other == o.other); }
  GumboTag tag;
  std::string other;
};

// A model of what the HTML tree builder does with the tags, loose but never cheaper than the
// parser: the elements left open (the parser's scope checks walk them, and its tree is as
// deep as they go) and the formatting elements it opens again after an element that held
// them ends (each one a new element in the tree). Where the model is unsure it keeps an
// element open that the parser may close, never the other way round, so what it holds open
// bounds what the parser holds. Every step of the model is counted, so one pass stops once
// the count passes what a parse of that size may cost.
class ParseCost {
 public:
  explicit ParseCost(std::size_t bytes)
      : work_budget_(1'000'000 + 16 * static_cast<std::uint64_t>(bytes)),
        reopen_budget_(30'000 + static_cast<std::uint64_t>(bytes) / 4) {}

  bool over() const { return work_ > work_budget_ || reopened_ > reopen_budget_ || deepest_ > kMaxDepth; }
  // The most elements the model held open at once.
  std::size_t deepest() const { return deepest_; }

  // Text in SVG or MathML opens no formatting element again.
  void text() {
    if (!in_foreign_element()) reopen();
  }

  // The tokenizer's checks of a tag's attribute names, start or end tag alike.
  void attributes(const Token& t) { work_ += t.attribute_work; }

  void start(const Token& t) {
    attributes(t);
    Name name(t.name);
    const GumboTag tag = name.tag;
    if (in_foreign_element()) {
      // In SVG and MathML every start tag opens an element of that language, however HTML
      // would read its name, but for the HTML elements that break out: they close what is
      // open of the other language first, and go on as HTML.
      if (!kBreakout.has(tag)) return push_foreign(std::move(name), t, open_.back().space);
      while (in_foreign_element()) pop_to(open_.size() - 1);
    }
    if (tag == GUMBO_TAG_FRAMESET) {
      // Taken (before any content), it replaces the body and reads nothing but framesets,
      // which nest, and frames; dropped, it leaves the body as it was. The model counts the
      // framesets apart from the body's elements and takes the deeper of the two readings.
      ++framesets_;
      work_ += framesets_;
      deepest_ = std::max(deepest_, framesets_);
      return;
    }
    if (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH) {
      reopen();
      return push_foreign(std::move(name), t, tag == GUMBO_TAG_SVG ? Space::Svg : Space::Math);
    }
    // Outside a table (or a template) the parser drops a table's parts: they close nothing.
    if (kTableParts.has(tag) && !in_table()) return reopen();
    close_implied(tag);
    open_implied(tag);
    if (!kBlockStarts.has(tag)) reopen();
    if (kVoid.has(tag)) return;
    if ((tag == GUMBO_TAG_A || tag == GUMBO_TAG_NOBR) && last_formatting(name) != kNone) {
      // A second one ends the first, as its end tag would; what the adoption leaves of the
      // first is dropped from the list and from the open elements.
      adopt(name);
      if (const std::size_t j = last_formatting(name); j != kNone) {
        const int id = list_[j].id;
        erase(j);
        if (const std::size_t k = open_index(id); k != kNone) {
          work_ += open_.size();
          open_.erase(open_.begin() + static_cast<long>(k));
        }
      }
      reopen();
    }
    int id = -1;
    if (kFormatting.has(tag)) id = add_formatting(name, t.text, t.attributes);
    push(std::move(name), id);
    if (kMarkers.has(tag)) list_.push_back(Fmt{Name(std::string()), {}, -1, true, true});
  }

  void end(const Name& name) {
    const GumboTag tag = name.tag;
    // In SVG or MathML an end tag closes the nearest open element of its name of that
    // language; at the first HTML element below it is read as HTML.
    for (std::size_t k = open_.size(); k-- > 0 && open_[k].space != Space::Html;) {
      ++work_;
      if (open_[k].name == name) return pop_to(k);
    }
    // The end of the body or the document closes nothing: what follows goes on in the body.
    if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML) return;
    if (tag == GUMBO_TAG_FRAMESET) {
      if (framesets_ > 0) --framesets_;
      return;
    }
    if (tag == GUMBO_TAG_BR) return reopen();  // read as a br start tag
    if (tag == GUMBO_TAG_P) return close_in_scope({GUMBO_TAG_P}, kButtonScope);
    if (tag == GUMBO_TAG_LI) return close_in_scope({GUMBO_TAG_LI}, kListScope);
    if (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6)
      return close_in_scope({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6},
                            kDefaultScope);
    // The parser takes the form alone off its stack, but the form's later content stays in
    // its subtree, as deep as if it were still open: the model keeps it open.
    if (tag == GUMBO_TAG_FORM) return;
    if (tag == GUMBO_TAG_TEMPLATE) return close_in_scope({tag}, kNoScope);
    if (kScopedEnds.has(tag)) return close_in_scope({tag}, kDefaultScope);
    if (kTableEnds.has(tag)) return close_in_scope({tag}, kTableScope);
    if (kFormatting.has(tag)) return adopt(name);
    // Any other end tag closes the nearest open element of its name unless a special element
    // comes first.
    for (std::size_t k = open_.size(); k-- > 0;) {
      ++work_;
      if (open_[k].name == name) return pop_to(k);
      if (kSpecial.has(open_[k].name.tag)) return;
    }
  }

 private:
  static constexpr std::size_t kMaxDepth = 4096;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  enum class Space : char { Html, Svg, Math };
  struct Open {
    Name name;
    int fmt;  // the formatting element's id, or -1
    Space space = Space::Html;
    bool html_inside = false;  // an SVG or MathML element whose content is read as HTML again
  };
  struct Fmt {
    Name name;
    std::string key;  // name and attributes
    int id;
    bool open;
    bool marker;
    std::uint64_t attributes = 0;  // each copy the parser makes copies them
  };

  // The list entry of the last formatting element named `name` since the last marker.
  std::size_t last_formatting(const Name& name) {
    for (std::size_t j = list_.size(); j-- > 0 && !list_[j].marker;) {
      ++work_;
      if (list_[j].name == name) return j;
    }
    return kNone;
  }

  // Where the open element of formatting element `id` is; the parser's search runs over the
  // whole stack.
  std::size_t open_index(int id) {
    work_ += open_.size();
    for (std::size_t k = open_.size(); k-- > 0;)
      if (open_[k].fmt == id) return k;
    return kNone;
  }

  // The end tag of a formatting element, as the parser's adoption agency runs it. Without a
  // special element above the formatting element it closes that element and all above it.
  // With one (the furthest block), the block stays open and the formatting element moves
  // above it: the block's content is wrapped in a copy of the formatting element, which the
  // next round closes. The elements between the two stay open in the model (the parser may
  // close some of them). An end tag whose formatting element is not in the list closes
  // nothing.
  void adopt(const Name& name) {
    for (int round = 0; round < 8; ++round) {
      const std::size_t j = last_formatting(name);
      if (j == kNone) return;
      const std::size_t k = open_index(list_[j].id);
      if (k == kNone) return erase(j);
      // Not in scope (a table, a cell ... opened after it): nothing closes.
      for (std::size_t i = open_.size(); i-- > k + 1;) {
        ++work_;
        if (kDefaultScope.has(open_[i].name.tag)) return;
      }
      std::size_t block = kNone;
      for (std::size_t i = k + 1; i < open_.size() && block == kNone; ++i) {
        ++work_;
        if (kSpecial.has(open_[i].name.tag)) block = i;
      }
      if (block == kNone) return pop_to(k);
      // The parser looks its elements up in the stack and the list again several times.
      work_ += 4 * (open_.size() + list_.size()) + list_[j].attributes;  // and copies the element
      Open moved = std::move(open_[k]);
      open_.erase(open_.begin() + static_cast<long>(k));
      open_.insert(open_.begin() + static_cast<long>(block), std::move(moved));
    }
  }

  void push(Name name, int fmt, Space space = Space::Html, bool html_inside = false) {
    work_ += open_.size();
    open_.push_back(Open{std::move(name), fmt, space, html_inside});
    deepest_ = std::max(deepest_, open_.size());
  }

  // Opens an SVG or MathML element, unless its tag closes itself ("/>").
  void push_foreign(Name name, const Token& t, Space space) {
    std::string_view attrs = t.text;
    while (!attrs.empty() && ascii_space(attrs.back())) attrs.remove_suffix(1);
    if (attrs.ends_with('/')) return;
    const GumboTag tag = name.tag;
    bool html_inside = false;
    if (space == Space::Svg)
      html_inside = tag == GUMBO_TAG_FOREIGNOBJECT || tag == GUMBO_TAG_DESC || tag == GUMBO_TAG_TITLE;
    else if (tag == GUMBO_TAG_ANNOTATION_XML)
      html_inside = bt::ascii_lower(attrs).find("html") != std::string::npos;  // encoding="text/html"
    else
      html_inside = tag == GUMBO_TAG_MI || tag == GUMBO_TAG_MO || tag == GUMBO_TAG_MN || tag == GUMBO_TAG_MS ||
                    tag == GUMBO_TAG_MTEXT;
    push(std::move(name), -1, space, html_inside);
  }

  // Whether the current element is an SVG or MathML one, and whether its start tags are read
  // as that language (not where HTML comes back in).
  bool in_foreign_element() const {
    return !open_.empty() && open_.back().space != Space::Html && !open_.back().html_inside;
  }

  void erase(std::size_t j) {
    list_.erase(list_.begin() + static_cast<long>(j));
    work_ += list_.size() - j;
  }

  // Pops the elements from the top down to `k`, `k` included: the formatting elements above
  // it stay to be opened again, `k`'s own is forgotten, and a marker element ends its run.
  void pop_to(std::size_t k) {
    while (open_.size() > k) {
      Open e = std::move(open_.back());
      open_.pop_back();
      ++work_;
      if (e.fmt >= 0) {
        for (std::size_t j = list_.size(); j-- > 0;) {
          ++work_;
          if (list_[j].id != e.fmt) continue;
          if (open_.size() == k) erase(j);
          else list_[j].open = false;
          break;
        }
      }
      if (kMarkers.has(e.name.tag)) {
        while (!list_.empty()) {
          ++work_;
          const bool marker = list_.back().marker;
          list_.pop_back();
          if (marker) break;
        }
      }
    }
  }

  int add_formatting(const Name& name, std::string_view attrs, std::uint64_t attributes) {
    while (!attrs.empty() && (ascii_space(attrs.front()) || attrs.front() == '/')) attrs.remove_prefix(1);
    while (!attrs.empty() && (ascii_space(attrs.back()) || attrs.back() == '/')) attrs.remove_suffix(1);
    std::string key = std::to_string(name.tag) + ' ' + name.other + ' ' + std::string(attrs);
    // At most three of one kind since the last marker: a fourth drops the earliest.
    int same = 0;
    std::size_t earliest = 0;
    for (std::size_t j = list_.size(); j-- > 0 && !list_[j].marker;) {
      // The parser compares the attributes of entries of the same name, each with each.
      work_ += 1 + (list_[j].name == name ? attributes * list_[j].attributes : 0);
      if (list_[j].key == key) {
        ++same;
        earliest = j;
      }
    }
    if (same >= 3) erase(earliest);
    const int id = next_id_++;
    list_.push_back(Fmt{name, std::move(key), id, true, false, attributes});
    return id;
  }

  // The formatting elements after the last open one (or marker) are opened again.
  void reopen() {
    // The parser first looks the last entry up among the open elements, over the whole stack.
    if (!list_.empty() && !list_.back().marker) work_ += open_.size();
    std::size_t j = list_.size();
    while (j > 0 && !list_[j - 1].marker && !list_[j - 1].open) {
      --j;
      ++reopened_;
    }
    for (; j < list_.size(); ++j) {
      list_[j].open = true;
      work_ += list_[j].attributes;
      push(list_[j].name, list_[j].id);
    }
  }

  // Pops to the nearest open element of one of `tags` unless an element of `boundary` comes first.
  void close_in_scope(std::initializer_list<GumboTag> tags, const TagSet& boundary) {
    for (std::size_t k = open_.size(); k-- > 0;) {
      ++work_;
      const GumboTag t = open_[k].name.tag;
      for (GumboTag want : tags)
        if (t == want) return pop_to(k);
      if (boundary.has(t)) return;
    }
  }

  // The table sections and rows the parser adds around a row or cell written without them.
  void open_implied(GumboTag tag) {
    const bool cell = tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH;
    if (open_.empty() || !(cell || tag == GUMBO_TAG_TR)) return;
    if (open_.back().name.tag == GUMBO_TAG_TABLE) push(Name("tbody"), -1);
    const GumboTag top = open_.back().name.tag;
    if (cell && (top == GUMBO_TAG_TBODY || top == GUMBO_TAG_THEAD || top == GUMBO_TAG_TFOOT)) push(Name("tr"), -1);
  }

  // Whether a table or a template is open: the parser reads a table's parts only there.
  bool in_table() {
    for (std::size_t k = open_.size(); k-- > 0;) {
      ++work_;
      if (open_[k].name.tag == GUMBO_TAG_TABLE || open_[k].name.tag == GUMBO_TAG_TEMPLATE) return true;
    }
    return false;
  }

  // A list item's start tag closes an open item of `tags` only when no special element but
  // address, div and p stands above it: an item inside another item's special child (an li in
  // a dt) stays open, and the next item nests deeper.
  void close_item(std::initializer_list<GumboTag> tags) {
    for (std::size_t k = open_.size(); k-- > 0;) {
      ++work_;
      const GumboTag t = open_[k].name.tag;
      for (GumboTag want : tags)
        if (t == want) return pop_to(k);
      if (kSpecial.has(t) && t != GUMBO_TAG_ADDRESS && t != GUMBO_TAG_DIV && t != GUMBO_TAG_P) return;
    }
  }

  // What a start tag closes before it opens.
  void close_implied(GumboTag tag) {
    if (kBlockStarts.has(tag)) close_in_scope({GUMBO_TAG_P}, kButtonScope);
    if (tag == GUMBO_TAG_LI) close_item({GUMBO_TAG_LI});
    else if (tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) close_item({GUMBO_TAG_DD, GUMBO_TAG_DT});
    else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) close_in_scope({GUMBO_TAG_TD, GUMBO_TAG_TH}, kTableScope);
    else if (tag == GUMBO_TAG_TR) close_in_scope({GUMBO_TAG_TR}, kTableScope);
    else if (tag == GUMBO_TAG_OPTION && !open_.empty() && open_.back().name.tag == GUMBO_TAG_OPTION)
      pop_to(open_.size() - 1);
  }

  std::vector<Open> open_;
  std::vector<Fmt> list_;
  int next_id_ = 0;
  std::size_t deepest_ = 0, framesets_ = 0;
  std::uint64_t work_ = 0, reopened_ = 0;
  const std::uint64_t work_budget_, reopen_budget_;
};

// `s` with the character references the text of mail HTML uses decoded: the named ones of
// markup and the non-breaking space, and numeric ones (U+FFFD for a number that names no
// scalar value).
void append_entity_decoded(std::string_view s, std::string& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    out.append(s.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) return;
    // A reference is at most ten characters after its '&': the ';' is looked for there only.
    const std::size_t near = s.substr(amp, 11).find(';');
    const std::size_t semi = near == std::string_view::npos ? near : amp + near;
    i = amp + 1;
    if (semi == std::string_view::npos) {
      out += '&';
      continue;
    }
    const std::string_view name = s.substr(amp + 1, semi - amp - 1);
    BT_FUZZ_PLANT("html_entity", name.data(), name.size());
    unsigned long cp = 0;
    if (name == "amp") cp = '&';
    else if (name == "lt") cp = '<';
    else if (name == "gt") cp = '>';
    else if (name == "quot") cp = '"';
    else if (name == "apos") cp = '\'';
    else if (name == "nbsp") cp = 0xA0;
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      char* stop = nullptr;
      cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      if (!stop || *stop != '\0' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    }
    if (cp == 0) {
      out += '&';
      continue;
    }
    bt::utf8::append(out, static_cast<char32_t>(cp));
    i = semi + 1;
  }
}

GumboTag tag_of(const std::string& name) { return gumbo_tag_enum(name.c_str()); }

bool skipped_content(const std::string& name) {
  const GumboTag t = tag_of(name);
  return html::skipped(t) && t != GUMBO_TAG_HEAD;
}

}  // namespace

HtmlParseModel html_parse_model(std::string_view html) {
  ParseCost cost(html.size());
  each_token(html, false, [&](const Token& t) {
    if (t.kind == Token::Text) cost.text();
    else if (t.kind == Token::Start) cost.start(t);
    else {
      cost.attributes(t);
      cost.end(Name(t.name));
    }
    return !cost.over();
  });
  return {!cost.over(), cost.deepest()};
}

bool html_parse_is_bounded(std::string_view html) { return html_parse_model(html).bounded; }

bool html_goes_to_parser(std::string_view html) {
  return html.size() <= kHtmlParserMaxBytes && html_parse_is_bounded(html);
}

std::string strip_tags(std::string_view html, bool layout) {
  html::Writer w;
  std::string out;
  std::string decoded;
  int skipping = 0;  // inside the content of script, style, title, template, noscript
  std::string skip_name;
  int pre = 0;
  auto end_line = [&out] {
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  each_token(html, true, [&](const Token& t) {
    if (skipping) {
      if (t.kind == Token::Start && t.name == skip_name) ++skipping;
      if (t.kind == Token::End && t.name == skip_name) --skipping;
      return true;
    }
    if (t.kind == Token::Text) {
      decoded.clear();
      append_entity_decoded(t.text, decoded);
      if (layout) w.text(decoded, pre > 0);
      else out += decoded;
      return true;
    }
    if (t.kind == Token::Start && skipped_content(t.name)) {
      skipping = 1;
      skip_name = t.name;
      return true;
    }
    const GumboTag tag = tag_of(t.name);
    if (tag == GUMBO_TAG_BR) {
      if (layout) w.hard_break();
      else out += '\n';
      return true;
    }
    if (tag == GUMBO_TAG_PRE) pre = std::max(0, pre + (t.kind == Token::Start ? 1 : -1));
    if (t.kind == Token::Start && html::is_cell(tag)) {  // the cells of a row set apart
      if (layout) w.text(" ", false);
      else if (!out.empty() && !ascii_space(out.back())) out += ' ';
    }
    if (!html::is_block(tag)) return true;
    if (layout) {
      w.breaks(html::is_paragraph(tag) ? 2 : 1);
      if (t.kind == Token::Start && tag == GUMBO_TAG_LI) w.raw("* ");
      if (t.kind == Token::Start && tag == GUMBO_TAG_HR) w.raw("---");
    } else if (tag != GUMBO_TAG_BODY) {
      if (t.kind == Token::End && tag == GUMBO_TAG_P) out += '\n';
      else end_line();
    }
    return true;
  });
  return layout ? w.take() : out;
}

}  // namespace bt::mail
