/*
 * Derives the texts the secondary windows need from their arguments: link prefixes from a
 * project-management base address, Git window labels from a URL's remainder, start scripts that
 * write a page's storage, the hosts whose web data is removed, and the admin page check. The
 * scripts are plain string concatenation, with every caller-given value quoted through js_literal.
 */
#include "windows/service_links.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>

#include "util/ascii.hpp"
#include "windows/link_rules.hpp"

namespace bt::windows {
namespace {

// Alphabetic covers letters of any script, Hangul included; the number categories let digits of
// other scripts through as well.
bool label_char(UChar32 c) {
  if (c == '_' || c == '-') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

PmLinks pm_links(std::string_view pm_base_url) {
  PmLinks l;
  std::string_view origin = pm_base_url;
  if (auto sep = pm_base_url.find("://"); sep != std::string_view::npos) {
    if (auto slash = pm_base_url.find('/', sep + 3); slash != std::string_view::npos)
      origin = pm_base_url.substr(0, slash);
  }
  l.origin = normalize_origin_part(origin);
  l.pm_prefix = l.origin + "/";
  l.git_prefix = l.origin + "/gitea/";
  if (auto sep = l.origin.find("://"); sep != std::string::npos) {
    std::string_view after = std::string_view(l.origin).substr(sep + 3);
    std::string_view host = after.substr(0, after.find(':'));
    if (auto dot = host.find('.'); dot != std::string_view::npos) {
      std::string_view rest = host.substr(dot + 1);
      if (rest.find('.') != std::string_view::npos)
        l.sibling_git_prefix = l.origin.substr(0, sep + 3) + "git." + std::string(rest) + "/";
    }
  }
  return l;
}

std::optional<std::string> strip_url_prefix(const PmLinks& links, std::string_view url) {
  // The in-origin Git prefix is tried before the sibling one.
  if (url.starts_with(links.git_prefix)) return std::string(url.substr(links.git_prefix.size()));
  if (links.sibling_git_prefix && url.starts_with(*links.sibling_git_prefix))
    return std::string(url.substr(links.sibling_git_prefix->size()));
  return std::nullopt;
}

std::string gitea_label(std::string_view rest) {
  std::string out = "gitea_";
  const auto* s = reinterpret_cast<const uint8_t*>(rest.data());
  int32_t i = 0, n = static_cast<int32_t>(rest.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT advances `i` past one code point and sets `c` negative for an ill-formed sequence,
    // so each bad sequence becomes a single "_"; allowed characters are copied as their original
    // bytes. "org/repo.v2" gives "gitea_org_repo_v2".
    U8_NEXT(s, i, n, c);
    if (c >= 0 && label_char(c)) out.append(rest.substr(start, i - start));
    else out += '_';
  }
  return out;
}

namespace {
// One storage write: `storage`.setItem(key, value) with both as literals.
std::string set_item(std::string_view storage, std::string_view key, std::string_view value) {
  return "window." + std::string(storage) + ".setItem(" + js_literal(key) + "," + js_literal(value) + ");";
}
}  // namespace

std::string pm_token_script(std::string_view origin, std::string_view atoken, std::string_view rtoken,
                            std::string_view login_user, std::string_view tenant_code) {
  std::string s = "try{if(location.origin===" + js_literal(origin) + "){";
  // The session flag guards only the two token writes, so a reload in the same window keeps tokens
  // the page renewed; the user record, tenant_code and company_id (given the tenant code) are
  // written on every document.
  s += "if(!window.sessionStorage.getItem(\"__bt_pm_seeded\")){" + set_item("sessionStorage", "__bt_pm_seeded", "1");
  s += set_item("localStorage", "atoken", atoken) + set_item("localStorage", "rtoken", rtoken) + "}";
  s += set_item("localStorage", "login_user", login_user) + set_item("localStorage", "tenant_code", tenant_code);
  s += set_item("localStorage", "company_id", tenant_code);
  // The outer try keeps a storage exception from reaching the page's own scripts.
  s += "}}catch(e){}";
  return s;
}

std::string mail_seeding_script(std::string_view origin, std::string_view atoken, std::string_view rtoken,
                                std::string_view tenant_code, std::string_view login_user) {
  std::string s = "try{if(location.origin===" + js_literal(origin) + "){";
  s +=
      "if(!window.sessionStorage.getItem(\"__bt_mail_seeded\")){" + set_item("sessionStorage", "__bt_mail_seeded", "1");
  // The session flag is set even when `atoken` is empty, so a later document of that session never
  // writes tokens.
  if (!atoken.empty()) s += set_item("localStorage", "atoken", atoken) + set_item("localStorage", "rtoken", rtoken);
  s += "}" + set_item("localStorage", "tenant_code", tenant_code);
  s += "try{" + set_item("localStorage", "login_user", login_user) + "}catch(e){}";
  s += "}}catch(e){}";
  return s;
}

bt::Result<std::vector<std::string>> service_hosts(const std::vector<std::string>& origins) {
  std::vector<std::string> hosts;
  for (const auto& o : origins) {
    const std::string_view text = trim_ascii_space(o);
    if (text.empty()) continue;
    auto u = boost::urls::parse_uri(text);
    std::string scheme = u ? ascii_lower(u->scheme()) : "";
    if (!u || (scheme != "http" && scheme != "https") || u->encoded_host().empty())
      return bt::fail("잘못된 origin: " + o);
    std::string host = ascii_lower(u->encoded_host());
    if (std::ranges::find(hosts, host) == hosts.end()) hosts.push_back(std::move(host));
  }
  return hosts;
}

bool admin_page_allowed(std::string_view page) {
  if (page.starts_with('/') || page.starts_with('\\')) return false;
  // Query and fragment are ignored, so "x.html?p=../y" passes.
  std::string_view path = page.substr(0, page.find_first_of("?#"));
  size_t at = 0;
  // The `<=` also checks the segment after a trailing separator; both "/" and "\" separate, and
  // "%2E%2e" lowers and decodes to "..", which is refused.
  while (at <= path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = path.size();
    std::string seg = ascii_lower(path.substr(at, end - at));
    for (size_t p; (p = seg.find("%2e")) != std::string::npos;) seg.replace(p, 3, ".");
    if (seg == "." || seg == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace bt::windows
