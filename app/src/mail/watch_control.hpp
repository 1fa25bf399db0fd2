#pragma once
// One new-mail watcher task's handle, kept in `MailState`'s registry (state.hpp) and held by
// the watcher task itself. Internal to bt_mail.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>

#include "mail/imap/client.hpp"

namespace bt::mail::detail {

// Everything but `stopped` is touched only on `strand`.
struct WatchControl {
  explicit WatchControl(boost::asio::any_io_executor ex) : strand(std::move(ex)) {}
  boost::asio::any_io_executor strand;
  std::atomic<bool> stopped{false};
  boost::asio::steady_timer* pausing = nullptr;  // the pause being waited, if any
  imap::ImapClient* connected = nullptr;         // the session being waited on, if any

  // Ends the task at its next waiting point: no log line, no event after this.
  static void abort(const std::shared_ptr<WatchControl>& ctl) {
    ctl->stopped = true;
    boost::asio::post(ctl->strand, [ctl] {
      if (ctl->pausing) ctl->pausing->cancel();
      if (ctl->connected) ctl->connected->close();
    });
  }
};

}  // namespace bt::mail::detail
