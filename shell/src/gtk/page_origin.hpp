#pragma once

#include <optional>
#include <string>

namespace shell {

// The origin a dialog of the page at `uri` names, as browsers write it ("127.0.0.1:8080",
// "example.com", "[::1]:8443"; empty for a page with no host, such as about:blank or a data:
// URL), or nothing for the program's own pages (app://).
std::optional<std::string> remote_page_origin(const char* uri);

}  // namespace shell
