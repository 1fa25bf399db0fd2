// One running program per data folder. The first start takes an exclusive lock on a file in
// the data folder and listens on a socket beside it; a later start on the same folder finds
// the lock taken, asks the running program over the socket to come forward, and ends.
//
// A lock in the folder rather than a name on the session bus: it is the folder that two
// programs must not share (one database, one web data store), whatever bus each one sees (a
// second login, a program started without a session bus); the kernel drops the lock when
// the holder dies, so nothing stale can keep a new start out; and programs on other data
// folders (every test suite's) never meet.
#include "shell_impl.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace shell {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr const char* kAsk = "show\n";
constexpr const char* kAnswer = "ok\n";
// How long a start waits for the running program: to answer, or to finish ending.
constexpr auto kPatience = std::chrono::seconds(15);

// The socket's address through the folder's descriptor, so that a long data folder path
// never passes the 108 bytes of an address.
sockaddr_un socket_address(int dir_fd) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%s", dir_fd, kSocketName);
  return a;
}

// Asks the program behind the socket to come forward: true once it said it did.
bool ask_running_program(int dir_fd) {
  const bt::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_un a = socket_address(dir_fd);
  timeval limit{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd.get(), kAsk, std::strlen(kAsk), MSG_NOSIGNAL) != static_cast<ssize_t>(std::strlen(kAsk)))
    return false;
  char buf[8] = {};
  const ssize_t n = ::recv(fd.get(), buf, sizeof buf - 1, 0);
  return n > 0 && std::string_view(buf, static_cast<size_t>(n)) == kAnswer;
}

}  // namespace

Result<InstanceClaim> Shell::claim_instance() {
  std::filesystem::path dir = data_dir();
  auto g = std::make_unique<InstanceGuard>();
  g->dir.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!g->dir) return std::unexpected("the data folder " + dir.string() + " cannot be opened: " + std::strerror(errno));
  g->lock.reset(::openat(g->dir.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!g->lock) return std::unexpected(std::string("the data folder's lock cannot be opened: ") + std::strerror(errno));
  const auto until = std::chrono::steady_clock::now() + kPatience;
  // The holder may be starting (its socket not bound yet) or ending (its socket closed, the
  // lock not yet dropped): keep trying both until one answers.
  while (::flock(g->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(std::string("the data folder's lock cannot be taken: ") + std::strerror(errno));
    if (ask_running_program(g->dir.get())) return InstanceClaim::HandedOver;
    if (std::chrono::steady_clock::now() > until)
      return std::unexpected("another copy of the program holds the data folder " + dir.string() +
                             " and does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Ours now: a socket file left by an ended holder is stale.
  ::unlinkat(g->dir.get(), kSocketName, 0);
  g->listen.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un a = socket_address(g->dir.get());
  if (!g->listen || ::bind(g->listen.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(g->listen.get(), 8) != 0) {
    // The lock still keeps a second program out; a later start then waits and gives up.
    log_err(std::string("[shell] the data folder's socket cannot be opened: ") + std::strerror(errno));
    g->listen.reset();
  }
  instance_ = std::move(g);
  return InstanceClaim::First;
}

void Shell::listen_for_second_start(std::function<void()> on_second_start) {
  if (!instance_ || !instance_->listen) return;
  instance_->on_second_start = std::move(on_second_start);
  instance_->source = g_unix_fd_add(
      instance_->listen.get(), G_IO_IN,
      +[](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* g = static_cast<InstanceGuard*>(data);
        const bt::UniqueFd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer) return G_SOURCE_CONTINUE;
        // A start asks once and waits for the answer; a peer that says nothing in a second
        // is not one.
        timeval limit{1, 0};
        ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buf[8] = {};
        const ssize_t n = ::recv(peer.get(), buf, sizeof buf - 1, 0);
        if (n > 0 && std::string_view(buf, static_cast<size_t>(n)) == kAsk) {
          if (g->on_second_start) g->on_second_start();
          (void)::send(peer.get(), kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL);
        }
        return G_SOURCE_CONTINUE;
      },
      instance_.get());
}

void Shell::stop_listening() {
  // A start from now on waits for the lock, which goes with this process.
  if (!instance_) return;
  if (instance_->source) g_source_remove(instance_->source);
  instance_->source = 0;
  instance_->listen.reset();
}

}  // namespace shell
