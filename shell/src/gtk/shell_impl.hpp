#pragma once
// The running shell on GTK 3 + WebKitGTK. Private to shell/src.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <any>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "bridge/byte_store.hpp"
#include "bridge/file_dialog.hpp"
#include "shell/app.hpp"
#include "util/unique_fd.hpp"

namespace shell {

struct WindowRec {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool bridge = false;  // app pages get the page API; remote sites do not
  bool driven = false;  // made for the WebDriver's session (its own views, not the app's)
  WindowOptions options;
  class Shell* shell = nullptr;
};

struct TrayState;
// The data folder's lock and the socket later starts ask on (gtk/instance.cpp).
struct InstanceGuard {
  bt::UniqueFd dir, lock, listen;
  unsigned source = 0;
  std::function<void()> on_second_start;
};

// What a start found in its data folder (gtk/instance.cpp).
enum class InstanceClaim { First, HandedOver };

// The running shell behind a handle (declared a friend in shell/app.hpp).
Shell* backend_of(const AppHandle& app);

// One line on standard error.
void log_err(const std::string& line);

// Whether the display is a Wayland compositor's, natively or through Xwayland (gtk/notices.cpp).
bool on_wayland_desktop();

// Files dropped from other programs reach the window's page as host://drag-* events.
void attach_file_drop(WindowRec* w);

// The page's alert, confirm and prompt as the program's own dialogs (gtk/script_dialog.cpp).
void attach_script_dialogs(WindowRec* w);

// Calls `answer` once with the dialog's response, or with (nullptr, GTK_RESPONSE_CANCEL)
// when the dialog is destroyed unanswered (its window went first); then the dialog goes.
using DialogAnswer = std::function<void(GtkDialog*, gint)>;
void on_dialog_response(GtkWidget* dialog, DialogAnswer answer);

class Shell {
 public:
  Shell();
  ~Shell();

  // The core plug-ins (gtk/core_plugins), then the application's in the builder's order.
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::unordered_map<std::type_index, std::any> states;
  SetupHook setup_hook;
  WindowHook window_hook;
  CommandHandler command_handler;
  RunHook run_hook;

  ShellContext ctx;
  bool automation = false;
  AppHandle handle{this};
  std::thread::id main_thread;

  Result<void> build(ShellContext context, bool automation_mode);
  void without_gpu();
  void name_render_device();
  [[noreturn]] void run(RunHook hook);

  Result<void> create_window(const WindowOptions& options, bool for_automation = false);
  WindowRec* find(std::string_view label) const;
  std::vector<WindowRec*> all_windows() const;
  void post(std::function<void()> fn);
  void emit(std::string_view label_or_empty, std::string_view event, const nlohmann::json& payload);
  void emit_text(std::string_view label_or_empty, std::string_view event, std::string payload_json);
  void request_exit(int code);
  std::filesystem::path data_dir() const;
  // A save or open dialog over the window `label` (gtk/file_chooser.cpp); `done` gets the
  // chosen path (a list for `multiple`) or null when the user cancels.
  void show_file_dialog(std::string_view label, bridge::FileDialogRequest request,
                        std::function<void(nlohmann::json)> done);

  // Removes the local storage and cookies that web pages of the sites of `hosts` keep
  // (gtk/site_data.cpp); `done` gets how many sites held some, or the failure's text.
  void remove_site_data(std::vector<std::string> hosts, std::function<void(Result<int>)> done);

  // Called by GTK signal handlers.
  void window_event(WindowRec* w, WindowEvent& ev);
  bool request_close(WindowRec* w);  // answers true when the window is kept open
  void on_destroyed(WindowRec* w);
  void on_message(WindowRec* w, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_ready();
  void finish_startup();
  WebKitWebView* on_automation_create_view();
  // The app scheme's byte endpoint (gtk/byte_endpoint.cpp), both ways: a POST hands a piece of
  // a page's bytes in, a GET reads a slice of a command's byte answer out. True when `request`
  // was for it (it is then answered, now or once its body is read).
  bool serve_byte_endpoint(WebKitURISchemeRequest* request);

  std::unique_ptr<TrayState> tray;
  // Watches the session bus for a StatusNotifier host that comes after the tray (gtk/tray.cpp).
  void watch_tray_host();

  // One program per data folder (gtk/instance.cpp): takes the folder's lock, or hands over to
  // the program that holds it; then listens for later starts until the exit request.
  Result<InstanceClaim> claim_instance();
  void listen_for_second_start(std::function<void()> on_second_start);
  void stop_listening();
  std::function<void(AppHandle&)> second_start_hook;

 private:
  // The steps of create_window, in order: check the options, the window's record, its user
  // scripts (the bridge first), the view's settings, the web view, the GTK window around it
  // with its signals, then load the page and show the window.
  Result<void> check_new_window(const WindowOptions& o) const;
  std::unique_ptr<WindowRec> new_window_record(const WindowOptions& o, bool for_automation);
  void add_user_scripts(WindowRec& w);
  WebKitSettings* view_settings() const;
  WebKitWebView* make_web_view(const WindowRec& w, WebKitSettings* settings, bool for_automation) const;
  void load_and_show(WindowRec* w);
  // The bridge of an app window: its script message handler and the page API (gtk/bridge.cpp).
  void attach_bridge(WindowRec* w);
  std::string page_scripts_for(const WindowRec& w) const;
  // Whether a window's top document (by URL) is one that gets the page API.
  bool bridged_document(std::string_view uri) const;
  // The parts of serve_byte_endpoint (gtk/byte_endpoint.cpp): the window whose document may
  // use the endpoint (null when the request is not from one or lacks the bridge key); a GET's
  // slice of a byte answer read out; a POST's piece of a page's bytes handed in. The last two
  // answer the request, now or once its body is read, and return true.
  const WindowRec* byte_caller(WebKitURISchemeRequest* request) const;
  bool read_out_slice(WebKitURISchemeRequest* request, const WindowRec& caller);
  bool hand_in_piece(WebKitURISchemeRequest* request, const WindowRec& caller);
  void fatal(const std::string& text);

  std::unique_ptr<InstanceGuard> instance_;
  WebKitWebContext* web_ctx_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowRec>, std::less<>> windows_;
  std::string bridge_key_;
  bridge::ByteStore byte_store_;    // bytes handed in by pages, until their calls take them
  bridge::ByteStore byte_answers_;  // large byte answers of commands, until their pages read them
  bool exiting_ = false;
  bool bench_echo_ = false;
  bool started_ = false;
  int exit_code_ = 0;
  int automation_views_ = 0;
};

namespace plugins::detail {
// The program open_with_system starts (ShellContext::opener; empty: xdg-open).
void set_system_opener(std::string program);
}  // namespace plugins::detail

}  // namespace shell
