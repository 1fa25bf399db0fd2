#pragma once
// `download_file`: fetches a URL into a file the page chose.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "download/records.hpp"
#include "util/result.hpp"

namespace bt::files {

// Limits of one download. `download_file` uses the defaults; tests shorten them.
struct DownloadLimits {
  std::chrono::milliseconds stall{300'000};  // no body byte for this long ends the download
  std::string ca_file;                       // when set, the only trusted roots (PEM file)
  std::string owner;                         // the calling window: its going away ends the download
};

// Blocking (run it on the blocking pool). GETs the URL with the page's headers and, for a
// status of 200 to 299, writes the body to a temporary file beside `save_path` that is
// renamed over it once complete: a failed download never leaves a partial file and keeps
// an existing one (nor when the program exits or the owner window goes away during the
// transfer). A `save_path` that is a symbolic link writes the link's target. Answers
// `save_path` as given. Errors: "HTTP error: 404 Not Found" for
// other statuses (nothing written), the client's stage texts ("builder error for url (...)",
// "error sending request for url (...)", ...), or the system's file error text.
bt::Result<std::string> download_file(const DownloadRequest& request);

// The same with other limits (tests).
bt::Result<std::string> download_with_limits(const DownloadRequest& request, const DownloadLimits& limits);

}  // namespace bt::files
