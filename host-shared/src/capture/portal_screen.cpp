// The screen through the desktop's screenshot portal (org.freedesktop.portal.Screenshot), the
// road on Wayland desktops, where no program reads the screen itself: GNOME and KDE ship its
// back ends, wlroots desktops xdg-desktop-portal-wlr. The portal answers with the address of a
// PNG file it wrote; the picture is read back into an RGBA image and the file removed, since
// the member asked for a picture, not a file.
//
// The call blocks its thread: the request's Response signal is awaited on a main context of
// this call's own, so nothing of the program's main loop is touched.
#include <gio/gio.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>

#include "capture/capture.hpp"

namespace bt::capture {
namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Screenshot";

// A desktop may show the member a consent question first: the answer may take that long.
constexpr std::chrono::seconds kAnswerWait{90};
// No screen is larger; a PNG that says otherwise is not read.
constexpr std::uint64_t kMaxPixels = 1ull << 28;

struct Unref {
  void operator()(GDBusConnection* p) const { g_object_unref(p); }
};
using Bus = std::unique_ptr<GDBusConnection, Unref>;

std::string error_text(GError* e) {
  std::string out = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return out;
}

struct Answer {
  bool done = false;
  guint32 response = 2;
  std::string uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  auto* a = static_cast<Answer*>(data);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) {
    a->done = true;
    return;
  }
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &a->response, &results);
  const gchar* uri = nullptr;
  if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri) a->uri = uri;
  if (results) g_variant_unref(results);
  a->done = true;
}

// The request object the portal will make for `token`: its path is known before the call, so
// the answer cannot come before we listen for it.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kObjectPath) + "/request/" + sender + "/" + token;
}

// The PNG at `path` as RGBA.
bt::Result<RgbaImage> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return bt::fail(std::string("the portal's picture is not a PNG: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  if (std::uint64_t(image.width) * image.height > kMaxPixels || image.width == 0 || image.height == 0) {
    png_image_free(&image);
    return bt::fail("the portal's picture has an impossible size");
  }
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
    return bt::fail(std::string("the portal's picture cannot be read: ") + image.message);
  return out;
}

// Removes the portal's file once read: only a regular PNG file made after the request went
// out, so that an odd answer naming some other file never costs the member that file.
void remove_portal_file(const std::string& path, std::time_t asked_at) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_mtime + 1 < asked_at) return;
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".png") != 0) return;
  ::unlink(path.c_str());
}

}  // namespace

bt::Result<RgbaImage> portal_screenshot() {
  GError* err = nullptr;
  Bus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!bus) return bt::fail("no session bus: " + error_text(err));

  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  struct PopContext {
    GMainContext* ctx;
    ~PopContext() {
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    }
  } pop{ctx};

  std::random_device rd;
  const std::string token = "brimtalk" + std::to_string(rd() & 0x7fffffff);
  const std::string path = request_path(bus.get(), token);
  Answer answer;
  // Listened for by path, which holds this connection's name and a fresh token; the answer
  // cannot come before the listening starts.
  guint sub =
      g_dbus_connection_signal_subscribe(bus.get(), nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
  struct Unsubscribe {
    GDBusConnection* bus;
    guint sub;
    ~Unsubscribe() { g_dbus_connection_signal_unsubscribe(bus, sub); }
  } unsub{bus.get(), sub};

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
  const std::time_t asked_at = std::time(nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), kBusName, kObjectPath, kInterface, "Screenshot",
                                                g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err);
  if (!reply) return bt::fail("the screenshot portal cannot be asked: " + error_text(err));
  g_variant_unref(reply);

  const auto until = std::chrono::steady_clock::now() + kAnswerWait;
  while (!answer.done && std::chrono::steady_clock::now() < until) {
    // Wakes at least every 100 ms to look at the clock.
    GSource* tick = g_timeout_source_new(100);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, ctx);
    g_main_context_iteration(ctx, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  if (!answer.done) return bt::fail("the screenshot portal did not answer");
  if (answer.response == 1) return bt::fail(kPortalCancelled);
  if (answer.response != 0) return bt::fail("the screenshot portal refused (" + std::to_string(answer.response) + ")");
  if (answer.uri.empty()) return bt::fail("the screenshot portal answered no picture");
  gchar* file = g_filename_from_uri(answer.uri.c_str(), nullptr, nullptr);
  if (!file) return bt::fail("the screenshot portal answered an address that is not a file: " + answer.uri);
  std::string local = file;
  g_free(file);
  auto image = read_png(local);
  remove_portal_file(local, asked_at);
  return image;
}

}  // namespace bt::capture
