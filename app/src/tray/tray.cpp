#include "tray/tray.hpp"

#include <cstdlib>

namespace bt::tray {

std::string tooltip_for(std::uint32_t count) {
  if (count == 0) return "BRIMTALK";
  return "BRIMTALK - 읽지 않은 알림 " + std::to_string(count) + "개";
}

std::vector<unsigned char> badge_icon(const unsigned char* base, int width, int height, std::uint32_t) {
  return std::vector<unsigned char>(base, base + static_cast<size_t>(width) * height * 4);
}

bt::Result<void> setup_tray(shell::AppHandle& app) {
  if (std::getenv("BRIMTALK_TEST_FAIL_TRAY")) return bt::fail("the tray icon could not be created");
  shell::TrayOptions t;
  t.id = "main-tray";
  const unsigned char* icon = app.context().default_icon_rgba;
  t.icon_rgba.assign(icon, icon + 32 * 32 * 4);
  t.tooltip = "BRIMTALK";
  t.menu = {{"show", "BRIMTALK 열기"}, {"", ""}, {"quit", "BRIMTALK 종료"}};
  shell::AppHandle* h = &app;
  auto show_main = [h] {
    (void)h->unminimize("main");
    (void)h->show("main");
    (void)h->focus("main");
  };
  t.on_activate = show_main;
  t.on_menu = [h, show_main](const std::string& id) {
    if (id == "show") {
      show_main();
    } else if (id == "quit") {
      for (auto& label : h->window_labels()) (void)h->destroy(label);
      h->request_exit(0);
    }
  };
  if (auto r = app.tray_create(t); !r) return bt::fail(r.error());
  return {};
}

}  // namespace bt::tray
