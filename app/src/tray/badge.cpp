#include "tray/badge.hpp"

#include <algorithm>
#include <limits>

namespace bt::tray {

std::string tooltip_for(std::uint32_t count) {
  if (count == 0) return "BRIMTALK";
  return "BRIMTALK - 읽지 않은 알림 " + std::to_string(count) + "개";
}

bool draw_unread_badge(std::span<unsigned char> rgba, std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  // All arithmetic in 64 bits (w x h x 4 stays below 2^64 for sides up to 2^31 - 1);
  // squared distances on a wide image overflow 32 bits.
  const std::uint64_t w = width, h = height;
  if (rgba.size() != w * h * 4) return false;

  const std::int64_t r0 = std::min(w, h) / 4;
  const std::int64_t r = r0 >= 5 ? r0 : 4;
  const std::int64_t ri = r - r / 4;
  const std::int64_t outer = r * r, inner = ri * ri;
  const std::int64_t cx = static_cast<std::int64_t>(w) - r, cy = r;

  // Only the disc's bounding box can change; the rest of the image is left as it is.
  const std::int64_t x0 = std::max<std::int64_t>(0, cx - r), x1 = std::min<std::int64_t>(w - 1, cx + r);
  const std::int64_t y0 = std::max<std::int64_t>(0, cy - r), y1 = std::min<std::int64_t>(h - 1, cy + r);
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x) {
      const std::int64_t d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d > outer) continue;
      const auto& colour = d <= inner ? kBadgeFill : kBadgeRing;
      unsigned char* px = rgba.data() + (static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)) * 4;
      std::copy(colour.begin(), colour.end(), px);
    }
  }
  return true;
}

UnreadPicture unread_picture(std::uint32_t count, const unsigned char* base, std::uint32_t width,
                             std::uint32_t height) {
  UnreadPicture p{tooltip_for(count), std::nullopt};
  if (!base) return p;
  std::vector<unsigned char> copy(base, base + static_cast<std::size_t>(width) * height * 4);
  if (count != 0) draw_unread_badge(copy, width, height);
  p.icon = std::move(copy);
  return p;
}

}  // namespace bt::tray
