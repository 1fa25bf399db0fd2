/*
 * Whole-file reads and writes, launching the desktop opener, and ReplacingFile, which writes to a
 * uniquely named temporary file beside the resolved target and renames it over the target only on
 * commit. write_all underlies both write_whole_file and ReplacingFile::write. ReplacingFile
 * registers its temporary file as PendingWork, so program exit or the owner window going away
 * removes the file and sets the abandoned flag that commit checks before renaming. discard, called
 * by open and by the destructor, closes and unlinks anything not committed.
 */
#include "file/local_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "file/os_error.hpp"
#include "util/child_process.hpp"
#include "util/unique_fd.hpp"

namespace bt::files {
namespace {

// A write may accept fewer bytes than asked, so the loop advances p and n until everything is
// written; EINTR retries the same call.
bt::Result<void> write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return bt::fail(os_error_text(errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

bt::Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path) {
  const bt::UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return bt::fail(os_error_text(errno));
  std::vector<std::uint8_t> out;
  struct stat st {};
  // The size is only a reservation hint; the loop reads until end of file, so a file whose size is
  // reported as zero, or that grows while being read, still comes out whole.
  if (::fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t r = ::read(f.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return bt::fail(os_error_text(errno));
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

bt::Result<std::string> read_file_bytes_json(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bt::fail(std::move(bytes.error()));
  std::string out;
  // Each byte takes at most three digits plus a comma, so four per byte and two brackets bound the
  // text; num holds the three digits of 255.
  out.reserve(bytes->size() * 4 + 2);
  out.push_back('[');
  char num[4];
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    if (i) out.push_back(',');
    auto r = std::to_chars(num, num + sizeof num, static_cast<unsigned>((*bytes)[i]));
    out.append(num, r.ptr);
  }
  out.push_back(']');
  return out;
}

bt::Result<void> write_whole_file(const std::string& path, std::span<const std::uint8_t> data) {
  bt::UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!f) return bt::fail(os_error_text(errno));
  auto ok = write_all(f.get(), data.data(), data.size());
  if (!ok) return ok;
  // The close's own error (a write the disk could not take after all) fails the call.
  if (::close(f.release()) != 0 && errno != EINTR) return bt::fail(os_error_text(errno));
  return {};
}

bt::Result<void> write_file_bytes(const std::string& path, std::span<const std::uint8_t> data) {
  return write_whole_file(path, data);
}

bt::Result<void> open_path(const std::string& path) {
  const char* opener = std::getenv("BRIMTALK_OPENER");
  const std::string program = opener && *opener ? opener : "xdg-open";
  // A path that starts with "-" would be read as an option of the opener.
  const std::string arg = path.starts_with("-") ? "./" + path : path;
  auto child = bt::ChildProcess::start({.program = program, .argv = {program, arg}, .fds = {{0, 0}, {1, 1}, {2, 2}}});
  // A missing opener is said as such: the bare "No such file or directory" reads as if the
  // file to open were missing.
  if (!child && child.error().error == ENOENT)
    return bt::fail("파일이나 링크를 열 프로그램(" + program +
                    ")이 없습니다. xdg-utils 패키지를 설치하세요: " + os_error_text(ENOENT));
  if (!child) return bt::fail(os_error_text(child.error().error));
  // Not waited for by the command: the opened program may stay as long as the user keeps it.
  std::move(*child).reap_in_background();
  return {};
}

ReplacingFile::~ReplacingFile() { discard(); }

std::string resolve_final_link(const std::string& path) {
  std::string at = path;
  // At most 40 hops, so a loop of links ends at the last path reached instead of running for ever.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // The buffer is one byte longer than the reported link length, so a truncated read shows up as
    // n filling it; a reported size of 0 falls back to 255.
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
    // On any failure the path reached so far is used as the target.
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return at;
    link.resize(static_cast<std::size_t>(n));
    if (link.starts_with('/')) {
      at = link;
    } else {
      const auto slash = at.rfind('/');
      // A relative link is read against the link's own folder. Example: "a/b/link" pointing to
      // "../x" becomes "a/b/../x".
      at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + link;
    }
  }
  return at;
}

bt::Result<void> ReplacingFile::open(const std::string& requested, std::string owner) {
  // Reopening first drops any earlier temporary file.
  discard();
  const std::string target = resolve_final_link(requested);
  target_ = target;
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Each attempt uses a fresh random suffix; only a name clash (EEXIST) leads to another try, up
  // to 16 in all.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<std::uint64_t>(::getpid()) * 2654435761u + attempt;
    char hex[17];
    auto end = std::to_chars(hex, hex + 16, r, 16).ptr;
    // Example: target "d/f.txt" gives a hidden name such as "d/.f.txt.1a2b.part" in the same
    // folder, so the later rename stays within one directory.
    temp_ = dir + "." + base + "." + std::string(hex, end) + ".part";
    // O_EXCL never reuses an existing file, and O_NOFOLLOW refuses to open through a symbolic link
    // at the temporary name.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      // Registered only once the file exists, so the exit hook and the owner's removal unlink
      // exactly this file.
      pending_ = PendingWork::file(temp_, std::move(owner));
      return {};
    }
    if (errno != EEXIST) break;
  }
  // errno is saved before clear(); after 16 clashes the reported error is EEXIST.
  const int err = errno;
  temp_.clear();
  return bt::fail(os_error_text(err));
}

bt::Result<void> ReplacingFile::write(const void* data, std::size_t size) {
  return write_all(fd_, static_cast<const std::uint8_t*>(data), size);
}

bt::Result<void> ReplacingFile::commit() {
  // EINVAL means the descriptor does not support syncing, which is not treated as a failure.
  if (::fsync(fd_) != 0 && errno != EINVAL) return bt::fail(os_error_text(errno));
  const int fd = fd_;
  // fd_ is cleared before close, so discard never closes it a second time, even when close fails.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return bt::fail(os_error_text(errno));
  // An abandoned write is not renamed; temp_ stays set, so discard or the registry's unlink
  // removes the file.
  if (pending_.abandoned()) return bt::fail("the download was abandoned");
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return bt::fail(os_error_text(errno));
  temp_.clear();
  // Unregisters the temporary name, which no longer exists after the rename.
  pending_ = PendingWork();
  return {};
}

void ReplacingFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  pending_ = PendingWork();
}

}  // namespace bt::files
