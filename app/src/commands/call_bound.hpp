#pragma once
// Commands whose row needs something of the call beyond its arguments and managed states
// (the calling window), as the table names them.
#include <string>

#include "commands/command.hpp"
#include "download/download.hpp"
#include "util/result.hpp"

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

}  // namespace bt::cmd
