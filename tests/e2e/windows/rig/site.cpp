// Plain POSIX sockets: the suites need only GET/POST with Content-Length, and a library
// server would pull Asio/Beast into these test programs for no gain.
#include "rig/site.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace bt::rig {

// Shared by the accept thread and each connection thread; log is guarded by mu, and stop is atomic
// so the destructor can signal the accept loop.
struct Site::Impl {
  Route route;
  int fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex mu;
  std::vector<SiteRequest> log;

  // Reads one request: first until the blank line that ends the headers, then until the
  // Content-Length body has arrived; 5 s of silence or a closed or failed read gives up without
  // answering.
  void serve(int c) {
    std::string in;
    char buf[8192];
    size_t head_end = std::string::npos;
    size_t want = 0;
    while (true) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos) {
        head_end = in.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        std::string head = in.substr(0, head_end);
        for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
          at += 2;
          // at points just past each CRLF, so every header line after the request line is checked,
          // case-insensitively; "Content-Length: 12" gives want 12, as stoul skips the leading
          // space.
          if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0) want = std::stoul(head.substr(at + 15));
        }
      }
      // With the headers ending at offset 40, a body of want bytes is complete once 44 + want
      // bytes are in.
      if (in.size() >= head_end + 4 + want) break;
    }
    SiteRequest req;
    // The method and path are the first two space-separated words of the request line.
    size_t sp1 = in.find(' '), sp2 = in.find(' ', sp1 + 1);
    req.method = in.substr(0, sp1);
    req.path = in.substr(sp1 + 1, sp2 - sp1 - 1);
    req.body = in.substr(head_end + 4, want);
    {
      std::lock_guard lock(mu);
      log.push_back(req);
    }
    SiteResponse res = route(req);
    std::string out =
        "HTTP/1.1 " + std::to_string(res.status) + " X\r\nContent-Type: " + res.content_type +
        "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " + std::to_string(res.body.size()) +
        "\r\n";
    if (!res.location.empty()) out += "Location: " + res.location + "\r\n";
    out += "\r\n" + res.body;
    for (size_t sent = 0; sent < out.size();) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; any
      // failed send stops the reply.
      ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
};

Site::Site(Route route) : impl_(std::make_unique<Impl>()) {
  impl_->route = std::move(route);
  impl_->fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port left at 0 in the zeroed address lets the kernel choose a free loopback port, read
  // back with getsockname.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl_->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(impl_->fd, 64) != 0)
    throw std::runtime_error("site: cannot listen on 127.0.0.1");
  socklen_t len = sizeof a;
  getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&a), &len);
  impl_->port = ntohs(a.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] {
    while (!impl->stop) {
      pollfd p{impl->fd, POLLIN, 0};
      // The 100 ms poll timeout lets the loop notice stop soon after the destructor sets it.
      if (poll(&p, 1, 100) <= 0) continue;
      int c = ::accept(impl->fd, nullptr, nullptr);
      if (c < 0) continue;
      // Each connection gets its own detached thread, so a slow client does not hold up accept.
      std::thread([impl, c] {
        impl->serve(c);
        ::close(c);
      }).detach();
    }
  });
}

Site::~Site() {
  impl_->stop = true;
  impl_->thread.join();
  ::close(impl_->fd);
}

std::uint16_t Site::port() const { return impl_->port; }
std::string Site::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<SiteRequest> Site::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::size_t Site::count(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  for (auto& r : impl_->log)
    if (r.path.substr(0, r.path.find('?')) == path) ++n;
  return n;
}

std::vector<std::string> Site::reports() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (auto& r : impl_->log)
    if (r.method == "POST" && r.path == "/report") out.push_back(r.body);
  return out;
}

}  // namespace bt::rig
