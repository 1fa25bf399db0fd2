// The desktop's notices: org.freedesktop.Notifications on the session bus (GNOME, KDE and the
// wlroots desktops' daemons serve it), for desktops where a program cannot place a window of
// its own in a screen corner. Main thread only.
#include "shell_impl.hpp"

#include <gdk/gdkx.h>

#include <map>

namespace shell {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct Pending {
  std::function<void()> on_action;
  std::function<void()> on_closed;
};

struct NoticeBus {
  GDBusConnection* bus = nullptr;
  std::map<std::uint32_t, Pending> live;
  // Whether the service reads the body as markup (its capability "body-markup"), asked once.
  std::optional<bool> markup;
};

NoticeBus& notice_bus() {
  static NoticeBus b;
  return b;
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
               gpointer) {
  NoticeBus& b = notice_bus();
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(params, "(u&s)", &id, &key);
    auto it = b.live.find(id);
    if (it == b.live.end() || g_strcmp0(key, "default") != 0) return;
    if (auto act = std::move(it->second.on_action)) {
      it->second.on_action = nullptr;
      act();
    }
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    auto it = b.live.find(id);
    if (it == b.live.end()) return;
    auto closed = std::move(it->second.on_closed);
    b.live.erase(it);
    if (closed) closed();
  }
}

// The session bus with the service's two signals subscribed, or the failure's text.
Result<GDBusConnection*> bus_with_signals() {
  NoticeBus& b = notice_bus();
  if (b.bus) return b.bus;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string text = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    return std::unexpected(text);
  }
  g_dbus_connection_signal_subscribe(bus, nullptr, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_signal, nullptr, nullptr);
  b.bus = bus;
  return bus;
}

bool reads_markup(GDBusConnection* bus) {
  NoticeBus& b = notice_bus();
  if (b.markup) return *b.markup;
  GVariant* r = g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                                            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (!r) return true;  // not known: escaping costs a server without markup only a shown "&amp;"
  bool markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(r, "(as)", &caps);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap))
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  g_variant_iter_free(caps);
  g_variant_unref(r);
  b.markup = markup;
  return markup;
}

struct NotifyCall {
  std::function<void(Result<std::uint32_t>)> shown;
  Pending pending;
};

}  // namespace

bool on_wayland_desktop() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return true;
  // Xwayland names its outputs XWAYLAND0, XWAYLAND1, ... (GDK's monitor model on X11 is the
  // output's name); its compositor decides where X windows go (weston and GNOME ignore a
  // move, sway centres a popup over the other windows).
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(d, i))
      if (const char* model = gdk_monitor_get_model(m); model && g_str_has_prefix(model, "XWAYLAND")) return true;
  return false;
}

bool AppHandle::places_own_windows() const { return gdk_display_get_default() && !on_wayland_desktop(); }

void AppHandle::notify(const DesktopNotice& notice, std::function<void(Result<std::uint32_t>)> shown,
                       std::function<void()> on_action, std::function<void()> on_closed) {
  auto bus = bus_with_signals();
  if (!bus) return shown(std::unexpected(bus.error()));
  // A sender's name and text are plain text, never the service's markup.
  std::string body = notice.body;
  if (reads_markup(*bus)) {
    gchar* esc = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = esc;
    g_free(esc);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", notice.action_text.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!notice.desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notice.desktop_entry.c_str()));
  if (!notice.category.empty())
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(notice.category.c_str()));
  GVariant* params = g_variant_new("(susssasa{sv}i)", shell_->ctx.product_name.c_str(), 0u, "", notice.summary.c_str(),
                                   body.c_str(), &actions, &hints, -1);
  auto* call = new NotifyCall{std::move(shown), {std::move(on_action), std::move(on_closed)}};
  g_dbus_connection_call(
      *bus, kService, kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        if (!r) {
          std::string text = err ? err->message : "no answer";
          if (err) g_error_free(err);
          return call->shown(std::unexpected(text));
        }
        guint32 id = 0;
        g_variant_get(r, "(u)", &id);
        g_variant_unref(r);
        notice_bus().live[id] = std::move(call->pending);
        call->shown(id);
      },
      call);
}

void AppHandle::close_notice(std::uint32_t id) {
  NoticeBus& b = notice_bus();
  if (!b.bus || !b.live.count(id)) return;
  g_dbus_connection_call(b.bus, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

}  // namespace shell
