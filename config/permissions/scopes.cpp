/*
 * Resolves which allow and deny values apply to a granted call key, by merging the command scopes
 * of the matched grant entries with the plug-in's own scope, then tests a call's argument against
 * that merged rule. Fetch URLs are tested with URL patterns, opener URLs with globs and shell-open
 * targets with one fixed regular expression, while path opening and shell programs are refused
 * outright. Deny values are tested before allow values, so one deny match always wins. The bool
 * short forms rebuild the combined scope from grant_table() on every call.
 */
#include "permissions/scopes.hpp"

#include <algorithm>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace bt::acl {
namespace {

constexpr std::string_view kShellOpenExpression = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Compiled once; ICU patterns are immutable and shared across threads, matchers are not.
// UNIX_LINES keeps "." refusing only a line feed.
const icu::RegexPattern* shell_open_pattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(kShellOpenExpression.data(), kShellOpenExpression.size())),
        UREGEX_UNIX_LINES, where, status));
    // A failed compile leaves the pointer null, and check_shell_open then refuses every path.
    if (U_FAILURE(status)) p.reset();
    return p;
  }();
  return pattern.get();
}

void append(std::vector<ScopeValue>& to, const std::vector<ScopeValue>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// One matching deny value refuses. Otherwise at least one allow value must match, so a scope whose
// allow list is empty admits nothing.
template <class Match>
bool scope_admits(const ScopeRule& scope, Match&& match) {
  if (std::ranges::any_of(scope.deny, match)) return false;
  return std::ranges::any_of(scope.allow, match);
}

// Gives "" or " with <program>", so a refusal text names a program only when the call named one.
std::string with_program(std::string_view with) { return with.empty() ? std::string() : " with " + std::string(with); }

}  // namespace

// Values are appended in order, and duplicates are kept because they do not change any any_of
// result. An entry whose scope id is missing from command_scopes adds nothing. The plug-in scope
// is added only when split_plugin_key can split the key.
ScopeRule combined_scope(const GrantTable& table, std::string_view key, std::span<const GrantEntry* const> matched) {
  ScopeRule out;
  for (const GrantEntry* e : matched) {
    if (!e->scope_id) continue;
    if (auto it = table.command_scopes.find(*e->scope_id); it != table.command_scopes.end()) {
      append(out.allow, it->second.allow);
      append(out.deny, it->second.deny);
    }
  }
  if (auto key_parts = split_plugin_key(key)) {
    if (auto it = table.plugin_scopes.find(key_parts->plugin); it != table.plugin_scopes.end()) {
      append(out.allow, it->second.allow);
      append(out.deny, it->second.deny);
    }
  }
  return out;
}

ScopeRule combined_scope(std::string_view key) {
  const GrantTable& table = grant_table();
  std::vector<const GrantEntry*> entries;
  // A key with no entries leaves the list empty, so only the plug-in scope contributes.
  if (auto it = table.allowed.find(key); it != table.allowed.end())
    for (const GrantEntry& e : it->second) entries.push_back(&e);
  return combined_scope(table, key, entries);
}

bt::Result<void> check_fetch_url(const ScopeRule& scope, std::string_view url) {
  // A URL that parse_url rejects is refused, whatever the scope holds.
  const auto parts = parse_url(url);
  bool admitted = false;
  if (parts) {
    // A value that does not compile admits nothing and, as a deny value, refuses everything.
    admitted = !std::ranges::any_of(scope.deny, [&](const ScopeValue& v) {
      // Every value is compiled again on each call, and the compiled pattern is matched against
      // the parts parsed once above.
      auto p = UrlPattern::compile(v.url);
      return !p || p->matches(*parts);
    });
    admitted = admitted && std::ranges::any_of(scope.allow, [&](const ScopeValue& v) {
                 auto p = UrlPattern::compile(v.url);
                 return p && p->matches(*parts);
               });
  }
  if (!admitted) return bt::fail("url not allowed on the configured scope: " + std::string(url));
  return {};
}

bt::Result<void> check_open_url(const ScopeRule& scope, std::string_view url, std::string_view with) {
  bool admitted =
      with.empty() && scope_admits(scope, [&](const ScopeValue& v) { return GlobPattern(v.url).matches(url); });
  if (!admitted) return bt::fail("Not allowed to open url " + std::string(url) + with_program(with));
  return {};
}

bt::Result<void> check_open_path(std::string_view path, std::string_view with) {
  return bt::fail("Not allowed to open path " + std::string(path) + with_program(with));
}

bt::Result<void> check_shell_open(std::string_view path) {
  bool admitted = false;
  if (const icu::RegexPattern* pattern = shell_open_pattern()) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), path.size()));
    // The status is tested before `m` is used. find(0) searches from the first character, and the
    // "^" limits a match to the start of the path.
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    admitted = U_SUCCESS(status) && m->find(0, status) && U_SUCCESS(status);
  }
  if (!admitted)
    return bt::fail("Scoped command argument at position 0 must match regex validation " +
                    std::string(kShellOpenExpression));
  return {};
}

bt::Result<void> check_shell_program(std::string_view program) {
  return bt::fail("program not allowed on the configured shell scope: " + std::string(program));
}

bool http_fetch_allowed(std::string_view url) {
  // Every call rebuilds the combined scope from grant_table().
  return check_fetch_url(combined_scope("plugin:http|fetch"), url).has_value();
}

bool opener_url_allowed(std::string_view url) {
  return check_open_url(combined_scope("plugin:opener|open_url"), url).has_value();
}

bool shell_open_allowed(std::string_view target) { return check_shell_open(target).has_value(); }

bool shell_execute_allowed(std::string_view program) { return check_shell_program(program).has_value(); }

}  // namespace bt::acl
