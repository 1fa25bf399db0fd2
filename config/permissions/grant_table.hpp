#pragma once
// The permission table: which pages, in which windows, may call which operations of the
// shell's plug-ins ("plugin:<plug-in>|<command>"), and from which pages the application's
// own commands are accepted. Built once from constant data; never changed afterwards, so
// it may be read from any thread without a lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/glob.hpp"
#include "permissions/url_pattern.hpp"
#include "shell/app.hpp"
#include "util/result.hpp"

namespace bt::acl {

// One scope value. Every value in this system is a map with the single key `url` whose
// value is a text pattern; how the pattern is read depends on the operation (scopes.hpp).
struct ScopeValue {
  std::string url;
};

// What a scoped operation may use: refused when a deny value matches, otherwise accepted
// only when an allow value matches.
struct ScopeRule {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// Where a page call comes from.
struct CallOrigin {
  bool local = false;           // a page of the local app origin
  std::optional<UrlParts> url;  // a remote page whose URL parses; empty otherwise
};

// The local app origin is app://localhost. A page is local when its URL has the scheme
// "app" and the host "localhost", or the scheme "app" and a host whose first label is the
// name of a scheme the shell serves ("app"). Every other page is remote.
CallOrigin classify_origin(std::string_view page_url);

// One admitted combination of origin and window for one command key.
struct GrantEntry {
  std::optional<UrlPattern> remote;       // nothing: the entry admits local pages only
  std::vector<GlobPattern> windows;       // matched against the window label
  std::vector<GlobPattern> webviews;      // matched against the webview label
  std::optional<std::uint64_t> scope_id;  // key into GrantTable::command_scopes

  bool matches_origin(const CallOrigin& origin) const;
  // Origin and (webview or window) label both match.
  bool matches(const CallOrigin& origin, std::string_view window_label, std::string_view webview_label) const;
};

// Command key (compared byte for byte) to its entries, in table order.
using GrantMap = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct GrantTable {
  GrantMap allowed;                                             // 149 keys over 20 plug-ins
  GrantMap denied;                                              // empty in this system
  std::map<std::uint64_t, ScopeRule> command_scopes;            // ids 1 to 5: the page HTTP client
  std::map<std::string, ScopeRule, std::less<>> plugin_scopes;  // "opener"
  // Remote pages that may call application commands when the development setting is on:
  // "http://127.0.0.1:*" and "http://localhost:*".
  std::vector<UrlPattern> loopback_origins;
};

// Builds the table from the grant sets `app-windows` (every key, every window) and
// `pm-window` (the dialogs and the dev tools once more for window `pm_window`). With an
// empty `pm_dev_host` the `pm-window` set admits local pages only; otherwise also pages of
// http://<pm_dev_host> on the default port. Answers an error when `pm_dev_host` is not a
// bare host name or a pattern fails to compile.
bt::Result<GrantTable> build_grant_table(std::string_view pm_dev_host);

// The table of this build (`pm_dev_host` from the build setting BRIMTALK_PM_DEV_HOST, empty
// by default). Built on first use; throws std::runtime_error when it cannot be built, which
// only a bad build setting causes and which start-up treats as fatal.
const GrantTable& grant_table();

// The entries of `key` that admit the call, in table order; empty when the call is not
// granted (also when a denied entry of the key matches the call's origin).
std::vector<const GrantEntry*> lookup_grants(const GrantTable& table, std::string_view key,
                                             std::string_view window_label, std::string_view webview_label,
                                             const CallOrigin& origin);

// "plugin:dialog|save" -> {"dialog", "save"}, split at the first "|"; nothing for a key
// that does not begin "plugin:" or has no "|".
struct PluginKey {
  std::string_view plugin, command;
};
std::optional<PluginKey> split_plugin_key(std::string_view key);

// The shell's own channel-data command, by which the page bridge fetches data a plug-in
// streams to it; exempt from the plug-in refusal.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

struct CheckSettings {
  // Development mode: the table's grants to pages of http://127.0.0.1:* and
  // http://localhost:* hold. Outside it a loopback page is refused like any remote page.
  bool dev_mode = false;
  // Development mode only: such pages may call application commands too.
  bool allow_loopback_app_commands = false;
};

// Settings of this process: the loopback grants in development mode only, and
// BRIMTALK_DEV_LOOPBACK=1 (read only then) adds the application commands.
CheckSettings check_settings_from_env(bool dev_mode);

// The page-call check, run before any plug-in or the command dispatcher sees a call (the
// bridge key is the shell's own check, made before this one). Answers nothing when the
// call is admitted, or the refusal text: "Command <whole key> not allowed by ACL" for a
// plug-in key the table does not grant to this page and window, "Command <name> not
// allowed by ACL" for an application command from a page other than the local app origin
// (and the loopback pages when the setting is on). "Command {} not found" is the shell's
// and the dispatcher's answer, given after this check. Any thread.
std::optional<std::string> check_page_call(const GrantTable& table, const shell::CallInfo& call,
                                           const CheckSettings& settings);
// The same against grant_table(); fits ShellContext::check_call once `settings` is bound.
std::optional<std::string> check_page_call(const shell::CallInfo& call, const CheckSettings& settings);

}  // namespace bt::acl
