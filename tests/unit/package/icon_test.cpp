// The menu's icons are the program's icon: the 32 x 32 file holds the default window icon's
// pixels exactly (the window, the tray and the menu show one picture), and each larger file
// is a square RGBA picture of its size.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "window_icon.hpp"

namespace {

GdkPixbuf* load(const std::string& name) {
  const std::string file = std::string(std::getenv("BRIMTALK_SOURCE_DIR")) + "/icons/" + name;
  GError* error = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), &error);
  EXPECT_TRUE(pb) << file << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  return pb;
}

TEST(PackageIcons, SmallIconIsTheWindowIconAndTheOthersHaveTheirSizes) {
  GdkPixbuf* small = load("32x32.png");
  ASSERT_TRUE(small);
  ASSERT_EQ(gdk_pixbuf_get_width(small), bt::config::kWindowIconSize);
  ASSERT_EQ(gdk_pixbuf_get_height(small), bt::config::kWindowIconSize);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(small));
  const int stride = gdk_pixbuf_get_rowstride(small);
  const guchar* pixels = gdk_pixbuf_read_pixels(small);
  for (int y = 0; y < bt::config::kWindowIconSize; ++y) {
    const unsigned char* want = bt::config::default_window_icon() + y * bt::config::kWindowIconSize * 4;
    ASSERT_EQ(std::memcmp(pixels + y * stride, want, bt::config::kWindowIconSize * 4), 0) << "row " << y;
  }
  g_object_unref(small);

  for (auto [name, side] : {std::pair{"128x128.png", 128}, std::pair{"128x128@2x.png", 256}}) {
    SCOPED_TRACE(name);
    GdkPixbuf* pb = load(name);
    ASSERT_TRUE(pb);
    EXPECT_EQ(gdk_pixbuf_get_width(pb), side);
    EXPECT_EQ(gdk_pixbuf_get_height(pb), side);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pb));
    g_object_unref(pb);
  }
}

}  // namespace
