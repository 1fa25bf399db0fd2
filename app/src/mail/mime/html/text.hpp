#pragma once
// HTML to text with a real HTML parser (gumbo), or, for HTML whose parse would cost more than
// its size warrants (thousands of unclosed tags) or that is larger than the parser is handed,
// from its tags alone (cost.hpp). Pure functions, any thread; the work is linear in the size
// of the HTML.
#include <cstddef>
#include <string>
#include <string_view>

namespace bt::mail {

// Plain-text layout of an HTML body at `width` columns: blocks on their own lines, list items
// with "* ", *em*/*dt*, **strong**/**b** and `code`; head, style, script and template left out.
std::string html_layout_text(std::string_view html, std::size_t width = 100);

// The display text of an HTML-only mail: the layout at 100 columns, trimmed, then repaired.
std::string html_to_plain_text(std::string_view html);

// The message parser's own rendering of an HTML part: markup removed, a line break for each
// br and each end of a p, every other block element (div, li, tr, headings, ...) on a line of
// its own, head, style, script and template left out.
std::string html_render_simple(std::string_view html);

// A plain body as HTML: "<html><body>", line feeds as "<br/>", "<" as "&lt;", CR dropped.
std::string plain_to_html(std::string_view text);

}  // namespace bt::mail
