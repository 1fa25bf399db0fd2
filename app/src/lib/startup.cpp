#include "lib/startup.hpp"

#include <malloc.h>
#include <pthread.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app_context.hpp"
#include "doctext/doctext.hpp"
#include "file/pending_work.hpp"
#include "lib/app_services.hpp"
#include "lib/switches.hpp"
#include "runtime/runtime.hpp"
#include "shell/plugins.hpp"
#include "tray/tray.hpp"
#include "util/log.hpp"
#include "util/startup_trace.hpp"

namespace bt::app {
namespace {

[[noreturn]] void die(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  const assets::AssetTableData* table;
  std::optional<config::AppContext> result;
};

void* context_thread(void* arg) {
  pthread_setname_np(pthread_self(), "app-context");
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = config::app_context_thread_main(*job->table);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the application context failed during creation: %s\n", e.what());
  }
  return nullptr;
}

// Builds the context on a plain thread with an 8 MiB stack and waits for it.
config::AppContext build_context_on_thread() {
  ContextJob job{&assets::embedded_table(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(tid, nullptr);
  if (!job.result) die("the application context failed during creation");
  return std::move(*job.result);
}

// The session ending (SIGTERM, SIGHUP) or Ctrl-C is an exit request from the first moment:
// the signals are held before any library's initialiser or thread runs (the executable's
// pre-initialisation step), and delivered once the shell's handlers are in place (the shell
// unblocks them on the main thread when its loop starts). Threads inherit the mask, so none
// but the main thread ever takes them.
void hold_exit_signals(int, char**, char**) {
  sigset_t exit_signals;
  sigemptyset(&exit_signals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&exit_signals, sig);
  pthread_sigmask(SIG_BLOCK, &exit_signals, nullptr);
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const hold_exit_signals_early)(int, char**,
                                                                                    char**) = &hold_exit_signals;

// glibc gives each thread that allocates under contention an arena of its own, up to eight per
// core, and an arena keeps the pages it once grew to. The program's worker threads and the web
// and network processes' library threads (GLib, fontconfig, Mesa; WebKit itself has its own
// allocator) held about 2 MB in them on the room list; two arenas are enough, and the
// per-thread caches still serve small allocations without a lock. Set before the program
// starts a thread, and put in the environment for the processes WebKit starts; a value the
// user set is kept.
void limit_malloc_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX")) return;
  mallopt(M_ARENA_MAX, 2);
  ::setenv("MALLOC_ARENA_MAX", "2", 0);
}

// The toast host's page would load in the one web process beside main's first page and hold
// it back, so the host is made once main shows its start page; until then a toast command
// makes it when it needs it.
bool toast_host_waits = false;

// Main's start page has loaded: the page main opens on only sends it on to the start page.
bool start_page_loaded(shell::AppHandle& app) {
  auto status = app.window_status("main");
  return status && !status->url.ends_with("://localhost/" + config::main_window_options().url);
}

void after_first_page(shell::AppHandle& app) {
  toast_host_waits = false;
  (void)services::ensure_toast_host(app);
  // Temporary copies of document conversions that a killed run of the program left behind.
  bt::doctext::remove_stale_hwp_copies();
  bt::startup_step("toast host created");
}

}  // namespace

bt::Result<void> setup_app(shell::AppHandle& app) {
  services::connect_event_sinks(app);
  if (auto r = tray::setup_tray(app); !r) return r;
  bt::startup_step("tray created");
  services::ensure_device_identity(app);
  toast_host_waits = true;
  return {};
}

void on_window_event(shell::AppHandle& app, const std::string& label, shell::WindowEvent& event) {
  if (toast_host_waits && label == "main" && event.kind == shell::WindowEventKind::PageLoaded && start_page_loaded(app))
    after_first_page(app);
  // Work a window's page started and nobody will take any more (a download's partial file):
  // the window is gone, or another document has replaced the page.
  if (event.kind == shell::WindowEventKind::Destroyed || event.kind == shell::WindowEventKind::PageReplaced)
    bt::files::abandon_work_of(label);
  if (label != "main" || event.kind != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close = true;
  // The tray brings a hidden `main` back. With no tray host on screen (GNOME without an
  // extension, weston, sway without a bar) nothing could: a hidden or minimised window there
  // is a program that runs on unseen, so closing `main` ends the program as the tray's quit
  // item does, and the next start opens it again.
  if (app.tray_host_present()) (void)app.hide("main");
  else tray::spawn_quit_app_task(app);
}

void on_second_start(shell::AppHandle& app) {
  // A start from the menu while the program runs: the running one comes forward.
  if (!app.has_window("main")) return;
  (void)app.unminimize("main");
  (void)app.show("main");
  (void)app.focus("main");
}

void on_run_event(shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::ExitRequested) return;
  services::ws_disconnect(app);
  // Partial downloads, temporary copies and helper processes of calls still running.
  bt::files::end_pending_work();
  bt::log_line("app", "exit requested (code " + std::to_string(event.exit_code) + "); chat connection stopped");
}

void run(bool automation) {
  // Development mode, read once: the driver's --automation, or BRIMTALK_DEV=1 at start.
  const bool dev_mode = dev_mode_from_environment(automation);
  if (dev_mode) bt::enable_startup_trace();
  bt::startup_step("run");
  // Every connection, file and pipe counts against one limit; the usual soft default leaves
  // too few for many transfers beside the database, mail and chat.
  (void)bt::runtime::raise_open_file_limit();
  shell::Builder builder;
  shell::plugins::Scopes scopes = services::plugin_scopes();
  builder.plugin(shell::plugins::opener(scopes))
      .plugin(shell::plugins::shell_open(scopes))
      .plugin(shell::plugins::dialog())
      .plugin(shell::plugins::process())
      .plugin(shell::plugins::store())
      .plugin(shell::plugins::clipboard())
      .plugin(shell::plugins::http(scopes))
      .plugin(shell::plugins::os())
      // Toast windows are placed by the toast stack.
      .plugin(shell::plugins::window_state(".window-state.json", 63, {"toast_"}))
      .plugin(shell::plugins::autostart({}));
  auto states = services::register_states(builder);
  if (!states) die("start-up refused: " + states.error());
  builder.setup(setup_app)
      .on_window_event(on_window_event)
      .invoke_handler(services::command_handler(*states))
      .on_second_start(on_second_start);

  bt::startup_step("plug-ins and states registered");
  config::AppContext ctx = build_context_on_thread();
  bt::startup_step("application context built");
  shell::plugins::UpdaterOptions updater = config::updater_options(ctx);
  apply_updater_switches(updater);
  builder.plugin(shell::plugins::updater(std::move(updater)));
  shell::ShellContext shell_ctx = config::to_shell_context(ctx);
  shell_ctx.dev_mode = dev_mode;
  shell_ctx.one_instance = true;
  apply_shell_switches(shell_ctx);
  shell_ctx.check_call = services::page_call_check(dev_mode);
  if (auto r = builder.build(std::move(shell_ctx), automation); !r)
    die("failed to build the application: " + r.error());
  bt::startup_step("shell built");
  builder.run(on_run_event);
}

int process_entry(int argc, char** argv) {
  // The main thread keeps the process's name (renaming it would rename the process in
  // `ps` and system monitors); the threads the program starts carry their own names. The
  // exit signals are already held (hold_exit_signals).
  //
  // A peer closing a TLS socket must be a write error, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  limit_malloc_arenas();
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  try {
    run(automation);
  } catch (const std::exception& e) {
    die(std::string("start-up failed: ") + e.what());
  }
}

}  // namespace bt::app

int main(int argc, char** argv) { return bt::app::process_entry(argc, argv); }
