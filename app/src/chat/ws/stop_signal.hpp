#pragma once
// The stop channel of one chat connection: capacity one, messages without value. The
// connection's owner sends the one stop message; a closed channel (every sender gone) counts
// as a stop too. Once seen, a stop stays seen.
#include <atomic>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace bt::chat {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sends the stop message and releases the sender, which closes the channel. Any thread;
  // later calls do nothing.
  void stop();
  bool stopped() const { return stopped_.load(); }
  // Completes with true once a stop has come; with false when the waiting coroutine is
  // cancelled first.
  boost::asio::awaitable<bool> wait();

 private:
  struct Channel;
  std::unique_ptr<Channel> ch_;
  std::atomic<bool> stopped_{false};
};

}  // namespace bt::chat
