#pragma once
// The tray icon: a StatusNotifier item when a host is present, an XEmbed icon otherwise.
// Main thread only.
#include <functional>
#include <string>
#include <vector>

namespace shell {

struct TrayMenuItem {
  std::string id;  // empty: a separator
  std::string text;
};

struct TrayOptions {
  std::string id;
  // Names the picture files of the indicator's icon folder ("<icon_name>-<n>.png"; empty: the id).
  std::string icon_name;
  std::vector<unsigned char> icon_rgba;  // width * height * 4, straight alpha
  int icon_width = 32, icon_height = 32;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void()> on_activate;  // primary click on the icon
};

}  // namespace shell
