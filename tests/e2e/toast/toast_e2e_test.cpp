// Desktop toasts on the real shell: the toast host window and page under Xvfb, driven by the
// toast functions called directly (the window rig, not the program's dispatcher), the pointer
// (xdotool) and the page's own timers.
//
// The suites run in declaration order in one fresh process: the first one sees the labels
// toast_1 onwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "rig/rig.hpp"
#include "toast/toast_commands.hpp"

namespace bt::rig {
namespace {

std::string show(toast::ChatToastInput in) {
  std::promise<bt::Result<std::string>> p;
  toast::show_chat_toast(rig().app(), rig().toasts(), std::move(in),
                         [&p](bt::Result<std::string> r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  EXPECT_TRUE(r) << r.error();
  return r.value_or("");
}

void close(const std::string& label) {
  std::promise<void> p;
  toast::close_chat_toast(rig().app(), rig().toasts(), label, [&p](bt::Result<void>) { p.set_value(); });
  p.get_future().get();
}

std::vector<std::string> host_labels() {
  std::vector<std::string> out;
  auto list = toast::get_chat_toast_data(rig().toasts(), "toast_host");
  for (auto& e : *list) out.push_back(e["label"]);
  return out;
}

void close_all() {
  for (auto& l : host_labels()) close(l);
}

// The cards the page shows, oldest first, and whether the body is revealed.
std::string page_state() {
  bt::json v = rig().probe("toast_host",
                           "return Array.from(document.querySelectorAll('.toast')).map(c => c.dataset.label).join(',')"
                           " + '|' + document.body.classList.contains('is-ready')");
  return v.is_object() && v.contains("ok") ? v["ok"].get<std::string>() : "";
}

// The host window goes by its title, which names it on the accessibility bus.
XWindow toast_host_window() {
  auto all = x_windows_named("BRIMTALK 알림");
  return all.size() == 1 ? all[0] : XWindow{};
}

// The screen point at (fx, fy) of the card `label` (fractions of its size).
std::pair<int, int> card_point(const std::string& label, double fx, double fy, const std::string& inner = "") {
  // After the card's slide-in, so the point is where the card comes to rest.
  std::string card = "document.querySelector('[data-label=\"" + label + "\"]')";
  std::string target = inner.empty() ? card : card + ".querySelector('" + inner + "')";
  bt::json v = rig().probe("toast_host", "await Promise.all(" + card +
                                             ".getAnimations().map((a) => a.finished)); const r = " + target +
                                             ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
  XWindow w = toast_host_window();
  auto r = v["ok"];
  return {w.x + static_cast<int>(r[0].get<double>() + fx * r[2].get<double>()),
          w.y + static_cast<int>(r[1].get<double>() + fy * r[3].get<double>())};
}

toast::ChatToastInput chat(std::string title, std::int64_t room) {
  return toast::ChatToastInput{.title = std::move(title),
                               .body = "새 메시지입니다",
                               .channel = "general",
                               .ch_idx = room,
                               .timestamp = "09:30",
                               .target = "chat"};
}

TEST(ToastE2E, SixToastsKeepTheNewestFiveInAHostThatFollowsTheStack) {
  const int reveals = rig().calls("reveal_chat_toast");
  std::vector<std::string> labels;
  const char* names[] = {"김민지", "이서준", "박지우", "최하은", "정도윤", "강서연"};
  for (int i = 0; i < 6; ++i) labels.push_back(show(chat(names[i], 100 + i)));
  EXPECT_EQ(labels, (std::vector<std::string>{"toast_1", "toast_2", "toast_3", "toast_4", "toast_5", "toast_6"}));
  EXPECT_EQ(host_labels(), (std::vector<std::string>{"toast_2", "toast_3", "toast_4", "toast_5", "toast_6"}));
  ASSERT_TRUE(wait_until([] { return page_state() == "toast_2,toast_3,toast_4,toast_5,toast_6|true"; }))
      << page_state();

  // 380 x (5 x 124 + 4 x 8 + 64) in the bottom-right corner of the 1280 x 800 screen.
  XWindow w = toast_host_window();
  EXPECT_EQ(std::vector<int>({w.x, w.y, w.width, w.height}), std::vector<int>({884, 68, 380, 716}));
  bt::json inner = rig().probe("toast_host", "return [innerWidth, innerHeight];");
  EXPECT_EQ(inner["ok"], bt::json::parse("[380,716]"));
  // The newest card stands on top, the oldest next to the screen corner.
  EXPECT_LT(card_point("toast_6", 0, 0).second, card_point("toast_2", 0, 0).second);
  EXPECT_EQ(rig().calls("reveal_chat_toast"), reveals + 1);

  // The stack as the user sees it, kept as an artifact of the run.
  std::string shot = artifact_dir() + "/toast-stack.png";
  std::this_thread::sleep_for(400ms);  // let the slide-in finish for the picture
  run_program("import -window root '" + shot + "'");
  ASSERT_TRUE(std::filesystem::exists(shot));
  auto [px, py] = card_point("toast_6", 0.97, 0.6);
  std::string pixel = run_program("convert '" + shot + "' -format '%[pixel:p{" + std::to_string(px) + "," +
                                  std::to_string(py) + "}]' info:");
  EXPECT_TRUE(pixel == "white" || pixel == "srgb(255,255,255)") << pixel;

  close_all();
  ASSERT_TRUE(wait_until([] { return page_state() == "|false"; })) << page_state();
  // Parked 1 x 1 beyond the bottom-right corner (the shell's resize lands a moment later).
  std::vector<int> parked;
  EXPECT_TRUE(wait_until(
      [&] {
        XWindow p = toast_host_window();
        parked = {p.x, p.y, p.width, p.height};
        return parked == std::vector<int>({6280, 5800, 1, 1});
      },
      5s))
      << parked[0] << "," << parked[1] << " " << parked[2] << "x" << parked[3];
}

TEST(ToastE2E, AToastClosesItselfAndWaitsWhileThePointerRestsOnIt) {
  mouse_move(5, 5);
  const int reveals = rig().calls("reveal_chat_toast");
  std::string held = show(chat("머무는 알림", 1));
  std::string gone = show(chat("사라지는 알림", 2));
  ASSERT_TRUE(wait_until([&] { return page_state() == held + "," + gone + "|true"; })) << page_state();
  auto [x, y] = card_point(held, 0.5, 0.3);
  mouse_move(x, y);

  // The other toast runs out and closes itself; the one under the pointer stays.
  ASSERT_TRUE(wait_until([&] { return host_labels() == std::vector<std::string>{held}; })) << host_labels().size();
  // The host shrank under the resting pointer, which the view takes for the pointer leaving;
  // the next motion of the pointer (a user's hand is never still) puts it back. The shrink
  // can land after a motion on a slow machine, so the hand keeps moving slightly meanwhile.
  auto paused = [&] {
    bt::json v = rig().probe("toast_host", "return document.querySelector('[data-label=\"" + held +
                                               "\"]').classList.contains('is-paused');");
    return v.value("ok", false);
  };
  int nudge = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        mouse_move(x + 1 - (nudge++ / 4) % 2, y);
        return paused();
      },
      5s));
  // Paused: longer than a toast's whole life, and it is still there. The pointer keeps
  // resting on it with the small motions of a hand, so a late relayout of the host (the
  // view takes a shrink under the pointer for a leave) cannot end the pause on a slow machine.
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(500ms);
    mouse_move(x + (i % 2), y);
  }
  EXPECT_EQ(host_labels(), std::vector<std::string>{held});
  EXPECT_TRUE(paused());

  // Once the pointer leaves, it counts down again and goes.
  mouse_move(5, 5);
  ASSERT_TRUE(wait_until([] { return host_labels().empty(); }));
  ASSERT_TRUE(wait_until([] { return page_state() == "|false"; }));
  EXPECT_EQ(rig().calls("reveal_chat_toast"), reveals + 1);  // once for this non-empty period
}

TEST(ToastE2E, AClickBringsMainForwardAndOpensTheRoomOrTheMail) {
  rig().on_main([] { (void)rig().app().hide("main"); });
  ASSERT_FALSE(rig().is_visible("main"));
  std::string room = show(chat("클릭할 알림", 42));
  ASSERT_TRUE(wait_until([&] { return page_state() == room + "|true"; }));
  auto [x, y] = card_point(room, 0.4, 0.15);  // the header, away from the buttons
  mouse_click(x, y);
  ASSERT_TRUE(wait_until([] { return !rig().records("toast-open-chat").empty(); }));
  EXPECT_EQ(rig().records("toast-open-chat"), std::vector<bt::json>{42});
  EXPECT_TRUE(rig().is_visible("main"));
  ASSERT_TRUE(wait_until([] { return host_labels().empty(); }));

  std::string mail = show(toast::ChatToastInput{
      .title = "hong@example.com", .body = "회의 자료", .channel = "메일", .initial = "M", .target = "mail"});
  ASSERT_TRUE(wait_until([&] { return page_state() == mail + "|true"; }));
  auto [bx, by] = card_point(mail, 0.5, 0.5, ".actions .primary");
  mouse_click(bx, by);
  ASSERT_TRUE(wait_until([] { return !rig().records("toast-open-mail").empty(); }));
  EXPECT_EQ(rig().records("toast-open-mail"), std::vector<bt::json>{nullptr});
  EXPECT_EQ(rig().records("toast-open-chat").size(), 1u);
  ASSERT_TRUE(wait_until([] { return host_labels().empty(); }));
  mouse_move(5, 5);
}

TEST(ToastE2E, CardsShowTheirEntryAsPlainText) {
  bt::json v = rig().probe("toast_host", R"(
    const base = {channel: null, avatar_url: null, avatar_color: null, initial: null, is_bot: false,
                  ch_idx: null, timestamp: null, target: null};
    const list = [
      Object.assign({}, base, {label: 'p1', title: '', body: 'hello'}),
      Object.assign({}, base, {label: 'p2', title: ' kim', body: 'Ping @Lee', channel: 'dev', is_bot: true, timestamp: '09:05'}),
      Object.assign({}, base, {label: 'p3', title: '<b>x</b>', body: '멘션 확인', avatar_url: 'app://localhost/__none.png'}),
      Object.assign({}, base, {label: 'p4"q', title: '메일', body: 'x', avatar_url: 'http://127.0.0.1:9/a.png', initial: 'Z', target: 'mail'}),
    ];
    applyToastList(list);
    const first = document.querySelector('[data-label="p1"]');
    applyToastList(list);
    await new Promise((r) => setTimeout(r, 500));
    const out = list.map((e) => {
      const c = document.querySelector('[data-label="' + CSS.escape(e.label) + '"]');
      return [c.className.replace('toast', '').trim(), c.querySelector('.name').textContent,
              c.querySelector('.channel').textContent, c.querySelector('.time').textContent,
              c.querySelector('.avatar').textContent, !!c.querySelector('.avatar.is-mail svg'),
              !!c.querySelector('.avatar img'), c.querySelectorAll('b').length];
    });
    const reused = document.querySelector('[data-label="p1"]') === first && document.querySelectorAll('.toast').length === 4;
    applyToastList([]);
    return {out, reused, left: document.querySelectorAll('.toast').length};
  )");
  ASSERT_TRUE(v.contains("ok")) << v.dump();
  EXPECT_EQ(v["ok"]["out"], bt::json::parse(R"([
    ["", "알림", "", "", "?", false, false, 0],
    ["is-bot is-mention", " kim", "#dev", "09:05", "K", false, false, 0],
    ["is-mention", "<b>x</b>", "", "", "<", false, false, 0],
    ["", "메일", "", "", "", true, false, 0]
  ])"))
      << v.dump();
  EXPECT_EQ(v["ok"]["reused"], true);
  EXPECT_EQ(v["ok"]["left"], 0);
}

}  // namespace
}  // namespace bt::rig

int main(int argc, char** argv) { return bt::rig::run_in_app(argc, argv); }
