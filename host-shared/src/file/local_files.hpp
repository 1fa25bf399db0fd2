#pragma once
// Local file commands of the pages: read and write whole files, open a path with the
// desktop's default handler. Paths are used as given (relative ones against the working
// folder). Every function here blocks: the dispatcher runs them on the blocking pool.
// Errors are the system's text with " (os error N)".
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "file/pending_work.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::files {

// `read_file_bytes`: the file's bytes.
bt::Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path);

// `read_file_bytes` as the page's answer text, a JSON array of byte values ("[]" for an
// empty file), written without building a JSON tree.
bt::Result<std::string> read_file_bytes_json(const std::string& path);

// `write_file_bytes`: creates or truncates the file and writes all bytes (no folder is
// created). Answers nothing (null to the page).
bt::Result<void> write_file_bytes(const std::string& path, std::span<const std::uint8_t> data);

// `open_path`: starts the desktop opener (`xdg-open`, or the program named by the
// environment variable BRIMTALK_OPENER) with the path as its only argument and does not
// wait for it. Fails only when the program cannot be started.
bt::Result<void> open_path(const std::string& path);

// Writes `data` to `path` the way `write_file_bytes` does; the error is the system's text.
bt::Result<void> write_whole_file(const std::string& path, std::span<const std::uint8_t> data);

// A file written beside `target` under a temporary name and renamed over it on `commit`,
// so that readers of `target` see either the old content or the complete new one. A target
// that is a symbolic link is resolved first: the link's target is written, beside it, as an
// ordinary save would, and the link stays. The temporary file is removed when the object is
// dropped without a commit, when the program exits, and when the window `owner` goes away.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Creates the temporary file (exclusively, mode 0666 less the umask).
  bt::Result<void> open(const std::string& target, std::string owner = {});
  bool is_open() const { return fd_ >= 0; }
  // True once the program exits or the owner went away: the writer should stop.
  bool abandoned() const { return pending_.abandoned(); }
  bt::Result<void> write(const void* data, std::size_t size);
  // Flushes to disk and renames over the target.
  bt::Result<void> commit();
  // Removes the temporary file (also done by the destructor).
  void discard();

 private:
  int fd_ = -1;
  std::string target_;
  std::string temp_;
  PendingWork pending_;
};

// `path` with every symbolic link at its end followed (at most 40), relative links read
// against the link's folder; `path` itself when it is no link.
std::string resolve_final_link(const std::string& path);

}  // namespace bt::files
