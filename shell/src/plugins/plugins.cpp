// What the plug-ins share: the system opener and whole-file writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plugin_util.hpp"

namespace shell::plugins {

namespace detail {

// mkstemp replaces the XXXXXX in tmp in place, giving for example "store.json.tmp-a1B2c3". It sits
// in the same folder, so the rename stays on one filesystem and replaces path in a single step.
Result<void> write_file_atomic(const std::filesystem::path& path, const std::string& text) {
  std::string tmp = path.string() + ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  // The mode is set before any data is written.
  fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried. A short write continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(path.string() + ": " + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the final name never points at unflushed content.
  // errno is saved before unlink can overwrite it.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(path.string() + ": " + std::strerror(e));
  }
  return {};
}

namespace {
std::mutex opener_mutex;
// Written by set_system_opener and read by open_with_system, always under opener_mutex. Empty
// means xdg-open is used.
std::string opener_program;  // ShellContext::opener
}  // namespace

void set_system_opener(std::string program) {
  std::lock_guard lock(opener_mutex);
  opener_program = std::move(program);
}

}  // namespace detail

// The opener name is copied under the lock, and the spawn happens outside it. The target is a
// single argv entry with no shell, and G_SPAWN_SEARCH_PATH looks a bare name up in PATH. The call
// does not wait for the child.
Result<void> open_with_system(const std::string& target) {
  GError* err = nullptr;
  std::string opener;
  {
    std::lock_guard lock(detail::opener_mutex);
    opener = detail::opener_program.empty() ? "xdg-open" : detail::opener_program;
  }
  const char* argv[] = {opener.c_str(), target.c_str(), nullptr};
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err))
    return std::unexpected(detail::take_error(err, "the system opener cannot be started"));
  return {};
}

}  // namespace shell::plugins
