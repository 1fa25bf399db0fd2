#include "windows/link_rules.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <charconv>

#include "shell/plugins.hpp"
#include "util/ascii.hpp"
#include "util/json.hpp"
#include "util/url_scheme.hpp"
#include "windows/window_host.hpp"

namespace bt::windows {
namespace {

// The port as the web view writes it: nothing for the default or an empty port, else
// the number without leading zeros. Nothing parsed: the text as written.
std::string port_text(std::string_view scheme, std::string_view port) {
  if (port.empty()) return {};
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (ec != std::errc() || end != port.data() + port.size() || n > 65535) return ":" + std::string(port);
  if (std::to_string(n) == special_default_port(scheme)) return {};
  return ":" + std::to_string(n);
}

// Scheme "://" [userinfo "@"] host [":" port] of a parsed URL, normalised.
std::string origin_of(const boost::urls::url_view& u, bool with_userinfo) {
  std::string scheme = ascii_lower(u.scheme());
  std::string out = scheme + "://";
  if (with_userinfo && u.has_userinfo()) out += std::string(u.encoded_userinfo()) + "@";
  out += ascii_lower(u.encoded_host());
  if (u.has_port()) out += port_text(scheme, u.port());
  return out;
}

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  return colon == std::string_view::npos ? std::string() : ascii_lower(url.substr(0, colon));
}

}  // namespace

bool is_mail_or_phone_url(std::string_view url) {
  std::string scheme = scheme_of(url);
  return (scheme == "mailto" || scheme == "tel") && url.size() > scheme.size() + 1;
}

bool browser_url_allowed(std::string_view url) {
  if (is_mail_or_phone_url(url)) return true;
  std::string scheme = scheme_of(url);
  if (scheme != "http" && scheme != "https") return false;
  auto parsed = boost::urls::parse_uri(url);
  return parsed && !parsed->encoded_host().empty();
}

void open_in_system_browser(std::string_view url) {
  if (!browser_url_allowed(url)) return;
  (void)shell::plugins::open_with_system(std::string(url));
}

std::string normalize_origin_part(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::string(text);
  auto end = text.find('/', sep + 3);
  if (end == std::string_view::npos) end = text.size();
  std::string_view head = text.substr(0, end);
  auto parsed = boost::urls::parse_uri(head);
  if (!parsed || parsed->has_query() || parsed->has_fragment() || !parsed->encoded_path().empty())
    return std::string(text);
  return origin_of(*parsed, true) + std::string(text.substr(end));
}

std::optional<std::string> url_origin_prefix(std::string_view url_text) {
  auto sep = url_text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  auto end = url_text.find('/', sep + 3);
  if (end == std::string_view::npos) end = url_text.size();
  return normalize_origin_part(url_text.substr(0, end)) + "/";
}

std::optional<std::string> web_origin(std::string_view url) {
  auto parsed = boost::urls::parse_uri(trim_c0_and_space(url));
  if (!parsed) return std::nullopt;
  std::string scheme = ascii_lower(parsed->scheme());
  if ((scheme != "http" && scheme != "https") || parsed->encoded_host().empty()) return std::nullopt;
  return origin_of(*parsed, false);
}

bool is_about_url(std::string_view url) { return url.size() >= 6 && url.starts_with("about:"); }

shell::NavigationAction own_origin_decision(WindowHost& host, std::string_view prefix, const std::string& url) {
  if (is_about_url(url) || std::string_view(url).starts_with(prefix)) return shell::NavigationAction::Allow;
  host.open_in_browser(url);
  return shell::NavigationAction::Deny;
}

bt::Result<std::string> remote_page_url(std::string_view text) {
  std::string_view t = trim_c0_and_space(text);
  auto parsed = boost::urls::parse_uri(t);
  if (!parsed || parsed->encoded_host().empty()) {
    if (parsed) {
      std::string scheme = ascii_lower(parsed->scheme());
      if (scheme != "http" && scheme != "https") return bt::fail("허용되지 않는 URL: " + std::string(text));
    }
    return bt::fail("잘못된 URL: " + std::string(text));
  }
  std::string scheme = ascii_lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return bt::fail("허용되지 않는 URL: " + std::string(text));
  return scheme + std::string(t.substr(parsed->scheme().size()));
}

std::string js_literal(std::string_view text) {
  return bt::json(std::string(text)).dump(-1, ' ', true, bt::json::error_handler_t::replace);
}

}  // namespace bt::windows
