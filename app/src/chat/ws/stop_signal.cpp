/*
 * Implements the one-shot stop with an atomic flag for quick checks. A one-slot concurrent channel
 * wakes a coroutine blocked in wait.
 */
#include "ws/stop_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime_asio.hpp"

namespace bt::chat {
namespace asio = boost::asio;

struct StopSignal::Channel {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ch{bt::runtime::io(), 1};
};

StopSignal::StopSignal() : ch_(std::make_unique<Channel>()) {}
StopSignal::~StopSignal() = default;

void StopSignal::stop() {
  // exchange lets only the first call send and close. The single slot keeps that message even when
  // no one is waiting yet.
  if (stopped_.exchange(true)) return;
  ch_->ch.try_send(boost::system::error_code{});
  ch_->ch.close();
}

asio::awaitable<bool> StopSignal::wait() {
  if (stopped_.load()) co_return true;
  auto [ec] = co_await ch_->ch.async_receive(asio::as_tuple(asio::use_awaitable));
  if (!ec || ec == asio::experimental::channel_errc::channel_closed) stopped_.store(true);
  co_return stopped_.load();
}

}  // namespace bt::chat
