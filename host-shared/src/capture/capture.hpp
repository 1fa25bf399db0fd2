#pragma once
// Screen capture to PNG data URLs, and saving such a data URL to a file.
//
// All functions block (the X server round trips, PNG encoding, the file write); the
// dispatcher runs them off the main thread. They keep no state and take no lock of their
// own. In an X11 session the screen is the X display of $DISPLAY, its monitors as XRandR
// lists them; on Wayland (and where X11 cannot be read) it is the picture of the desktop's
// screenshot portal.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/records.hpp"
#include "util/result.hpp"

namespace bt::capture {

// 8-bit RGBA, rows top to bottom without gaps (pixels.size() == width * height * 4).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

inline constexpr const char* PNG_DATA_URL_PREFIX = "data:image/png;base64,";

// `capture_fullscreen`: the first monitor of the list, whole. Errors "모니터 목록 실패: {}",
// "모니터를 찾을 수 없습니다", "캡처 실패: {}", "PNG 인코딩 실패: {}"; where the portal was
// asked too, its cause follows the X11 one, and on Wayland the text says the portal could not
// be used ("캡처 실패: 화면 캡처가 취소되었습니다" when the member declined).
bt::Result<std::string> capture_fullscreen();

// `capture_screen`: the same monitor, cut to `rect` clamped to the image; an empty cut is
// "선택 영역이 너무 작습니다" (checked after the copy).
bt::Result<std::string> capture_screen(const PixelRect& rect);

// `save_capture`: strips "data:image/png;base64," once when present, decodes strict Base64
// and writes the bytes to `save_path` (created or truncated). Errors "base64 디코딩 실패: {}"
// (no file touched) and "파일 저장 실패: {}".
bt::Result<void> save_capture(const std::string& data_url, const std::string& save_path);

// ---- the pieces, exposed for tests ------------------------------------------------

// The clamped block of `image` (unsigned 32-bit arithmetic, a negative x or y lands on the
// last column or row); "선택 영역이 너무 작습니다" when it has no width or no height.
bt::Result<RgbaImage> crop(const RgbaImage& image, const PixelRect& rect);

// PNG (8-bit RGBA, no interlace, adaptive filters, fastest deflate, no ancillary chunks) as
// a data URL; "PNG 인코딩 실패: {}" on failure.
bt::Result<std::string> encode_png_data_url(const RgbaImage& image);

struct Monitor {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};
// The monitors in the order XRandR lists them; the error is the bare cause.
bt::Result<std::vector<Monitor>> list_monitors();
// A copy of one monitor's area of the screen; the error is the bare cause.
bt::Result<RgbaImage> copy_monitor(const Monitor& monitor);

// The desktop's picture through org.freedesktop.portal.Screenshot on the session bus (not
// interactive); the error is the bare cause, kPortalCancelled when the member declined.
inline constexpr const char* kPortalCancelled = "cancelled";
bt::Result<RgbaImage> portal_screenshot();

}  // namespace bt::capture
