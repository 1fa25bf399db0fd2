#pragma once
// The argument record of `download_file`. Plain data free of the Result machinery, so the
// command layer's field lists (and the decoder's fuzz build) can include it.
#include <map>
#include <optional>
#include <string>

namespace bt::files {

// The argument record `request` of `download_file`, keys in this order.
struct DownloadRequest {
  std::string url;                                            // absolute http or https URL
  std::string save_path;                                      // file to create or replace
  std::optional<std::map<std::string, std::string>> headers;  // sent unchanged; none when absent
};

}  // namespace bt::files
