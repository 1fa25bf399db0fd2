#pragma once
// The process's two pools, both started on first use:
//  - the asynchronous run time (an io_context driven by a few worker threads) for tasks,
//    timers and sockets; include "runtime_asio.hpp" to spawn coroutines on it;
//  - the blocking pool for work that blocks (libcurl easy calls, SQLite, file I/O,
//    document text), so it never starves the socket tasks.
#include <functional>
#include <memory>

namespace bt::runtime {

// Runs `fn` on a worker of the asynchronous run time. Any thread.
void post_async(std::function<void()> fn);

// Runs `fn` on a thread of the blocking pool. Any thread.
void post_blocking(std::function<void()> fn);

// True on a worker thread of the asynchronous run time (blocking waits are not allowed there).
bool on_async_worker();

// Runs posted functions one at a time, in posting order, on the blocking pool.
// Used where callers depend on order (the database).
class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;
  void post(std::function<void()> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bt::runtime
