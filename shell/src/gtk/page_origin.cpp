// The origin a page's dialog names: GLib only, so that it is tested without a display.
#include "page_origin.hpp"

#include <glib.h>

#include <cstring>

namespace shell {

std::optional<std::string> remote_page_origin(const char* uri) {
  GUri* u = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!u) return std::string();
  std::string scheme = g_uri_get_scheme(u) ? g_uri_get_scheme(u) : "";
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  std::optional<std::string> out;
  if (scheme != "app") {
    const char* host = g_uri_get_host(u);
    std::string origin;
    if (host && *host) {
      gchar* lower = g_ascii_strdown(host, -1);
      // A host holding a colon is an IPv6 address, bracketed so that an added port stays apart.
      origin = std::strchr(lower, ':') ? "[" + std::string(lower) + "]" : std::string(lower);
      g_free(lower);
      int port = g_uri_get_port(u);
      bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
      if (port > 0 && !default_port) origin += ":" + std::to_string(port);
    }
    out = origin;
  }
  g_uri_unref(u);
  return out;
}

}  // namespace shell
