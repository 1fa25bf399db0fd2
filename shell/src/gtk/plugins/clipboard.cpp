// Clipboard images. A page writes a picture given as a data URL ("data:image/png;base64,...")
// or as the bytes of an image file (PNG, JPEG, ...); the clipboard then offers it in the
// usual image formats for as long as this program runs.
#include "gtk_plugin_util.hpp"

namespace shell::plugins {
namespace {

using namespace detail;

// The encoded image bytes of the call's `image`, or the refusal.
Result<std::string> image_bytes(const json& image) {
  // A string is taken only as a base64 data URL; the media type before ";base64" is not checked,
  // since decode_image reads the format from the bytes themselves.
  if (image.is_string()) {
    const std::string& text = image.get_ref<const std::string&>();
    if (!text.starts_with("data:"))
      return std::unexpected("the image must be a data URL or the bytes of an image file");
    size_t comma = text.find(',');
    if (comma == std::string::npos) return std::unexpected("the image data URL has no data");
    // The five skipped characters are "data:"; for "data:image/png;base64,AAAA" the comma is at
    // 21, so meta is the 16 characters "image/png;base64".
    std::string_view meta(text.data() + 5, comma - 5);
    if (!meta.ends_with(";base64")) return std::unexpected("the image data URL must be base64");
    gsize len = 0;
    // Everything after the first comma is the payload.
    std::string b64 = text.substr(comma + 1);
    guchar* raw = g_base64_decode(b64.c_str(), &len);
    // The decoded bytes are copied into the string before the GLib buffer is freed; a length of 0
    // gives an empty string, which decode_image refuses.
    std::string out(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    return out;
  }
  if (image.is_array()) {
    // An array that bytes_of cannot convert gets the byte-range refusal.
    if (auto bytes = bytes_of(image)) return *bytes;
    return std::unexpected("the image bytes must be numbers from 0 to 255");
  }
  return std::unexpected("the image must be a data URL or the bytes of an image file");
}

// The loader finds the format from the bytes; on success the caller owns one reference to the
// pixbuf and must unref it.
Result<GdkPixbuf*> decode_image(const std::string& bytes) {
  if (bytes.empty()) return std::unexpected("the image is empty");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  // Closing is reached only after the write succeeds; close finishes the decode and can itself
  // fail on truncated data.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err) &&
            gdk_pixbuf_loader_close(loader, &err);
  if (!ok) {
    // On failure the loader is closed again, asking for no error, before it is released; err keeps
    // the first failure.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unexpected("the image cannot be read: " + take_error(err, "unknown format"));
  }
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  // The pixbuf belongs to the loader; this extra reference keeps it alive past the loader's unref.
  if (pb) g_object_ref(pb);
  g_object_unref(loader);
  if (!pb) return std::unexpected("the image cannot be read");
  return pb;
}

class ClipboardPlugin : public Plugin {
 public:
  std::string name() const override { return "clipboard-manager"; }
  bool handle(AppHandle&, std::string_view cmd, Invoke& call) override {
    json a = body_of(call);
    // Both commands use the regular clipboard, not the primary selection.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (cmd == "write_image") {
      auto bytes = image_bytes(a.value("image", json(nullptr)));
      // The `reject, true` form settles the promise and still reports the command as handled.
      if (!bytes) return call.resolver.reject(bytes.error()), true;
      auto pb = decode_image(*bytes);
      if (!pb) return call.resolver.reject(pb.error()), true;
      // The clipboard keeps its own reference, so decode_image's is dropped below;
      // gtk_clipboard_store offers the data to a clipboard manager if one runs.
      gtk_clipboard_set_image(clipboard, *pb);
      gtk_clipboard_store(clipboard);
      g_object_unref(*pb);
      call.resolver.resolve(nullptr);
      return true;
    }
    if (cmd == "read_image") {
      // {width, height, rgba} with straight alpha, rows from the top; with `format` "png"
      // {width, height, png}: the picture as the bytes of a PNG file (what a pasted picture
      // uploads), far fewer than its pixels.
      const json format = a.value("format", json(nullptr));
      // Any format other than absent, null or "png" is refused before the clipboard is asked.
      if (!format.is_null() && format != "png") return call.resolver.reject("the image format must be \"png\""), true;
      // The request answers later from the loop, so the resolver is copied to the heap; each
      // callback takes it back into a unique_ptr, freeing it on every path.
      auto* resolver = new Resolver(call.resolver);
      if (format == "png") {
        gtk_clipboard_request_image(
            clipboard,
            +[](GtkClipboard*, GdkPixbuf* pb, gpointer data) {
              std::unique_ptr<Resolver> r(static_cast<Resolver*>(data));
              if (!pb) return r->reject("the clipboard holds no image");
              gchar* buf = nullptr;
              gsize len = 0;
              GError* err = nullptr;
              if (!gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", &err, nullptr))
                return r->reject("the image cannot be encoded: " + take_error(err, "unknown error"));
              json bytes = json::array();
              // Each PNG byte becomes one JSON number from 0 to 255.
              for (gsize i = 0; i < len; ++i) bytes.push_back(static_cast<guchar>(buf[i]));
              g_free(buf);
              r->resolve(json{{"width", gdk_pixbuf_get_width(pb)},
                              {"height", gdk_pixbuf_get_height(pb)},
                              {"png", std::move(bytes)}});
            },
            resolver);
        return true;
      }
      gtk_clipboard_request_image(
          clipboard,
          +[](GtkClipboard*, GdkPixbuf* pb, gpointer data) {
            std::unique_ptr<Resolver> r(static_cast<Resolver*>(data));
            if (!pb) return r->reject("the clipboard holds no image");
            GdkPixbuf* rgba =
                gdk_pixbuf_get_has_alpha(pb) ? g_object_ref(pb) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
            int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba),
                stride = gdk_pixbuf_get_rowstride(rgba);
            const guchar* px = gdk_pixbuf_read_pixels(rgba);
            json bytes = json::array();
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w * 4; ++x) bytes.push_back(px[y * stride + x]);
            g_object_unref(rgba);
            r->resolve(json{{"width", w}, {"height", h}, {"rgba", std::move(bytes)}});
          },
          resolver);
      return true;
    }
    // False reports the command as not handled by this plug-in.
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> clipboard() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace shell::plugins
