#pragma once
// The texts the secondary windows derive from their arguments: project-management link
// prefixes, Git window labels, the scripts that sign a remote page in, admin page checks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace bt::windows {

// Link prefixes of a project-management window, normalised like url_origin_prefix.
struct PmLinks {
  std::string origin;      // scheme "://" authority of `pmBaseUrl` (the whole text without "://")
  std::string pm_prefix;   // origin + "/"
  std::string git_prefix;  // origin + "/gitea/"
  std::optional<std::string> sibling_git_prefix;  // scheme "://" "git." + host minus its first label + "/"
};
PmLinks pm_links(std::string_view pm_base_url);

// The rest of `url` after the first Git prefix it begins with, or nothing.
std::optional<std::string> strip_url_prefix(const PmLinks& links, std::string_view url);

// "gitea_" + `rest` with every character that is not a letter, a digit, "_" or "-" replaced
// by one "_".
std::string gitea_label(std::string_view rest);

// The start script of the project-management page, run before the page's own scripts in
// every document of its window: once per window session the tokens (atoken, rtoken), on
// every document the user record, tenant_code and company_id, in localStorage; only while
// the page's origin is `origin`. So the first document of a new window already holds the
// member's tokens, and later documents keep the tokens the page renewed itself.
std::string pm_token_script(std::string_view origin, std::string_view atoken, std::string_view rtoken,
                            std::string_view login_user, std::string_view tenant_code);

// The start script of the web-mail page: once per window session the tokens (when
// `atoken` is not empty), on every document the tenant code and the user record; only
// while the page's origin is `origin`.
std::string mail_seeding_script(std::string_view origin, std::string_view atoken, std::string_view rtoken,
                                std::string_view tenant_code, std::string_view login_user);

// The hosts of the service origins whose web data a session's end removes: each origin an
// absolute http or https address (its host, in lower case); blank entries are skipped.
// Error: "잘못된 origin: {}" with the first entry that is no such address.
bt::Result<std::vector<std::string>> service_hosts(const std::vector<std::string>& origins);

// True when `page` may follow "admin/": no leading "/" and no "." or ".." segment (also
// written with %2e).
bool admin_page_allowed(std::string_view page);

}  // namespace bt::windows
