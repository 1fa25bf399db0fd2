#pragma once
// The address that is dialled: the socket URL with the query pair `token` appended.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace bt::chat {

// Parses `socket_url` as an absolute URL and appends "token=<form-encoded token>" to its
// query ("?" when it has none, "&" after a non-empty query, nothing after a bare "?"); a
// fragment stays last. Scheme and host come back in lower case, a default port is dropped and
// an empty path becomes "/". Errors are the parser's texts ("relative URL without a base",
// "empty host", "invalid port number", "invalid URL: ...").
bt::Result<std::string> build_socket_url(std::string_view socket_url, std::string_view token);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, space becomes "+",
// every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

}  // namespace bt::chat
