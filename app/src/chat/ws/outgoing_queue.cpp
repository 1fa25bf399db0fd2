/*
 * Implements the session's outgoing queue and its slot. Pushes from any thread append under `mu_`
 * and ring a bell channel; next() pops under the same mutex and waits on the bell only when
 * nothing is queued. A ring sent between that check and the wait stays in the channel, so it is
 * not lost. OutgoingQueueSlot keeps the current session's queue under a Guarded lock. install and
 * clear_if close the senders of the queue they displace after leaving that lock, so its writer
 * drains what is queued and ends.
 */
#include "ws/outgoing_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime_asio.hpp"

namespace bt::chat {
namespace asio = boost::asio;

// Wakes the writer: at most one pending ring, so a burst of pushes costs one wake-up.
struct OutgoingQueue::Bell {
  // Capacity 1: try_send simply fails while a ring is already pending, which is harmless because
  // one ring wakes a next() that rechecks every flag and the whole deque.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ch{bt::runtime::io(), 1};
};

OutgoingQueue::OutgoingQueue() : bell_(std::make_unique<Bell>()) {}
OutgoingQueue::~OutgoingQueue() = default;

bt::Result<void> OutgoingQueue::push(std::string text) {
  {
    std::lock_guard lock(mu_);
    if (receiver_closed_) return bt::fail(kChannelClosed);
    items_.push_back(std::move(text));
  }
  bell_->ch.try_send(boost::system::error_code{});
  return {};
}

asio::awaitable<std::optional<std::string>> OutgoingQueue::next() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (receiver_closed_) co_return std::nullopt;
      if (!items_.empty()) {
        std::string text = std::move(items_.front());
        items_.pop_front();
        co_return text;
      }
      // Checked after the queue is found empty, so texts queued before close_senders are still
      // delivered.
      if (senders_closed_) co_return std::nullopt;
    }
    auto [ec] = co_await bell_->ch.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || ec == asio::experimental::channel_errc::channel_cancelled)
      co_return std::nullopt;
  }
}

void OutgoingQueue::close_receiver() {
  {
    std::lock_guard lock(mu_);
    receiver_closed_ = true;
    items_.clear();
  }
  bell_->ch.try_send(boost::system::error_code{});
}

void OutgoingQueue::close_senders() {
  {
    std::lock_guard lock(mu_);
    senders_closed_ = true;
  }
  bell_->ch.try_send(boost::system::error_code{});
}

size_t OutgoingQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

bt::Result<void> OutgoingQueueSlot::send(std::string text) {
  auto r = slot_.with([&](Entry& e) -> bt::Result<void> {
    if (!e.queue) return bt::fail(kWsNotConnected);
    return e.queue->push(std::move(text));
  });
  // The outer failure is the slot's own lock (poisoned); the inner Result carries the push's own
  // outcome.
  if (!r) return bt::fail(r.error());
  return *r;
}

bool OutgoingQueueSlot::install(uint64_t session_id, std::shared_ptr<OutgoingQueue> queue) {
  auto old = std::shared_ptr<OutgoingQueue>();
  auto r = slot_.with([&](Entry& e) {
    old = std::move(e.queue);
    e = Entry{session_id, std::move(queue)};
  });
  if (old) old->close_senders();
  return r.has_value();
}

void OutgoingQueueSlot::clear_if(uint64_t session_id) {
  std::shared_ptr<OutgoingQueue> old;
  (void)slot_.with([&](Entry& e) {
    if (e.queue && e.session_id == session_id) {
      old = std::move(e.queue);
      e = Entry{};
    }
  });
  // Closed outside the slot lock, like install does with the queue it replaces.
  if (old) old->close_senders();
}

}  // namespace bt::chat
