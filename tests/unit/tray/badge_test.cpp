// The unread badge and the tooltips. The golden pictures under golden/ were drawn apart from
// this code (PAM, RGBA); the counted pixels below are the badge's own arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tray/badge.hpp"
#include "window_icon.hpp"

namespace {

using bt::tray::draw_unread_badge;
using Pixels = std::vector<unsigned char>;

// Reads a PAM file of RGB_ALPHA tuples; fails the test on anything else.
Pixels read_pam(const std::string& name, std::uint32_t& w, std::uint32_t& h) {
  std::ifstream in(std::string(BT_TRAY_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::string line, tupl;
  int depth = 0;
  while (std::getline(in, line) && line != "ENDHDR") {
    if (line.starts_with("WIDTH ")) w = std::stoul(line.substr(6));
    else if (line.starts_with("HEIGHT ")) h = std::stoul(line.substr(7));
    else if (line.starts_with("DEPTH ")) depth = std::stoi(line.substr(6));
    else if (line.starts_with("TUPLTYPE ")) tupl = line.substr(9);
  }
  EXPECT_EQ(depth, 4);
  EXPECT_EQ(tupl, "RGB_ALPHA");
  Pixels px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(px.size(), std::size_t{w} * h * 4) << name;
  return px;
}

Pixels default_icon() {
  const unsigned char* p = bt::config::default_window_icon();
  return Pixels(p, p + bt::config::kWindowIconBytes);
}

struct Tally {
  int fill = 0, ring = 0, other = 0;
};

// Counts badge-coloured pixels on a picture whose base held neither colour.
Tally tally(const Pixels& px) {
  Tally t;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    Pixels c(px.begin() + i, px.begin() + i + 4);
    if (c == Pixels(bt::tray::kBadgeFill.begin(), bt::tray::kBadgeFill.end())) ++t.fill;
    else if (c == Pixels(bt::tray::kBadgeRing.begin(), bt::tray::kBadgeRing.end())) ++t.ring;
    else ++t.other;
  }
  return t;
}

Pixels grey(std::uint32_t w, std::uint32_t h) {
  Pixels px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 80, px[i + 3] = 40;
  return px;
}

const unsigned char* at(const Pixels& px, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  return px.data() + (std::size_t{y} * w + x) * 4;
}

TEST(UnreadBadge, CountsGiveTheGoldenPictureAndTooltip) {
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t count;
    const char* golden;
    std::string tooltip;
  } cases[] = {
      {0, "plain-32.pam", "BRIMTALK"},
      {1, "badge-32.pam", "BRIMTALK - 읽지 않은 알림 1개"},
      {9, "badge-32.pam", "BRIMTALK - 읽지 않은 알림 9개"},
      {10, "badge-32.pam", "BRIMTALK - 읽지 않은 알림 10개"},
      {99, "badge-32.pam", "BRIMTALK - 읽지 않은 알림 99개"},
      {100, "badge-32.pam", "BRIMTALK - 읽지 않은 알림 100개"},
      {1000, "badge-32.pam", "BRIMTALK - 읽지 않은 알림 1000개"},
      {max, "badge-32.pam", "BRIMTALK - 읽지 않은 알림 4294967295개"},
  };
  const Pixels base = default_icon();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::uint32_t w = 0, h = 0;
    Pixels golden = read_pam(c.golden, w, h);
    ASSERT_EQ(w, 32u);
    ASSERT_EQ(h, 32u);
    auto pic = bt::tray::unread_picture(c.count, base.data(), 32, 32);
    EXPECT_EQ(pic.tooltip, c.tooltip);
    ASSERT_TRUE(pic.icon.has_value());
    EXPECT_TRUE(*pic.icon == golden) << "the picture differs from " << c.golden;
  }
  // The base picture is never painted.
  EXPECT_EQ(base, default_icon());
  // No base picture: the tooltip alone.
  auto bare = bt::tray::unread_picture(5, nullptr, 32, 32);
  EXPECT_EQ(bare.tooltip, "BRIMTALK - 읽지 않은 알림 5개");
  EXPECT_FALSE(bare.icon.has_value());
}

TEST(UnreadBadge, ThirtyTwoSquareDisc) {
  Pixels px = grey(32, 32);
  ASSERT_TRUE(draw_unread_badge(px, 32, 32));
  Tally t = tally(px);
  EXPECT_EQ(t.fill, 113);
  EXPECT_EQ(t.ring, 83);
  EXPECT_EQ(at(px, 32, 24, 8)[0], 225);  // the centre is fill
  EXPECT_EQ(at(px, 32, 24, 1)[1], 255);  // the ring, one row in
  EXPECT_EQ(at(px, 32, 24, 0)[1], 255);  // and on the top edge
  EXPECT_EQ(at(px, 32, 16, 0)[0], 80);   // left of the disc: unchanged
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x)
      if (x < 16 || y > 16) ASSERT_EQ(at(px, 32, x, y)[0], 80) << x << "," << y;
}

TEST(UnreadBadge, OtherSizes) {
  struct Case {
    std::uint32_t w, h;
    int fill, ring;
  } cases[] = {{16, 16, 29, 19}, {64, 64, 441, 355}, {1, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Pixels px = grey(c.w, c.h);
    ASSERT_TRUE(draw_unread_badge(px, c.w, c.h));
    Tally t = tally(px);
    EXPECT_EQ(t.fill, c.fill);
    EXPECT_EQ(t.ring, c.ring);
  }
}

TEST(UnreadBadge, OutOfBoundsPicturesAreLeftUnpainted) {
  const std::uint32_t too_wide = 2147483648u;  // 2^31
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
  } cases[] = {
      {0, 32, 0},                                       // no columns
      {32, 0, 0},                                       // no rows
      {too_wide, 1, 64},                                // a side above 2^31 - 1, whatever the buffer
      {1, too_wide, 64},    {32, 32, 32 * 32 * 4 - 4},  // the buffer does not hold the picture
      {65536, 65536, 4096},                             // w x h x 4 far beyond the buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Pixels px(c.bytes, 7);
    EXPECT_FALSE(draw_unread_badge(px, c.w, c.h));
    EXPECT_EQ(px, Pixels(c.bytes, 7));
  }
}

}  // namespace
