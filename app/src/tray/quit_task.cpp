// The tray's quit task, on the asynchronous run time. Kept in its own file: it is the tray's
// only user of the Asio headers.
#include "runtime/runtime_asio.hpp"
#include "tray/tray.hpp"

namespace bt::tray {

namespace {

boost::asio::awaitable<void> quit_app_task(shell::AppHandle* app) {
  // Window operations belong to the main thread: the list is taken and every window destroyed
  // there, in one step, and the exit request queued after it is handled after it.
  app->post([app] {
    for (const std::string& label : app->window_labels()) (void)app->destroy(label);
  });
  app->request_exit(0);
  co_return;
}

}  // namespace

void spawn_quit_app_task(shell::AppHandle& app) { bt::runtime::spawn(quit_app_task(&app)); }

}  // namespace bt::tray
