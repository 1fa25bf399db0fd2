#pragma once
// The argument records of `file_upload`. Plain data free of the Result machinery, so the
// command layer's field lists (and the decoder's fuzz build) can include them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bt::files {

// One file of the form.
struct FileInfo {
  std::string name;                      // sent as the file name; its ending picks the type
  std::vector<std::uint8_t> data;        // the file's bytes
  std::optional<std::string> part_name;  // the form's name of the part; "brim_file[]" when absent
};

// The argument record `request` of `file_upload`, keys in this order.
struct UploadRequest {
  std::string url;                                            // absolute http or https URL
  std::optional<std::map<std::string, std::string>> headers;  // none when absent
  std::vector<FileInfo> files;                                // in upload order; may be empty
  std::optional<std::map<std::string, std::string>> fields;   // text parts; none when absent
};

}  // namespace bt::files
