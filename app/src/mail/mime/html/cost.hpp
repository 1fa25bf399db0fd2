#pragma once
// The cost of an HTML parse, and the text of HTML too costly to parse: one pass of a hand
// reader over the tags, with a model of the parser's tree builder or the layout's rules for
// the text. Pure functions, any thread; the work is linear in the size of the HTML.
#include <cstddef>
#include <string>
#include <string_view>

namespace bt::mail {

// Whether the parser's work on `html` stays within a bound linear in its size: one pass
// over the tags that models the elements the parser would keep open and the formatting
// elements it would reopen. Past the bound the text is read from the tags (strip_tags).
bool html_parse_is_bounded(std::string_view html);

// What that pass found: whether the parse stays within the bound, and the most elements the
// model held open at once, never fewer than the parser keeps open (its tree is that deep).
struct HtmlParseModel {
  bool bounded;
  std::size_t deepest_open;
};
HtmlParseModel html_parse_model(std::string_view html);

// The most bytes of HTML the parser is handed, whatever the model says: a larger part is
// read from its tags, in one pass.
inline constexpr std::size_t kHtmlParserMaxBytes = 256 * 1024;

// Whether `html` goes to the parser (within kHtmlParserMaxBytes and the bound) or is read
// from its tags.
bool html_goes_to_parser(std::string_view html);

// The text and line structure of `html` from its tags alone, in one pass: with `layout`, as
// html_layout_text lays it out (before wrapping, without its *em* and **strong** markers),
// else as html_render_simple renders it.
std::string strip_tags(std::string_view html, bool layout);

}  // namespace bt::mail
