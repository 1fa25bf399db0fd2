#pragma once
// Commands whose row needs something of the call beyond its arguments and managed states
// (the calling window), or whose arguments make one record of their subsystem, as the table
// names them.
#include <string>

#include "commands/command.hpp"
#include "download/download.hpp"
#include "util/result.hpp"
#include "windows/windows.hpp"

namespace bt::cmd {

// download_file with the default limits, owned by the calling window: once the body has
// begun, the window going away (or its page being replaced) abandons the transfer and removes
// the partial file. Before the first body byte nothing is registered, so a download whose
// window went away earlier still completes.
inline bt::Result<std::string> download_file(const CallContext& ctx, const bt::files::DownloadRequest& request) {
  bt::files::DownloadLimits limits;
  limits.owner = ctx.window_label;
  return bt::files::download_with_limits(request, limits);
}

// The remote service windows take the page's keys as one record.
inline void open_pm_window(shell::AppHandle& app, std::string pm_base_url, std::string atoken, std::string rtoken,
                           std::string login_user, std::string tenant_code, bt::windows::Done done) {
  bt::windows::open_pm_window(
      app,
      {std::move(pm_base_url), std::move(atoken), std::move(rtoken), std::move(tenant_code), std::move(login_user)},
      std::move(done));
}
inline void open_mail_window(shell::AppHandle& app, std::string origin, std::string atoken, std::string rtoken,
                             std::string tenant_code, std::string login_user, bt::windows::Done done) {
  bt::windows::open_mail_window(
      app, {std::move(origin), std::move(atoken), std::move(rtoken), std::move(tenant_code), std::move(login_user)},
      std::move(done));
}

}  // namespace bt::cmd
