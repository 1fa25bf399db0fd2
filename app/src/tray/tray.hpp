#pragma once
// The tray icon "main-tray" with its menu, its handlers and the quit task.
#include <string>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace bt::tray {

inline constexpr const char* kTrayId = "main-tray";

// Builds the menu ("BRIMTALK 열기", "메일함 열기", separator, "BRIMTALK 종료") and the icon "main-tray" with
// the default window icon and the tooltip "BRIMTALK". Main thread; answers the first
// failure's text.
bt::Result<void> setup_tray(shell::AppHandle& app);

// A primary click on the icon (released): shows and focuses `main` when it exists.
void on_tray_icon_event(shell::AppHandle& app);

// A menu item: "show" shows and focuses `main`; "mail" asks `main`'s page (the event
// `tray-open-mail`) to open the mail page window for the member signed in, or to come forward
// on its start page when nobody is; "quit" spawns the quit task and returns at once; any
// other id is ignored. Main thread.
void on_tray_menu_event(shell::AppHandle& app, const std::string& item_id);

// Spawns `quit_app_task` on the asynchronous run time: every window is destroyed (not asked
// to close), then the shell is asked to exit with code 0, which runs the exit hook. Any
// thread; nobody awaits the task.
void spawn_quit_app_task(shell::AppHandle& app);

}  // namespace bt::tray
