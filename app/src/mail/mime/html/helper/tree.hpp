#pragma once
// The text of HTML read with the HTML parser (gumbo): the tree walked with a stack of its own.
// Only the HTML helper process (main.cpp) parses mail HTML this way: gumbo aborts
// on some markup and costs what its input makes it cost, so the program asks the helper
// (client.hpp) and never parses in its own process.
#include <string>
#include <string_view>

#include "mail/mime/html/helper/protocol.hpp"

namespace bt::mail {

// `html` read as `reading`; the HTML itself when the parser builds no document.
std::string parse_html_text(HtmlReading reading, std::string_view html);

}  // namespace bt::mail
