#pragma once
// The one home of the host's libcurl transfers (proxy, download, upload, device calls, object
// store): the handle, the safety options, the URL and header checks made before anything is
// sent, and the error texts of each stage. Reason phrases are in http/reason.hpp.
#include <curl/curl.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace bt::http {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A new easy handle (libcurl initialised once per process).
std::unique_ptr<CURL, CurlDeleter> new_handle();

// "<stage> for url (<url>): <cause>".
std::string for_url(std::string_view stage, const std::string& url, std::string_view cause);

// The URL must parse and name http or https: else a "builder error" text.
bt::Result<void> check_url(const std::string& url);

bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// Header lines for the transfer ("Name: value", or "Name;" for an empty value), skipping
// the names `skip` accepts; a "builder error" text for a bad name or value.
class HeaderList {
 public:
  bt::Result<void> add_page_headers(const std::string& url, const std::optional<std::map<std::string, std::string>>& h,
                                    bool (*skip)(std::string_view) = nullptr);
  void add_line(const std::string& line);
  bool has(std::string_view name) const;
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, CurlDeleter> list_;
  std::vector<std::string> names_;
};

// Tracks the response heads of a transfer, so a failure can be named by its stage.
struct HeadTracker {
  long status_seen = 0;
  bool location = false;
  bool head_done = false;  // a final head has been read completely
  static size_t on_header(char* data, size_t size, size_t count, void* user);
};

// The text of a failed transfer, by its stage.
std::string transfer_error(CURLcode rc, const char* errbuf, const HeadTracker& heads, const std::string& url);

// The options every transfer sets: the URL, http and https only (for redirects too), no
// signals, peer and host checks on, the error buffer, and `ca_file` (when not empty) as the
// trusted roots. Redirects are not followed unless `follow_redirects` is called too.
void set_safety_options(CURL* h, char* errbuf, const std::string& url, const std::string& ca_file);

// Follows redirects, at most 10.
void follow_redirects(CURL* h);

// `set_safety_options` and `follow_redirects`: what the page-facing transfers set.
void set_common_options(CURL* h, char* errbuf, const std::string& url, const std::string& ca_file);

}  // namespace bt::http
