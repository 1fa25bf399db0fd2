#pragma once
// Authenticated IMAP sessions kept open between mail commands, as mail clients do: a
// Maildir server reads a folder's file list once per session, so a command on a session
// that already did is several times faster than one that opens, logs in and selects anew.
//
// Sessions are named by the account's connection settings (host, port, security, user name)
// and the password's identity: a keyed hash whose key is made at random for this pool, so the
// name says nothing about the password (it stays in memory and is never logged either). A
// command takes one out for itself alone (`take`) and gives it back (`give`) only when it
// finished in step with the server; any other end closes it. At most `per_account` idle
// sessions are kept per name, each for at most `max_idle` (time asleep counts); older ones are
// closed (by a timer, or at the next `take`). `clear` closes them all and keeps sessions out now from coming back
// (new settings, stop).
//
// Each session keeps the strand its stream was made with; whoever takes it runs on that strand.
//
// Threads: any.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "mail/imap/client.hpp"
#include "mail/records.hpp"

namespace bt::mail {

struct PooledSession {
  std::unique_ptr<imap::ImapClient> client;
  boost::asio::any_io_executor strand;  // every use of `client` runs here
  std::string selected;                 // the folder its last SELECT opened; "" when none
};

class SessionPool {
 public:
  explicit SessionPool(std::size_t per_account = 2, std::chrono::milliseconds max_idle = std::chrono::seconds(60));
  ~SessionPool();  // closes every idle session
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // The name of the sessions that `settings` log in to.
  std::string key(const MailSettings& settings) const;

  // The youngest idle session of `key`, for the caller alone; none when there is none.
  std::optional<PooledSession> take(const std::string& key);
  // Keeps `session` (idle, no deadline armed) for the next command, unless the pool was
  // cleared since `generation` was read or `key` has `per_account` idle sessions already.
  void give(const std::string& key, std::uint64_t generation, PooledSession session);
  // The current generation: read it before `take`, or before connecting anew.
  std::uint64_t generation() const;
  // Closes every idle session; sessions taken out before now are closed when they return.
  void clear();

  std::size_t idle() const;  // idle sessions over all names (tests)

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace bt::mail
