#pragma once
// The application-state commands: version, script evaluation in another window, device
// identity and the active-device flag, and the tray's unread count. Synchronous: each runs
// on the thread that delivers page calls (the main thread) and answers before it returns.
// Arguments arrive decoded; their rejection texts are the dispatcher's.
#include <cstdint>
#include <string>

#include "shell/app.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::appstate {

// `get_app_version`: the package version as a JSON string ("1.0.2"). Cannot fail.
bt::Result<bt::json> get_app_version(const shell::ShellContext& context);

// `eval_js_in_window`: queues `script`, unchanged, for the current page of the window whose
// label is exactly `label`, and answers null without waiting for it (its value and its
// exceptions stay in that page). No such window: null, nothing happens. A refused hand-over
// answers the shell's error text. Main thread.
bt::Result<bt::json> eval_js_in_window(shell::AppHandle& app, const std::string& label, const std::string& script);

// `device_info`: {device_id, device_name, is_active, platform}, in that order (which is
// also the sorted order); "unknown" for an id or name not set yet. Cannot fail.
bt::Result<bt::json> device_info();

// `active_mode_status`: the active-device flag as a JSON boolean. Cannot fail.
bt::Result<bt::json> active_mode_status();

// `set_tray_unread_count`: sets the tooltip of the tray icon "main-tray" for `count`, then
// its picture: the default window icon for 0, the icon with the unread badge otherwise.
// Answers null, "tray icon not found", or the text of the failed tooltip or picture change
// (a failed tooltip leaves the picture as it was). Without a default window icon only the
// tooltip changes. Main thread.
bt::Result<bt::json> set_tray_unread_count(shell::AppHandle& app, std::uint32_t count);

}  // namespace bt::appstate
