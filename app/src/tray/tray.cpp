#include "tray/tray.hpp"

#include <cstdlib>

#include "tray/badge.hpp"

namespace bt::tray {

namespace {

void show_main(shell::AppHandle& app) {
  if (!app.has_window("main")) return;
  // Results are ignored: a window that cannot be shown or focused stays as it is.
  (void)app.unminimize("main");
  (void)app.show("main");
  (void)app.focus("main");
}

}  // namespace

bt::Result<void> setup_tray(shell::AppHandle& app) {
  if (app.dev_mode() && std::getenv("BRIMTALK_TEST_FAIL_TRAY")) return bt::fail("the tray icon could not be created");
  shell::TrayOptions t;
  t.id = kTrayId;
  t.icon_name = "brimtalk-tray";
  const shell::ShellContext& ctx = app.context();
  if (ctx.default_icon_rgba) {
    t.icon_rgba.assign(ctx.default_icon_rgba, ctx.default_icon_rgba + kIconSide * kIconSide * 4);
  } else {
    t.icon_rgba.assign(kIconSide * kIconSide * 4, 0);  // a transparent square keeps the tray usable
  }
  t.icon_width = t.icon_height = kIconSide;
  t.tooltip = tooltip_for(0);
  t.menu = {{"show", "BRIMTALK 열기"}, {"mail", "메일함 열기"}, {"", ""}, {"quit", "BRIMTALK 종료"}};
  shell::AppHandle* h = &app;  // the handle lives as long as the shell
  t.on_activate = [h] { on_tray_icon_event(*h); };
  t.on_menu = [h](const std::string& id) { on_tray_menu_event(*h, id); };
  if (auto r = app.tray_create(t); !r) return bt::fail(r.error());
  return {};
}

void on_tray_icon_event(shell::AppHandle& app) { show_main(app); }

void on_tray_menu_event(shell::AppHandle& app, const std::string& item_id) {
  // The mail page shows a member's mailbox: `main`'s page knows whether one is signed in and
  // opens it, or comes forward on its start page.
  if (item_id == "show") show_main(app);
  else if (item_id == "mail") app.emit_to("main", "tray-open-mail", nullptr);
  else if (item_id == "quit") spawn_quit_app_task(app);
}

}  // namespace bt::tray
