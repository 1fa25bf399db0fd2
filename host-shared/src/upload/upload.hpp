#pragma once
// `file_upload`: files and text fields from a page as one multipart/form-data POST.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upload/records.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::files {

// The answer, written as {status, body}.
struct UploadResponse {
  std::uint16_t status = 0;
  std::string body;  // decoded by the response's charset, UTF-8 by default
};

bt::ordered_json to_json(const UploadResponse& response);

// Limits of one upload. `file_upload` uses the defaults; tests shorten them.
struct UploadLimits {
  std::chrono::milliseconds total{120'000};  // from sending until the body has been read
  std::string ca_file;                       // when set, the only trusted roots (PEM file)
};

// Blocking (run it on the blocking pool). Every status is an answer; a failed exchange is
// the client's stage text ("builder error for url (...)", "error sending request for url
// (...)", ...). Page headers named content-type (any case) are not sent.
bt::Result<UploadResponse> upload(const UploadRequest& request, const UploadLimits& limits = {});

// `file_upload` as the dispatcher calls it: the answer record or the error text.
bt::Result<bt::ordered_json> file_upload(const UploadRequest& request);

// The multipart pieces, exposed for tests.
std::string upload_content_type(std::string_view file_name);  // by the name's ending
std::string new_multipart_boundary();                         // 4 x 16 hex digits joined by "-"
// "Content-Disposition: form-data; ..." header block of one part (without the final CRLF).
std::string part_headers(std::string_view part_name, const std::string* file_name, std::string_view content_type);

}  // namespace bt::files
