#pragma once
// Argument checks of the scoped plug-in operations. A plug-in calls these after the
// page-call check has admitted the call; a refusal text is answered to the page as the
// call's failure, and nothing is opened, fetched or run. Every function is pure and may
// be called from any thread.
#include <span>
#include <string_view>

#include "permissions/grant_table.hpp"
#include "util/result.hpp"

namespace bt::acl {

// The scope a granted call works under: the command scopes named by `matched` (in entry
// order; entries without a scope id add nothing), then the scope of the key's plug-in.
ScopeRule combined_scope(const GrantTable& table, std::string_view key, std::span<const GrantEntry* const> matched);
// The same for every entry of `key` in grant_table(). In this build every entry of a key
// names the same scope, so this is the scope of any admitted call of `key`.
ScopeRule combined_scope(std::string_view key);

// Page HTTP client (`plugin:http|fetch` and its kin): each `url` value is a URL pattern
// (url_pattern.hpp). Refusal: "url not allowed on the configured scope: <url>".
bt::Result<void> check_fetch_url(const ScopeRule& scope, std::string_view url);

// Link opener `plugin:opener|open_url`: each `url` value is a glob over the whole text as
// the page passed it. Refusal: "Not allowed to open url <url>" followed by " with <with>"
// when the call named a program. A call that names a program is always refused: the page
// may choose what is opened, never which program runs.
bt::Result<void> check_open_url(const ScopeRule& scope, std::string_view url, std::string_view with = {});

// Link opener `plugin:opener|open_path`: no scope of this system names a path, so every
// path is refused with "Not allowed to open path <path>" (and " with <with>").
bt::Result<void> check_open_path(std::string_view path, std::string_view with = {});

// Shell plug-in `plugin:shell|open`, the room window's link opener: the path must match
// "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" (anchored at the start only, \w as Unicode
// word characters). Refusal: "Scoped command argument at position 0 must match regex
// validation <expression>".
bt::Result<void> check_shell_open(std::string_view path);

// Shell plug-in `plugin:shell|execute` and `plugin:shell|spawn`: the scope lists no program,
// so every call is refused with "program not allowed on the configured shell scope: <program>".
bt::Result<void> check_shell_program(std::string_view program);

// Short forms against this build's table.
bool http_fetch_allowed(std::string_view url);         // scope of plugin:http|fetch
bool opener_url_allowed(std::string_view url);         // scope of plugin:opener|open_url, no program named
bool shell_open_allowed(std::string_view target);      // check_shell_open
bool shell_execute_allowed(std::string_view program);  // always false

}  // namespace bt::acl
