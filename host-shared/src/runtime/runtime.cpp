#include "runtime_asio.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <pthread.h>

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

boost::asio::io_context& io() { return async_rt().ctx; }

void post_async(std::function<void()> fn) { boost::asio::post(io(), std::move(fn)); }

void post_blocking(std::function<void()> fn) { boost::asio::post(blocking_io(), std::move(fn)); }

bool on_async_worker() { return tl_async_worker; }

struct SerialExecutor::Impl {
  boost::asio::strand<boost::asio::io_context::executor_type> strand{blocking_io().get_executor()};
};

SerialExecutor::SerialExecutor() : impl_(std::make_unique<Impl>()) {}
SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::post(std::function<void()> fn) { boost::asio::post(impl_->strand, std::move(fn)); }

}  // namespace bt::runtime
