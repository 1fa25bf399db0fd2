#include "http_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace bt::test {
namespace {

// Lowercases ASCII letters only, so other bytes such as UTF-8 pass unchanged; stored header names
// become comparable whatever casing the client sent.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Binding port 0 lets the kernel pick a free port, which getsockname reads back into port. Throws
// if socket, bind or listen fails.
int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL keeps a peer that has gone
// away from raising SIGPIPE. On an error or a zero return it stops quietly, and the client then
// sees a short response.
void send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Scans in arrival order and returns the first match. Names are stored lowercased, so a mixed-case
// argument never matches. A missing header and one with an empty value both give "".
std::string SeenRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return {};
}

// Lets a test prove a header went out exactly once, for example a single content-type after the
// caller also passed one.
std::size_t SeenRequest::count(std::string_view name) const {
  std::size_t k = 0;
  for (const auto& h : headers) k += h.first == name;
  return k;
}

struct HttpFixture::Impl {
  int listen_fd = -1;
  std::uint16_t port = 0;
  // Polled between waits of at most 100 ms by the acceptor, by each serve loop and by the /stall
  // wait, so all of them end soon after the destructor sets it.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> workers;
  mutable std::mutex m;
  std::vector<SeenRequest> seen;
  std::string file;

  bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  // Bytes accumulate in data until the blank line ending the head is found. The head is parsed
  // only once. Example: "POST /upload HTTP/1.1" gives sp1 4 and sp2 12, so target is substr(5, 7),
  // "/upload".
  void serve(int fd) {
    std::string data;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    SeenRequest req;
    std::size_t length = 0;
    while (!stopping) {
      if (!wait_readable(fd, 100)) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const std::string head = data.substr(0, head_end);
        std::size_t eol = head.find("\r\n");
        const std::string first = head.substr(0, eol);
        const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        // eol marks the CRLF before each header line. When no further CRLF follows, the line runs
        // to the end of the head. Leading spaces of a value are dropped, trailing ones kept.
        while (eol != std::string::npos) {
          const std::size_t next = head.find("\r\n", eol + 2);
          const std::string line = head.substr(eol + 2, next == std::string::npos ? std::string::npos : next - eol - 2);
          const auto colon = line.find(':');
          if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            req.headers.emplace_back(lower(line.substr(0, colon)), value);
          }
          eol = next;
        }
        const std::string cl = req.header("content-length");
        length = cl.empty() ? 0 : std::stoul(cl);
      }
      // Complete once the head, its 4-byte terminator and length body bytes are buffered. For
      // example, head_end 100 and length 3 need 107 bytes. If the peer closes first, the loop
      // breaks and the shorter body is recorded.
      if (data.size() >= head_end + 4 + length) break;
    }
    // A connection that ends before a full head is closed unanswered and is not recorded.
    if (head_end == std::string::npos) {
      ::close(fd);
      return;
    }
    req.body = data.substr(head_end + 4, length);
    {
      std::lock_guard<std::mutex> lock(m);
      // Recorded before the answer is sent, so once a client has its response, requests() already
      // includes it.
      seen.push_back(req);
    }
    respond(fd, req);
    ::close(fd);
  }

  void respond(int fd, const SeenRequest& req) {
    // Every answer closes the connection, matching one request per connection. A 204 carries no
    // Content-Length.
    auto answer = [&](int code, std::string_view reason, std::string_view type, std::string_view body) {
      std::string r = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
      if (!type.empty()) r += "Content-Type: " + std::string(type) + "\r\n";
      if (code != 204) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      r += "Connection: close\r\n\r\n";
      r += body;
      send_all(fd, r);
    };
    const std::string& t = req.target;
    if (t == "/upload") {
      answer(200, "OK", "text/plain", "ok");
    } else if (t == "/file") {
      std::string f;
      {
        std::lock_guard<std::mutex> lock(m);
        f = file;
      }
      answer(200, "OK", "application/octet-stream", f);
    } else if (t == "/empty") {
      answer(204, "No Content", "", "");
    } else if (t.starts_with("/status/")) {
      // The code is the text after "/status/", 8 characters. The reason phrase is always
      // "Whatever", so a client's status text must come from the code alone.
      const int code = std::stoi(t.substr(8));
      answer(code, "Whatever", "text/html", "<html><body>status " + std::to_string(code) + "</body></html>");
    } else if (t == "/euc-kr") {
      answer(200, "OK", "text/plain; charset=EUC-KR", "\xBE\xC8\xB3\xE7");
    } else if (t == "/redirect") {
      send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /file\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (t == "/stall") {
      // Promises 100 bytes, sends 10 and holds the connection open until stopping, so the client
      // waits until its own time limit runs out.
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789");
      while (!stopping) wait_readable(fd, 50);
    } else {
      answer(404, "Not Found", "text/plain", "no route");
    }
  }
};

HttpFixture::HttpFixture() : impl_(std::make_unique<Impl>()) {
  impl_->listen_fd = listen_on_loopback(impl_->port);
  impl_->acceptor = std::thread([this] {
    while (!impl_->stopping) {
      if (!impl_->wait_readable(impl_->listen_fd, 50)) continue;
      const int fd = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Only the acceptor thread adds to workers, and the destructor joins the acceptor before
      // reading the vector.
      impl_->workers.emplace_back([this, fd] { impl_->serve(fd); });
    }
  });
}

HttpFixture::~HttpFixture() {
  impl_->stopping = true;
  impl_->acceptor.join();
  for (auto& w : impl_->workers) w.join();
  ::close(impl_->listen_fd);
}

std::string HttpFixture::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void HttpFixture::set_file(std::string bytes) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->file = std::move(bytes);
}

std::vector<SeenRequest> HttpFixture::requests() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->seen;
}

// The port was bound and then closed, so a connection to it is expected to be refused.
std::uint16_t closed_port() {
  std::uint16_t port = 0;
  const int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace bt::test
