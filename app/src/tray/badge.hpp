#pragma once
// The unread badge on the tray icon and the tray's tooltip texts. Pure functions, any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bt::tray {

// The side of the default window icon, the tray icon and the badge's base picture.
inline constexpr std::uint32_t kIconSide = 32;

// Badge colours, RGBA.
inline constexpr std::array<unsigned char, 4> kBadgeFill = {225, 29, 72, 255};  // #E11D48
inline constexpr std::array<unsigned char, 4> kBadgeRing = {255, 255, 255, 255};

// "BRIMTALK" for 0, else "BRIMTALK - 읽지 않은 알림 {count}개".
std::string tooltip_for(std::uint32_t count);

// Paints the badge (a filled disc with a white ring, touching the top and right edges) onto
// `rgba`, an image of `width` x `height` pixels, 4 bytes a pixel, rows from the top. Paints
// nothing and answers false when a side is 0 or above 2,147,483,647, or when `rgba` does not
// hold exactly width x height x 4 bytes.
bool draw_unread_badge(std::span<unsigned char> rgba, std::uint32_t width, std::uint32_t height);

// What the tray shows for `count`: the tooltip, and the icon drawn on a fresh copy of
// `base` (the plain copy for 0, the badge otherwise); no icon when `base` is null.
struct UnreadPicture {
  std::string tooltip;
  std::optional<std::vector<unsigned char>> icon;
};
UnreadPicture unread_picture(std::uint32_t count, const unsigned char* base, std::uint32_t width, std::uint32_t height);

}  // namespace bt::tray
