#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the transfer suite. One request per connection;
// every request is kept whole (head and body bytes) for the test to inspect.
//   POST /upload            200, "ok"
//   GET  /file              200, the bytes set with set_file()
//   GET  /empty             204, no body
//   GET  /status/<code>     that status with an HTML body
//   GET  /euc-kr            200, "안녕" in EUC-KR, Content-Type text/plain; charset=EUC-KR
//   GET  /redirect          302 to /file
//   GET  /stall             200 with Content-Length 100, sends 10 bytes, then waits
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bt::test {

struct SeenRequest {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::string header(std::string_view lower_name) const;  // first value, or empty
  std::size_t count(std::string_view lower_name) const;
};

class HttpFixture {
 public:
  HttpFixture();
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  std::string base() const;  // "http://127.0.0.1:<port>"
  void set_file(std::string bytes);
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
std::uint16_t closed_port();

}  // namespace bt::test
