#pragma once
// The window services that the secondary windows and the toast stack use, as one small
// interface: the application's shell behind it in the program, a recording double in tests.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace bt::windows {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Main thread only. Window operations by label; a missing window is an error.
  virtual bool exists(std::string_view label) const = 0;
  virtual bt::Result<void> build(const shell::WindowOptions& options) = 0;
  virtual bt::Result<void> show(std::string_view label) = 0;
  virtual bt::Result<void> focus(std::string_view label) = 0;
  virtual bt::Result<void> unminimize(std::string_view label) = 0;
  virtual bt::Result<void> set_size(std::string_view label, int width, int height) = 0;
  virtual bt::Result<void> set_position(std::string_view label, int x, int y) = 0;
  virtual bt::Result<void> eval_js(std::string_view label, std::string_view script) = 0;
  virtual std::optional<shell::MonitorInfo> primary_monitor() const = 0;
  // Whether the desktop lets the program place a window in a screen corner (see
  // shell::AppHandle::places_own_windows); where it does not, notices go to the desktop's
  // notification service.
  virtual bool places_own_windows() const = 0;
  // The desktop's notification service (see shell::AppHandle::notify). Main thread.
  virtual void notify(const shell::DesktopNotice& notice, std::function<void(bt::Result<std::uint32_t>)> shown,
                      std::function<void()> on_action, std::function<void()> on_closed) = 0;
  virtual void close_notice(std::uint32_t id) = 0;

  // Any thread. Sends an event to every window; the payload is JSON text.
  virtual void broadcast(std::string_view event, std::string payload_json) = 0;
  // Runs `fn` on the main thread later, never inline; after `delay` for the second form.
  virtual void on_main(std::function<void()> fn) = 0;
  virtual void on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Hands a URL to the system's default handler (see open_in_system_browser).
  virtual void open_in_browser(const std::string& url) = 0;
};

// The host of the running application (one per process, lives as long as it).
std::shared_ptr<WindowHost> app_window_host(shell::AppHandle& app);

}  // namespace bt::windows
