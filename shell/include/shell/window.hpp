#pragma once
// Window definitions and window events.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

enum class NavigationAction { Allow, Deny };

struct WindowOptions {
  std::string label;
  // An app page ("index.html", "pages/item.html?id=5") of the local app origin,
  // or an absolute http(s) URL of a remote page.
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> x, y;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool transparent = false;
  bool maximized = false;
  bool notification_hint = false;  // a notification popup: keep-above, no focus, notification type
  // Extra scripts run at document start in the top frame, after the page API.
  std::vector<std::string> init_scripts;
  // Called for every top-frame navigation and every new-window request (window.open,
  // target=_blank). Deny keeps the page where it is. A navigation that a user gesture
  // started is asked about before its request; any other one (the first load, scripts,
  // redirects) when the top frame's response arrives, so inner frames never reach it. Absent: app windows stay inside
  // the local app origin and hand other http(s) links to the system opener.
  std::function<NavigationAction(const std::string& url, bool new_window)> on_navigation;
};

// Created: the window and its view exist and its page is loading; it is not shown yet.
// PageReplaced: a new document has taken the place of the window's page (navigation or reload).
// PageLoaded: the window's page has finished loading, with everything it loads.
enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Focused,
  Blurred,
  Moved,
  Resized,
  Created,
  PageReplaced,
  PageLoaded
};

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: set to true to keep the window open.
  bool prevent_close = false;
};

struct MonitorInfo {
  int x = 0, y = 0, width = 0, height = 0;  // logical pixels
  double scale = 1.0;
  // The part of the monitor not taken by panels and docks, logical pixels (the whole
  // monitor when the desktop reserves nothing).
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
};

// What a window shows of itself right now.
struct WindowStatus {
  std::string title;
  bool focused = false;    // holds the keyboard focus of the desktop
  bool minimized = false;  // iconified
  bool maximized = false;
  std::string url;       // the view's current URI
  bool loading = false;  // a load is still in progress
};

}  // namespace shell
