// Room windows on a recording host: one window per room label, re-shown never rebuilt,
// and the link rule that keeps the room on its page.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "windows/child_windows.hpp"

namespace bt::windows {
namespace {

using shell::NavigationAction;
using testing::FakeHost;

TEST(RoomWindow, BuildsOnceThenShowsAndFocuses) {
  auto host = std::make_shared<FakeHost>();
  // The first call only builds the window, which is built visible; the second finds the label and
  // takes the show-and-focus path, so the log holds one build and one show and focus.
  ASSERT_TRUE(on_host::open_child_window(host, 42));
  ASSERT_TRUE(on_host::open_child_window(host, 42));
  EXPECT_EQ(host->ops, (std::vector<std::string>{"build chat_42", "show chat_42", "focus chat_42"}));

  // windows.at throws if the label was never built, which fails the test here.
  const shell::WindowOptions& o = host->windows.at("chat_42");
  EXPECT_EQ(o.url, "desktop/i_chat.html");
  EXPECT_EQ(o.title, "BRIMTALK");
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(450, 750));
  EXPECT_EQ(o.min_width, 350);
  EXPECT_EQ(o.min_height, 500);
  EXPECT_TRUE(o.resizable);
  EXPECT_FALSE(o.center);
  // No x position is set and the window is not centred.
  EXPECT_FALSE(o.x.has_value());
  EXPECT_TRUE(o.visible);
}

TEST(RoomWindow, LabelsKeepTheSignAndFailuresAreAnswered) {
  EXPECT_EQ(room_window_label(-3), "chat_-3");
  // The most negative 64-bit value is written in full, sign included.
  EXPECT_EQ(room_window_label(INT64_MIN), "chat_-9223372036854775808");

  auto host = std::make_shared<FakeHost>();
  host->failing = {"build chat_1"};
  auto r = on_host::open_child_window(host, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "build chat_1 failed");

  host->failing = {"show chat_2"};
  // The window is placed in the map directly, so the call takes the existing-label path; the
  // failed show ends it before focus.
  host->windows["chat_2"] = room_window_options(2);
  r = on_host::open_child_window(host, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "show chat_2 failed");
  EXPECT_TRUE(host->ops_with("focus").empty()) << "no focus after a failed show";
}

TEST(RoomWindow, LinksNeverNavigateTheRoomAway) {
  auto host = std::make_shared<FakeHost>();
  ASSERT_TRUE(on_host::open_child_window(host, 5));
  struct Case {
    const char* url;
    NavigationAction want;
    bool to_browser;
  } cases[] = {
      {"app://localhost/desktop/i_chat.html", NavigationAction::Allow, false},
      {"app://localhost/desktop/i_channel.html", NavigationAction::Allow, false},
      {"about:blank", NavigationAction::Allow, false},
      {"https://example.com/a?b=1&c=2", NavigationAction::Deny, true},
      {"javascript:alert(1)", NavigationAction::Deny, false},
      {"file:///etc/passwd", NavigationAction::Deny, false},
  };
  for (const auto& c : cases) {
    // opened is cleared for each case, so to_browser reflects only that one URL.
    host->opened.clear();
    // Only pages under the app's own origin and about:blank stay in the room. An https link is
    // denied and handed to the browser, while javascript: and file: links are denied and go
    // nowhere.
    EXPECT_EQ(host->navigate("chat_5", c.url), c.want) << c.url;
    EXPECT_EQ(!host->opened.empty(), c.to_browser) << c.url;
  }
}

}  // namespace
}  // namespace bt::windows
