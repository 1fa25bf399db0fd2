/*
 * Builds the permission table from constant grant data and checks each page call against it.
 * build_grant_table expands every plug-in's blank-separated command list into
 * "plugin:<plug-in>|<command>" keys. Each key maps to the `app-windows` entries (every window;
 * local pages and the two loopback origins), and `pm-window` entries are then appended to four
 * keys. It also installs the scope rules for the HTTP commands and the opener. grant_table builds
 * the table once, on first use. check_page_call classifies the page URL, runs plug-in keys through
 * lookup_grants (denied before allowed), and admits application commands by origin alone.
 */
#include "permissions/grant_table.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

#ifndef BT_PM_DEV_HOST
// Without the build define the host is empty, so the `pm-window` set admits local pages only.
#define BT_PM_DEV_HOST ""
#endif

namespace bt::acl {
namespace {

// Schemes the shell serves pages from; a host whose first label names one is local too.
constexpr std::array<std::string_view, 1> kServedSchemes = {"app"};
constexpr std::string_view kLocalScheme = "app";
constexpr std::string_view kLocalHost = "localhost";

// One row per plug-in; split_blanks turns its command list into one key per command.
struct PluginGrant {
  std::string_view plugin;
  std::string_view commands;  // separated by single blanks
};

// Grant set `app-windows`: every key below, to every window, for local and loopback pages.
constexpr std::array<PluginGrant, 20> kAppWindowsKeys = {{
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows shell_version version"},
    {"autostart", "disable enable is_enabled"},
    {"clipboard-manager", "read_image write_image"},
    {"dialog", "message open save"},
    {"event", "emit emit_to listen unlisten"},
    {"http", "fetch fetch_cancel fetch_cancel_body fetch_read_body fetch_send"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at set_accelerator "
     "set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp set_checked "
     "set_enabled set_icon set_text text"},
    {"opener", "open_path open_url reveal_item_in_dir"},
    {"os", "arch exe_extension family locale os_type platform version"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"process", "exit restart"},
    {"resources", "close"},
    {"shell", "execute open spawn"},
    {"store", "clear delete entries get get_store has keys length load reload reset save set values"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater", "check download download_and_install install"},
    {"webview", "create_webview_window get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window-state", "filename restore_state save_window_state"},
    {"window",
     "activity_name available_monitors close create current_monitor cursor_position get_all_windows hide "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
     "monitor_from_point outer_position outer_size primary_monitor request_user_attention scale_factor "
     "scene_identifier set_focus set_title show theme title"},
}};

// Grant set `pm-window`: these keys once more, to window `pm_window` only.
constexpr std::array<std::string_view, 4> kPmWindowKeys = {
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:webview|internal_toggle_devtools"};

// Compiled once in build_grant_table and used twice: as the remote origins of every `app-windows`
// entry, and as GrantTable::loopback_origins for check_page_call.
constexpr std::array<std::string_view, 2> kLoopbackOrigins = {"http://127.0.0.1:*", "http://localhost:*"};

// The page HTTP client's commands and the command scope each of their entries names.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 5> kHttpScopeIds = {
    {{"fetch", 1}, {"fetch_cancel", 2}, {"fetch_send", 3}, {"fetch_read_body", 4}, {"fetch_cancel_body", 5}}};

// "disable enable is_enabled" gives three views into the constant text, so they never dangle.
// Empty text gives no element, and a trailing blank adds none. Two adjacent blanks would give an
// empty command.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t blank = text.find(' ');
    out.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return out;
}

bool is_host_name(std::string_view host) {
  return !host.empty() && host.front() != '.' && host.front() != '-' && std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// One grant set resolved: its window pattern and its origins, local first.
struct GrantSet {
  std::string window;
  // When true, entries() emits a remote-less entry first, which admits local pages only.
  bool local = true;
  std::vector<UrlPattern> remotes;

  // One entry per origin: the local one, then one per remote pattern, all sharing the window glob
  // and `scope_id`. `webviews` stays empty, so only the window label decides. For `app-windows`
  // that is 1 + 2 = 3 entries per key.
  std::vector<GrantEntry> entries(std::optional<std::uint64_t> scope_id) const {
    std::vector<GrantEntry> out;
    auto entry = [&](std::optional<UrlPattern> remote) {
      GrantEntry e;
      e.remote = std::move(remote);
      e.windows.emplace_back(window);
      e.scope_id = scope_id;
      out.push_back(std::move(e));
    };
    if (local) entry(std::nullopt);
    for (const UrlPattern& r : remotes) entry(r);
    return out;
  }
};

// Stops at the first source that fails to compile and answers its error; patterns already compiled
// are dropped.
bt::Result<std::vector<UrlPattern>> compile_all(const std::vector<std::string>& sources) {
  std::vector<UrlPattern> out;
  for (const std::string& s : sources) {
    auto p = UrlPattern::compile(s);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace

CallOrigin classify_origin(std::string_view page_url) {
  CallOrigin origin;
  origin.url = parse_url(page_url);
  if (origin.url && origin.url->protocol == kLocalScheme) {
    std::string_view host = origin.url->hostname;
    // With no '.', find answers npos and the whole host is the label, so a bare host "app" counts
    // as local too.
    std::string_view first_label = host.substr(0, host.find('.'));
    if (host == kLocalHost || std::ranges::find(kServedSchemes, first_label) != kServedSchemes.end()) {
      origin.local = true;
      origin.url.reset();
    }
  }
  return origin;
}

// Remote-less entries serve local pages only. A remote entry needs a non-local origin with a
// parsed URL that its pattern matches.
bool GrantEntry::matches_origin(const CallOrigin& origin) const {
  if (!remote) return origin.local;
  return !origin.local && origin.url && remote->matches(*origin.url);
}

// Origin first; then either label list may admit. Entries built here have empty `webviews`, so the
// window globs decide.
bool GrantEntry::matches(const CallOrigin& origin, std::string_view window_label,
                         std::string_view webview_label) const {
  if (!matches_origin(origin)) return false;
  auto admits = [](const std::vector<GlobPattern>& globs, std::string_view label) {
    return std::ranges::any_of(globs, [&](const GlobPattern& g) { return g.matches(label); });
  };
  return admits(webviews, webview_label) || admits(windows, window_label);
}

// The host is validated before anything is built, since it is pasted straight into URL patterns.
bt::Result<GrantTable> build_grant_table(std::string_view pm_dev_host) {
  if (!pm_dev_host.empty() && !is_host_name(pm_dev_host))
    return bt::fail("pm_dev_host must be a bare host name, not " + std::string(pm_dev_host));

  GrantTable table;
  auto loopback = compile_all({std::string(kLoopbackOrigins[0]), std::string(kLoopbackOrigins[1])});
  if (!loopback) return std::unexpected(loopback.error());
  table.loopback_origins = *loopback;

  // Window glob "*", local pages, and the loopback origins as remotes.
  GrantSet app_windows{"*", true, *loopback};
  GrantSet pm_window{"pm_window", true, {}};
  if (!pm_dev_host.empty()) {
    std::string base = "http://" + std::string(pm_dev_host);
    auto remotes = compile_all({base, base + "/*"});
    if (!remotes) return std::unexpected(remotes.error());
    pm_window.remotes = std::move(*remotes);
  }

  // E.g. "dialog" and "save" give "plugin:dialog|save". Assignment means a command repeated within
  // a row only rewrites the same entries.
  for (const PluginGrant& grant : kAppWindowsKeys) {
    for (std::string_view command : split_blanks(grant.commands)) {
      std::optional<std::uint64_t> scope_id;
      // Only the http commands get a scope id, fetch 1 through fetch_cancel_body 5; every other
      // key has none.
      if (grant.plugin == "http") {
        auto it = std::ranges::find(kHttpScopeIds, command, &std::pair<std::string_view, std::uint64_t>::first);
        if (it != kHttpScopeIds.end()) scope_id = it->second;
      }
      std::string key = "plugin:" + std::string(grant.plugin) + "|" + std::string(command);
      table.allowed[key] = app_windows.entries(scope_id);
    }
  }
  // Appended after the three `app-windows` entries of the same key. Since "*" already admits
  // `pm_window` for local pages, the extra entries only add the dev host's pages. All four keys
  // exist already, so operator[] creates nothing new.
  for (std::string_view key : kPmWindowKeys) {
    auto extra = pm_window.entries(std::nullopt);
    auto& list = table.allowed[std::string(key)];
    list.insert(list.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  }

  // One rule shared by ids 1 to 5: every http and https URL allowed, nothing denied.
  const ScopeRule web_urls{{{"http://**"}, {"https://**"}}, {}};
  for (const auto& [command, id] : kHttpScopeIds) table.command_scopes[id] = web_urls;
  // Only `command_scopes` values are compiled as URL patterns below; these opener values are not
  // checked here.
  table.plugin_scopes["opener"] = ScopeRule{{{"mailto:*"}, {"tel:*"}, {"http://*"}, {"https://*"}}, {}};

  // The page HTTP client reads its values as URL patterns: they must compile.
  for (const auto& [id, rule] : table.command_scopes)
    for (const auto* values : {&rule.allow, &rule.deny})
      for (const ScopeValue& v : *values)
        if (auto p = UrlPattern::compile(v.url); !p) return std::unexpected(p.error());
  return table;
}

// A function-local static, so the table is built once and concurrent first calls wait for it. If
// the build throws, the static stays uninitialised and the next call tries again.
const GrantTable& grant_table() {
  static const GrantTable table = [] {
    auto built = build_grant_table(BT_PM_DEV_HOST);
    if (!built) throw std::runtime_error("permission table: " + built.error());
    return std::move(*built);
  }();
  return table;
}

// Deny wins. A denied entry is tested on origin alone, so it refuses the key for that origin in
// every window. Otherwise, every allowed entry admitting origin and label is returned.
std::vector<const GrantEntry*> lookup_grants(const GrantTable& table, std::string_view key,
                                             std::string_view window_label, std::string_view webview_label,
                                             const CallOrigin& origin) {
  std::vector<const GrantEntry*> out;
  if (auto denied = table.denied.find(key); denied != table.denied.end()) {
    if (std::ranges::any_of(denied->second, [&](const GrantEntry& e) { return e.matches_origin(origin); })) return out;
  }
  auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return out;
  for (const GrantEntry& e : allowed->second)
    if (e.matches(origin, window_label, webview_label)) out.push_back(&e);
  return out;
}

// The parts are views into `key`, so they live no longer than it. "plugin:a|b|c" gives {"a",
// "b|c"}.
std::optional<PluginKey> split_plugin_key(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return std::nullopt;
  key.remove_prefix(prefix.size());
  std::size_t bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginKey{key.substr(0, bar), key.substr(bar + 1)};
}

CheckSettings check_settings_from_env(bool dev_mode) {
  CheckSettings settings;
  settings.dev_mode = dev_mode;
  // The variable is read only in development mode and must be exactly "1"; any other value, or its
  // absence, leaves the setting off.
  const char* loopback = dev_mode ? std::getenv("BRIMTALK_DEV_LOOPBACK") : nullptr;
  settings.allow_loopback_app_commands = loopback != nullptr && std::string_view(loopback) == "1";
  return settings;
}

std::optional<std::string> check_page_call(const GrantTable& table, const shell::CallInfo& call,
                                           const CheckSettings& settings) {
  // The refusal names the whole command text, "plugin:..." included for plug-in keys.
  auto refuse = [&] { return "Command " + std::string(call.command) + " not allowed by ACL"; };
  const CallOrigin origin = classify_origin(call.page_url);
  // Only a remote page with a parsed URL can be loopback; local pages have their URL cleared.
  const bool loopback = origin.url && std::ranges::any_of(table.loopback_origins,
                                                          [&](const UrlPattern& p) { return p.matches(*origin.url); });

  if (call.command.starts_with("plugin:")) {
    // The bridge's channel fetch is admitted for any origin and window, before any table lookup.
    if (call.command == kChannelFetchCommand) return std::nullopt;
    // The loopback grants are a development aid: a user's program never honours them.
    if (loopback && !settings.dev_mode) return refuse();
    // The shell gives every webview the label of its window.
    if (lookup_grants(table, call.command, call.window_label, call.window_label, origin).empty()) return refuse();
    // At least one entry admits this origin and window label.
    return std::nullopt;
  }

  // An application command: the local app origin only, and loopback pages in development.
  if (origin.local) return std::nullopt;
  // Both settings are tested here, so settings built by hand without dev_mode still refuse
  // loopback pages.
  if (settings.dev_mode && settings.allow_loopback_app_commands && loopback) return std::nullopt;
  // Remote pages, loopback pages outside the setting, and pages whose URL does not parse all end
  // here.
  return refuse();
}

// Uses the lazily built table; it can throw std::runtime_error on first use when the build setting
// is bad.
std::optional<std::string> check_page_call(const shell::CallInfo& call, const CheckSettings& settings) {
  return check_page_call(grant_table(), call, settings);
}

}  // namespace bt::acl
