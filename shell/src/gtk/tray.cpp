// Tray icon. GtkStatusIcon speaks XEmbed; a StatusNotifier item is made through
// libayatana-appindicator when a watcher is on the session bus.
#include "shell_impl.hpp"

#ifdef BT_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include <fstream>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace shell {

struct TrayState {
  TrayOptions options;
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
  return gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
                                  [](guchar*, gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, copy);
}

bool status_notifier_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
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

bool xembed_tray_present() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return false;
  GdkDisplay* display = gdk_screen_get_display(screen);
  std::string sel = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  (void)display;
  GdkAtom atom = gdk_atom_intern(sel.c_str(), FALSE);
  return gdk_selection_owner_get(atom) != nullptr;
}

void on_item(GtkMenuItem* item, gpointer data) {
  auto* t = static_cast<TrayState*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "bt-id"));
  if (t->options.on_menu && id) t->options.on_menu(id);
}

void on_status_activate(GtkStatusIcon*, gpointer data) {
  auto* t = static_cast<TrayState*>(data);
  if (t->options.on_activate) t->options.on_activate();
}

void on_status_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  auto* t = static_cast<TrayState*>(data);
  gtk_menu_popup(GTK_MENU(t->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

}  // namespace


Result<void> AppHandle::tray_create(const TrayOptions& options) {
  Shell* s = shell_;
  if (s->tray) return std::unexpected("the tray icon already exists");
  auto t = std::make_unique<TrayState>();
  t->options = options;
  t->menu = gtk_menu_new();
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
    t->theme_dir = s->data_dir() / "tray-icons";
    std::filesystem::create_directories(t->theme_dir);
    t->indicator = app_indicator_new(options.id.c_str(), "", APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    app_indicator_set_icon_theme_path(t->indicator, t->theme_dir.c_str());
    app_indicator_set_menu(t->indicator, GTK_MENU(t->menu));
    app_indicator_set_title(t->indicator, options.tooltip.c_str());
    app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
    s->tray = std::move(t);
    return tray_set_icon(options.icon_rgba, options.icon_width, options.icon_height);
  }
#endif
  GdkPixbuf* pb = pixbuf_from(options.icon_rgba, options.icon_width, options.icon_height);
  t->status = gtk_status_icon_new_from_pixbuf(pb);
  g_object_unref(pb);
  gtk_status_icon_set_tooltip_text(t->status, options.tooltip.c_str());
  gtk_status_icon_set_title(t->status, options.tooltip.c_str());
  g_signal_connect(t->status, "activate", G_CALLBACK(on_status_activate), t.get());
  g_signal_connect(t->status, "popup-menu", G_CALLBACK(on_status_popup), t.get());
  s->tray = std::move(t);
  return {};
}

Result<void> AppHandle::tray_set_icon(const std::vector<unsigned char>& rgba, int width, int height) {
  TrayState* t = shell_->tray.get();
  if (!t) return std::unexpected("no tray icon");
  if (rgba.size() != static_cast<size_t>(width) * height * 4) return std::unexpected("icon size does not match");
#ifdef BT_HAVE_APPINDICATOR
  if (t->indicator) {
    // The indicator takes icon names: write the picture into its theme folder under a new name.
    std::string name = "brimtalk-tray-" + std::to_string(++t->icon_serial);
    GdkPixbuf* pb = pixbuf_from(rgba, width, height);
    std::string path = (t->theme_dir / (name + ".png")).string();
    gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    app_indicator_set_icon_full(t->indicator, name.c_str(), t->options.tooltip.c_str());
    if (t->icon_serial > 1) {
      std::string old = (t->theme_dir / ("brimtalk-tray-" + std::to_string(t->icon_serial - 1) + ".png")).string();
      g_remove(old.c_str());
    }
    return {};
  }
#endif
  GdkPixbuf* pb = pixbuf_from(rgba, width, height);
  gtk_status_icon_set_from_pixbuf(t->status, pb);
  g_object_unref(pb);
  return {};
}

Result<void> AppHandle::tray_set_tooltip(std::string_view text) {
  TrayState* t = shell_->tray.get();
  if (!t) return std::unexpected("no tray icon");
  t->options.tooltip = std::string(text);
#ifdef BT_HAVE_APPINDICATOR
  if (t->indicator) {
    app_indicator_set_title(t->indicator, t->options.tooltip.c_str());
    return {};
  }
#endif
  gtk_status_icon_set_tooltip_text(t->status, t->options.tooltip.c_str());
  return {};
}

bool AppHandle::tray_host_present() const { return status_notifier_watcher_present() || xembed_tray_present(); }

}  // namespace shell
namespace shell {
std::string random_bridge_key();
Shell::Shell() : bridge_key_(random_bridge_key()) {}
Shell::~Shell() = default;
}  // namespace shell
