#pragma once
// The shell's public face: the application handle that commands and plug-ins use, the
// plug-in interface, and the builder that `run` fills before entering the event loop.
// GTK and WebKit types never appear here.
#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace shell {

template <class T>
using Result = std::expected<T, std::string>;

// An answer of the local app origin's scheme handler.
struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What a page call is checked against before anything runs.
struct CallInfo {
  std::string_view command;  // "plugin:dialog|save" or an application command name
  std::string_view window_label;
  std::string_view page_url;
};

// Texts of the shell's own message and file dialogs.
struct DialogTexts {
  std::string ok = "OK";
  std::string cancel = "Cancel";
  std::string yes = "Yes";
  std::string no = "No";
  std::string save = "Save";  // the save dialog's title and button
  std::string open = "Open";  // the open dialog's title and button
  // A remote page's alert, confirm and prompt: the title naming its origin ("%s" is the
  // origin, as "127.0.0.1:8080"), the title of one with no host, and the offer a page that
  // asks again at once gets to stop its dialogs.
  std::string page_message = "Message from %s";
  std::string page_message_no_host = "Message from this page";
  std::string stop_page_dialogs = "Don't let this page show more dialogs";
};

// Everything the shell needs before the first window opens; built by the application. The
// shell knows no product: its names, texts and switches all arrive here.
struct ShellContext {
  std::string identifier;  // names the per-user data folder
  std::string product_name;
  std::string version;
  std::vector<WindowOptions> windows;                // created when the loop is ready, in order
  const unsigned char* default_icon_rgba = nullptr;  // 32 x 32 x 4 bytes, straight alpha
  std::vector<std::string_view> page_api_scripts;    // run in every app page, in order
  // The bridge's own script world, which alone holds the message handler, and the scripts
  // run there in every app page (top-level documents only), in order: the relay between the
  // page API's events and the handler. The world is named by the application; build()
  // refuses an empty name.
  std::string bridge_world;
  std::vector<std::string_view> bridge_world_scripts;
  // Answers a request of the local app origin (`url` is the whole request URL).
  std::function<AssetResponse(std::string_view url, std::string_view origin)> serve_asset;
  // The page-call check: nullopt admits the call, a text refuses it with that text.
  std::function<std::optional<std::string>(const CallInfo&)> check_call;
  // Development mode, as the application decides it (always on with --automation). Test and
  // development switches take effect only then; pages learn it as __HOST__.app.devMode.
  // The page API reaches top-level app://localhost pages, and in development mode also
  // the loopback pages of http://127.0.0.1 and http://localhost (any port).
  bool dev_mode = false;

  // Button and title texts of the shell's own dialogs, in the program's language.
  DialogTexts dialog_texts;

  // Diagnostics, in any mode: page console messages on standard output (always with
  // --automation), the web inspector, and the program that opens files and links in place
  // of xdg-open (empty: xdg-open).
  bool page_console = false;
  bool devtools = false;
  std::string opener;

  // One program per data folder: a start on a folder that a running program holds asks that
  // program to come forward (the second-start hook) and ends with exit code 0.
  bool one_instance = false;

  // Drawing with the GPU (OpenGL/EGL in the program and its web process). Off: windows draw
  // on the CPU and neither GTK nor WebKit sets up a GL display in the program.
  bool gpu_rendering = false;

  // Development switches: ignored outside development mode.
  bool bridge_echo = false;                  // the bridge answers "__bench_echo" with its arguments
  std::optional<std::string> dialog_answer;  // file dialogs answer this path at once ("": cancelled)
  std::string dialog_log;  // each file dialog appends what it was asked here, one JSON line (empty: none)
};

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
};

class AppHandle;

// A shell plug-in: owns the commands "plugin:<name>|<command>" that pass the page-call check.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs on the main thread; answers false when `command` is not one of the plug-in's.
  virtual bool handle(AppHandle& app, std::string_view command, Invoke& call) = 0;
  // A page script added to every app page after the page API (empty: none).
  virtual std::string page_script() const { return {}; }
  // Once, when the loop is ready, before any window is created.
  virtual void on_ready(AppHandle&) {}
  virtual void on_window_event(AppHandle&, const std::string& /*label*/, const WindowEvent&) {}
};

class Shell;  // the running shell (shell/src/gtk)

// One notice for the desktop's notification service.
struct DesktopNotice {
  std::string summary;
  std::string body;
  std::string action_text;    // the default action's label
  std::string category;       // "im.received", "email.arrived" (empty: none)
  std::string desktop_entry;  // the program's desktop file id, without ".desktop" (empty: none)
};

// Handle of the running application. Window operations must run on the main thread
// (use post / post_and_wait from elsewhere); emit, post and request_exit are safe anywhere.
class AppHandle {
 public:
  explicit AppHandle(Shell* shell) : shell_(shell) {}

  // Windows, by label. A label in use is an error.
  Result<void> create_window(const WindowOptions& options);
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  Result<void> show(std::string_view label);
  Result<void> hide(std::string_view label);
  Result<void> focus(std::string_view label);
  Result<void> unminimize(std::string_view label);
  Result<void> minimize(std::string_view label);
  // Asks the window to close: the window hook may keep it open.
  Result<void> close(std::string_view label);
  // Destroys the window without asking.
  Result<void> destroy(std::string_view label);
  Result<void> set_title(std::string_view label, std::string_view title);
  Result<void> set_size(std::string_view label, int width, int height);
  Result<void> set_position(std::string_view label, int x, int y);
  Result<bool> is_visible(std::string_view label) const;
  Result<WindowStatus> window_status(std::string_view label) const;
  Result<void> eval_js(std::string_view label, std::string_view script);
  // Removes what web pages of these hosts' sites keep in the program's web data: their
  // local storage and their cookies. A site is a host's registrable domain (127.0.0.1, or
  // example.com for a.example.com), so the sites' other hosts lose theirs too; the app's own
  // pages keep everything. Main thread; `done` runs there once, with the number of sites
  // that held some data, or the failure's text.
  void remove_site_data(std::vector<std::string> hosts, std::function<void(Result<int>)> done);
  // The primary monitor (else the one holding the point (0, 0)), or nothing without a display.
  std::optional<MonitorInfo> primary_monitor() const;
  // Every monitor of the display, primary first (none without a display).
  std::vector<MonitorInfo> monitors() const;

  // The tray icon (one per process). Creating it twice is an error.
  Result<void> tray_create(const TrayOptions& options);
  Result<void> tray_set_icon(const std::vector<unsigned char>& rgba, int width, int height);
  Result<void> tray_set_tooltip(std::string_view text);
  // True when the tray icon exists and carries exactly this id.
  bool tray_exists(std::string_view id) const;
  // True when a tray host (StatusNotifier watcher or XEmbed tray) is present.
  bool tray_host_present() const;

  // Where the desktop lets a program place its own windows: on an X server of its own, not
  // on Wayland, natively or through Xwayland (whose compositor places X windows itself).
  bool places_own_windows() const;

  // The desktop's notification service (org.freedesktop.Notifications on the session bus).
  // `notify` shows one notice with a default action; `shown` gets the notice's id or the
  // failure's text. `on_action` runs once when the user clicks it, `on_closed` once when it
  // goes (expired, dismissed, closed by us or clicked). Main thread; callbacks on it too.
  void notify(const DesktopNotice& notice, std::function<void(Result<std::uint32_t>)> shown,
              std::function<void()> on_action, std::function<void()> on_closed);
  void close_notice(std::uint32_t id);

  // Emits an event to every app window (any thread, never blocks).
  void emit(std::string_view event, const nlohmann::json& payload);
  // The same with a payload already written as JSON text (keeps a record's field order).
  void emit_json_text(std::string_view event, std::string payload_json);
  // Emits to one window only.
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);

  // Runs `fn` on the main thread later (any thread; never inline).
  void post(std::function<void()> fn);
  // Runs `fn` on the main thread and waits for its value. Not from the main thread.
  template <class F>
  auto post_and_wait(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::packaged_task<R()> task(std::move(fn));
    auto fut = task.get_future();
    post([&task] { task(); });
    return fut.get();
  }
  bool on_main_thread() const;

  // Ends the event loop; the exit hook runs first.
  void request_exit(int code);

  // Managed state registered with the builder, by type.
  template <class T>
  T& state() const {
    return *std::any_cast<std::shared_ptr<T>>(state_any(typeid(T)));
  }

  const ShellContext& context() const;
  // $XDG_DATA_HOME (or ~/.local/share) / identifier, made with mode 0700 on first use.
  std::filesystem::path app_data_dir() const;
  bool automation() const;
  // Development mode (ShellContext::dev_mode, always on with --automation).
  bool dev_mode() const;

 private:
  // The backend behind the handle, for the shell's own parts (shell/src) only.
  friend Shell* backend_of(const AppHandle& app);
  const std::any& state_any(std::type_index type) const;
  Shell* shell_;
};

using SetupHook = std::function<Result<void>(AppHandle&)>;
using WindowHook = std::function<void(AppHandle&, const std::string& label, WindowEvent&)>;
using RunHook = std::function<void(AppHandle&, const RunEvent&)>;

// Collects plug-ins, states and hooks; `run` starts the event loop and never returns.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    add_state(typeid(T), std::any(std::move(state)));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Runs on the main thread when a later start on the same data folder hands over (with
  // ShellContext::one_instance); without a hook the first configured window comes forward.
  Builder& on_second_start(std::function<void(AppHandle&)> hook);
  // Builds the application from the context; answers an error text when it cannot.
  Result<void> build(ShellContext context, bool automation);
  // Runs the event loop until an exit request; calls `hook` for every run event and then
  // ends the process with the requested code.
  [[noreturn]] void run(RunHook hook);

 private:
  void add_state(std::type_index type, std::any value);
  std::unique_ptr<Shell> shell_;
};

}  // namespace shell
