#include "runtime_asio.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <string>
#include <thread>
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
