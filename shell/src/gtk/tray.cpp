// Tray icon. A StatusNotifier item through libayatana-appindicator when a watcher is on the
// session bus, a GtkStatusIcon (XEmbed) otherwise; a watcher that comes later (a panel that
// starts after an autostarted program) gets the item then. Main thread only.
#include "core_plugins.hpp"
#include "shell_impl.hpp"

#ifdef BT_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <gdk/gdkx.h>
#include <glib/gstdio.h>

// GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray client it offers.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace shell {

struct TrayState {
  TrayOptions options;
  // The picture shown now (the last one set), for an item made later.
  std::vector<unsigned char> icon_rgba;
  int icon_width = 0, icon_height = 0;
  GtkStatusIcon* status = nullptr;
  GtkWidget* menu = nullptr;
#ifdef BT_HAVE_APPINDICATOR
  AppIndicator* indicator = nullptr;
  std::filesystem::path theme_dir;
  int icon_serial = 0;
#endif
};

namespace {

GdkPixbuf* pixbuf_from(const std::vector<unsigned char>& rgba, int w, int h) {
  auto* copy = new std::vector<unsigned char>(rgba);
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
      [](guchar*, gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, copy);
}

bool status_notifier_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
  bool present = false;
  if (r) {
    gboolean b = FALSE;
    g_variant_get(r, "(b)", &b);
    present = b;
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return present;
}

// An XEmbed tray owns the selection _NET_SYSTEM_TRAY_S<screen>.
bool xembed_tray_present() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return false;
  std::string sel = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(screen));
  return XGetSelectionOwner(dpy, XInternAtom(dpy, sel.c_str(), False)) != None;
}

void on_item(GtkMenuItem* item, gpointer data) {
  auto* t = static_cast<TrayState*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "bt-id"));
  if (t->options.on_menu && id) t->options.on_menu(id);
}

void popup_menu(TrayState* t, guint32 time) {
  // Button 0: the menu stays open until the user picks an item or clicks elsewhere.
  gtk_menu_popup(GTK_MENU(t->menu), nullptr, nullptr, gtk_status_icon_position_menu, t->status, 0, time);
}

// Presses of the left and right buttons are taken here so that nothing happens before the
// button is released.
gboolean on_status_press(GtkStatusIcon*, GdkEventButton* event, gpointer) {
  return event->button == 1 || event->button == 3 ? TRUE : FALSE;
}

// A released left button shows the application (on_activate) and opens the menu; a released
// right button opens the menu only. Double clicks and the middle button do nothing.
gboolean on_status_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* t = static_cast<TrayState*>(data);
  if (event->button == 1) {
    if (t->options.on_activate) t->options.on_activate();
    popup_menu(t, event->time);
    return TRUE;
  }
  if (event->button == 3) {
    popup_menu(t, event->time);
    return TRUE;
  }
  return FALSE;
}

// The keyboard's menu key on a focused tray icon.
void on_status_popup(GtkStatusIcon*, guint, guint time, gpointer data) {
  popup_menu(static_cast<TrayState*>(data), time);
}

void make_status_icon(TrayState& t) {
  GdkPixbuf* pb = pixbuf_from(t.icon_rgba, t.icon_width, t.icon_height);
  t.status = gtk_status_icon_new_from_pixbuf(pb);
  g_object_unref(pb);
  gtk_status_icon_set_tooltip_text(t.status, t.options.tooltip.c_str());
  gtk_status_icon_set_title(t.status, t.options.tooltip.c_str());
  gtk_status_icon_set_name(t.status, t.options.id.c_str());
  g_signal_connect(t.status, "button-press-event", G_CALLBACK(on_status_press), &t);
  g_signal_connect(t.status, "button-release-event", G_CALLBACK(on_status_release), &t);
  g_signal_connect(t.status, "popup-menu", G_CALLBACK(on_status_popup), &t);
}

#ifdef BT_HAVE_APPINDICATOR
Result<void> make_indicator(Shell* s, TrayState& t) {
  t.theme_dir = s->data_dir() / "tray-icons";
  std::error_code ec;
  std::filesystem::create_directories(t.theme_dir, ec);
  if (ec) return std::unexpected("the tray icon folder cannot be made: " + ec.message());
  t.indicator = app_indicator_new(t.options.id.c_str(), "", APP_INDICATOR_CATEGORY_COMMUNICATIONS);
  app_indicator_set_icon_theme_path(t.indicator, t.theme_dir.c_str());
  app_indicator_set_menu(t.indicator, GTK_MENU(t.menu));
  app_indicator_set_title(t.indicator, t.options.tooltip.c_str());
  app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}
#endif

}  // namespace

Result<void> AppHandle::tray_create(const TrayOptions& options) {
  Shell* s = shell_;
  if (s->tray) return std::unexpected("the tray icon already exists");
  if (options.icon_width <= 0 || options.icon_height <= 0 ||
      options.icon_rgba.size() != static_cast<size_t>(options.icon_width) * options.icon_height * 4)
    return std::unexpected("the tray icon's picture does not match its size");
  auto t = std::make_unique<TrayState>();
  t->options = options;
  t->icon_rgba = options.icon_rgba;
  t->icon_width = options.icon_width;
  t->icon_height = options.icon_height;
  t->menu = gtk_menu_new();
  g_object_ref_sink(t->menu);
  for (auto& item : options.menu) {
    if (item.id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(t->menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(mi), "bt-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(on_item), t.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(t->menu), mi);
  }
  gtk_widget_show_all(t->menu);
#ifdef BT_HAVE_APPINDICATOR
  if (status_notifier_watcher_present()) {
    if (auto r = make_indicator(s, *t); !r) return r;
    s->tray = std::move(t);
    s->watch_tray_host();
    return tray_set_icon(s->tray->icon_rgba, s->tray->icon_width, s->tray->icon_height);
  }
#endif
  // An XEmbed icon lives on an X display only.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) make_status_icon(*t);
  s->tray = std::move(t);
  s->watch_tray_host();
  return {};
}

void Shell::watch_tray_host() {
#ifdef BT_HAVE_APPINDICATOR
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        // Once an indicator exists its library follows the watcher by itself.
        auto* s = static_cast<Shell*>(data);
        TrayState* t = s->tray.get();
        if (!t || t->indicator) return;
        if (auto r = make_indicator(s, *t); !r) return log_err("[tray] " + r.error());
        if (t->status) {
          gtk_status_icon_set_visible(t->status, FALSE);
          g_object_unref(t->status);
          t->status = nullptr;
        }
        if (auto r = s->handle.tray_set_icon(t->icon_rgba, t->icon_width, t->icon_height); !r)
          log_err("[tray] " + r.error());
      },
      nullptr, this, nullptr);
#endif
}

bool AppHandle::tray_exists(std::string_view id) const { return shell_->tray && shell_->tray->options.id == id; }

Result<void> AppHandle::tray_set_icon(const std::vector<unsigned char>& rgba, int width, int height) {
  TrayState* t = shell_->tray.get();
  if (!t) return std::unexpected("tray icon not found");
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
    return std::unexpected("the icon's picture does not match its size");
  if (&rgba != &t->icon_rgba) {
    t->icon_rgba = rgba;
    t->icon_width = width;
    t->icon_height = height;
  }
#ifdef BT_HAVE_APPINDICATOR
  if (t->indicator) {
    // The indicator takes icon names: write the picture into its theme folder under a new name.
    const std::string& base = t->options.icon_name.empty() ? t->options.id : t->options.icon_name;
    std::string name = base + "-" + std::to_string(t->icon_serial + 1);
    GdkPixbuf* pb = pixbuf_from(rgba, width, height);
    std::string path = (t->theme_dir / (name + ".png")).string();
    GError* err = nullptr;
    bool saved = gdk_pixbuf_save(pb, path.c_str(), "png", &err, nullptr);
    g_object_unref(pb);
    if (!saved) {
      std::string text = err ? err->message : "the icon cannot be written";
      if (err) g_error_free(err);
      return std::unexpected(text);
    }
    ++t->icon_serial;
    app_indicator_set_icon_full(t->indicator, name.c_str(), t->options.tooltip.c_str());
    if (t->icon_serial > 1) {
      std::string old = (t->theme_dir / (base + "-" + std::to_string(t->icon_serial - 1) + ".png")).string();
      g_remove(old.c_str());
    }
    return {};
  }
#endif
  if (!t->status) return {};
  GdkPixbuf* pb = pixbuf_from(rgba, width, height);
  gtk_status_icon_set_from_pixbuf(t->status, pb);
  g_object_unref(pb);
  return {};
}

Result<void> AppHandle::tray_set_tooltip(std::string_view text) {
  TrayState* t = shell_->tray.get();
  if (!t) return std::unexpected("tray icon not found");
  t->options.tooltip = std::string(text);
#ifdef BT_HAVE_APPINDICATOR
  if (t->indicator) {
    app_indicator_set_title(t->indicator, t->options.tooltip.c_str());
    return {};
  }
#endif
  if (t->status) gtk_status_icon_set_tooltip_text(t->status, t->options.tooltip.c_str());
  return {};
}

bool AppHandle::tray_host_present() const {
  const TrayState* t = shell_->tray.get();
  // A status icon is seen only in an XEmbed tray; an indicator in a StatusNotifier host, or
  // in an XEmbed tray, where the indicator library falls back to a status icon.
  if (t && t->status) return gtk_status_icon_is_embedded(t->status) || xembed_tray_present();
  return xembed_tray_present() || status_notifier_watcher_present();
}

}  // namespace shell

// The shell's constructor and destructor live here, where TrayState is a complete type.
namespace shell {
std::string random_bridge_key();
Shell::Shell() : plugins(core::core_plugins()), bridge_key_(random_bridge_key()) {}
Shell::~Shell() = default;
}  // namespace shell
