#pragma once
// The opening frame shared by every secondary window: a window whose label exists is
// brought forward and left as it is; otherwise it is built. Look-up and build happen in one
// step on the main thread, so two openings of one label at the same moment build once and
// re-show once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/window.hpp"
#include "util/result.hpp"

namespace bt::windows {

class WindowHost;

// How an existing window is brought forward.
enum class Reshow {
  Full,   // show, focus (failures answered), unminimize (failure ignored)
  Plain,  // show, focus (failures answered)
  Quiet,  // show, focus, failures ignored
};

using Done = std::function<void(bt::Result<void>)>;

struct Opening {
  std::string label;
  Reshow reshow = Reshow::Full;
  // Builds the window while its label is free: prepares its settings, builds, and does
  // the row's follow-up. Its answer is the command's.
  std::function<bt::Result<void>(WindowHost&)> build;
  // Runs after a successful re-show of an existing window (optional).
  std::function<void(WindowHost&)> after_reshow;
};

// Main thread: brings the window `label` forward the way `how` says.
bt::Result<void> reshow_window(WindowHost& host, std::string_view label, Reshow how);

// Main thread: builds from `options`, then shows and focuses the new window (those two
// failures ignored); answers the build's error text.
bt::Result<void> build_and_show(WindowHost& host, const shell::WindowOptions& options);

// Any thread: runs the opening on the main thread and answers `done` once, there. When the
// main loop drops the job without running it, `done` gets "oneshot drop: channel closed".
void open_window(std::shared_ptr<WindowHost> host, Opening opening, Done done);

}  // namespace bt::windows
