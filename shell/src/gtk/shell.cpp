#include "page_origin.hpp"
#include "shell_impl.hpp"

#include "bridge/protocol.hpp"
#include "shell/plugins.hpp"
#include "util/startup_trace.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace shell {
namespace {

constexpr const char* kAppScheme = "app";
using bridge::kAppOrigin;

}  // namespace

void log_err(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

namespace {

bool is_remote_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::string app_url(std::string_view page) {
  std::string u(kAppOrigin);
  if (!page.starts_with('/')) u += '/';
  u += page;
  return u;
}

gboolean idle_trampoline(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void idle_destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// ---- signal handlers ------------------------------------------------------------

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->serve_byte_endpoint(request)) return;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse res = shell->ctx.serve_asset ? shell->ctx.serve_asset(uri ? uri : "", bridge::kAppOrigin)
                                             : AssetResponse{404, {}, "no asset provider"};
  auto* body = new std::string(std::move(res.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  return w->shell->request_close(w) ? TRUE : FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (!w->shell->request_close(w)) gtk_widget_destroy(w->window);
}

// Ctrl+W closes a window whose page is not one of the program's own (a service's site, an
// external page), as a browser closes a tab: through the page's leave-page question, so that a
// draft the site guards is asked about first. The program's own pages take the key
// themselves (they ask before closing over typed text).
gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (w->driven) return FALSE;
  const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK || (e->keyval != GDK_KEY_w && e->keyval != GDK_KEY_W)) return FALSE;
  if (!remote_page_origin(webkit_web_view_get_uri(w->view))) return FALSE;
  webkit_web_view_try_close(w->view);
  return TRUE;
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

bool app_document(const char* uri) { return uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/"); }

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Only here does WebKit tell the top frame from inner frames: navigations that no
    // user gesture started are judged when the top frame's document arrives.
    auto* res = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(res));
    if (!webkit_response_policy_decision_is_main_frame_main_resource(res)) {
      // An app page in a frame of a page of another origin would show the signed-in app
      // inside that page: the frame stays empty.
      if (app_document(uri) && !app_document(webkit_web_view_get_uri(view))) {
        log_err("[shell] an app page in a frame of another origin is refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    if (!w->options.on_navigation) return FALSE;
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
    if (is_remote_url(url)) {
      if (auto r = plugins::open_with_system(url); !r) log_err("[shell] xdg-open failed: " + r.error());
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  if (bt::startup_trace_enabled()) {
    static constexpr const char* kNames[] = {"load started", "load redirected", "load committed", "load finished"};
    bt::startup_step("window " + w->label + ": " + kNames[event]);
  }
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  WindowEvent ev{event == WEBKIT_LOAD_COMMITTED ? WindowEventKind::PageReplaced : WindowEventKind::PageLoaded};
  w->shell->window_event(w, ev);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WindowRec*>(data);
  log_err("[shell] web process of window " + w->label + " ended (" + std::to_string(static_cast<int>(reason)) +
          "); reloading");
  webkit_web_view_reload(view);
}

// No app page starts a WebKit download (the pages save through the save dialog and
// download_file); one that starts anyway comes from a page the app does not control (a
// tenant's site in a frame or window, a link with `download`). It goes through the save
// dialog, under the base name of what the server suggests, or is cancelled: never straight
// into the download folder.
gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::string label;
  WebKitWebView* view = webkit_download_get_web_view(download);
  for (WindowRec* w : shell->all_windows())
    if (view && w->view == view) label = w->label;
  bridge::FileDialogRequest req;
  req.save = true;
  std::string name = bridge::file_base_name(suggested ? suggested : "");
  req.name = name.empty() ? "download" : name;
  g_object_ref(download);
  shell->show_file_dialog(label, std::move(req), [download](nlohmann::json path) {
    gchar* uri = path.is_string() ? g_filename_to_uri(path.get<std::string>().c_str(), nullptr, nullptr) : nullptr;
    if (uri) {
      webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked about replacing
      webkit_download_set_destination(download, uri);
    } else {
      webkit_download_cancel(download);
    }
    g_free(uri);
    g_object_unref(download);
  });
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), data);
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

// The pages are plain documents: they draw fast enough on the CPU, and a GL display costs
// memory whether anything draws with it or not. Under X11 GDK opens GLX when it opens the
// display, and WebKit opens an EGL display in the program to find the render device it hands
// to the web process; with Mesa's software driver each loads llvmpipe with LLVM (about 55 MB
// resident, shared by the program and the web process). These knobs exist only as
// environment variables, read by GDK in gtk_init and by WebKit when it starts the web
// process, so they are set here, before either; one the user set already is kept.
void Shell::without_gpu() {
  ::setenv("GDK_GL", "disable", 0);                      // no GLX at display open
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);    // no accelerated backing store
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);  // the web process paints on the CPU
}

// A render device named up front spares WebKit the EGL display it opens in the program to
// ask for one (read when the first web process starts, so after gtk_init is early enough).
// On a display scaled above 1 (GDK_SCALE=2) a named device breaks every page but the
// first: its view reaches the page in device pixels with a pixel ratio of 2 as well, so a
// window 380 wide laid out 760 CSS pixels and drew everything at half size. There WebKit
// finds the device itself, and the windows keep their logical sizes.
void Shell::name_render_device() {
  int scale = 1;
  if (GdkDisplay* d = gdk_display_get_default())
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) scale = std::max(scale, gdk_monitor_get_scale_factor(m));
  // On a Wayland desktop (natively or through Xwayland) the named device does the same to
  // every page but the first at any scale: a room window 450 wide laid out 1700 CSS pixels on
  // weston and none at all on sway.
  if (scale == 1 && !on_wayland_desktop()) ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
}

Result<void> Shell::build(ShellContext context, bool automation_mode) {
  ctx = std::move(context);
  automation = automation_mode;
  if (ctx.bridge_world.empty()) return std::unexpected("the bridge needs a script world of its own");
  if (automation) ctx.dev_mode = true;
  main_thread = std::this_thread::get_id();
  bench_echo_ = ctx.dev_mode && ctx.bridge_echo;
  plugins::detail::set_system_opener(ctx.opener);
  if (ctx.one_instance) {
    auto claim = claim_instance();
    if (!claim) return std::unexpected(claim.error());
    if (*claim == InstanceClaim::HandedOver) {
      log_err("[shell] " + ctx.product_name + " already runs on this data folder: it came forward");
      std::_Exit(0);
    }
    bt::startup_step("data folder claimed");
  }
  // X11 first (XWayland on Wayland desktops): windows such as notification popups place
  // themselves, which Wayland does not allow. GDK_BACKEND still overrides this.
  gdk_set_allowed_backends("x11,*");
  if (!ctx.gpu_rendering) without_gpu();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  bt::startup_step("display opened");
  if (!ctx.gpu_rendering) name_render_device();

  std::filesystem::path dir = data_dir();
  std::string cache;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) cache = std::string(x) + "/" + ctx.identifier;
  else cache = (dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", (dir / "webview").c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  // All app windows share one web process (related views). WebKit releases memory there only
  // when it thinks memory is short: by default a third of the machine's RAM (at most 3 GB),
  // checked every 30 s. A page of a secondary window leaves 25-30 MB of freed heap and caches behind
  // that are never given back under those defaults; with a 250 MB budget checked every 10 s,
  // the process collects and trims once its own memory passes 50 MB (strictly past 100 MB),
  // and a further window costs about 6 MB. It is never killed for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 250);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.2);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.4);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
  web_ctx_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                             "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_ctx_, kAppScheme, on_app_scheme, this, nullptr);
  g_signal_connect(web_ctx_, "download-started", G_CALLBACK(on_download_started), this);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_ctx_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kAppScheme);
  if (automation) {
    webkit_web_context_set_automation_allowed(web_ctx_, TRUE);
    g_signal_connect(web_ctx_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  if (ctx.default_icon_rgba) {
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(ctx.default_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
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
    g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          static_cast<Shell*>(data)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
    sigaddset(&exit_signals, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &exit_signals, nullptr);
  listen_for_second_start([this] {
    if (second_start_hook) return second_start_hook(handle);
    if (ctx.windows.empty()) return;
    if (WindowRec* w = find(ctx.windows.front().label)) {
      gtk_window_deiconify(GTK_WINDOW(w->window));
      gtk_widget_show(w->window);
      gtk_window_present(GTK_WINDOW(w->window));
    }
  });
  post([this] { on_ready(); });
  gtk_main();
  if (run_hook) run_hook(handle, RunEvent{RunEventKind::Exit, exit_code_});
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code_);
}

void Shell::on_ready() {
  bt::startup_step("event loop running");
  for (auto& p : plugins) p->on_ready(handle);
  bt::startup_step("plug-ins ready");
  if (automation) return;  // `main` is made for the driver's first view
  finish_startup();
}

void Shell::finish_startup() {
  if (started_) return;
  started_ = true;
  for (auto& w : ctx.windows) {
    if (find(w.label)) continue;
    if (auto r = create_window(w); !r) fatal("Failed to setup app: " + r.error());
    bt::startup_step("window " + w.label + " created");
  }
  if (setup_hook) {
    if (auto r = setup_hook(handle); !r)
      fatal("Failed to setup app: error encountered during setup hook: " + r.error());
    bt::startup_step("setup hook done");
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

// ---- creating a window, one step each --------------------------------------------------

namespace {

// The top-level window around the view, with the options' size, place and hints.
GtkWidget* make_gtk_window(const WindowRec& w) {
  const WindowOptions& o = w.options;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Each top-level window is a group of its own: a modal dialog of one window (a page's
  // alert, a file dialog) holds that window's input and no other's.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(win));
  g_object_unref(group);
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  if (!o.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(w.view), o.width, o.height);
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
    webkit_web_view_set_background_color(w.view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w.view));
  return win;
}

// The window's and the view's signals, and the file drop of bridged windows.
void connect_window_signals(WindowRec* w) {
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_key_press), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  attach_script_dialogs(w);
  if (w->bridge) attach_file_drop(w);
}

}  // namespace

Result<void> Shell::create_window(const WindowOptions& o, bool for_automation) {
  if (auto r = check_new_window(o); !r) return r;
  auto rec = new_window_record(o, for_automation);
  WindowRec* w = rec.get();
  add_user_scripts(*w);
  WebKitSettings* settings = view_settings();
  w->view = make_web_view(*w, settings, for_automation);
  g_object_unref(settings);
  // The first view of the process also sets up WebKit's process pool and its network process.
  if (bt::startup_trace_enabled()) bt::startup_step("window " + o.label + ": web view made");
  w->window = make_gtk_window(*w);
  connect_window_signals(w);
  windows_.emplace(o.label, std::move(rec));
  load_and_show(w);
  return {};
}

Result<void> Shell::check_new_window(const WindowOptions& o) const {
  if (o.label.empty()) return std::unexpected("a window label must not be empty");
  if (find(o.label)) return std::unexpected("a webview with label `" + o.label + "` already exists");
  return {};
}

std::unique_ptr<WindowRec> Shell::new_window_record(const WindowOptions& o, bool for_automation) {
  auto w = std::make_unique<WindowRec>();
  w->label = o.label;
  w->options = o;
  w->shell = this;
  // Remote sites get no bridge; a view the driver asked for always does.
  w->bridge = !is_remote_url(o.url) || for_automation;
  w->driven = for_automation;
  return w;
}

// An app page in a frame of a page of another origin (a tenant's site framing the room
// list, however deep) would show the signed-in app inside that page. Run before the page's
// own scripts in every app document that is a frame: unless every document around it is of
// its own origin, it stops loading and stays empty.
constexpr const char* kFrameGuard = R"JS((function () {
  if (window.top === window) return;
  var around = location.ancestorOrigins, own = location.origin;
  for (var i = 0; around && i < around.length; i++) {
    if (around[i] !== own) {
      window.stop();
      if (document.documentElement) document.documentElement.replaceChildren();
      return;
    }
  }
})();)JS";

void Shell::add_user_scripts(WindowRec& w) {
  w.ucm = webkit_user_content_manager_new();
  const char* app_pages[] = {"app://localhost/*", nullptr};
  WebKitUserScript* guard = webkit_user_script_new(kFrameGuard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
  webkit_user_content_manager_add_script(w.ucm, guard);
  webkit_user_script_unref(guard);
  if (w.bridge) attach_bridge(&w);
  for (auto& extra : w.options.init_scripts) {
    WebKitUserScript* us = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.ucm, us);
    webkit_user_script_unref(us);
  }
}

WebKitSettings* Shell::view_settings() const {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation || ctx.page_console);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, ctx.devtools);
  if (!ctx.gpu_rendering)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

WebKitWebView* Shell::make_web_view(const WindowRec& w, WebKitSettings* settings, bool for_automation) const {
  WebKitWebView* related = nullptr;
  if (!is_remote_url(w.options.url) && !for_automation) {
    for (auto& [_, other] : windows_)
      if (other->bridge && !is_remote_url(other->options.url) && !other->options.transparent) {
        related = other->view;
        break;
      }
  }
  // A related view shares its web process (and context) with an existing app window.
  if (related)
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", w.ucm,
                                        "settings", settings, nullptr));
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx_, "user-content-manager", w.ucm,
                                      "settings", settings, "is-controlled-by-automation",
                                      for_automation ? TRUE : FALSE, nullptr));
}

void Shell::load_and_show(WindowRec* w) {
  const WindowOptions& o = w->options;
  webkit_web_view_load_uri(w->view, is_remote_url(o.url) ? o.url.c_str() : app_url(o.url).c_str());
  // The view's first load launches its web process, unless a related view already has one.
  if (bt::startup_trace_enabled()) bt::startup_step("window " + o.label + ": load requested");
  if (o.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
  std::string label = o.label;
  WindowEvent created{WindowEventKind::Created};
  window_event(w, created);
  if (find(label) != w) return;  // a window hook destroyed it
  if (o.visible) {
    gtk_widget_show_all(w->window);
    if (o.focus && o.focusable) gtk_window_present(GTK_WINDOW(w->window));
  } else {
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_widget_realize(w->window);
  }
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
    byte_store_.drop_owner(w->label);
    byte_answers_.drop_owner(w->label);
    windows_.erase(it);
  }
}

void Shell::request_exit(int code) {
  post([this, code] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    stop_listening();
    if (run_hook) run_hook(handle, RunEvent{RunEventKind::ExitRequested, code});
    std::vector<GtkWidget*> all;
    for (auto& [_, w] : windows_) all.push_back(w->window);
    for (GtkWidget* win : all) gtk_widget_destroy(win);
    gtk_main_quit();
  });
}

}  // namespace shell
