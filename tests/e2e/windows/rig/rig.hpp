#pragma once
// The real shell under Xvfb for the window and toast suites. The test program's main calls
// run_in_app(): it builds the shell with the embedded front end, a window `main` on a rig
// page that records the events it hears, the toast host, and a command handler that routes
// the toast and window commands to their functions. GoogleTest then runs on a thread of its
// own while the GTK loop runs; the program ends with the suites' exit code.
//
// URLs that the program hands to the system handler are recorded by a stub opener
// (BRIMTALK_OPENER) instead of reaching a browser.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "toast/toast_stack.hpp"
#include "util/json.hpp"

namespace bt::rig {

using namespace std::chrono_literals;

class Rig {
 public:
  shell::AppHandle& app();
  toast::ToastStack& toasts();

  // Runs `fn` on the main thread and answers its value.
  template <class F>
  auto on_main(F fn) {
    return app().post_and_wait(std::move(fn));
  }
  bool has_window(const std::string& label);
  bool is_visible(const std::string& label);

  // Evaluates `body` (an async function body ending in `return value`) in the app window
  // `label` and answers {ok: value} or {error: text}; null when the page does not answer.
  bt::json probe(const std::string& label, const std::string& body, std::chrono::milliseconds timeout = 10s);
  // Evaluates a script in any window (remote ones included), no answer.
  void eval(const std::string& label, const std::string& script);

  // Values the main window's page recorded: {kind, value} for each event it heard.
  std::vector<bt::json> records(const std::string& kind);
  // Commands that pages called, by name, since the start.
  int calls(const std::string& command);
  // Requests of app pages (path without query) served since the start.
  int asset_requests(const std::string& path);
  // URLs handed to the system handler since the start.
  std::vector<std::string> opened();
};

Rig& rig();

// Polls `pred` until it holds or `timeout` passes; answers its last value.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s);

// Runs a program and answers its standard output (empty on failure).
std::string run_program(const std::string& command_line);

struct XWindow {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
};
// The mapped X windows of this process whose name is exactly `name` (xdotool).
std::vector<XWindow> x_windows_named(const std::string& name);
void mouse_move(int x, int y);
void mouse_click(int x, int y);

// Where artifacts of the run are kept (BRIMTALK_ARTIFACT_DIR, else the working folder).
std::string artifact_dir();

// Entry of a suite program: see the header comment.
int run_in_app(int argc, char** argv);

}  // namespace bt::rig
