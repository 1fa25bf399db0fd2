#include "shell_impl.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "util/json_depth.hpp"

namespace shell {
namespace {

constexpr const char* kHandlerName = "__host";
constexpr const char* kAppScheme = "app";
constexpr const char* kAppOrigin = "app://localhost";
// Deepest nesting of a plug-in call's arguments.
constexpr std::size_t kMaxPluginArgDepth = 256;

void log_err(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace
std::string random_bridge_key() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string k;
  for (int i = 0; i < 32; ++i) k += hex[rd() & 15];
  return k;
}
namespace {

bool is_remote_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::string app_url(std::string_view page) {
  std::string u = kAppOrigin;
  if (!page.starts_with('/')) u += '/';
  u += page;
  return u;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

std::string js_string(std::string_view s) { return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

gboolean idle_trampoline(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void idle_destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// ---- signal handlers ------------------------------------------------------------

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse res = shell->ctx.serve_asset ? shell->ctx.serve_asset(uri ? uri : "", kAppOrigin)
                                             : AssetResponse{404, {}, "no asset provider"};
  auto* body = new std::string(std::move(res.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, res.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : res.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_message_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  w->shell->on_message(w, value, reply);
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  return w->shell->request_close(w) ? TRUE : FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (!w->shell->request_close(w)) gtk_widget_destroy(w->window);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  w->shell->on_destroyed(w);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  WindowEvent ev{WindowEventKind::Focused};
  w->shell->window_event(w, ev);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  WindowEvent ev{WindowEventKind::Blurred};
  w->shell->window_event(w, ev);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  WindowEvent ev{WindowEventKind::Resized};
  w->shell->window_event(w, ev);
  return FALSE;
}

void open_with_system(const std::string& url) {
  GError* err = nullptr;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err)) {
    log_err(std::string("[shell] xdg-open failed: ") + err->message);
    g_error_free(err);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Only here does WebKit tell the top frame from inner frames: navigations that no
    // user gesture started are judged when the top frame's document arrives.
    auto* res = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!w->options.on_navigation || !webkit_response_policy_decision_is_main_frame_main_resource(res)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(res));
    if (w->options.on_navigation(uri ? uri : "", false) == NavigationAction::Deny) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string url = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (w->options.on_navigation) {
    // A navigation action may be an inner frame's own load (an embedded foreign page):
    // without a user gesture it waits for the response check above.
    if (!new_window && !webkit_navigation_action_is_user_gesture(action)) return FALSE;
    if (w->options.on_navigation(url, new_window) == NavigationAction::Deny) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (new_window) {
    // A new-window request from a page: http(s) goes to the system browser, nothing opens here.
    if (is_remote_url(url)) open_with_system(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<WindowRec*>(data);
  WindowEvent ev{WindowEventKind::PageReplaced};
  w->shell->window_event(w, ev);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  log_err("[shell] web process of window " + w->label + " ended (" + std::to_string(static_cast<int>(reason)) +
          "); reloading");
  webkit_web_view_reload(view);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->on_automation_create_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->ctx.product_name.c_str());
  unsigned long long ver[3] = {0, 0, 0};
  std::sscanf(shell->ctx.version.c_str(), "%llu.%llu.%llu", &ver[0], &ver[1], &ver[2]);
  webkit_application_info_set_version(info, ver[0], ver[1], ver[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

}  // namespace

// ---- Shell ------------------------------------------------------------------------



std::filesystem::path Shell::data_dir() const {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = std::filesystem::path(h) / ".local/share";
  else base = "/tmp";
  std::filesystem::path dir = base / ctx.identifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

Result<void> Shell::build(ShellContext context, bool automation_mode) {
  ctx = std::move(context);
  automation = automation_mode;
  if (automation) ctx.dev_mode = true;
  main_thread = std::this_thread::get_id();
  bench_echo_ = ctx.dev_mode && std::getenv("BRIMTALK_BENCH_ECHO") != nullptr;
  // X11 first (XWayland on Wayland desktops): windows such as the toast host place
  // themselves, which Wayland does not allow. GDK_BACKEND still overrides this.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

  std::filesystem::path dir = data_dir();
  std::string cache;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) cache = std::string(x) + "/" + ctx.identifier;
  else cache = (dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", (dir / "webview").c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  web_ctx_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_ctx_, kAppScheme, on_app_scheme, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_ctx_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(web_ctx_, TRUE);
    g_signal_connect(web_ctx_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  if (ctx.default_icon_rgba) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx.default_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                               nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  return {};
}

void Shell::fatal(const std::string& text) {
  log_err(text);
  std::_Exit(101);
}

void Shell::run(RunHook hook) {
  run_hook = std::move(hook);
  // The session ending (SIGTERM, SIGHUP) or Ctrl-C is an exit request like the tray's quit
  // item. A process may hold these signals until now (blocked before its first thread):
  // once the handlers are in place they are unblocked on this thread, and one that came
  // meanwhile is delivered and handled as soon as the loop runs.
  sigset_t exit_signals;
  sigemptyset(&exit_signals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      static_cast<Shell*>(data)->request_exit(0);
      return G_SOURCE_CONTINUE;
    }, this);
    sigaddset(&exit_signals, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &exit_signals, nullptr);
  post([this] { on_ready(); });
  gtk_main();
  if (run_hook) run_hook(handle, RunEvent{RunEventKind::Exit, exit_code_});
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code_);
}

void Shell::on_ready() {
  for (auto& p : plugins) p->on_ready(handle);
  if (automation) return;  // `main` is made for the driver's first view
  finish_startup();
}

void Shell::finish_startup() {
  if (started_) return;
  started_ = true;
  for (auto& w : ctx.windows) {
    if (find(w.label)) continue;
    if (auto r = create_window(w); !r) fatal("Failed to setup app: " + r.error());
  }
  if (setup_hook) {
    if (auto r = setup_hook(handle); !r) fatal("Failed to setup app: error encountered during setup hook: " + r.error());
  }
  if (run_hook) run_hook(handle, RunEvent{RunEventKind::Ready, 0});
}

WebKitWebView* Shell::on_automation_create_view() {
  // The driver's first view becomes `main` (from the configuration); later ones are extra
  // app windows on the start page.
  WindowOptions o;
  if (!started_ && !ctx.windows.empty() && !find(ctx.windows.front().label)) {
    o = ctx.windows.front();
  } else {
    o.label = "automation_" + std::to_string(++automation_views_);
    o.url = "index.html";
    o.title = ctx.product_name;
  }
  if (auto r = create_window(o, true); !r) {
    log_err("[shell] automation view: " + r.error());
    return nullptr;
  }
  WebKitWebView* view = find(o.label)->view;
  if (!started_) post([this] { finish_startup(); });
  return view;
}

std::string Shell::page_scripts_for(const WindowRec& w) const {
  std::string all;
  for (auto s : ctx.page_api_scripts) {
    all += s;
    all += "\n;\n";
  }
  replace_all(all, "\"__BT_BRIDGE_KEY__\"", js_string(bridge_key_));
  replace_all(all, "\"__BT_WINDOW_LABEL__\"", js_string(w.label));
  replace_all(all, "\"__BT_APP_INFO__\"",
              nlohmann::json{{"name", ctx.product_name},
                             {"version", ctx.version},
                             {"identifier", ctx.identifier},
                             {"devMode", ctx.dev_mode}}
                  .dump());
  for (auto& p : plugins) {
    std::string s = p->page_script();
    if (!s.empty()) all += s + "\n;\n";
  }
  return all;
}

Result<void> Shell::create_window(const WindowOptions& o, bool for_automation) {
  if (o.label.empty()) return std::unexpected("a window label must not be empty");
  if (find(o.label)) return std::unexpected("a webview with label `" + o.label + "` already exists");
  auto rec = std::make_unique<WindowRec>();
  WindowRec* w = rec.get();
  w->label = o.label;
  w->options = o;
  w->shell = this;
  bool remote = is_remote_url(o.url);
  w->bridge = !remote || for_automation;
  w->ucm = webkit_user_content_manager_new();
  if (w->bridge) {
    webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kHandlerName, nullptr);
    g_signal_connect(w->ucm, "script-message-with-reply-received", G_CALLBACK(on_message_reply), w);
    std::string scripts = page_scripts_for(*w);
    // The page API (and in it the bridge key) reaches top-level app documents only: a page
    // of another origin that the window is navigated to runs without it.
    std::vector<const char*> allow = {"app://localhost/*"};
    if (ctx.dev_mode) {
      allow.push_back("http://127.0.0.1/*");
      allow.push_back("http://localhost/*");
    }
    allow.push_back(nullptr);
    WebKitUserScript* us = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(w->ucm, us);
    webkit_user_script_unref(us);
  }
  for (auto& extra : o.init_scripts) {
    WebKitUserScript* us = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->ucm, us);
    webkit_user_script_unref(us);
  }

  WebKitSettings* settings = webkit_settings_new();
  bool console = automation || std::getenv("BRIMTALK_CONSOLE");
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, console);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("BRIMTALK_DEVTOOLS") != nullptr);

  WebKitWebView* related = nullptr;
  if (!remote && !for_automation) {
    for (auto& [_, other] : windows_)
      if (other->bridge && !is_remote_url(other->options.url) && !other->options.transparent) {
        related = other->view;
        break;
      }
  }
  // A related view shares its web process (and context) with an existing app window.
  w->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                   w->ucm, "settings", settings, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx_, "user-content-manager",
                                                   w->ucm, "settings", settings, "is-controlled-by-automation",
                                                   for_automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  if (!o.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(w->view), o.width, o.height);
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  }
  if (o.min_width || o.min_height) {
    GdkGeometry g{};
    g.min_width = o.min_width.value_or(0);
    g.min_height = o.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (o.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  if (o.x && o.y) gtk_window_move(GTK_WINDOW(win), *o.x, *o.y);
  gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(win), o.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(win), o.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), o.focus && o.focusable);
  if (o.notification_hint) gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  if (w->bridge) attach_file_drop(w);

  windows_.emplace(o.label, std::move(rec));
  webkit_web_view_load_uri(w->view, remote ? o.url.c_str() : app_url(o.url).c_str());
  if (o.maximized) gtk_window_maximize(GTK_WINDOW(win));
  WindowEvent created{WindowEventKind::Created};
  window_event(w, created);
  if (o.visible) {
    gtk_widget_show_all(win);
    if (o.focus && o.focusable) gtk_window_present(GTK_WINDOW(win));
  } else {
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_widget_realize(win);
  }
  return {};
}

WindowRec* Shell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<WindowRec*> Shell::all_windows() const {
  std::vector<WindowRec*> out;
  for (auto& [_, w] : windows_) out.push_back(w.get());
  return out;
}

void Shell::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, idle_trampoline, new std::function<void()>(std::move(fn)), idle_destroy);
}

void Shell::window_event(WindowRec* w, WindowEvent& ev) {
  std::string label = w->label;  // the hook may destroy the window
  if (window_hook) window_hook(handle, label, ev);
  for (auto& p : plugins) p->on_window_event(handle, label, ev);
}

bool Shell::request_close(WindowRec* w) {
  WindowEvent ev{WindowEventKind::CloseRequested};
  window_event(w, ev);
  return ev.prevent_close;
}

void Shell::on_destroyed(WindowRec* w) {
  WindowEvent ev{WindowEventKind::Destroyed};
  window_event(w, ev);
  auto it = windows_.find(w->label);
  if (it != windows_.end() && it->second.get() == w) {
    g_signal_handlers_disconnect_by_data(w->ucm, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_object_unref(w->ucm);
    windows_.erase(it);
  }
}

bool Shell::bridged_document(std::string_view uri) const {
  if (uri.starts_with(kAppOrigin) && uri.substr(std::strlen(kAppOrigin)).starts_with('/')) return true;
  if (!ctx.dev_mode) return false;
  for (std::string_view origin : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost")}) {
    if (!uri.starts_with(origin)) continue;
    std::string_view rest = uri.substr(origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == ':') return true;
  }
  return false;
}

void Shell::on_message(WindowRec* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* uri = webkit_web_view_get_uri(w->view);
  // WebKit does not say which document posted the message; the window's top document must
  // be one that gets the page API, else the call is dropped unanswered.
  if (!bridged_document(uri ? uri : "")) {
    log_err("[bridge] call dropped: the window shows a page without the bridge");
    return;
  }
  if (!jsc_value_is_string(value)) {
    log_err("[bridge] call dropped: not a bridge message");
    return;
  }
  char* raw = jsc_value_to_string(value);
  std::string msg(raw);
  g_free(raw);
  // "<key>\n<command as JSON string>\n<argument JSON>"
  size_t a = msg.find('\n');
  size_t b = a == std::string::npos ? a : msg.find('\n', a + 1);
  if (b == std::string::npos || msg.compare(0, a, bridge_key_) != 0) {
    log_err("[bridge] call dropped: the bridge key did not match");
    return;
  }
  Invoke call;
  try {
    call.command = nlohmann::json::parse(msg.substr(a + 1, b - a - 1)).get<std::string>();
  } catch (...) {
    log_err("[bridge] call dropped: malformed command name");
    return;
  }
  call.body = msg.substr(b + 1);
  if (call.body.empty()) call.body = "{}";
  call.window_label = w->label;
  call.page_url = uri ? uri : "";

  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  call.resolver = Resolver([this, reply, js](bool ok, std::string payload) {
    auto deliver = [reply, js, ok, payload = std::move(payload)] {
      std::string envelope = ok ? "{\"ok\":true,\"value\":" + payload + "}"
                                : "{\"ok\":false,\"error\":" + js_string(payload) + "}";
      JSCValue* v = jsc_value_new_string(js, envelope.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (std::this_thread::get_id() == main_thread) deliver();
    else post(std::move(deliver));
  });

  if (bench_echo_ && call.command == "__bench_echo") {
    // The bridge alone, for the round-trip benchmark (BRIMTALK_BENCH_ECHO=1).
    call.resolver.resolve_json_text(call.body);
    return;
  }
  if (ctx.check_call) {
    if (auto refusal = ctx.check_call(CallInfo{call.command, call.window_label, call.page_url})) {
      call.resolver.reject(*refusal);
      return;
    }
  }
  std::string_view name = call.command;
  if (name.starts_with("plugin:")) {
    // Plug-ins build trees from their arguments; a tree nested without bound would overflow
    // the stack when it is copied or written.
    if (bt_json_depth::json_nesting_exceeds(call.body, kMaxPluginArgDepth)) {
      call.resolver.reject("the arguments are nested deeper than " + std::to_string(kMaxPluginArgDepth) + " levels");
      return;
    }
    std::string_view rest = name.substr(7);
    size_t bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    for (auto& p : plugins) {
      if (p->name() == plugin) {
        if (!p->handle(handle, command, call)) call.resolver.reject("Command " + std::string(command) + " not found");
        return;
      }
    }
    call.resolver.reject("Command " + std::string(command) + " not found");
    return;
  }
  if (!command_handler || !command_handler(handle, call)) call.resolver.reject("Command " + call.command + " not found");
}

void Shell::emit(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  emit_text(label, event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Shell::emit_text(std::string_view label, std::string_view event, std::string payload_json) {
  // The payload reaches the page as data: a string literal that JSON.parse reads, never as
  // script text, so a key such as "__proto__" stays an ordinary key.
  std::string script = "window.__HOST_INTERNALS__&&window.__HOST_INTERNALS__.dispatch(" + js_string(event) +
                       ",JSON.parse(" + js_string(payload_json) + "))";
  post([this, script = std::move(script), target = std::string(label)] {
    for (auto& [l, w] : windows_) {
      if (!w->bridge || (!target.empty() && l != target)) continue;
      // A page of another origin in a bridged window hears nothing.
      const char* uri = webkit_web_view_get_uri(w->view);
      if (!bridged_document(uri ? uri : "")) continue;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

void Shell::request_exit(int code) {
  post([this, code] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (run_hook) run_hook(handle, RunEvent{RunEventKind::ExitRequested, code});
    std::vector<GtkWidget*> all;
    for (auto& [_, w] : windows_) all.push_back(w->window);
    for (GtkWidget* win : all) gtk_widget_destroy(win);
    gtk_main_quit();
  });
}

}  // namespace shell
