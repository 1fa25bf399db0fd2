#include "mail/mime/html_parser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "mail/mime/html_helper.hpp"
#include "util/log.hpp"
#include "util/module_file.hpp"
#include "util/own_executable.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace bt::mail {
namespace {

namespace hh = html_helper;
using Clock = std::chrono::steady_clock;

// As many as the mail pool has threads ("bt-mail", 2 to 4), so its callers never wait for
// one another's parse.
constexpr std::size_t kMaxHelpers = 4;
constexpr auto kAnswerTime = std::chrono::seconds(10);

std::atomic<std::size_t> started{0};

struct Helper {
  pid_t pid = -1;
  UniqueFd socket;  // non-blocking
};

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, const char* at, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    const ssize_t put = ::send(fd, at, n, MSG_NOSIGNAL);
    if (put > 0) {
      at += put;
      n -= static_cast<std::size_t>(put);
    } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool recv_all(int fd, char* at, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, at, n, 0);
    if (got > 0) {
      at += got;
      n -= static_cast<std::size_t>(got);
    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLIN, deadline)) return false;
    } else {
      return false;  // the helper ended
    }
  }
  return true;
}

std::optional<std::string> ask(const Helper& h, HtmlReading reading, std::string_view html) {
  if (html.size() > hh::kMaxRequestBytes) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + kAnswerTime;
  unsigned char head[hh::kHeaderBytes];
  hh::put_header(head, static_cast<char>(reading), static_cast<std::uint32_t>(html.size()));
  const int fd = h.socket.get();
  if (!send_all(fd, reinterpret_cast<const char*>(head), sizeof head, deadline) ||
      !send_all(fd, html.data(), html.size(), deadline) ||
      !recv_all(fd, reinterpret_cast<char*>(head), sizeof head, deadline))
    return std::nullopt;
  const std::uint32_t size = hh::header_size(head);
  if (head[0] != hh::kAnswerText || size > hh::kMaxAnswerBytes) return std::nullopt;
  std::string text(size, '\0');
  if (!recv_all(fd, text.data(), size, deadline)) return std::nullopt;
  return text;
}

// Starts a helper from the program's module folders on one end of a new socket.
std::unique_ptr<Helper> start_helper(std::string& error) {
  auto exe = own_executable();
  if (!exe) {
    error = exe.error();
    return nullptr;
  }
  ModuleFile file = open_module_file(module_folders(*exe), hh::kProgramName, BT_HTML_HELPER_BUILD_IDENTITY);
  if (!file.fd) {
    error = file.error;
    return nullptr;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    return nullptr;
  }
  UniqueFd ours(pair[0]), theirs(pair[1]);
  // The child puts its end on descriptors 0 and 1; neither it nor the file may sit there.
  UniqueFd child_end(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 3)), program(::fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 3));
  if (!child_end || !program) {
    error = std::string("fcntl: ") + std::strerror(errno);
    return nullptr;
  }
  char name[] = "brimtalk-html";
  char* argv[] = {name, nullptr};
  char** envp = environ;
  // No fork handlers run: until the new program starts the child makes system calls only
  // (the other threads' locks are not its own).
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    ::dup2(child_end.get(), STDIN_FILENO);
    ::dup2(child_end.get(), STDOUT_FILENO);
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGXCPU, &dfl, nullptr);
    ::syscall(SYS_execveat, program.get(), "", argv, envp, AT_EMPTY_PATH);
    ::_exit(127);
  }
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return nullptr;
  }
  if (const int fl = ::fcntl(ours.get(), F_GETFL); fl >= 0) ::fcntl(ours.get(), F_SETFL, fl | O_NONBLOCK);
  started.fetch_add(1);
  auto h = std::make_unique<Helper>();
  h->pid = pid;
  h->socket = std::move(ours);
  return h;
}

void end_helper(Helper& h) {
  h.socket.reset();
  ::kill(h.pid, SIGKILL);
  while (::waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

class HelperPool {
 public:
  std::optional<std::string> parse(HtmlReading reading, std::string_view html) {
    std::unique_ptr<Helper> h = take();
    if (!h) return std::nullopt;
    std::optional<std::string> text = ask(*h, reading, html);
    if (text) give_back(std::move(h));
    else drop(*h);
    return text;
  }

 private:
  std::unique_ptr<Helper> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !idle_.empty() || live_ < kMaxHelpers; });
    while (!idle_.empty()) {
      std::unique_ptr<Helper> h = std::move(idle_.back());
      idle_.pop_back();
      // One that ended while it waited (killed from outside) is replaced, not asked.
      if (::waitpid(h->pid, nullptr, WNOHANG) == 0) return h;
      --live_;
    }
    ++live_;
    lock.unlock();
    std::string error;
    std::unique_ptr<Helper> h = start_helper(error);
    if (!h) {
      // Said once: without its helper the program reads every part from its tags.
      if (!said_.exchange(true)) log_line("mail:html", "the HTML helper cannot be started: " + error);
      lock.lock();
      --live_;
      ready_.notify_one();
    }
    return h;
  }

  void give_back(std::unique_ptr<Helper> h) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(h));
    ready_.notify_one();
  }

  void drop(Helper& h) {
    end_helper(h);
    std::lock_guard lock(mutex_);
    --live_;
    ready_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<Helper>> idle_;
  std::size_t live_ = 0;  // idle and busy
  std::atomic<bool> said_{false};
};

// Kept for the whole run and never destroyed: a mail thread may still ask while the process
// exits; the helpers see their socket close with it and end.
HelperPool& pool() {
  static HelperPool* p = new HelperPool;
  return *p;
}

}  // namespace

std::optional<std::string> parse_in_helper(HtmlReading reading, std::string_view html) {
  return pool().parse(reading, html);
}

std::size_t html_helpers_started() { return started.load(); }

}  // namespace bt::mail
