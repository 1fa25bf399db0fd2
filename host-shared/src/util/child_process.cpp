/*
 * Starts a program as a child process and talks to it. Everything the child needs is built before
 * the fork; the child then only makes system calls to place its descriptors, set its limits and
 * signals, and exec. A close-on-exec report pipe carries the errno of a failed step back to the
 * parent, and end-of-file on it means the exec succeeded. With `ends_with_caller`, a guard process
 * sits between the caller and the program and kills the group when the calling thread ends.
 * `ChildProcess` owns the pid until `kill`, `try_reap`, `wait_until` or `reap_in_background` reaps
 * it, and the I/O helpers poll against one deadline.
 */
#include "util/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

// The child receives this environment as it stands when start() runs (plan.envp).
extern char** environ;

namespace bt {
namespace {

// The program found through PATH, as a shell would find it; empty when there is none.
std::string find_program(const std::string& name) {
  // A directory with its execute bit set fails the S_ISREG test, so it is never chosen.
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  // A name containing a slash is used as given and is not searched for in PATH.
  if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto colon = dirs.find(':');
    const std::string_view given = dirs.substr(0, colon);
    // An empty PATH entry means the current directory, so "::/bin" tries "./name" first.
    const std::string dir(given.empty() ? std::string_view(".") : given);
    if (const std::string candidate = dir + "/" + name; runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

// A normal exit gives its code (exit 3 gives 3); death by SIGKILL (9) gives 137. Any other status
// gives 128.
int status_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Everything the child reads, made before the fork.
struct Plan {
  const char* path = nullptr;  // with program_fd < 0
  int program_fd = -1;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const std::pair<int, int>* fds = nullptr;
  // Allocated before the fork, because the child may not allocate.
  int* lifted = nullptr;  // one per fd, written by the child
  std::size_t fd_count = 0;
  // One more than the highest target number (targets 0, 1 and 5 give 6), so copies lifted to this
  // floor or above survive the close loop below it.
  int floor = 0;    // above every number of the child's descriptors
  int report = -1;  // write end: the errno of a failed exec
  const ChildLimits* limits = nullptr;
  bool own_group = false;
  pid_t parent = 0;
};

// The C library refuses sigaction() for the two signals it keeps for itself (32 and 33), yet a
// posix_spawn()ed parent (GNU make spawns its recipes) can hand them down ignored, and an ignored
// signal survives exec. The kernel call resets every one of them.
void default_signals() {
  // The kernel's own sigaction layout. Its 8-byte mask is the size passed to the call, which
  // bypasses the C library's refusal.
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
  } dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
  }
}

// errno is read first because write may change it; 127 is the exit code if the parent ever reaps
// this.
[[noreturn]] void report_and_exit(int report) {
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// In the child of the fork, with every signal blocked: system calls only.
[[noreturn]] void become_program(const Plan& p) {
  default_signals();
  if (p.own_group) ::setpgid(0, 0);
  // The report end is lifted above floor so the close loop and the dup2 calls cannot touch it.
  // Close-on-exec means a successful exec closes it, and the parent then sees end-of-file.
  const int report = ::fcntl(p.report, F_DUPFD_CLOEXEC, p.floor);
  const int program = p.program_fd >= 0 ? ::fcntl(p.program_fd, F_DUPFD_CLOEXEC, p.floor) : -1;
  // The report copy does not exist yet, so this failure is written to the original descriptor.
  if (report < 0 || (p.program_fd >= 0 && program < 0)) report_and_exit(p.report);
  // Every source is lifted above floor before any dup2. In a swap such as {0,1},{1,0}, the first
  // dup2 would otherwise overwrite the source the second one still needs. A source that is not
  // open gives -1, and its target stays closed.
  for (std::size_t i = 0; i < p.fd_count; ++i) p.lifted[i] = ::fcntl(p.fds[i].second, F_DUPFD_CLOEXEC, p.floor);
  for (int fd = 0; fd < p.floor; ++fd) ::close(fd);
  for (std::size_t i = 0; i < p.fd_count; ++i)
    if (p.lifted[i] >= 0 && ::dup2(p.lifted[i], p.fds[i].first) < 0) report_and_exit(report);
  // Marks everything from floor up close-on-exec, including the lifted copies, the report end and
  // the program descriptor. The loop is used when the kernel lacks close_range.
  if (::syscall(SYS_close_range, static_cast<unsigned>(p.floor), ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0)
    for (int fd = p.floor; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const ChildLimits& l = *p.limits;
  if (!l.core_file) {
    const struct rlimit none { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &none);
  }
  if (l.address_space_bytes) {
    const struct rlimit space { *l.address_space_bytes, *l.address_space_bytes };
    if (::setrlimit(RLIMIT_AS, &space) != 0) report_and_exit(report);
  }
  if (l.cpu_seconds) {
    struct rlimit cpu {};
    ::getrlimit(RLIMIT_CPU, &cpu);
    // Only the soft limit moves, and it is capped at a finite hard limit: asking 30 under a hard
    // limit of 10 sets 10.
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? *l.cpu_seconds : std::min(*l.cpu_seconds, cpu.rlim_max);
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) report_and_exit(report);
  }
  // The mask is emptied only after the handlers are reset, so no signal can reach a handler of the
  // program before exec.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // AT_EMPTY_PATH runs the file the descriptor refers to; both calls return only on failure.
  if (program >= 0) ::syscall(SYS_execveat, program, "", p.argv, p.envp, AT_EMPTY_PATH);
  else ::execve(p.path, p.argv, p.envp);
  report_and_exit(report);
}

// Pid 0 means the caller's own group, which the guard leads, so the guard, the program and its
// descendants all die.
void kill_own_group(int) { ::kill(0, SIGKILL); }

// The guard in front of a child that ends with its caller: it leads the group, holds no
// descriptor once the child started, and ends with the child's status.
[[noreturn]] void guard(Plan p) {
  ::setpgid(0, 0);
  default_signals();
  struct sigaction on_term {};
  on_term.sa_handler = kill_own_group;
  ::sigfillset(&on_term.sa_mask);
  ::sigaction(SIGTERM, &on_term, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != p.parent) kill_own_group(0);
  // The program stays in the guard's group so kill_own_group reaches it.
  p.own_group = false;  // the guard's group
  const pid_t child = ::_Fork();
  if (child == 0) become_program(p);
  if (child < 0) report_and_exit(p.report);
  ::syscall(SYS_close_range, 0u, ~0u, 0u);
  // Only SIGTERM may interrupt the wait, so the guard otherwise just waits and relays the status.
  sigset_t only_term;
  ::sigfillset(&only_term);
  ::sigdelset(&only_term, SIGTERM);
  ::sigprocmask(SIG_SETMASK, &only_term, nullptr);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(status_code(status));
}

}  // namespace

std::string ChildStartError::text() const { return step + ": " + std::strerror(error); }

std::expected<ChildProcess, ChildStartError> ChildProcess::start(const ChildSpec& spec) {
  std::string path;
  if (spec.program_fd < 0) {
    path = find_program(spec.program);
    if (path.empty()) return std::unexpected(ChildStartError{ENOENT, "not found"});
  }
  // An empty argv gives the program name alone as argv[0].
  std::vector<std::string> args = spec.argv.empty() ? std::vector<std::string>{spec.program} : spec.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<int> lifted(spec.fds.size(), -1);
  int floor = 0;
  for (const auto& [number, _] : spec.fds) floor = std::max(floor, number + 1);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(ChildStartError{errno, "pipe"});
  UniqueFd report_read(report[0]), report_write(report[1]);

  Plan plan;
  plan.path = path.c_str();
  plan.program_fd = spec.program_fd;
  plan.argv = argv.data();
  plan.envp = environ;
  plan.fds = spec.fds.data();
  plan.lifted = lifted.data();
  plan.fd_count = spec.fds.size();
  plan.floor = floor;
  plan.report = report_write.get();
  plan.limits = &spec.limits;
  plan.own_group = spec.own_group;
  plan.parent = ::getpid();

  // The child starts with every signal blocked, so no handler of the program runs in it.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    if (spec.ends_with_caller) guard(plan);
    become_program(plan);
  }
  // Saved before pthread_sigmask, which may change errno.
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return std::unexpected(ChildStartError{fork_error, "fork"});
  const bool group = spec.own_group || spec.ends_with_caller;
  if (group) ::setpgid(pid, pid);  // so that a kill at once reaches the group; refused once it runs
  ChildProcess child(pid, group);
  // The parent's write end must be closed, or the read below would wait forever even after a
  // successful exec.
  report_write.reset();
  int error = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  // A full int is the errno of a failed step, and that child has exited 127. End-of-file means the
  // new program runs.
  if (n == static_cast<ssize_t>(sizeof error)) {
    // Reaps the failed child so no zombie is left.
    child.kill();
    return std::unexpected(ChildStartError{error, "exec"});
  }
  return child;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Assigning over a running child kills and reaps it first.
    kill();
    pid_ = std::exchange(other.pid_, -1);
    group_ = std::exchange(other.group_, false);
  }
  return *this;
}

std::optional<int> ChildProcess::try_reap() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  pid_t w;
  while ((w = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (w == 0) return std::nullopt;
  pid_ = -1;
  return w < 0 ? -1 : status_code(status);  // -1: reaped elsewhere, its status lost
}

std::optional<int> ChildProcess::wait_until(ChildClock::time_point deadline) {
  if (pid_ < 0) return std::nullopt;
  // If pidfd_open fails, `ended` is empty and the loop falls back to 5 ms sleeps. Otherwise it
  // polls for up to a second at a time.
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    if (auto status = try_reap()) return status;
    // Rounded up, so 0.4 ms left counts as 1 ms and is not taken as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ChildClock::now()).count();
    if (left <= 0) return std::nullopt;
    if (ended) {
      pollfd p{ended.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<long long>(left, 5) * 1000));
    }
  }
}

void ChildProcess::kill() {
  if (pid_ < 0) return;
  ::kill(group_ ? -pid_ : pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // a leader not yet in its group
  // Blocks until the killed process is reaped.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ChildProcess::reap_in_background() && {
  if (pid_ < 0) return;
  // The pid is taken out of this object, so its destructor will not kill the process.
  std::thread([pid = std::exchange(pid_, -1)] {
    pthread_setname_np(pthread_self(), "bt-reaper");
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::expected<SocketPair, ChildStartError> socket_pair() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unexpected(ChildStartError{errno, "socketpair"});
  SocketPair s{UniqueFd(pair[0]), UniqueFd(pair[1])};
  // Only our end is made non-blocking; the child's end keeps blocking mode.
  if (const int fl = ::fcntl(s.ours.get(), F_GETFL); fl < 0 || ::fcntl(s.ours.get(), F_SETFL, fl | O_NONBLOCK) != 0)
    return std::unexpected(ChildStartError{errno, "fcntl"});
  return s;
}

std::expected<Pipe, ChildStartError> make_pipe(bool nonblocking_read) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(ChildStartError{errno, "pipe"});
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (nonblocking_read) ::fcntl(p.read.get(), F_SETFL, ::fcntl(p.read.get(), F_GETFL) | O_NONBLOCK);
  return p;
}

namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, ChildClock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ChildClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // Waits at most 60 s per poll; the loop recomputes what is left of the deadline.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool send_all(int fd, std::string_view bytes, ChildClock::time_point deadline) {
  const char* at = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. On a pipe, send fails with ENOTSOCK
    // and write is used instead.
    ssize_t put = ::send(fd, at, n, MSG_NOSIGNAL);
    if (put < 0 && errno == ENOTSOCK) put = ::write(fd, at, n);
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

bool recv_exact(int fd, std::span<char> out, ChildClock::time_point deadline) {
  char* at = out.data();
  std::size_t n = out.size();
  while (n > 0) {
    // A read of 0 bytes is end-of-file and falls through to the final branch.
    const ssize_t got = ::read(fd, at, n);
    if (got > 0) {
      at += got;
      n -= static_cast<std::size_t>(got);
    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLIN, deadline)) return false;
    } else {
      return false;  // the other end closed
    }
  }
  return true;
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

ReadOutcome read_until_ended(std::span<UniqueFd> streams, std::span<std::string> into, std::size_t max_bytes,
                             ChildClock::time_point deadline) {
  std::vector<pollfd> fds(streams.size());
  char buf[65536];
  for (;;) {
    std::size_t open = 0, held = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      fds[i] = {streams[i].get(), POLLIN, 0};
      // A reset stream holds -1, which poll skips and which does not count as open.
      open += streams[i] ? 1 : 0;
      held += into[i].size();
    }
    // The total is checked once per round, so the streams can pass max_bytes by up to one 64 KiB
    // read each before TooMuch is returned.
    if (held > max_bytes) return ReadOutcome::TooMuch;
    if (open == 0) return ReadOutcome::Ended;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ChildClock::now()).count();
    if (left <= 0) return ReadOutcome::TimedOut;
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
    // A poll failure other than EINTR is reported as Ended.
    if (n < 0 && errno != EINTR) return ReadOutcome::Ended;
    for (std::size_t i = 0; i < streams.size() && n > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) into[i].append(buf, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) streams[i].reset();
    }
  }
}

}  // namespace bt
