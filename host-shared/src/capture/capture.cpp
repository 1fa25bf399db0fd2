/*
 * Copies the screen and turns it into PNG data URLs. first_monitor_copy chooses X11 or the
 * desktop's screenshot portal, and crop cuts a rectangle out of the RGBA copy. encode_png_data_url
 * runs libpng into memory and base64-encodes the result behind PNG_DATA_URL_PREFIX, while
 * save_capture decodes such a string back into a file. Each step wraps its failure with a prefix
 * and passes it up as a Result, and calls share no state.
 */
#include "capture/capture.hpp"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file/base64.hpp"
#include "file/local_files.hpp"

namespace bt::capture {
namespace {

// Serves libpng as both the io pointer and the error pointer: `out` gathers the encoded bytes, and
// `error` keeps the message of a failure.
struct PngWrite {
  std::vector<std::uint8_t> out;
  std::string error;
};

void png_on_write(png_structp png, png_bytep data, png_size_t n) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  w->out.insert(w->out.end(), data, data + n);
}
void png_on_flush(png_structp) {}
// Stores the message and longjmps back to write_png's setjmp, because a libpng error handler must
// not return.
void png_on_error(png_structp png, png_const_charp msg) {
  auto* w = static_cast<PngWrite*>(png_get_error_ptr(png));
  w->error = msg ? msg : "unknown error";
  png_longjmp(png, 1);
}
void png_on_warning(png_structp, png_const_charp) {}

// Runs libpng; only plain data lives in this frame across its setjmp.
bool write_png(const RgbaImage& image, PngWrite* w) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, png_on_error, png_on_warning);
  if (!png) {
    w->error = "cannot create the PNG writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    w->error = "cannot create the PNG writer";
    return false;
  }
  // The jump point is set before any write call, so an error in the header, the rows or the end
  // lands here and both structs are freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, w, png_on_write, png_on_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  // Level 1 favours speed over size.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  const std::size_t stride = std::size_t(image.width) * 4;
  for (std::uint32_t row = 0; row < image.height; ++row)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + row * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bt::Result<RgbaImage> crop(const RgbaImage& image, const PixelRect& rect) {
  const std::uint32_t W = image.width, H = image.height;
  // Clamps the origin to the last pixel and the size to what remains. Example: on a 1920-wide
  // image, x = 1900 with width 100 gives x0 = 1900 and w = 20. The call fails only when the width
  // or height ends up 0.
  const std::uint32_t x0 = W == 0 ? 0 : std::min(static_cast<std::uint32_t>(rect.x), W - 1);
  const std::uint32_t y0 = H == 0 ? 0 : std::min(static_cast<std::uint32_t>(rect.y), H - 1);
  const std::uint32_t w = std::min(rect.width, W - x0);
  const std::uint32_t h = std::min(rect.height, H - y0);
  if (w == 0 || h == 0) return bt::fail("선택 영역이 너무 작습니다");
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(std::size_t(w) * h * 4);
  // Copies row by row, because the source stride is W * 4 bytes and the output stride is w * 4
  // bytes.
  for (std::uint32_t row = 0; row < h; ++row)
    std::memcpy(out.pixels.data() + std::size_t(row) * w * 4,
                image.pixels.data() + (std::size_t(y0 + row) * W + x0) * 4, std::size_t(w) * 4);
  return out;
}

bt::Result<std::string> encode_png_data_url(const RgbaImage& image) {
  // Stops write_png from reading past the buffer; a 32 × 32 image needs exactly 4,096 bytes.
  if (image.pixels.size() != std::size_t(image.width) * image.height * 4)
    return bt::fail("PNG 인코딩 실패: the pixel buffer does not match the image size");
  PngWrite w;
  if (!write_png(image, &w)) return bt::fail("PNG 인코딩 실패: " + w.error);
  std::string url = PNG_DATA_URL_PREFIX;
  bt::files::base64_encode_to(w.out, url);
  return url;
}

namespace {

bt::Result<RgbaImage> x11_first_monitor() {
  auto monitors = list_monitors();
  if (!monitors) return bt::fail("모니터 목록 실패: " + monitors.error());
  if (monitors->empty()) return bt::fail("모니터를 찾을 수 없습니다");
  auto image = copy_monitor(monitors->front());
  if (!image) return bt::fail("캡처 실패: " + image.error());
  return image;
}

// The screen by the road the desktop offers: X11 in an X11 session (the first monitor), the
// desktop's screenshot portal on Wayland, where no program reads the screen itself (through
// Xwayland it sees at most its own windows), and wherever X11 fails. The portal's picture is
// the whole desktop.
bt::Result<RgbaImage> first_monitor_copy() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An unset or empty WAYLAND_DISPLAY means X11 is tried first.
  const bool on_wayland = wayland && *wayland;
  std::string x11_error;
  if (!on_wayland) {
    auto image = x11_first_monitor();
    if (image) return image;
    x11_error = std::move(image.error());
  }
  auto shot = portal_screenshot();
  if (shot) return shot;
  // A cancelled portal is reported alone, without the X11 error.
  if (shot.error() == kPortalCancelled) return bt::fail("캡처 실패: 화면 캡처가 취소되었습니다");
  // On X11, both failures are joined into one text.
  if (!on_wayland) return bt::fail(x11_error + " (화면 캡처 포털: " + shot.error() + ")");
  return bt::fail("캡처 실패: 이 데스크톱에서는 화면 캡처 포털로만 화면을 읽을 수 있는데, 포털을 쓸 수 없습니다 (" +
                  shot.error() + ")");
}

}  // namespace

bt::Result<std::string> capture_fullscreen() {
  auto image = first_monitor_copy();
  if (!image) return bt::fail(std::move(image.error()));
  return encode_png_data_url(*image);
}

bt::Result<std::string> capture_screen(const PixelRect& rect) {
  auto image = first_monitor_copy();
  if (!image) return bt::fail(std::move(image.error()));
  auto cut = crop(*image, rect);
  if (!cut) return bt::fail(std::move(cut.error()));
  // Frees the full copy's pixels before encoding, so libpng runs with only the cropped pixels
  // held.
  image->pixels = {};
  return encode_png_data_url(*cut);
}

bt::Result<void> save_capture(const std::string& data_url, const std::string& save_path) {
  std::string_view payload = data_url;
  // The prefix is optional, so a bare base64 payload is decoded as it is.
  if (payload.starts_with(PNG_DATA_URL_PREFIX)) payload.remove_prefix(std::strlen(PNG_DATA_URL_PREFIX));
  auto bytes = bt::files::base64_decode(payload);
  if (!bytes) return bt::fail("base64 디코딩 실패: " + bytes.error());
  auto ok = bt::files::write_whole_file(save_path, *bytes);
  if (!ok) return bt::fail("파일 저장 실패: " + ok.error());
  return {};
}

}  // namespace bt::capture
