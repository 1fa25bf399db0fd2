#pragma once
// A small HTTP and HTTPS server on 127.0.0.1 for the proxy suite and its benchmark.
// It answers one request per connection from a fixed set of routes:
//   /echo              200, JSON {method, target, headers: [[name, value]...], body}
//   /status/<code>     that status, body "status <code> body"
//   /redirect?to=<u>   302 to <u> (taken verbatim)
//   /chain/<n>         302 to /chain/<n-1>; /chain/0 is /echo
//   /stall-head?ms=<n> answers "late" after n milliseconds
//   /stall-body        sends the head and 2 of 100 body bytes, then waits
//   /cookies           two Set-Cookie lines, a header with a byte above 0x7E, X-Plain: ok
//   /charset/<case>    euc-kr | bad-utf8 | bom-over-latin1
//   /large?bytes=<n>   n bytes of "0123456789..."
//   /small             200, "ok"
//   /hold              answers "held" once the test calls release_held() (or the server is
//                      60 s old); any query
//   /slow-tenant/brim/chat/ch/list   an empty room list after 2 s (a slow tenant's base
//                      URL is <base>/slow-tenant)
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace bt::test {

struct TlsFiles {
  std::string cert;  // PEM certificate, also the trust anchor for clients
  std::string key;   // PEM private key
};

// Makes a self-signed certificate for 127.0.0.1 in `dir` with the openssl tool.
TlsFiles make_test_certificate(const std::string& dir);

class LocalServer {
 public:
  // Plain HTTP without `tls`, HTTPS with it. Listens on a free port until destroyed.
  explicit LocalServer(std::optional<TlsFiles> tls = std::nullopt);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::uint16_t port() const;
  std::string base() const;  // "http://127.0.0.1:<port>" or "https://..."
  std::size_t requests_read() const;
  std::size_t held() const;       // requests for /hold read and not yet answered
  std::size_t most_open() const;  // the most connections open at once so far
  void release_held();            // answers every held request, and later ones at once

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bt::test
