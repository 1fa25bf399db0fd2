#pragma once
// Link rules of the windows that show remote pages: which URL texts may leave for the
// system's default handler, origin prefixes written the way the web view reports URLs,
// the own-origin rule, and script literals for values carried into a page.
#include <optional>
#include <string>
#include <string_view>

#include "shell/window.hpp"
#include "util/result.hpp"

namespace bt::windows {

class WindowHost;

// True for the URLs the system handler may receive: http and https with a host, mailto
// and tel with something after the colon (scheme letter case does not matter).
bool browser_url_allowed(std::string_view url);

// Hands `url` to the system's default handler as one program argument (no command
// interpreter) and returns at once. URLs that browser_url_allowed refuses, and failures to
// start the handler, are dropped without a message. Any thread.
void open_in_system_browser(std::string_view url);

// True for mailto: and tel: URLs with something after the colon.
bool is_mail_or_phone_url(std::string_view url);

// `text` whose leading scheme "://" authority is written as the web view writes URLs:
// scheme and host in lower case, the scheme's default port dropped, user information kept.
// What follows the authority stays as written; text without "://", or whose authority does
// not parse, comes back unchanged.
std::string normalize_origin_part(std::string_view text);

// The origin prefix of a URL text: scheme "://" authority "/", normalised as above; nothing
// when the text holds no "://".
std::optional<std::string> url_origin_prefix(std::string_view url_text);

// The origin that a page at `url` sees as `location.origin` ("https://host:8443"); nothing
// when `url` is not an absolute http(s) URL.
std::optional<std::string> web_origin(std::string_view url);

// True for "about:" URLs (the blank page and its kin).
bool is_about_url(std::string_view url);

// The own-origin rule of a remote window: about: URLs and URLs that begin with `prefix`
// stay in the window; any other URL goes to the system browser and the navigation or new
// window is refused.
shell::NavigationAction own_origin_decision(WindowHost& host, std::string_view prefix, const std::string& url);

// A remote page's address as the shell takes it: an absolute http or https URL (blanks
// around it trimmed, scheme in lower case). Errors: "잘못된 URL: {}" when it does not parse,
// "허용되지 않는 URL: {}" for any other scheme.
bt::Result<std::string> remote_page_url(std::string_view text);

// `text` as a JavaScript string literal (JSON string form, quotes included).
std::string js_literal(std::string_view text);

}  // namespace bt::windows
