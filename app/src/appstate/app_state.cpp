#include "appstate/app_state.hpp"

#include "device/identity.hpp"
#include "tray/badge.hpp"
#include "tray/tray.hpp"

namespace bt::appstate {

bt::Result<bt::json> get_app_version(const shell::ShellContext& context) { return bt::json(context.version); }

bt::Result<bt::json> eval_js_in_window(shell::AppHandle& app, const std::string& label, const std::string& script) {
  if (!app.has_window(label)) return nullptr;
  if (auto r = app.eval_js(label, script); !r) return bt::fail(r.error());
  return nullptr;
}

bt::Result<bt::json> device_info() {
  bt::ordered_json record = bt::device::device_info();
  return bt::json::parse(record.dump());
}

bt::Result<bt::json> active_mode_status() { return bt::json(bt::device::active_mode_status()); }

bt::Result<bt::json> set_tray_unread_count(shell::AppHandle& app, std::uint32_t count) {
  if (!app.tray_exists(bt::tray::kTrayId)) return bt::fail("tray icon not found");
  const unsigned char* base = app.context().default_icon_rgba;
  bt::tray::UnreadPicture picture = bt::tray::unread_picture(count, base, bt::tray::kIconSide, bt::tray::kIconSide);
  if (auto r = app.tray_set_tooltip(picture.tooltip); !r) return bt::fail(r.error());
  if (!picture.icon) return nullptr;
  if (auto r = app.tray_set_icon(*picture.icon, bt::tray::kIconSide, bt::tray::kIconSide); !r)
    return bt::fail(r.error());
  return nullptr;
}

}  // namespace bt::appstate
