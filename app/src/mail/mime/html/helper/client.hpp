#pragma once
// Mail HTML parsed out of the program's process: a few helper processes (brimtalk-html,
// main.cpp), each started on first need and kept, one request at a time each, so
// that a fault of the HTML parser on a stranger's markup ends a helper and never the program.
// A helper that dies, passes its processor-time or address-space limit, or does not answer
// within the wall-clock bound (protocol.hpp's kAnswerTime, about twice the processor limit) is
// ended and the part's caller reads the part from its tags instead; the next request starts a
// new helper. Each request has its number and an answer that carries another (a helper out of
// step: one that answered a question twice) is discarded, that helper ended and the request
// asked once of a new one; so is one that speaks while it waits for a request. The helper is
// found like the PDF reader (util/module_file.hpp): beside the program in the build tree, in
// lib/brimtalk/ of an installed one. Any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mail/mime/html/helper/protocol.hpp"

namespace bt::mail {

// `html` read as `reading` by a helper (tree.hpp's parse_html_text); nothing when no
// helper could be started or the parse failed, died or ran past its limits.
std::optional<std::string> parse_in_helper(HtmlReading reading, std::string_view html);

// How many helpers this process has started, for tests: one that died is replaced.
std::size_t html_helpers_started();

}  // namespace bt::mail
