#pragma once
// The application context: everything the shell needs before the first window opens,
// compiled in and fixed for the life of the process. Built once, on the context thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"

namespace bt::config {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string to_string() const;
};

struct PackageInfo {
  std::string name;     // "BRIMTALK"
  SemVer version;       // 1.0.2
  std::string authors;  // "keelstone"
  std::string description;
  std::string package_name;  // "brimtalk"
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;       // update feed URLs with {{target}} and {{current_version}}
  std::string pubkey;                       // minisign public key (base64 text)
  std::string program_entry;                // the release archive's program file: "brimtalk"
  std::vector<std::string> module_entries;  // and the modules it may carry: "brimtalk-pdf.so"
  std::string user_agent;                   // "brimtalk-updater" (the version is appended)
};

struct Configuration {
  std::string product_name;                   // "BRIMTALK"
  std::string version;                        // "1.0.2"
  std::string identifier;                     // "com.keelstone.chat"
  std::vector<shell::WindowOptions> windows;  // created at start: only `main`
  bool global_page_api = true;
  std::string content_security_policy;  // none
  std::string dev_url;                  // "http://localhost:9080/"
  std::string frontend_dist;            // "../frontend-dist"
  std::vector<std::string> bundle_icons;
  UpdaterSettings updater;
};

struct AppContext {
  Configuration config;
  PackageInfo package;
  const assets::AssetTableData* assets = nullptr;
  const unsigned char* default_icon = nullptr;  // 32 x 32 RGBA
  const std::vector<std::string_view>* page_api_scripts = nullptr;
  const std::vector<std::string_view>* bridge_world_scripts = nullptr;
};

// The 13 page-API scripts, in the order every page runs them, then the deployment's page
// settings (`pushBearerToken`; cmake/deploy_settings.js.in). Only top-level app documents
// run them, so no document of another origin can read a setting.
const std::vector<std::string_view>& page_api_scripts();
// The scripts of the bridge's own script world (shell/js/relay): the relay.
const std::vector<std::string_view>& bridge_world_scripts();

// The window `main` as the configuration defines it.
shell::WindowOptions main_window_options();

// Builds the context around `table` (the embedded front end). Reads nothing from disk or
// the environment.
AppContext build_app_context(const assets::AssetTableData& table);

// Body of the 8 MiB context thread.
AppContext app_context_thread_main(const assets::AssetTableData& table);

// What the shell takes from the context: names, windows, front end, icon and the texts of
// its dialogs. `check_call`, `dev_mode` and the switches are left for the application to set.
shell::ShellContext to_shell_context(const AppContext& ctx);

// The updater plug-in's feed and package settings (its test feed is left for the application).
shell::plugins::UpdaterOptions updater_options(const AppContext& ctx);

}  // namespace bt::config
