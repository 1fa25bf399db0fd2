#pragma once
// A program the host runs as a child process: the one place that starts one, talks to it, times
// it out, kills it and reaps it. Its users (the mail HTML helper's client and the PDF reader,
// both through util/module_file.hpp; the legacy HWP converter; the system opener) say only what
// is their own: which program, which descriptors, which limits, how long, and what a failure
// means to them.
//
// Contract
// - start() may be called from any thread while others run. Everything the child needs is made
//   before the fork; between fork and exec the child makes system calls only (no allocation, no
//   lock, no handler of the program runs there).
// - The child gets exactly the descriptors of `ChildSpec::fds`, at the numbers given (every other
//   one is closed at exec), an empty signal mask and every signal at its default action, whatever
//   the calling thread blocked or the program ignored, and the limits of `ChildLimits` (never a
//   core file unless asked).
// - start() answers once the new program runs. A program that cannot be run (not found, not
//   executable, refused by exec) is start()'s error, with its errno, and leaves no process.
// - The owner ends it. kill() sends SIGKILL (to the whole group with `own_group`) and reaps;
//   try_reap()/wait_until() collect the status of one that ended by itself. A ChildProcess that
//   goes unreaped kills and reaps on destruction, so no child outlives its owner as a zombie;
//   reap_in_background() hands one that is never waited for (a program the user keeps open)
//   to a thread that reaps it.
// - `ends_with_caller`: a small guard process leads the child's process group; when the thread
//   that called start() ends (the program exits or is killed), the system tells the guard and it
//   kills the whole group, the child and whatever that started. Without it a child lives on
//   until its owner ends it (a helper on a socket sees the socket close and ends by itself).
// - The exit status is the exit code, or 128 + the signal that ended it.
// - What a failure means (replace a helper, read another way, report a text) is the user's.
//
// Talking: a socket pair or pipes (close-on-exec; the program's end non-blocking where a
// deadline applies), and reads and writes that give up at one deadline for the whole exchange.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/unique_fd.hpp"

namespace bt {

using ChildClock = std::chrono::steady_clock;

struct ChildLimits {
  // Processor seconds (RLIMIT_CPU, soft limit only): past them the system's SIGXCPU ends the
  // child. The hard limit is left as it is, so a helper that serves many requests can move its
  // own limit on per request.
  std::optional<rlim_t> cpu_seconds;
  // Address space in bytes (RLIMIT_AS, soft and hard): past it an allocation fails.
  std::optional<rlim_t> address_space_bytes;
  bool core_file = false;  // false: RLIMIT_CORE 0
};

struct ChildSpec {
  // The program: a path, or a name looked up in PATH as a shell does; or, when `program_fd` is
  // open, that file run by its descriptor (a file checked before it is run, util/module_file.hpp).
  std::string program;
  int program_fd = -1;
  std::vector<std::string> argv;  // argv[0] first; empty: `program` alone
  // The child's descriptors: {number in the child, descriptor of the program}. A descriptor
  // of the program that is not open leaves its number closed.
  std::vector<std::pair<int, int>> fds;
  ChildLimits limits;
  bool own_group = false;         // leads a process group of its own; kill() ends the group
  bool ends_with_caller = false;  // own group, killed by a guard when the calling thread ends
};

struct ChildStartError {
  int error = 0;     // errno
  std::string step;  // what failed: "fork", "exec", "not found", ...
  std::string text() const;
};

class ChildProcess {
 public:
  static std::expected<ChildProcess, ChildStartError> start(const ChildSpec& spec);

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), group_(std::exchange(other.group_, false)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { kill(); }

  // The process (the guard with `ends_with_caller`, which leads the group); -1 once reaped.
  pid_t pid() const { return pid_; }
  bool reaped() const { return pid_ < 0; }

  // The exit status if it has ended (and it is reaped then); nothing while it runs.
  std::optional<int> try_reap();
  // Waits until it ends (reaped, the status) or the deadline passes (nothing, still running).
  std::optional<int> wait_until(ChildClock::time_point deadline);
  // Kills it (its group) at once and reaps it; nothing when already reaped.
  void kill();
  // Leaves it running; a thread of its own reaps it when it ends.
  void reap_in_background() &&;

 private:
  ChildProcess(pid_t pid, bool group) : pid_(pid), group_(group) {}
  pid_t pid_ = -1;
  bool group_ = false;
};

// A connected pair of stream sockets, both close-on-exec; `ours` is non-blocking.
struct SocketPair {
  UniqueFd ours, theirs;
};
std::expected<SocketPair, ChildStartError> socket_pair();

// A pipe, both ends close-on-exec; the read end non-blocking when asked.
struct Pipe {
  UniqueFd read, write;
};
std::expected<Pipe, ChildStartError> make_pipe(bool nonblocking_read = false);

// Writes all of `bytes` to the non-blocking `fd` before the deadline; false when the deadline
// passed or the other end went.
bool send_all(int fd, std::string_view bytes, ChildClock::time_point deadline);
// Reads exactly `out.size()` bytes from the non-blocking `fd` before the deadline; false when
// the deadline passed or the other end closed first.
bool recv_exact(int fd, std::span<char> out, ChildClock::time_point deadline);
// True when `fd` has something to read, or its other end closed, right now.
bool readable_now(int fd);

// Reads every stream at once until each has ended, the deadline passes, or they hold more than
// `max_bytes` together (the bytes are appended to `into`, one string per stream).
enum class ReadOutcome { Ended, TimedOut, TooMuch };
ReadOutcome read_until_ended(std::span<UniqueFd> streams, std::span<std::string> into, std::size_t max_bytes,
                             ChildClock::time_point deadline);

}  // namespace bt
