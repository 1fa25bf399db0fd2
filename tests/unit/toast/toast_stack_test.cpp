// The toast list, its host window's size and place, and the six toast commands, on a
// recording window host.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "toast/toast_commands.hpp"

namespace bt::toast {
namespace {

using windows::testing::Answer;
using windows::testing::FakeHost;
using windows::testing::monitor;

// Each test gets a fresh recording host with a 1920x1080 monitor at the origin and an empty stack.
struct ToastTest : ::testing::Test {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  ToastStack stack;

  void SetUp() override { host->monitor = monitor(0, 0, 1920, 1080); }

  // Runs the command, drains the host's queued work, and expects exactly one successful answer. It
  // returns the new label, or "" when the command failed.
  std::string show(ChatToastInput in) {
    Answer<std::string> a;
    on_host::show_chat_toast(host, stack, std::move(in), a.done());
    host->drain();
    EXPECT_EQ(a.count, 1);
    EXPECT_TRUE(a.value && *a.value) << (a.value && !*a.value ? a.value->error() : "");
    return a.value && *a.value ? **a.value : "";
  }
  std::string show(std::string title) { return show(ChatToastInput{.title = std::move(title), .body = "b"}); }
  // The answer is read straight after the drain, so it relies on the command having answered by
  // then.
  bt::Result<void> close(std::string label) {
    Answer<void> a;
    on_host::close_chat_toast(host, stack, std::move(label), a.done());
    host->drain();
    return *a.value;
  }
  // Labels in the stack's own order, oldest first.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    auto list = stack.snapshot();
    for (auto& e : *list) out.push_back(e.label);
    return out;
  }
  // The payload of the newest "chat-toast-sync" broadcast, parsed, or null when none has been
  // sent.
  bt::json last_sync() {
    for (auto it = host->events.rbegin(); it != host->events.rend(); ++it)
      if (it->first == "chat-toast-sync") return bt::json::parse(it->second);
    return nullptr;
  }
  // The last size and the last move of the host, joined as "size … / move …", with an empty side
  // when that operation never happened.
  std::string last_size_and_move() {
    auto sizes = host->ops_with("size toast_host");
    auto moves = host->ops_with("move toast_host");
    return (sizes.empty() ? "" : sizes.back()) + " / " + (moves.empty() ? "" : moves.back());
  }
};

// Heights grow by 132 per toast and stop at five: 188 + 4·132 = 716. Placement keeps a 16 px
// margin, so x = 1920 − 380 − 16 = 1524 and y = 1080 − 716 − 16 = 348.
TEST_F(ToastTest, SixToastsKeepTheNewestFiveAndNumberLabelsOnward) {
  std::vector<std::string> shown;
  for (int i = 0; i < 6; ++i) shown.push_back(show("t" + std::to_string(i)));
  // The label number is read after the six-character "toast_" prefix, so the test does not depend
  // on where the counter starts.
  long first = std::stol(shown[0].substr(6));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(shown[i], "toast_" + std::to_string(first + i));
  EXPECT_EQ(labels(), std::vector<std::string>(shown.begin() + 1, shown.end()));
  EXPECT_EQ(last_size_and_move(), "size toast_host 380x716 / move toast_host 1524,348");

  // A label is never reused, also after its toast went.
  ASSERT_TRUE(close(shown[3]));
  // The counter keeps rising past closed toasts: the seventh show gets first + 6.
  EXPECT_EQ(show("again"), "toast_" + std::to_string(first + 6));
}

// Parked means beyond the monitor's far corner by 5000 px: 0 + 1920 + 5000 = 6920 and 0 + 1080 +
// 5000 = 6080.
TEST_F(ToastTest, HostIsBuiltOnceParkedAndPlacedBeforeEachBroadcast) {
  show("one");
  ASSERT_TRUE(host->exists("toast_host"));
  const auto& o = host->windows.at("toast_host");
  EXPECT_EQ(o.url, "desktop/chat-toast.html");
  EXPECT_TRUE(o.transparent && o.always_on_top && o.skip_taskbar && o.visible);
  EXPECT_FALSE(o.decorations || o.focus || o.resizable);
  // It never takes the focus as it shows, but may be given it (its buttons by keys), and its
  // title names it for a screen reader.
  EXPECT_TRUE(o.focusable);
  EXPECT_EQ(o.title, "BRIMTALK 알림");
  EXPECT_EQ(*o.x, 6920);
  EXPECT_EQ(*o.y, 6080);
  // Built parked, parked again, then placed for one toast: size before place before broadcast.
  EXPECT_EQ(host->ops,
            (std::vector<std::string>{"build toast_host", "size toast_host 1x1", "move toast_host 6920,6080",
                                      "size toast_host 380x188", "move toast_host 1524,876", "emit chat-toast-sync"}));
  // A second show reuses the existing host and builds nothing.
  show("two");
  EXPECT_EQ(host->ops_with("build").size(), 1u);
}

// The bottom margin holds for every count: y = 1080 − height − 16, and six toasts keep the height
// of five.
TEST_F(ToastTest, PlacementFollowsTheWorkAreaAndHeightsGrowPerToast) {
  shell::MonitorInfo m = monitor(0, 0, 1920, 1080);
  int heights[] = {188, 320, 452, 584, 716, 716};
  for (int n = 1; n <= 6; ++n) {
    HostBounds b = placed_bounds(n, m);
    EXPECT_EQ(b.height, heights[n - 1]);
    EXPECT_EQ(b.y, 1080 - heights[n - 1] - 16);
  }
  // A panel along the bottom and one on the right: the stack stays above and beside them.
  m.work_width = 1860;
  // The work area shrinks to 1860x1040, so x = 1860 − 380 − 16 = 1464 and y = 1040 − 188 − 16 =
  // 836.
  m.work_height = 1040;
  EXPECT_EQ(placed_bounds(1, m), (HostBounds{1464, 836, 380, 188}));
  // A second monitor left of the first: the corner of its own rectangle.
  EXPECT_EQ(placed_bounds(1, monitor(-1280, 0, 1280, 1024)), (HostBounds{-396, 820, 380, 188}));
  // Parking uses the monitor's far edge as well: x = −1280 + 1280 + 5000 and y = 1024 + 5000. With
  // no monitor it falls back to 5000,5000.
  EXPECT_EQ(parked_bounds(monitor(-1280, 0, 1280, 1024)), (HostBounds{5000, 6024, 1, 1}));
  EXPECT_EQ(parked_bounds(std::nullopt), (HostBounds{5000, 5000, 1, 1}));
}

// With no monitor the host is only parked: no toast size or place follows, yet the sync is still
// broadcast.
TEST_F(ToastTest, WithoutMonitorThePlacedHostKeepsItsBounds) {
  host->monitor.reset();
  show("one");
  EXPECT_EQ(host->ops, (std::vector<std::string>{"build toast_host", "size toast_host 1x1", "move toast_host 5000,5000",
                                                 "emit chat-toast-sync"}));
}

// ordered_json keeps insertion order, so the key order written by the store is what gets checked
// here. Fields left unset come out as null, and is_bot as false.
TEST_F(ToastTest, EntriesAreWrittenInFieldOrderWithNulls) {
  show(ChatToastInput{.title = "김", .body = "안녕 \"@all\"", .ch_idx = 42, .target = "chat"});
  bt::ordered_json list = *get_chat_toast_data(stack, "toast_host");
  ASSERT_EQ(list.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"label", "title", "body", "channel", "avatar_url", "avatar_color",
                                            "initial", "is_bot", "ch_idx", "timestamp", "target"}));
  EXPECT_EQ(list[0]["is_bot"], false);
  EXPECT_EQ(list[0]["ch_idx"], 42);
  EXPECT_TRUE(list[0]["channel"].is_null());
  // The broadcast is the same text, keys in the same order.
  EXPECT_EQ(host->events.back().second, list.dump());
}

// An unknown label closes without error and still resends the list, which keeps the one toast.
// Closing the last toast sends an empty array and parks the host again.
TEST_F(ToastTest, ClosingAnUnknownLabelStillResyncsAndTheLastOneParks) {
  std::string a = show("a");
  ASSERT_TRUE(close("toast_999999"));
  EXPECT_EQ(last_sync().size(), 1u);
  ASSERT_TRUE(close(a));
  EXPECT_EQ(last_sync(), bt::json::array());
  EXPECT_EQ(last_size_and_move(), "size toast_host 1x1 / move toast_host 6920,6080");
  EXPECT_EQ(get_chat_toast_data(stack, "x")->dump(), "[]");
}

// Only a target of exactly "mail" opens mail, with a null payload. "Mail" falls back to chat, and
// any other target opens mail with the target itself as payload. Chat without a room sends
// nothing, and with no main window nothing is sent and no window is touched.
TEST_F(ToastTest, ActivationBringsMainForwardAndSendsTheRightEvent) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> ch_idx;
    std::optional<std::string> target;
    bool have_main;
    std::vector<std::pair<std::string, std::string>> events;  // besides chat-toast-sync
  };
  const Case cases[] = {
      {"chat with room", 7, std::nullopt, true, {{"toast-open-chat", "7"}}},
      {"explicit chat", 7, "chat", true, {{"toast-open-chat", "7"}}},
      {"capital Mail is chat", 7, "Mail", true, {{"toast-open-chat", "7"}}},
      {"mail ignores the room", 7, "mail", true, {{"toast-open-mail", "null"}}},
      {"the mail page", std::nullopt, "mail_page", true, {{"toast-open-mail", "\"mail_page\""}}},
      {"chat without room", std::nullopt, std::nullopt, true, {}},
      {"no main window", 7, "mail", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is fresh for each case, but the stack is shared. That works because each activation
    // leaves the list empty.
    host = std::make_shared<FakeHost>();
    host->monitor = monitor(0, 0, 1920, 1080);
    if (c.have_main) host->windows["main"].label = "main";
    std::string label = show("x");
    // Clearing the records means only the activation's own operations and events are counted.
    host->ops.clear();
    host->events.clear();
    Answer<void> a;
    on_host::toast_activate(host, stack, label, c.ch_idx, c.target, a.done());
    host->drain();
    ASSERT_TRUE(a.value && *a.value);
    std::vector<std::pair<std::string, std::string>> others;
    for (auto& e : host->events)
      if (e.first != "chat-toast-sync") others.push_back(e);
    EXPECT_EQ(others, c.events);
    // With a main window, unminimize, show and focus each happen once, for three in all.
    EXPECT_EQ(host->ops_with("unminimize main").size() + host->ops_with("show main").size() +
                  host->ops_with("focus main").size(),
              c.have_main ? 3u : 0u);
    EXPECT_TRUE(labels().empty());
    EXPECT_EQ(last_sync(), bt::json::array());
  }
}

TEST_F(ToastTest, FailuresAreAnsweredAndWindowOperationFailuresAreNot) {
  // The host cannot be built: show answers the error and adds nothing.
  host->failing.insert("build toast_host");
  Answer<std::string> a;
  on_host::show_chat_toast(host, stack, ChatToastInput{.title = "t", .body = "b"}, a.done());
  host->drain();
  EXPECT_EQ(a.value->error(), "build toast_host failed");
  EXPECT_TRUE(labels().empty());
  Answer<void> p;
  // Preparing builds the same host, so it reports the same build failure.
  on_host::prepare_chat_toast(host, p.done());
  host->drain();
  EXPECT_EQ(p.value->error(), "build toast_host failed");

  // Size, place and show may fail without failing a command.
  host->failing = {"size toast_host 380x188", "move toast_host 1524,876", "show toast_host"};
  show("t");
  Answer<void> r;
  on_host::reveal_chat_toast(host, r.done());
  host->drain();
  EXPECT_TRUE(*r.value);

  // A poisoned list answers its text and stays as it was.
  stack.poison_for_test();
  Answer<std::string> b;
  on_host::show_chat_toast(host, stack, ChatToastInput{.title = "t", .body = "b"}, b.done());
  host->drain();
  EXPECT_EQ(b.value->error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(close("x").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(get_chat_toast_data(stack, "x").error(), "poisoned lock: another task failed inside");
}

// Where the desktop places no window of ours (Wayland, natively or through Xwayland), the
// desktop's notification service shows the toasts: no host window, the same list.
struct NoticeRoadTest : ToastTest {
  // Switches the host to the notification path and registers a main window for clicks to focus.
  void SetUp() override {
    ToastTest::SetUp();
    host->notice_road = true;
    host->windows["main"] = {};
  }
};

// The chat summary reads "title · #channel", and an empty title falls back to "알림". Chat is filed
// as im.received and mail as email.arrived, the body is passed through as given, and the list
// keeps both toasts.
TEST_F(NoticeRoadTest, AToastIsOneNoticeWithItsTextAndNoWindowIsMade) {
  std::string a = show(ChatToastInput{
      .title = "김민지", .body = "회의 <b>자료</b>", .channel = "general", .ch_idx = 7, .target = "chat"});
  std::string m = show(ChatToastInput{.title = "", .body = "새 메일", .target = "mail"});
  EXPECT_FALSE(host->exists("toast_host"));
  EXPECT_TRUE(host->ops_with("build").empty());
  EXPECT_TRUE(host->ops_with("size").empty());
  ASSERT_EQ(host->notices.size(), 2u);
  // Notice ids here start at 1 in show order.
  const shell::DesktopNotice& chat = host->notices.at(1).notice;
  EXPECT_EQ(chat.summary, "김민지 · #general");
  EXPECT_EQ(chat.body, "회의 <b>자료</b>");  // the shell escapes it for a service that reads markup
  EXPECT_EQ(chat.action_text, "열기");
  EXPECT_EQ(chat.category, "im.received");
  EXPECT_EQ(host->notices.at(2).notice.summary, "알림");
  EXPECT_EQ(host->notices.at(2).notice.category, "email.arrived");
  EXPECT_EQ(labels(), (std::vector<std::string>{a, m}));
  EXPECT_EQ(last_sync().size(), 2u);
}

// Clicking a notice's action focuses main, sends the same open event as activating a toast, and
// takes the toast off the list.
TEST_F(NoticeRoadTest, AClickDoesWhatAClickOnTheToastDoes) {
  struct Case {
    ChatToastInput in;
    std::string event, payload;
  };
  Case cases[] = {
      {{.title = "a", .body = "b", .ch_idx = 42, .target = "chat"}, "toast-open-chat", "42"},
      {{.title = "a", .body = "b", .ch_idx = 5, .target = "mail"}, "toast-open-mail", "null"},
      {{.title = "a", .body = "b"}, "", ""},
  };
  for (auto& c : cases) {
    host->events.clear();
    host->ops.clear();
    std::string label = show(c.in);
    // The newest notice holds the largest id.
    std::uint32_t id = host->notices.rbegin()->first;
    host->notices.at(id).on_action();
    host->drain();
    EXPECT_EQ(host->ops_with("focus"), std::vector<std::string>{"focus main"});
    std::vector<std::string> opened;
    for (auto& [e, p] : host->events)
      if (e != "chat-toast-sync") opened.push_back(e + " " + p);
    EXPECT_EQ(opened,
              c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event + " " + c.payload});
    EXPECT_TRUE(labels().empty());
  }
}

// Notice ids follow show order, so shown[i] has id i + 1.
TEST_F(NoticeRoadTest, NoticesFollowTheListBothWays) {
  std::vector<std::string> shown;
  for (int i = 0; i < 6; ++i) shown.push_back(show("t" + std::to_string(i)));
  // The sixth pushed the oldest out: its notice is closed.
  EXPECT_EQ(host->closed_notices, std::vector<std::uint32_t>{1u});
  EXPECT_FALSE(host->notices.count(1));
  EXPECT_EQ(labels(), std::vector<std::string>(shown.begin() + 1, shown.end()));
  // Closing a toast closes its notice; a notice the desktop let run out takes its toast away.
  ASSERT_TRUE(close(shown[2]));
  // shown[2] holds notice 3.
  EXPECT_EQ(host->closed_notices.back(), 3u);
  // Notice 4 belongs to shown[3]; the desktop closing it removes that toast from the list.
  host->notices.at(4).on_closed();
  host->drain();
  EXPECT_EQ(labels(), (std::vector<std::string>{shown[1], shown[4], shown[5]}));
}

// If the notification service is missing, the toast is refused with a prefixed error, the list
// stays empty, and an empty sync is still broadcast.
TEST_F(NoticeRoadTest, WithoutTheServiceTheToastIsAnErrorAndIsNotKept) {
  host->notice_failure = "The name org.freedesktop.Notifications was not provided by any .service files";
  Answer<std::string> a;
  on_host::show_chat_toast(host, stack, ChatToastInput{.title = "x", .body = "y"}, a.done());
  host->drain();
  ASSERT_TRUE(a.value && !*a.value);
  EXPECT_EQ(a.value->error(), "알림 표시 실패: " + host->notice_failure);
  EXPECT_TRUE(labels().empty());
  EXPECT_EQ(last_sync(), bt::json::array());
}

}  // namespace
}  // namespace bt::toast
