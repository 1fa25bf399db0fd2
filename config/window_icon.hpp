#pragma once
// The program's default window icon (also the tray icon and the badge's base picture).
#include <cstddef>

namespace bt::config {
inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = 32 * 32 * 4;
// 4,096 bytes: red, green, blue, alpha per pixel, top-left pixel first.
const unsigned char* default_window_icon();
}  // namespace bt::config
