#include "runtime_asio.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bt::runtime {
namespace {

thread_local bool tl_async_worker = false;

// An io_context run by `n` detached threads, each named `name` (what `ps -L` and debuggers
// show; the process keeps its own name).
struct Pool {
  boost::asio::io_context ctx;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};

  Pool(unsigned n, const char* name, bool async_workers) {
    for (unsigned i = 0; i < n; ++i) {
      std::thread t([this, name, async_workers] {
        pthread_setname_np(pthread_self(), name);
        tl_async_worker = async_workers;
        ctx.run();
      });
      // The pool lives as long as the process; exit does not wait for tasks.
      t.detach();
    }
  }
};

Pool& async_rt() {
  // Leaked on purpose: tasks may still run while static destructors would otherwise
  // tear the context down under them at exit.
  static auto* rt = new Pool(std::clamp(std::thread::hardware_concurrency(), 2u, 4u), "bt-async", true);
  return *rt;
}

}  // namespace

boost::asio::io_context& blocking_io() {
  static auto* pool = new Pool(std::max(4u, std::thread::hardware_concurrency()), "bt-blocking", false);
  return pool->ctx;
}

namespace {

// Document text is long work on the processor: a few threads, so that several documents at
// once neither take every core nor wait behind the blocking pool's file work.
Pool& document_pool() {
  static auto* pool = new Pool(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u), "bt-doctext", false);
  return *pool;
}

// Small documents, and every PDF (whose work is its reader process's: the thread only waits),
// each on a thread of their own, so that none waits for another document: an idle thread
// takes the next one, else a new thread starts, up to kMaxQuickThreads at once; a thread that
// stays idle for a while ends.
class QuickLane {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->task = std::move(fn);
      w->wake.notify_one();
    } else if (live_ < kMaxQuickThreads) {
      ++live_;
      std::thread([this, first = std::move(fn)]() mutable { run(std::move(first)); }).detach();
    } else {
      queue_.push_back(std::move(fn));
    }
  }

 private:
  static constexpr unsigned kMaxQuickThreads = 64;
  static constexpr auto kIdleTime = std::chrono::seconds(30);
  struct Worker {
    std::condition_variable wake;
    std::function<void()> task;
  };

  void run(std::function<void()> task) {
    pthread_setname_np(pthread_self(), "bt-doctext-q");
    Worker self;
    for (;;) {
      task();
      std::unique_lock lock(mutex_);
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
        continue;
      }
      idle_.push_back(&self);
      if (!self.wake.wait_for(lock, kIdleTime, [&] { return static_cast<bool>(self.task); })) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        --live_;
        return;
      }
      task = std::exchange(self.task, nullptr);
    }
  }

  std::mutex mutex_;
  std::vector<Worker*> idle_;
  std::deque<std::function<void()>> queue_;
  unsigned live_ = 0;
};

QuickLane& quick_lane() {
  static auto* lane = new QuickLane;  // leaked with its threads, like the pools
  return *lane;
}

// The page's file transfers each wait on their server for as long as it takes; they have
// threads of their own so that slow servers hold up nothing else.
Pool& transfer_pool() {
  static auto* pool = new Pool(16, "bt-transfer", false);
  return *pool;
}

}  // namespace

// Mails come from anyone and a costly one reads for seconds: a few threads of their own, so
// that neither the file commands nor the sockets wait behind one.
boost::asio::io_context& mail_io() {
  static auto* pool = new Pool(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u), "bt-mail", false);
  return pool->ctx;
}

boost::asio::io_context& io() { return async_rt().ctx; }

void post_async(std::function<void()> fn) { boost::asio::post(io(), std::move(fn)); }

void post_blocking(std::function<void()> fn) { boost::asio::post(blocking_io(), std::move(fn)); }

void post_document(std::function<void()> fn) { boost::asio::post(document_pool().ctx, std::move(fn)); }

void post_quick_document(std::function<void()> fn) { quick_lane().post(std::move(fn)); }

void post_transfer(std::function<void()> fn) { boost::asio::post(transfer_pool().ctx, std::move(fn)); }

void post_mail(std::function<void()> fn) { boost::asio::post(mail_io(), std::move(fn)); }

unsigned long raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<unsigned long>(limit.rlim_cur);
}

bool on_async_worker() { return tl_async_worker; }

// One thread of its own: work runs in posting order and never waits for a thread that
// another kind of work holds.
struct SerialExecutor::Impl {
  explicit Impl(const char* thread_name) : pool(new Pool(1, thread_name, false)) {}
  Pool* pool;  // leaked with its thread, like the pools: queued work may outlive static teardown
};

SerialExecutor::SerialExecutor(const char* thread_name) : impl_(std::make_unique<Impl>(thread_name)) {}
SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::post(std::function<void()> fn) { boost::asio::post(impl_->pool->ctx, std::move(fn)); }

}  // namespace bt::runtime
