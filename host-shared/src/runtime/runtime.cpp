#include "runtime_asio.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace bt::runtime {
namespace {

thread_local bool tl_async_worker = false;

struct AsyncRuntime {
  boost::asio::io_context ctx;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
  std::vector<std::thread> threads;

  AsyncRuntime() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        tl_async_worker = true;
        ctx.run();
      });
      // The pool lives as long as the process; exit does not wait for tasks.
      threads.back().detach();
    }
  }
};

AsyncRuntime& async_rt() {
  // Leaked on purpose: tasks may still run while static destructors would otherwise
  // tear the context down under them at exit.
  static auto* rt = new AsyncRuntime();
  return *rt;
}

boost::asio::thread_pool& blocking_pool() {
  static auto* pool = new boost::asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace

boost::asio::io_context& io() { return async_rt().ctx; }

void post_async(std::function<void()> fn) { boost::asio::post(io(), std::move(fn)); }

void post_blocking(std::function<void()> fn) { boost::asio::post(blocking_pool(), std::move(fn)); }

bool on_async_worker() { return tl_async_worker; }

struct SerialExecutor::Impl {
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand{blocking_pool().get_executor()};
};

SerialExecutor::SerialExecutor() : impl_(std::make_unique<Impl>()) {}
SerialExecutor::~SerialExecutor() = default;

void SerialExecutor::post(std::function<void()> fn) { boost::asio::post(impl_->strand, std::move(fn)); }

}  // namespace bt::runtime
