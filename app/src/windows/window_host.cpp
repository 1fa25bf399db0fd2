/*
 * Implements WindowHost over the application's shell handle: each window operation forwards to the
 * same-named AppHandle call and keeps only its error text. Main-thread work is posted through the
 * handle, the delayed form after a steady timer on the runtime's I/O context. app_window_host
 * hands out one shared instance for the whole process.
 */
#include "windows/window_host.hpp"

#include <boost/asio/steady_timer.hpp>

#include "runtime/runtime_asio.hpp"
#include "windows/link_rules.hpp"

namespace bt::windows {
namespace {

// Drops shell specifics and passes on only the error text.
bt::Result<void> plain(shell::Result<void> r) {
  if (!r) return bt::fail(r.error());
  return {};
}

class AppWindowHost final : public WindowHost {
 public:
  explicit AppWindowHost(shell::AppHandle app) : app_(app) {}

  bool exists(std::string_view label) const override { return app_.has_window(label); }
  bt::Result<void> build(const shell::WindowOptions& options) override { return plain(app_.create_window(options)); }
  bt::Result<void> show(std::string_view label) override { return plain(app_.show(label)); }
  bt::Result<void> focus(std::string_view label) override { return plain(app_.focus(label)); }
  bt::Result<void> unminimize(std::string_view label) override { return plain(app_.unminimize(label)); }
  bt::Result<void> set_size(std::string_view label, int w, int h) override { return plain(app_.set_size(label, w, h)); }
  bt::Result<void> set_position(std::string_view label, int x, int y) override {
    return plain(app_.set_position(label, x, y));
  }
  bt::Result<void> eval_js(std::string_view label, std::string_view script) override {
    return plain(app_.eval_js(label, script));
  }
  std::optional<shell::MonitorInfo> primary_monitor() const override { return app_.primary_monitor(); }
  bool places_own_windows() const override { return app_.places_own_windows(); }
  void notify(const shell::DesktopNotice& notice, std::function<void(bt::Result<std::uint32_t>)> shown,
              std::function<void()> on_action, std::function<void()> on_closed) override {
    // shell::Result is bt::Result: the answer goes through as it is.
    app_.notify(notice, std::move(shown), std::move(on_action), std::move(on_closed));
  }
  void close_notice(std::uint32_t id) override { app_.close_notice(id); }

  void broadcast(std::string_view event, std::string payload_json) override {
    app_.emit_json_text(event, std::move(payload_json));
  }
  void on_main(std::function<void()> fn) override { app_.post(std::move(fn)); }
  void on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // The timer is captured in its own handler, which keeps it alive until the wait ends; the
    // error code is ignored, so a cancelled wait still posts `fn`.
    auto timer = std::make_shared<boost::asio::steady_timer>(bt::runtime::io(), delay);
    timer->async_wait(
        [timer, app = app_, fn = std::move(fn)](const boost::system::error_code&) mutable { app.post(std::move(fn)); });
  }
  void open_in_browser(const std::string& url) override { open_in_system_browser(url); }

 private:
  // Mutable so the const overrides (exists, primary_monitor, places_own_windows) can call through
  // the handle.
  mutable shell::AppHandle app_;
};

}  // namespace

std::shared_ptr<WindowHost> app_window_host(shell::AppHandle& app) {
  // The process runs one shell, so the first handle asked with is the one for good.
  static const std::shared_ptr<WindowHost> host = std::make_shared<AppWindowHost>(app);
  return host;
}

}  // namespace bt::windows
