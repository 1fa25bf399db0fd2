// The screen through Xlib and XRandR: the monitor list and a copy of one monitor's area.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "capture/capture.hpp"

namespace bt::capture {
namespace {

// Xlib reports protocol errors through one process-wide handler whose default ends the
// process. Ours records errors on the displays this module opened (one per call, used by
// one thread) and hands all others to the handler that was there before.
thread_local Display* t_display = nullptr;
thread_local int t_error = 0;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  if (d == t_display) {
    t_error = e->error_code;
    return 0;
  }
  return g_previous ? g_previous(d, e) : 0;
}

struct DisplayCloser {
  void operator()(Display* d) const {
    t_display = nullptr;
    XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

bt::Result<DisplayPtr> open_display() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetErrorHandler(on_x_error); });
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = std::getenv("DISPLAY");
    return bt::fail(std::string("cannot open the X display ") + (name && *name ? name : "(DISPLAY is not set)"));
  }
  t_display = d;
  t_error = 0;
  return DisplayPtr(d);
}

std::string x_error_text(Display* d, int code) {
  char text[256] = {0};
  XGetErrorText(d, code, text, sizeof text);
  return text;
}

// Position of the lowest set bit and the width of a channel mask.
void mask_shape(unsigned long mask, int& shift, int& bits) {
  shift = 0;
  bits = 0;
  if (!mask) return;
  while (!(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++bits;
  }
}

std::uint8_t channel(unsigned long pixel, int shift, int bits) {
  if (bits == 0) return 0;
  const unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
  return bits >= 8 ? static_cast<std::uint8_t>(v >> (bits - 8))
                   : static_cast<std::uint8_t>(v * 255 / ((1ul << bits) - 1));
}

}  // namespace

bt::Result<std::vector<Monitor>> list_monitors() {
  auto display = open_display();
  if (!display) return bt::fail(std::move(display.error()));
  Display* d = display->get();
  const Window root = DefaultRootWindow(d);
  std::vector<Monitor> out;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &n);
    if (t_error) return bt::fail("XRandR: " + x_error_text(d, t_error));
    for (int i = 0; i < n; ++i)
      out.push_back(Monitor{monitors[i].x, monitors[i].y, static_cast<std::uint32_t>(std::max(0, monitors[i].width)),
                            static_cast<std::uint32_t>(std::max(0, monitors[i].height))});
    if (monitors) XRRFreeMonitors(monitors);
  } else {
    // Without XRandR 1.5 the screen is the one monitor.
    const int s = DefaultScreen(d);
    out.push_back(
        Monitor{0, 0, static_cast<std::uint32_t>(DisplayWidth(d, s)), static_cast<std::uint32_t>(DisplayHeight(d, s))});
  }
  return out;
}

bt::Result<RgbaImage> copy_monitor(const Monitor& monitor) {
  auto display = open_display();
  if (!display) return bt::fail(std::move(display.error()));
  Display* d = display->get();
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, root, &attrs)) return bt::fail(std::string("cannot read the root window"));
  // Only the part of the monitor on the screen can be read (a request beyond the root
  // window is a protocol error).
  const int x0 = std::max(0, monitor.x), y0 = std::max(0, monitor.y);
  const int x1 = std::min<long long>(attrs.width, static_cast<long long>(monitor.x) + monitor.width);
  const int y1 = std::min<long long>(attrs.height, static_cast<long long>(monitor.y) + monitor.height);
  if (x1 <= x0 || y1 <= y0) return bt::fail(std::string("the monitor lies outside the screen"));
  const unsigned w = static_cast<unsigned>(x1 - x0), h = static_cast<unsigned>(y1 - y0);
  XImage* img = XGetImage(d, root, x0, y0, w, h, AllPlanes, ZPixmap);
  XSync(d, False);
  if (!img) return bt::fail(t_error ? x_error_text(d, t_error) : std::string("the X server sent no image"));
  auto destroy = [](XImage* i) { XDestroyImage(i); };
  std::unique_ptr<XImage, decltype(destroy)> guard(img, destroy);

  RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(std::size_t(w) * h * 4);
  std::uint8_t* p = out.pixels.data();
  const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
                    img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
  if (fast) {
    for (unsigned y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const std::uint8_t*>(img->data + std::size_t(y) * img->bytes_per_line);
      for (unsigned x = 0; x < w; ++x, p += 4) {
        p[0] = row[x * 4 + 2];
        p[1] = row[x * 4 + 1];
        p[2] = row[x * 4 + 0];
        p[3] = 255;
      }
    }
  } else {
    int rs, rb, gs, gb, bs, bb;
    mask_shape(img->red_mask, rs, rb);
    mask_shape(img->green_mask, gs, gb);
    mask_shape(img->blue_mask, bs, bb);
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x, p += 4) {
        const unsigned long px = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
        p[0] = channel(px, rs, rb);
        p[1] = channel(px, gs, gb);
        p[2] = channel(px, bs, bb);
        p[3] = 255;
      }
  }
  return out;
}

}  // namespace bt::capture
