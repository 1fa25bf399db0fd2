#include "ws/chat_io.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <pthread.h>

#include <thread>

namespace bt::chat::ws {
namespace {

struct ChatLoop {
  boost::asio::io_context ctx;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
  ChatLoop() {
    std::thread t([this] {
      pthread_setname_np(pthread_self(), "chat-io");
      ctx.run();
    });
    t.detach();
  }
};

}  // namespace

boost::asio::io_context& chat_io() {
  // Leaked on purpose, like the shared run time: tasks may still run at exit.
  static auto* loop = new ChatLoop();
  return loop->ctx;
}

}  // namespace bt::chat::ws
