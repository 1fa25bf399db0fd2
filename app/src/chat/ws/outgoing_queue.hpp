#pragma once
// The outgoing queue of a live chat session and the slot through which every chat command
// reaches it (`ws_send`). The queue is unbounded: placing a text never waits for the socket.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/guarded.hpp"
#include "util/result.hpp"

namespace bt::chat {

inline constexpr const char* kWsNotConnected = "ws not connected";
inline constexpr const char* kChannelClosed = "channel closed";

// First in, first out texts; one receiving end (the session's writer).
class OutgoingQueue {
 public:
  OutgoingQueue();
  ~OutgoingQueue();
  // Queues one text; kChannelClosed once the receiving end is gone. Any thread.
  bt::Result<void> push(std::string text);
  // The next text, oldest first; nullopt once the queue is closed and drained (or the
  // receiving end was closed).
  boost::asio::awaitable<std::optional<std::string>> next();
  // The receiving end goes away: waiting texts are discarded, later pushes fail.
  void close_receiver();
  // Every sending end goes away: next() drains what is queued, then ends.
  void close_senders();
  size_t size() const;

 private:
  struct Bell;
  mutable std::mutex mu_;
  std::deque<std::string> items_;
  bool receiver_closed_ = false;
  bool senders_closed_ = false;
  std::unique_ptr<Bell> bell_;
};

// Holds the sending end of the current live session's queue, tagged with that session's id.
class OutgoingQueueSlot {
 public:
  // Queues `text` on the current session's queue: kWsNotConnected when empty, kChannelClosed
  // when the writer has ended, kPoisonedLock when the slot's lock is poisoned.
  bt::Result<void> send(std::string text);
  // Puts the session's sender in, dropping whatever was there; false (and the sender is
  // dropped) when the slot's lock is poisoned.
  bool install(uint64_t session_id, std::shared_ptr<OutgoingQueue> queue);
  // Empties the slot if it still holds the given session's sender.
  void clear_if(uint64_t session_id);
  void poison_for_test() { slot_.poison_for_test(); }

 private:
  struct Entry {
    uint64_t session_id = 0;
    std::shared_ptr<OutgoingQueue> queue;
  };
  Guarded<Entry> slot_;
};

}  // namespace bt::chat
