#pragma once
// What a blocking call leaves on the system while it runs (a temporary file, a helper
// process group) and that must not outlive the program, or the window that asked for it.
// A call registers each such thing for as long as it exists; the exit hook ends everything
// still registered, and a window that goes away abandons the work it started.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bt::files {

// One registered thing; it is unregistered when the handle goes.
class PendingWork {
 public:
  PendingWork() = default;
  PendingWork(PendingWork&& other) noexcept;
  PendingWork& operator=(PendingWork&& other) noexcept;
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;
  ~PendingWork();

  // A temporary file, removed at exit (or once `owner`, a window label, goes away).
  static PendingWork file(std::string path, std::string owner = {});
  // A process group, killed at exit.
  static PendingWork process_group(pid_t group);

  // True once the program is exiting or the owner went away: the call should stop.
  bool abandoned() const { return flag_ && flag_->load(); }
  // The flag itself, for callbacks that cannot hold the handle.
  const std::atomic<bool>* flag() const { return flag_.get(); }

 private:
  void release();
  std::uint64_t id_ = 0;
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The window `owner` went away: its work is abandoned and its files are removed.
void abandon_work_of(std::string_view owner);

// The program exits: every registered process group is killed and every registered file
// removed; everything still running is abandoned. Any thread; safe to call twice.
void end_pending_work();

}  // namespace bt::files
