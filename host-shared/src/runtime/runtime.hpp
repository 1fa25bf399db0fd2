#pragma once
// The process's threads, each set started on first use:
//  - the asynchronous run time (an io_context driven by a few worker threads) for tasks,
//    timers and sockets; include "runtime_asio.hpp" to spawn coroutines on it;
//  - the blocking pool for short work that blocks (file I/O, settings reads), so it never
//    starves the socket tasks;
//  - the document pool and the quick document lane for document text, the transfer pool for the page's file transfers,
//    the mail pool for reading and building mails;
//  - a thread of its own for each SerialExecutor (the database's).
#include <functional>
#include <memory>

namespace bt::runtime {

// Runs `fn` on a worker of the asynchronous run time. Any thread.
void post_async(std::function<void()> fn);

// Runs `fn` on a thread of the blocking pool. Any thread.
void post_blocking(std::function<void()> fn);

// Runs `fn` on the document pool (a few threads for the text of large documents). Any thread.
void post_document(std::function<void()> fn);

// Runs `fn` on the quick document lane: a thread of its own at once (up to 64 at a time), for
// the text of a small document or of a PDF, whose work is its reader process's, so that it
// never waits for other documents. Any thread.
void post_quick_document(std::function<void()> fn);

// Runs `fn` on the transfer pool (threads for file transfers that wait on a server). Any thread.
void post_transfer(std::function<void()> fn);

// Runs `fn` on the mail pool (a few threads that read mails into text and build mails to
// send), so that a costly mail holds up no file work. Any thread.
void post_mail(std::function<void()> fn);

// Raises the soft limit of open descriptors to the hard limit: every connection, file and
// pipe of the process counts against it, and the usual soft default (1,024) is a few hundred
// slow transfers. Answers the soft limit in force afterwards. Call once at start-up.
unsigned long raise_open_file_limit();

// True on a worker thread of the asynchronous run time (blocking waits are not allowed there).
bool on_async_worker();

// Runs posted functions one at a time, in posting order, on a thread of its own named
// `thread_name`, which nothing else runs on. Used where callers depend on order and must not
// wait for other work (the database).
class SerialExecutor {
 public:
  explicit SerialExecutor(const char* thread_name);
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;
  void post(std::function<void()> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bt::runtime
