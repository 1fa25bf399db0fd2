/*
 * Implements the public AppHandle and Builder on top of the GTK Shell. Every per-window method
 * first resolves the label with lookup(), returns "window not found" when no record matches, and
 * otherwise makes one GTK or WebKit call on that record's window or view. Events, posting to the
 * main thread, exit, context and managed states are passed straight to the Shell, which the handle
 * does not own. The Builder fills the Shell with plugins, hooks and states, build() configures it,
 * and run() gives it up for the rest of the process.
 */
#include "shell_impl.hpp"

namespace shell {
namespace {

// Turns Shell::find's null pointer into an error result, so each caller can pass the error through
// unchanged.
Result<WindowRec*> lookup(const Shell* s, std::string_view label) {
  if (WindowRec* w = s->find(label)) return w;
  return std::unexpected("window not found");
}

}  // namespace

Shell* backend_of(const AppHandle& app) { return app.shell_; }

Result<void> AppHandle::create_window(const WindowOptions& options) { return shell_->create_window(options); }
bool AppHandle::has_window(std::string_view label) const { return shell_->find(label) != nullptr; }

Result<void> AppHandle::show(std::string_view label) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  gtk_widget_show_all((*w)->window);
  return {};
}

Result<void> AppHandle::hide(std::string_view label) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  gtk_widget_hide((*w)->window);
  return {};
}

Result<void> AppHandle::focus(std::string_view label) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  gtk_window_present(GTK_WINDOW((*w)->window));
  return {};
}

Result<void> AppHandle::unminimize(std::string_view label) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  gtk_window_deiconify(GTK_WINDOW((*w)->window));
  return {};
}

Result<void> AppHandle::minimize(std::string_view label) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  gtk_window_iconify(GTK_WINDOW((*w)->window));
  return {};
}

// A close goes through request_close first; the window is destroyed directly only when that
// returns false.
Result<void> AppHandle::close(std::string_view label) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  if (!shell_->request_close(*w)) {
    // The record is looked up again instead of reusing *w, so a window that was removed during
    // request_close is not touched.
    if (WindowRec* still = shell_->find(label)) gtk_widget_destroy(still->window);
  }
  return {};
}

Result<void> AppHandle::destroy(std::string_view label) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  gtk_widget_destroy((*w)->window);
  return {};
}

Result<void> AppHandle::set_title(std::string_view label, std::string_view title) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  gtk_window_set_title(GTK_WINDOW((*w)->window), std::string(title).c_str());
  return {};
}

Result<void> AppHandle::set_size(std::string_view label, int width, int height) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  GtkWindow* win = GTK_WINDOW((*w)->window);
  if (!(*w)->options.resizable) {
    // A non-resizable GTK window takes its child's natural size, and a web view's natural
    // size is its page's, so such a window never shrinks. Hold it at the new size with
    // equal minimum and maximum hints instead: still fixed for the user.
    gtk_widget_set_size_request(GTK_WIDGET((*w)->view), width, height);
    GdkGeometry g{};
    g.min_width = g.max_width = width;
    g.min_height = g.max_height = height;
    // The hints only take effect on a window GTK treats as resizable; with equal minimum and
    // maximum the user still cannot resize it.
    gtk_window_set_resizable(win, TRUE);
    gtk_window_set_geometry_hints(win, nullptr, &g, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  // Runs for both kinds of window; on a fixed window the size request and hints set above already
  // hold it at width by height.
  gtk_window_resize(win, width, height);
  return {};
}

Result<void> AppHandle::set_position(std::string_view label, int x, int y) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  gtk_window_move(GTK_WINDOW((*w)->window), x, y);
  return {};
}

Result<bool> AppHandle::is_visible(std::string_view label) const {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  return static_cast<bool>(gtk_widget_get_visible((*w)->window));
}

Result<WindowStatus> AppHandle::window_status(std::string_view label) const {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  GtkWindow* win = GTK_WINDOW((*w)->window);
  WindowStatus st;
  if (const char* t = gtk_window_get_title(win)) st.title = t;
  st.focused = gtk_window_is_active(win);
  st.maximized = gtk_window_is_maximized(win);
  // An unrealized window has no GdkWindow, so minimized is left at its default.
  if (GdkWindow* g = gtk_widget_get_window((*w)->window))
    st.minimized = (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // A view with no URI yet leaves url at its default.
  if (const char* u = webkit_web_view_get_uri((*w)->view)) st.url = u;
  st.loading = webkit_web_view_is_loading((*w)->view);
  return st;
}

Result<void> AppHandle::eval_js(std::string_view label, std::string_view script) {
  auto w = lookup(shell_, label);
  if (!w) return std::unexpected(w.error());
  // Fire and forget: the script is passed with its length, so it needs no terminating NUL, and
  // with no callback its result and any script error are dropped.
  webkit_web_view_evaluate_javascript((*w)->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

void AppHandle::remove_site_data(std::vector<std::string> hosts, std::function<void(Result<int>)> done) {
  shell_->remove_site_data(std::move(hosts), std::move(done));
}

std::vector<std::string> AppHandle::window_labels() const {
  std::vector<std::string> out;
  for (auto* w : shell_->all_windows()) out.push_back(w->label);
  return out;
}

namespace {
MonitorInfo monitor_info(GdkMonitor* m) {
  GdkRectangle g, work;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &work);
  // GDK gives an integer scale factor, stored as a double; the work area, which leaves out panels,
  // is copied after the full geometry.
  MonitorInfo info{g.x, g.y, g.width, g.height, static_cast<double>(gdk_monitor_get_scale_factor(m))};
  info.work_x = work.x;
  info.work_y = work.y;
  info.work_width = work.width;
  info.work_height = work.height;
  return info;
}
}  // namespace

std::optional<MonitorInfo> AppHandle::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  // Falls back to the monitor that contains the point 0,0 when the display names no primary
  // monitor.
  if (!m) m = gdk_display_get_monitor_at_point(d, 0, 0);
  if (!m) return std::nullopt;
  return monitor_info(m);
}

std::vector<MonitorInfo> AppHandle::monitors() const {
  std::vector<MonitorInfo> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  // The primary monitor, when there is one, comes first; the loop then skips it, so it appears
  // only once.
  if (primary) out.push_back(monitor_info(primary));
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    if (m && m != primary) out.push_back(monitor_info(m));
  }
  return out;
}

// An empty label makes Shell::emit_text reach every bridged window.
void AppHandle::emit(std::string_view event, const nlohmann::json& payload) { shell_->emit({}, event, payload); }
void AppHandle::emit_json_text(std::string_view event, std::string payload_json) {
  shell_->emit_text({}, event, std::move(payload_json));
}
void AppHandle::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  // An empty label is ignored here instead of being passed on, which would reach every window.
  if (label.empty()) return;
  shell_->emit(label, event, payload);
}
void AppHandle::post(std::function<void()> fn) { shell_->post(std::move(fn)); }
bool AppHandle::on_main_thread() const { return std::this_thread::get_id() == shell_->main_thread; }
void AppHandle::request_exit(int code) { shell_->request_exit(code); }
const ShellContext& AppHandle::context() const { return shell_->ctx; }
std::filesystem::path AppHandle::app_data_dir() const { return shell_->data_dir(); }
bool AppHandle::automation() const { return shell_->automation; }
// Automation turns on dev mode even when the context does not.
bool AppHandle::dev_mode() const { return shell_->automation || shell_->ctx.dev_mode; }

const std::any& AppHandle::state_any(std::type_index type) const {
  auto it = shell_->states.find(type);
  // Asking for a type that Builder::add_state never stored throws instead of returning an empty
  // any.
  if (it == shell_->states.end()) throw std::logic_error("state not managed");
  return it->second;
}

// ---- Builder ------------------------------------------------------------------------

Builder::Builder() : shell_(std::make_unique<Shell>()) {}
// Each hook setter below replaces any hook set before it, while plugin() appends, so plugins keep
// the order they were added in.
Builder::~Builder() = default;
Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  shell_->plugins.push_back(std::move(p));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  shell_->setup_hook = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowHook hook) {
  shell_->window_hook = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  shell_->command_handler = std::move(handler);
  return *this;
}
Builder& Builder::on_second_start(std::function<void(AppHandle&)> hook) {
  shell_->second_start_hook = std::move(hook);
  return *this;
}
// emplace keeps the first value stored for a type; a second add_state for the same type is
// ignored.
void Builder::add_state(std::type_index type, std::any value) { shell_->states.emplace(type, std::move(value)); }
Result<void> Builder::build(ShellContext context, bool automation) {
  return shell_->build(std::move(context), automation);
}
void Builder::run(RunHook hook) {
  // The shell lives until the process ends.
  Shell* s = shell_.release();
  s->run(std::move(hook));
}

}  // namespace shell
