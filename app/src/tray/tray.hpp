#pragma once
// The tray icon with its two-item menu, and the unread badge.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace bt::tray {

// Builds the menu ("BRIMTALK 열기", separator, "BRIMTALK 종료") and the icon "main-tray".
// Main thread; answers the first failure's text.
bt::Result<void> setup_tray(shell::AppHandle& app);

// The icon with the unread badge for `count` drawn on a copy of `base` (32 x 32 RGBA).
std::vector<unsigned char> badge_icon(const unsigned char* base, int width, int height, std::uint32_t count);

// "BRIMTALK" for 0, else "BRIMTALK - 읽지 않은 알림 {count}개".
std::string tooltip_for(std::uint32_t count);

}  // namespace bt::tray
