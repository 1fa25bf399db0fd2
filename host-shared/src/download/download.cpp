/*
 * Fetches a URL with libcurl into a ReplacingFile, so the target is replaced only after a complete
 * 2xx body. A Sink shared by the body and progress callbacks holds the header tracker, the file
 * and the reasons a transfer was cut short. After curl_easy_perform, download_with_limits reads
 * those reasons in a fixed order, so a refused status, a file error, abandonment or a stall is
 * reported instead of curl's generic write or abort error. The temporary file is opened on the
 * first accepted body byte, or after the transfer when the body is empty.
 */
#include "download/download.hpp"

#include <algorithm>
#include <chrono>
#include <new>

#include "file/local_files.hpp"
#include "http/client.hpp"
#include "http/reason.hpp"

namespace bt::files {
namespace {

// State the callbacks share with download_with_limits; it lives on that function's stack for the
// whole transfer, so the pointers handed to curl stay valid.
struct Sink {
  const DownloadRequest* request = nullptr;
  std::string owner;
  http::HeadTracker heads;
  ReplacingFile file;
  long refused_status = 0;  // a final status outside 2xx; the body is not read
  std::string file_error;
  std::chrono::milliseconds stall{0};
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  // Starts at -1 so the first progress call, even at zero bytes, counts as progress and restarts
  // the stall clock.
  curl_off_t last_bytes = -1;
  bool stalled = false;

  // Opens the temporary file at most once; a failure is kept in file_error so the caller reports
  // the system's text rather than curl's write error.
  bool open_file() {
    if (file.is_open()) return true;
    auto ok = file.open(request->save_path, owner);
    if (!ok) file_error = ok.error();
    return static_cast<bool>(ok);
  }
};

// Returning fewer bytes than given makes curl abort the transfer; the reason is left in the Sink
// for download_with_limits to report. The status check keeps the body of a non-2xx final response
// out of the file.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t n = size * count;
  const long status = s->heads.status_seen;
  if (status < 200 || status > 299) {
    s->refused_status = status;
    return 0;
  }
  if (!s->open_file()) return 0;
  if (auto ok = s->file.write(data, n); !ok) {
    s->file_error = ok.error();
    return 0;
  }
  return n;
}

// Ends the transfer once no byte has arrived for the stall limit.
int on_progress(void* user, curl_off_t, curl_off_t now_bytes, curl_off_t, curl_off_t) {
  auto* s = static_cast<Sink*>(user);
  // A file abandoned at program exit or by its owner window stops the transfer at once, and
  // download_with_limits then reports the abandonment.
  if (s->file.abandoned()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (now_bytes != s->last_bytes) {
    s->last_bytes = now_bytes;
    s->last_progress = now;
    return 0;
  }
  // Example: with the default limit of 300000 ms, five minutes without a new byte sets stalled,
  // and the nonzero return aborts the transfer.
  if (now - s->last_progress < s->stall) return 0;
  s->stalled = true;
  return 1;
}

}  // namespace

bt::Result<std::string> download_file(const DownloadRequest& request) { return download_with_limits(request, {}); }

bt::Result<std::string> download_with_limits(const DownloadRequest& request, const DownloadLimits& limits) {
  const std::string& url = request.url;
  if (auto ok = http::check_url(url); !ok) return bt::fail(ok.error());
  http::HeaderList headers;
  if (auto ok = headers.add_page_headers(url, request.headers); !ok) return bt::fail(ok.error());

  auto curl = http::new_handle();
  if (!curl) return bt::fail(http::for_url("builder error", url, "cannot create the HTTP client"));
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink;
  sink.request = &request;
  sink.owner = limits.owner;
  http::set_common_options(h, errbuf, url, limits.ca_file);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, http::HeadTracker::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink.heads);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // A server that stops sending ends the download instead of holding it for ever.
  sink.stall = limits.stall;
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(h);
  auto http_error = [](long status) { return "HTTP error: " + http::status_text(status); };
  // Checked before rc, because each of these cut-short cases also makes curl return an error code,
  // and the Sink's reason is the more precise text.
  if (sink.refused_status) return bt::fail(http_error(sink.refused_status));
  if (!sink.file_error.empty()) return bt::fail(sink.file_error);
  if (sink.file.abandoned()) return bt::fail("the download was abandoned");
  if (sink.stalled) {
    // Example: a limit of 300000 ms gives "no data received for 300 seconds"; a stall before the
    // head was complete is named as a sending error.
    const std::string cause = "no data received for " + std::to_string(limits.stall.count() / 1000) + " seconds";
    return bt::fail(
        http::for_url(sink.heads.head_done ? "request or response body error" : "error sending request", url, cause));
  }
  if (rc != CURLE_OK) return bt::fail(http::transfer_error(rc, errbuf, sink.heads, url));

  // Checked again after a successful transfer, because a non-2xx response with an empty body never
  // reaches on_body.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return bt::fail(http_error(status));
  // An empty body still makes (or empties) the file.
  if (!sink.open_file()) return bt::fail(sink.file_error);
  // Only here does the temporary file replace save_path; every earlier return leaves the Sink's
  // ReplacingFile to remove it when destroyed.
  if (auto ok = sink.file.commit(); !ok) return bt::fail(ok.error());
  return request.save_path;
}

}  // namespace bt::files
