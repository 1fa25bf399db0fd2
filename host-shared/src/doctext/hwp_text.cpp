// Legacy HWP text through the external converter `hwp5txt`.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gsf/gsf-input.h>

#include <cstring>
#include <filesystem>

#include "doctext/compound_file.hpp"
#include "doctext/doctext.hpp"
#include "doctext/text_util.hpp"
#include "file/os_error.hpp"
#include "file/pending_work.hpp"
#include "util/child_process.hpp"
#include "util/hex.hpp"
#include "util/unique_fd.hpp"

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

// The converter reaches the copy by this path, descriptor 4 of its own.
constexpr int kCopyFd = 4;
constexpr const char* kCopyPath = "/dev/fd/4";

// Runs the converter on the copy: standard input from the null device, both output streams
// read at the same time until it ends, within the time limit (then its process group is
// killed). The group is killed too when the program exits during the call (the exit hook's
// pending work), and when the program is killed (it ends with the calling thread).
Outcome run_converter(const HwpOptions& opt, const UniqueFd& copy) {
  Outcome o;
  const UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto out = bt::make_pipe(), err = bt::make_pipe();
  if (!null || !out || !err) return o;
  auto converter = bt::ChildProcess::start(
      {.program = opt.program,
       .argv = {opt.program, kCopyPath},
       .fds = {{0, null.get()}, {1, out->write.get()}, {2, err->write.get()}, {kCopyFd, copy.get()}},
       .ends_with_caller = true});
  out->write.reset();
  err->write.reset();
  if (!converter) return o;
  const bt::files::PendingWork group = bt::files::PendingWork::process_group(converter->pid());

  const auto deadline = bt::ChildClock::now() + opt.timeout;
  UniqueFd streams[2] = {std::move(out->read), std::move(err->read)};
  std::string outputs[2];
  const bt::ReadOutcome read = bt::read_until_ended(streams, outputs, opt.max_output_bytes, deadline);
  o.out = std::move(outputs[0]);
  o.err = std::move(outputs[1]);
  if (read == bt::ReadOutcome::TooMuch) o.state = Outcome::TooMuchOutput;
  else if (read == bt::ReadOutcome::TimedOut) o.state = Outcome::TimedOut;
  else if (const auto code = converter->wait_until(deadline)) {  // both streams ended: it may still be finishing
    o.state = Outcome::Exited;
    o.exit_code = *code;
  } else {
    o.state = Outcome::TimedOut;
  }
  return o;  // one that has not ended is killed with its group here
}

// Whether the document's FileHeader says it is saved with a password (its properties' second
// bit, after the 32-byte signature and the 4-byte version): the converter cannot read it.
bool saved_with_password(std::span<const std::uint8_t> bytes) {
  const CompoundFile ole = open_compound_file(bytes);
  if (!ole) return false;
  GsfInput* header = gsf_infile_child_by_name(ole.get(), "FileHeader");
  if (!header) return false;
  guint8 head[40];
  const bool read = gsf_input_size(header) >= 40 && gsf_input_read(header, sizeof head, head) != nullptr;
  g_object_unref(header);
  return read && std::memcmp(head, "HWP Document File", 17) == 0 && (head[36] & 0x02) != 0;
}

}  // namespace

bt::Result<ExtractResult> hwp_text(std::span<const std::uint8_t> bytes, const HwpOptions& options) {
  if (saved_with_password(bytes)) return bt::fail("hwp5txt 실행 실패: " + std::string(kProtectedDocument));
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
