#pragma once
// Room windows: one window per room, labelled "chat_" and the room index, on the app page
// desktop/i_chat.html. Opening a room that has a window brings that window forward; its
// page is never rebuilt, re-navigated or reloaded.
#include <cstdint>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "shell/window.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::windows {

class WindowHost;

// "chat_" followed by the index in decimal (room -3 gives "chat_-3").
std::string room_window_label(std::int64_t ch_idx);

// The settings of a new room window: 450 x 750 (at least 350 x 500), resizable, title
// "BRIMTALK", placed by the platform, visible and focused; no query on the page. The
// opener adds the link rule (app pages in place, other links to the system browser).
shell::WindowOptions room_window_options(std::int64_t ch_idx);

// Main thread. Shows and focuses the room's window when it exists (the first failure is
// answered), else builds it (the build error is answered). `url_params` is accepted and
// not used: nothing of it reaches the page. Answers null.
bt::Result<bt::json> open_child_window(shell::AppHandle& app, std::int64_t ch_idx, const std::string& url_params);

// Main thread. Asks the room's window to close, as the user's close does; null when there
// is no such window, else null or the shell's error text.
bt::Result<bt::json> close_child_window(shell::AppHandle& app, std::int64_t ch_idx);

namespace on_host {
// open_child_window on any window host (main thread of that host).
bt::Result<void> open_child_window(std::shared_ptr<WindowHost> host, std::int64_t ch_idx);
}  // namespace on_host

}  // namespace bt::windows
