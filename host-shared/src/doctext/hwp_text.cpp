// Legacy HWP text through the external converter `hwp5txt`.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "doctext/doctext.hpp"
#include "doctext/text_util.hpp"
#include "file/os_error.hpp"
#include "file/pending_work.hpp"

extern char** environ;

namespace bt::doctext {
namespace {

constexpr std::string_view kNoConverter =
    "구버전 .hwp 읽기에는 hwp5txt(pyhwp) 가 필요합니다.\n설치: pip install pyhwp\n또는 문서를 .hwpx / .pdf 로 다시 "
    "저장해주세요.";

std::string uuid_v4() {
  std::uint8_t b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    const ssize_t r = ::getrandom(b + got, sizeof b - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    got += static_cast<std::size_t>(r);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

constexpr std::string_view kCopyPrefix = "brimtalk_hwp_";
constexpr std::string_view kCopySuffix = ".hwp";

std::string temp_folder(const std::string& given) {
  if (!given.empty()) return given;
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  return ec || dir.empty() ? "/tmp" : dir;
}

// The temporary copy: created exclusively, never through a link, readable by the user alone;
// removed when the object goes, or when the program exits first. It stays open with an
// exclusive lock while it exists, which tells a copy in use from one a killed run left.
class TempCopy {
 public:
  ~TempCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }
  bt::Result<void> write(const std::string& dir, std::span<const std::uint8_t> bytes) {
    const std::string path = dir + "/" + std::string(kCopyPrefix) + uuid_v4() + std::string(kCopySuffix);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return bt::fail(bt::files::os_error_text(errno));
    path_ = path;
    pending_ = bt::files::PendingWork::file(path);
    (void)::flock(fd_, LOCK_EX | LOCK_NB);
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return bt::fail(bt::files::os_error_text(errno));
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bt::files::PendingWork pending_;
};

struct Outcome {
  enum { NotStarted, Exited, TimedOut, TooMuchOutput } state = NotStarted;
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

// The guard between the program and the converter, in the child of fork(): only calls that
// are safe there. It leads a process group of its own, holds nothing of the program but the
// three standard streams, and starts the converter in its group. When the thread that
// started it ends (the program exits or is killed), the kernel sends it SIGTERM and it kills
// the whole group, the converter and whatever that started; otherwise it ends with the
// converter's status (128 + the signal when a signal ended it).
[[noreturn]] void guard_main(pid_t program, const char* file, char* const argv[], int out_w, int err_w,
                             int exec_w) {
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
  const int fds[4] = {lift(null_fd), lift(out_w), lift(err_w), lift(exec_w)};
  for (int i = 0; i < 4; ++i) ::dup2(fds[i], i);
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  close_from(4);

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
  for (int fd = 0; fd < 4; ++fd) ::close(fd);
  if (converter < 0) ::_exit(127);
  int status = 0;
  while (::waitpid(converter, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

// Runs the converter on `path`: standard input from the null device, both output streams
// read at the same time until it ends, within the time limit (then its process group is
// killed). The group is killed too when the program exits during the call, and dies with
// the program when that is killed (see `guard_main`).
Outcome run_converter(const HwpOptions& opt, const std::string& path) {
  Outcome o;
  const std::string file = find_program(opt.program);
  if (file.empty()) return o;
  int out_pipe[2], err_pipe[2], exec_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return o;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return o;
  }
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return o;
  }
  std::string program = opt.program;
  std::string arg = path;
  char* argv[] = {program.data(), arg.data(), nullptr};
  const pid_t self = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) guard_main(self, file.c_str(), argv, out_pipe[1], err_pipe[1], exec_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);
  int exec_error = 0;
  if (pid > 0) {
    // The guard's copy closes at once; the converter's when it starts (or fails to).
    while (::read(exec_pipe[0], &exec_error, sizeof exec_error) < 0 && errno == EINTR) {
    }
  }
  ::close(exec_pipe[0]);
  if (pid < 0 || exec_error != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return o;
  }
  const auto group = bt::files::PendingWork::process_group(pid);

  const auto deadline = std::chrono::steady_clock::now() + opt.timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open_count = 2;
  bool stop = false;
  char buf[65536];
  while (open_count > 0 && !stop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      o.state = Outcome::TimedOut;
      break;
    }
    const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(r));
        if (o.out.size() + o.err.size() > opt.max_output_bytes) {
          o.state = Outcome::TooMuchOutput;
          stop = true;
        }
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  int status = 0;
  if (o.state == Outcome::TimedOut || o.state == Outcome::TooMuchOutput) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return o;
  }
  // Both streams are closed; the converter may still be finishing within the limit.
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      o.state = Outcome::TimedOut;
      return o;
    }
    ::usleep(2000);
  }
  o.state = Outcome::Exited;
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return o;
}

}  // namespace

bt::Result<ExtractResult> hwp_text(std::span<const std::uint8_t> bytes, const HwpOptions& options) {
  const std::string dir = temp_folder(options.temp_dir);
  Outcome o;
  {
    TempCopy copy;
    if (auto w = copy.write(dir, bytes); !w) return bt::fail("임시 파일 쓰기 실패: " + w.error());
    o = run_converter(options, copy.path());
  }  // the copy is removed here, whatever the converter did
  switch (o.state) {
    case Outcome::NotStarted:
      return bt::fail(std::string(kNoConverter));
    case Outcome::TimedOut:
      return bt::fail("hwp5txt 실행 시간 초과: " + std::to_string(options.timeout.count() / 1000) +
                      "초 안에 끝나지 않아 중단했습니다");
    case Outcome::TooMuchOutput:
      return bt::fail("hwp5txt 출력이 제한을 넘습니다 (최대 " + std::to_string(options.max_output_bytes) + " 바이트)");
    case Outcome::Exited:
      break;
  }
  if (o.exit_code != 0)
    return bt::fail("hwp5txt 실행 실패: " + repair_utf8(o.err) +
                    "\n(구버전 .hwp 는 별도 변환기 설치가 필요합니다. pip install pyhwp)");
  std::string text = repair_utf8(o.out);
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
