// Legacy HWP text through the external converter `hwp5txt`.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// The temporary copy: created exclusively, never through a link, readable by the user alone;
// removed when the object goes, or when the program exits first.
class TempCopy {
 public:
  ~TempCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  bt::Result<void> write(const std::string& dir, std::span<const std::uint8_t> bytes) {
    const std::string path = dir + "/brimtalk_hwp_" + uuid_v4() + ".hwp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return bt::fail(bt::files::os_error_text(errno));
    path_ = path;
    pending_ = bt::files::PendingWork::file(path);
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        return bt::fail(bt::files::os_error_text(e));
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0 && errno != EINTR) return bt::fail(bt::files::os_error_text(errno));
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bt::files::PendingWork pending_;
};

struct Outcome {
  enum { NotStarted, Exited, TimedOut, TooMuchOutput } state = NotStarted;
  int exit_code = 0;
  std::string out, err;
};

// Runs the converter on `path`: standard input from the null device, both output streams
// read at the same time until it ends, within the time limit (then its process group is
// killed). The group is killed too when the program exits during the call.
Outcome run_converter(const HwpOptions& opt, const std::string& path) {
  Outcome o;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return o;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return o;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string program = opt.program;
  std::string arg = path;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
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
  std::string dir = options.temp_dir;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty()) dir = "/tmp";
  }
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

}  // namespace bt::doctext
