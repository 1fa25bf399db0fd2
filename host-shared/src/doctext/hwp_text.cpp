// Legacy HWP text through the external converter `hwp5txt`.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "doctext/doctext.hpp"
#include "doctext/text_util.hpp"
#include "file/os_error.hpp"
#include "file/pending_work.hpp"
#include "util/hex.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace bt::doctext {
namespace {

constexpr std::string_view kNoConverter =
    "구버전 .hwp 읽기에는 hwp5txt(pyhwp) 가 필요합니다.\n설치: pip install pyhwp\n또는 문서를 .hwpx / .pdf 로 다시 "
    "저장해주세요.";

constexpr std::string_view kCopyPrefix = "brimtalk_hwp_";
constexpr std::string_view kCopySuffix = ".hwp";

std::string temp_folder(const std::string& given) {
  if (!given.empty()) return given;
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  return ec || dir.empty() ? "/tmp" : dir;
}

// The converter reads the document from a copy in the temporary folder that has no name: made
// with O_TMPFILE, or, where the file system cannot, created exclusively (never through a link)
// and unlinked before anything is written. Nothing of it is left once the last descriptor
// closes, even when the program is killed. It is readable by the user alone, and the converter
// reaches it as /dev/fd/N.
bt::Result<UniqueFd> write_nameless_copy(const std::string& dir, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    const std::string path = dir + "/" + std::string(kCopyPrefix) + bt::random_uuid_v4() + std::string(kCopySuffix);
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) ::unlink(path.c_str());
  }
  if (!fd) return bt::fail(bt::files::os_error_text(errno));
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd.get(), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return bt::fail(bt::files::os_error_text(errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return fd;
}

struct Outcome {
  enum State { NotStarted, Exited, TimedOut, TooMuchOutput } state = NotStarted;
  int exit_code = 0;
  std::string out, err;
};

// The program found through PATH, as a shell would find it; empty when there is none.
std::string find_program(const std::string& name) {
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    if (const std::string candidate = dir + "/" + name; runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

// Moves `fd` to a number of at least 10, so that the low numbers can be set freely.
int lift(int fd) { return ::fcntl(fd, F_DUPFD, 10); }

void close_from(unsigned first) {
  if (::close_range(first, ~0U, 0) == 0) return;
  for (int fd = static_cast<int>(first); fd < 65536; ++fd) ::close(fd);
}

void kill_own_group(int) { ::kill(0, SIGKILL); }

// 128 + the signal when a signal ended the process.
int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The descriptors the converter gets: 0 the null device, 1 and 2 the output pipes, 4 the
// document's copy; 3 reports a failed exec to the program and closes when exec succeeds.
constexpr int kCopyFd = 4;
constexpr const char* kCopyPath = "/dev/fd/4";

// The descriptors of the guard's ends, as plain numbers for the child of fork().
struct GuardFds {
  int out_w, err_w, exec_w, copy;
};

// The guard between the program and the converter, in the child of fork(): only calls that
// are safe there. It leads a process group of its own, holds nothing of the program but the
// descriptors it hands on, and starts the converter in its group. When the thread that
// started it ends (the program exits or is killed), the kernel sends it SIGTERM and it kills
// the whole group, the converter and whatever that started; otherwise it ends with the
// converter's status (128 + the signal when a signal ended it).
[[noreturn]] void guard_main(pid_t program, const char* file, char* const argv[], GuardFds given) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  struct sigaction on_term {};
  on_term.sa_handler = kill_own_group;
  sigemptyset(&on_term.sa_mask);
  ::sigaction(SIGTERM, &on_term, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != program) kill_own_group(0);

  const int null_fd = ::open("/dev/null", O_RDONLY);
  const int fds[kCopyFd + 1] = {lift(null_fd), lift(given.out_w), lift(given.err_w), lift(given.exec_w),
                                lift(given.copy)};
  for (int i = 0; i <= kCopyFd; ++i) ::dup2(fds[i], i);
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  close_from(kCopyFd + 1);

  const pid_t converter = ::fork();
  if (converter == 0) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &plain, nullptr);
    ::execve(file, argv, environ);
    const int e = errno;
    (void)!::write(3, &e, sizeof e);
    ::_exit(127);
  }
  for (int fd = 0; fd <= kCopyFd; ++fd) ::close(fd);
  if (converter < 0) ::_exit(127);
  int status = 0;
  while (::waitpid(converter, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(exit_code_of(status));
}

struct Pipe {
  UniqueFd read, write;
};

std::optional<Pipe> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The program's ends of one conversion: both output streams and the exec report.
struct ConverterPipes {
  Pipe out, err, exec;
};

std::optional<ConverterPipes> open_pipes() {
  auto out = open_pipe();
  if (!out) return std::nullopt;
  auto err = open_pipe();
  if (!err) return std::nullopt;
  auto exec = open_pipe();
  if (!exec) return std::nullopt;
  return ConverterPipes{std::move(*out), std::move(*err), std::move(*exec)};
}

// The guard process of one conversion, which leads the converter's process group: registered
// for the exit hook while it runs, and killed with its group and reaped when it goes before it
// ended by itself.
class Guard {
 public:
  // Forks the guard with the write ends of `pipes` and the copy; the program's copies of the
  // write ends are closed here.
  static std::optional<Guard> start(const std::string& file, char* const argv[], ConverterPipes& pipes,
                                    const UniqueFd& copy) {
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
      guard_main(self, file.c_str(), argv,
                 GuardFds{pipes.out.write.get(), pipes.err.write.get(), pipes.exec.write.get(), copy.get()});
    pipes.out.write.reset();
    pipes.err.write.reset();
    pipes.exec.write.reset();
    if (pid < 0) return std::nullopt;
    return Guard(pid);
  }
  Guard(Guard&& other) noexcept : pid_(std::exchange(other.pid_, -1)), group_(std::move(other.group_)) {}
  Guard& operator=(Guard&&) = delete;
  ~Guard() {
    if (pid_ > 0) kill_and_reap();
  }

  // Kills the whole group and waits for the guard.
  void kill_and_reap() {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  // The converter's exit code once the guard has ended; nothing while it runs.
  std::optional<int> reap_if_ended() {
    int status = 0;
    const pid_t w = ::waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
      pid_ = -1;
      return exit_code_of(status);
    }
    if (w < 0 && errno != EINTR) {  // nothing to wait for: taken as ended
      pid_ = -1;
      return exit_code_of(status);
    }
    return std::nullopt;
  }

 private:
  explicit Guard(pid_t pid) : pid_(pid), group_(bt::files::PendingWork::process_group(pid)) {}
  pid_t pid_;
  bt::files::PendingWork group_;
};

// Zero when the converter started; otherwise the error of its exec. The guard's copy of the
// write end closes at once, the converter's when it starts (or fails to).
int exec_error(UniqueFd& report) {
  int error = 0;
  while (::read(report.get(), &error, sizeof error) < 0 && errno == EINTR) {
  }
  report.reset();
  return error;
}

// Reads both output streams at the same time until both end, the deadline passes or they
// hold more than `max_bytes` together; answers the state that stopped reading (Exited when
// both streams ended).
Outcome::State read_outputs(ConverterPipes& pipes, std::chrono::steady_clock::time_point deadline,
                            std::size_t max_bytes, Outcome& o) {
  UniqueFd* streams[2] = {&pipes.out.read, &pipes.err.read};
  std::string* sinks[2] = {&o.out, &o.err};
  char buf[65536];
  while (*streams[0] || *streams[1]) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Outcome::TimedOut;
    pollfd fds[2] = {{streams[0]->get(), POLLIN, 0}, {streams[1]->get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(r));
        if (o.out.size() + o.err.size() > max_bytes) return Outcome::TooMuchOutput;
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        streams[i]->reset();
      }
    }
  }
  return Outcome::Exited;
}

// Waits for the guard once both streams have ended: the converter may still be finishing
// within the time limit.
std::optional<int> wait_exit(Guard& guard, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (auto code = guard.reap_if_ended()) return code;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    ::usleep(2000);
  }
}

// Runs the converter on the copy: standard input from the null device, both output streams
// read at the same time until it ends, within the time limit (then its process group is
// killed). The group is killed too when the program exits during the call, and dies with
// the program when that is killed (see `guard_main`).
Outcome run_converter(const HwpOptions& opt, const UniqueFd& copy) {
  Outcome o;
  const std::string file = find_program(opt.program);
  if (file.empty()) return o;
  auto pipes = open_pipes();
  if (!pipes) return o;
  std::string program = opt.program;
  std::string arg = kCopyPath;
  char* argv[] = {program.data(), arg.data(), nullptr};
  auto guard = Guard::start(file, argv, *pipes, copy);
  if (!guard || exec_error(pipes->exec.read) != 0) return o;  // the guard is killed as it goes

  const auto deadline = std::chrono::steady_clock::now() + opt.timeout;
  o.state = read_outputs(*pipes, deadline, opt.max_output_bytes, o);
  if (o.state != Outcome::Exited) return o;
  const auto code = wait_exit(*guard, deadline);
  if (!code) {
    o.state = Outcome::TimedOut;
    return o;
  }
  o.exit_code = *code;
  return o;
}

}  // namespace

bt::Result<ExtractResult> hwp_text(std::span<const std::uint8_t> bytes, const HwpOptions& options) {
  Outcome o;
  {
    auto copy = write_nameless_copy(temp_folder(options.temp_dir), bytes);
    if (!copy) return bt::fail("임시 파일 쓰기 실패: " + copy.error());
    o = run_converter(options, *copy);
  }  // the copy is gone with its last descriptor, whatever the converter did
  switch (o.state) {
    case Outcome::NotStarted: return bt::fail(std::string(kNoConverter));
    case Outcome::TimedOut:
      return bt::fail("hwp5txt 실행 시간 초과: " + std::to_string(options.timeout.count() / 1000) +
                      "초 안에 끝나지 않아 중단했습니다");
    case Outcome::TooMuchOutput:
      return bt::fail("hwp5txt 출력이 제한을 넘습니다 (최대 " + std::to_string(options.max_output_bytes) + " 바이트)");
    case Outcome::Exited: break;
  }
  if (o.exit_code != 0)
    return bt::fail("hwp5txt 실행 실패: " + utf8::repair(o.err) +
                    "\n(구버전 .hwp 는 별도 변환기 설치가 필요합니다. pip install pyhwp)");
  std::string text = utf8::repair(o.out);
  if (is_blank(text)) return bt::fail("hwp 파일에서 텍스트를 찾지 못함");
  return finish_extracted_text(std::move(text));
}

void remove_stale_hwp_copies(const std::string& temp_dir) {
  const std::string dir = temp_folder(temp_dir);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const uid_t me = ::getuid();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) continue;
    const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // Ours, a plain file, and locked by no running call.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(::dirfd(d), e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace bt::doctext
