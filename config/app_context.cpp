/*
 * Builds the application's fixed context (configuration, package identity, main window, updater
 * settings and script lists) and turns it into the shell's context and the updater plugin's
 * options. build_app_context must run first, because to_shell_context and updater_options only
 * read its result. The context keeps a pointer to the asset table instead of a copy, so that table
 * must outlive the context and the shell context's asset callback.
 */
#include "app_context.hpp"

#include "window_icon.hpp"

namespace bt::config {

// Joins the three numbers with dots; {1, 0, 2} gives "1.0.2".
std::string SemVer::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

shell::WindowOptions main_window_options() {
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "BRIMTALK-브림톡";
  w.width = 450;
  w.height = 760;
  w.center = true;
  w.resizable = false;
  return w;
}

AppContext build_app_context(const assets::AssetTableData& table) {
  AppContext ctx;
  Configuration& c = ctx.config;
  c.product_name = "BRIMTALK";
  // This string and the package's {1, 0, 2} below are set separately. to_shell_context reports the
  // package one, so a release must change both.
  c.version = "1.0.2";
  c.identifier = "com.keelstone.chat";
  c.windows.push_back(main_window_options());
  c.dev_url = "http://localhost:9080/";
  c.frontend_dist = "../frontend-dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  // The doubled braces stay literal in the string. The host and the public key come from
  // build-time macros.
  c.updater.endpoints = {"https://" BT_UPDATE_HOST "/brim/marketplace/updater/brimtalk/{{target}}/{{current_version}}"};
  c.updater.pubkey = BT_UPDATE_PUBKEY;
  c.updater.program_entry = "brimtalk";
  c.updater.module_entries = {"brimtalk-pdf.so"};
  c.updater.user_agent = "brimtalk-updater";
  // Only the address is stored, so the caller's table must live as long as the context.
  ctx.assets = &table;
  ctx.package = {
      "BRIMTALK", {1, 0, 2}, "keelstone", "Desktop client of the BRIMTALK chat and groupware service", "brimtalk"};
  ctx.default_icon = default_window_icon();
  ctx.page_api_scripts = &page_api_scripts();
  ctx.bridge_world_scripts = &bridge_world_scripts();
  return ctx;
}

AppContext app_context_thread_main(const assets::AssetTableData& table) { return build_app_context(table); }

shell::ShellContext to_shell_context(const AppContext& ctx) {
  shell::ShellContext s;
  s.identifier = ctx.config.identifier;
  s.product_name = ctx.package.name;
  s.version = ctx.package.version.to_string();
  s.windows = ctx.config.windows;
  s.default_icon_rgba = ctx.default_icon;
  s.page_api_scripts = *ctx.page_api_scripts;
  s.bridge_world = "brimtalk-bridge";
  s.bridge_world_scripts = *ctx.bridge_world_scripts;
  s.dialog_texts.ok = "확인";
  s.dialog_texts.cancel = "취소";
  s.dialog_texts.yes = "예";
  s.dialog_texts.no = "아니요";
  s.dialog_texts.save = "저장";
  s.dialog_texts.open = "열기";
  s.dialog_texts.page_message = "%s의 메시지";
  s.dialog_texts.page_message_no_host = "이 페이지의 메시지";
  s.dialog_texts.stop_page_dialogs = "이 페이지가 대화상자를 더 띄우지 못하게 하기";
  const assets::AssetTableData* table = ctx.assets;
  // The closure captures the table pointer rather than ctx, so it stays usable after ctx is gone,
  // as long as the table lives.
  s.serve_asset = [table](std::string_view url, std::string_view origin) {
    return assets::serve_app_asset(*table, url, origin);
  };
  return s;
}

// Copies the updater section one field at a time, so a new updater field reaches the plugin only
// if it is also added here.
shell::plugins::UpdaterOptions updater_options(const AppContext& ctx) {
  shell::plugins::UpdaterOptions o;
  o.endpoints = ctx.config.updater.endpoints;
  o.pubkey = ctx.config.updater.pubkey;
  o.program_entry = ctx.config.updater.program_entry;
  o.module_entries = ctx.config.updater.module_entries;
  o.user_agent = ctx.config.updater.user_agent;
  return o;
}

}  // namespace bt::config
