// Capture on an Xvfb display (the suite runs under xvfb-run): monitors set with
// `xrandr --setmonitor`, a known drawing made with Xlib on the root window, the captured
// PNG decoded back and compared with the drawing.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <unistd.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "capture/capture.hpp"
#include "file/base64.hpp"

// Xlib last: its macros (None, Bool, ...) clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace bt::capture;

// The cell size is shared by the drawing and the check, so expect_drawing can recompute any
// pixel's colour from its screen coordinates alone.
constexpr int kCell = 20;

// The drawing: cells of 20 x 20 pixels, each with its own colour.
std::array<std::uint8_t, 3> cell_colour(int x, int y) {
  // The colour depends only on the cell index: pixel (45, 70) is in cell (2, 3), so it gets (26,
  // 51, 145), from 2*13, 3*17 and 5*29.
  const int cx = x / kCell, cy = y / kCell;
  return {static_cast<std::uint8_t>(cx * 13 % 256), static_cast<std::uint8_t>(cy * 17 % 256),
          static_cast<std::uint8_t>((cx + cy) * 29 % 256)};
}

// Returns the command's whole standard output, or an empty string if popen fails; the regex
// assertion that reads the output then fails with the text shown.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Holds both the pixels as libpng decodes them and facts read from the raw chunks, so the tests
// can check the encoder's output format as well as the picture.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<std::string> chunks;
  int bit_depth = 0, colour_type = 0, interlace = 0;
};

// Offset 22 is the length of "data:image/png;base64,"; value() throws on bad Base64, which fails
// the calling test.
std::vector<std::uint8_t> png_of(const std::string& data_url) {
  EXPECT_TRUE(data_url.starts_with(PNG_DATA_URL_PREFIX));
  return bt::files::base64_decode(std::string_view(data_url).substr(22)).value();
}

Decoded decode(const std::vector<std::uint8_t>& png) {
  Decoded d;
  // Chunk list and header fields, read straight from the bytes.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t len = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    // A run of IDAT chunks is listed once, so the expected list does not depend on how the encoder
    // splits its data.
    if (d.chunks.empty() || d.chunks.back() != type || type != "IDAT") d.chunks.push_back(type);
    if (type == "IHDR") {
      // IHDR data starts at at + 8: width and height take 8 bytes, then bit depth, colour type,
      // compression and filter, so interlace is at at + 20.
      d.bit_depth = png[at + 16];
      d.colour_type = png[at + 17];
      d.interlace = png[at + 20];
    }
    at += 12 + len;
  }
  // libpng's simplified reader needs the version set before begin; the format set after it asks
  // for every image as 8-bit RGBA, 4 bytes per pixel, and row stride 0 means packed rows.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size()));
  img.format = PNG_FORMAT_RGBA;
  d.width = img.width;
  d.height = img.height;
  d.rgba.resize(PNG_IMAGE_SIZE(img));
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr));
  return d;
}

class Capture : public ::testing::Test {
 protected:
  // Runs once for the suite: the grid fills the whole root window, and edge rectangles that run
  // past the screen are clipped by the server.
  static void SetUpTestSuite() {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "run this suite under xvfb-run";
    const int s = DefaultScreen(display_);
    const Window root = RootWindow(display_, s);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    const int w = DisplayWidth(display_, s), h = DisplayHeight(display_, s);
    for (int y = 0; y < h; y += kCell)
      for (int x = 0; x < w; x += kCell) {
        const auto c = cell_colour(x, y);
        XSetForeground(display_, gc, (c[0] << 16) | (c[1] << 8) | c[2]);
        XFillRectangle(display_, root, gc, x, y, kCell, kCell);
      }
    XFreeGC(display_, gc);
    // Waits until the server has drawn everything, before xrandr or any capture reads the screen.
    XSync(display_, False);
    // Two monitors; this connection stays open so the server keeps them.
    run("xrandr --setmonitor mon-b 300/80x200/60+460+340 none 2>&1");
    run("xrandr --setmonitor mon-a 400/100x300/80+20+10 none 2>&1");
    // The first monitor as the system lists it.
    const std::string list = run("xrandr --listmonitors");
    std::smatch m;
    // A line such as " 0: mon-a 400/100x300/80+20+10" gives groups 400, 300, 20, 10; the
    // millimetre sizes are skipped, and Monitor takes x and y from groups 3 and 4, then width and
    // height.
    ASSERT_TRUE(std::regex_search(list, m, std::regex(R"(\n 0: \S+ (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+))"))) << list;
    first_ = Monitor{std::stoi(m[3]), std::stoi(m[4]), static_cast<std::uint32_t>(std::stoul(m[1])),
                     static_cast<std::uint32_t>(std::stoul(m[2]))};
    // The two set monitors alone would be fewer than the three expected here.
    ASSERT_GE(list_monitors().value().size(), 3u) << list;
  }
  static void TearDownTestSuite() {
    if (display_) XCloseDisplay(display_);
  }

  // Compares a decoded image with the drawing at the monitor's offset plus (dx, dy).
  static void expect_drawing(const Decoded& d, std::uint32_t dx, std::uint32_t dy) {
    // Counting mismatches gives one failure per image instead of one per pixel; alpha must be 255
    // everywhere.
    std::size_t mismatches = 0;
    for (std::uint32_t y = 0; y < d.height; ++y)
      for (std::uint32_t x = 0; x < d.width; ++x) {
        const auto c = cell_colour(first_.x + dx + x, first_.y + dy + y);
        // The size_t cast keeps the index product out of 32-bit arithmetic.
        const std::uint8_t* p = &d.rgba[(std::size_t(y) * d.width + x) * 4];
        mismatches += p[0] != c[0] || p[1] != c[1] || p[2] != c[2] || p[3] != 255;
      }
    EXPECT_EQ(mismatches, 0u);
  }

  // Static, so the display connection and the first monitor are shared by every test of the suite;
  // the connection must stay open for the monitors to persist.
  static Display* display_;
  static Monitor first_;
};
Display* Capture::display_ = nullptr;
Monitor Capture::first_;

TEST_F(Capture, FullscreenIsTheFirstMonitorAsDrawn) {
  auto url = capture_fullscreen();
  ASSERT_TRUE(url) << url.error();
  const Decoded d = decode(png_of(*url));
  EXPECT_EQ(d.width, first_.width);
  EXPECT_EQ(d.height, first_.height);
  // Colour type 6 is RGBA; interlace 0 is none.
  EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(d.bit_depth, 8);
  EXPECT_EQ(d.colour_type, 6);
  EXPECT_EQ(d.interlace, 0);
  expect_drawing(d, 0, 0);
}

TEST_F(Capture, CropsAreClampedToTheImage) {
  const std::uint32_t W = first_.width, H = first_.height;
  struct Case {
    PixelRect rect;
    std::uint32_t x, y, w, h;  // the expected block
  };
  // Clamping as shown: a rect at W - 20 with width 100 keeps 20 columns; x = -5 lands on column W
  // - 1 with width 1; y = H + 7 lands on row H - 1 with height 1.
  const Case cases[] = {
      {{15, 25, 50, 40}, 15, 25, 50, 40},                                    // inside
      {{static_cast<std::int32_t>(W) - 20, 0, 100, 50}, W - 20, 0, 20, 50},  // over the right edge
      {{-5, 3, 100, 10}, W - 1, 3, 1, 10},                                   // negative x: last column
      {{0, static_cast<std::int32_t>(H) + 7, 9, 9}, 0, H - 1, 9, 1},         // below: last row
  };
  for (const auto& c : cases) {
    auto url = capture_screen(c.rect);
    ASSERT_TRUE(url) << url.error();
    const Decoded d = decode(png_of(*url));
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
    expect_drawing(d, c.x, c.y);
  }
  // A zero width or height is refused with the selection-too-small message rather than an empty
  // PNG.
  for (const PixelRect empty : {PixelRect{10, 10, 0, 5}, PixelRect{10, 10, 5, 0}}) {
    auto r = capture_screen(empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "선택 영역이 너무 작습니다");
  }
}

TEST_F(Capture, SaveCaptureWritesThePngInsideTheUrl) {
  const std::string dir = testing::TempDir() + "capture-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  auto url = capture_screen(PixelRect{0, 0, 30, 30});
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(save_capture(*url, dir + "/a.png"));
  auto slurp = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(slurp(dir + "/a.png"), png_of(*url));
  // Plain Base64 is written the same; an empty payload writes an empty file.
  ASSERT_TRUE(save_capture(url->substr(22), dir + "/b.png"));
  EXPECT_EQ(slurp(dir + "/b.png"), png_of(*url));
  // Overwrites a.png with the empty payload.
  ASSERT_TRUE(save_capture("data:image/png;base64,", dir + "/a.png"));
  EXPECT_TRUE(slurp(dir + "/a.png").empty());

  struct Case {
    std::string url, path, error;
  };
  // The JPEG prefix is not stripped, so ':' (symbol 58) at offset 4 is rejected; a line feed is
  // symbol 10; three characters fail the padding; a missing folder reports the OS error.
  const Case cases[] = {
      {"data:image/jpeg;base64,QUJD", dir + "/j.png", "base64 디코딩 실패: Invalid symbol 58, offset 4."},
      {"QUJD\nQUJD", dir + "/j.png", "base64 디코딩 실패: Invalid symbol 10, offset 4."},
      {"QUI", dir + "/j.png", "base64 디코딩 실패: Invalid padding"},
      {"QUJD", dir + "/no/such/folder.png", "파일 저장 실패: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = save_capture(c.url, c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // No failing case leaves a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/j.png"));
  std::filesystem::remove_all(dir);
}

TEST(CaptureWithoutDisplay, ListFailureIsReported) {
  // Copied before unsetenv; DISPLAY is restored before the assertions so a failure here does not
  // leave later tests without a display.
  const std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  auto r = capture_fullscreen();
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("모니터 목록 실패: ")) << r.error();
}

// The desktop's screenshot portal, played by the fixture on the suite's own session bus
// (the suite runs under dbus-run-session). WAYLAND_DISPLAY set makes the portal the road.
class PortalCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("bt-portal-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    saved_wayland_ = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
    // Any WAYLAND_DISPLAY value routes capture to the portal instead of X.
    setenv("WAYLAND_DISPLAY", "wayland-bt-test", 1);
  }
  void TearDown() override {
    stop();
    if (saved_wayland_.empty()) unsetenv("WAYLAND_DISPLAY");
    else setenv("WAYLAND_DISPLAY", saved_wayland_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  // Starts the fixture in `mode` and waits for it to own the portal's name.
  void start(const std::string& mode, const std::string& extra = "") {
    stop();
    // With exec, the shell is replaced by the fixture, so pclose waits on the fixture itself.
    const std::string cmd = "exec /usr/bin/python3 " BT_PORTAL_FIXTURE " " + mode + " " + dir_.string() + " " + extra;
    fixture_ = popen(cmd.c_str(), "r");
    ASSERT_TRUE(fixture_);
    char line[64] = {};
    // fgets blocks until the fixture prints "ready", once it owns the portal's name.
    ASSERT_TRUE(fgets(line, sizeof line, fixture_)) << "the portal fixture did not start";
    ASSERT_STREQ(line, "ready\n");
  }
  void stop() {
    if (!fixture_) return;
    // The pattern includes this test's directory, so only this fixture is killed; without it
    // pclose would wait for the fixture to exit on its own.
    std::system(("pkill -f 'screenshot_portal.py [a-z]* " + dir_.string() + "'").c_str());
    pclose(fixture_);
    fixture_ = nullptr;
  }
  std::size_t files_left() const {
    return std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator());
  }
  std::filesystem::path dir_;
  std::string saved_wayland_;
  FILE* fixture_ = nullptr;
};

TEST_F(PortalCapture, ThePortalsPictureIsTheCaptureAndItsFileGoes) {
  start("ok");
  auto full = capture_fullscreen();
  ASSERT_TRUE(full) << full.error();
  Decoded d = decode(png_of(*full));
  // The fixture's picture is 64 x 48, and pixel (x, y) is (4x, 5y, 200, 255).
  ASSERT_EQ(d.width, 64u);
  ASSERT_EQ(d.height, 48u);
  for (std::uint32_t y : {0u, 17u, 47u})
    for (std::uint32_t x : {0u, 33u, 63u}) {
      const std::uint8_t* px = &d.rgba[(y * d.width + x) * 4];
      EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}),
                (std::array<int, 4>{int(4 * x), int(5 * y), 200, 255}));
    }
  auto part = capture_screen(PixelRect{10, 20, 5, 4});
  ASSERT_TRUE(part) << part.error();
  Decoded c = decode(png_of(*part));
  EXPECT_EQ(std::make_pair(c.width, c.height), std::make_pair(5u, 4u));
  // The crop starts at x = 10, so its first red byte is 4 * 10 = 40.
  EXPECT_EQ(c.rgba[0], 40);
  EXPECT_EQ(files_left(), 0u) << "the portal's files are removed once read";
}

TEST_F(PortalCapture, EveryRefusalOrOddAnswerIsSaidAndCostsNoFile) {
  struct Case {
    const char* mode;
    const char* error_has;
  } cases[] = {
      {"cancel", "캡처 실패: 화면 캡처가 취소되었습니다"},
      {"refuse", "the screenshot portal refused (2)"},
      {"web", "not a file: http://127.0.0.1:9/shot.png"},
      {"nouri", "answered no picture"},
      {"notpng", "not a PNG"},
  };
  for (const auto& c : cases) {
    start(c.mode);
    auto r = capture_fullscreen();
    ASSERT_FALSE(r) << c.mode;
    EXPECT_NE(r.error().find(c.error_has), std::string::npos) << c.mode << ": " << r.error();
    // Every case but the user's cancel is prefixed with the portal-only explanation.
    if (std::string(c.mode) != "cancel") {
      EXPECT_TRUE(r.error().starts_with("캡처 실패: 이 데스크톱에서는 화면 캡처 포털로만")) << r.error();
    }
  }
  // A file that was there before the request is the member's: an answer naming it leaves it.
  const auto mine = dir_ / "mine.png";
  std::ofstream(mine) << "the member's own file";
  // Backdating makes the file older than the request, so an answer naming it must not delete it.
  std::filesystem::last_write_time(mine, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  start("oldfile", mine.string());
  EXPECT_FALSE(capture_fullscreen());
  EXPECT_TRUE(std::filesystem::exists(mine));
}

TEST_F(PortalCapture, NoPortalOnTheBusIsSaidInTheAppsWords) {
  // With no fixture running, nothing owns the portal's name on the bus.
  stop();
  auto r = capture_fullscreen();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("캡처 실패: 이 데스크톱에서는 화면 캡처 포털로만")) << r.error();
  EXPECT_NE(r.error().find("cannot be asked"), std::string::npos) << r.error();
}

TEST(CaptureCrop, EmptyImageAndPngErrors) {
  RgbaImage none;
  EXPECT_EQ(crop(none, PixelRect{0, 0, 10, 10}).error(), "선택 영역이 너무 작습니다");
  // Three bytes cannot hold a 2 x 2 RGBA image, which needs 16, so encoding fails.
  RgbaImage wrong{2, 2, std::vector<std::uint8_t>(3)};
  EXPECT_TRUE(encode_png_data_url(wrong).error().starts_with("PNG 인코딩 실패: "));
}

}  // namespace
