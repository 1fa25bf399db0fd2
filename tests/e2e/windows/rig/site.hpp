#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the window suites: one request per connection,
// answered by a route callback, every request logged. Remote windows have no bridge, so
// their pages report to it with fetch('/report', {method: 'POST', body}).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bt::rig {

struct SiteRequest {
  std::string method;
  std::string path;  // with the query
  std::string body;
};

struct SiteResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::string location;  // for redirects
};

class Site {
 public:
  using Route = std::function<SiteResponse(const SiteRequest&)>;
  explicit Site(Route route);
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"
  std::vector<SiteRequest> requests() const;
  // Requests whose path (query cut) equals `path`.
  std::size_t count(const std::string& path) const;
  // Bodies of POST /report, in arrival order.
  std::vector<std::string> reports() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bt::rig
