#pragma once
// Coroutine helpers of the mail commands: run on a fresh strand, run blocking work on the
// blocking pool and resume on the caller's executor. Internal to bt_mail.
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mail/imap/client.hpp"
#include "runtime/runtime_asio.hpp"

namespace bt::mail::detail {

// Awaits `a` on a strand of its own (sockets and their deadline timers share it).
template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> a) {
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(bt::runtime::io()), std::move(a),
                                           boost::asio::use_awaitable);
}

// The mail subsystem's own small pool for blocking work (SQLite, the key store).
boost::asio::thread_pool& blocking_pool();

// `co_await to_blocking_pool();` moves the coroutine onto the blocking pool;
// `co_await back_to(home);` returns it to its executor. (Blocking work is written inline
// between the two: closures passed by value into coroutines are miscompiled by g++ 12.)
inline auto to_blocking_pool() { return boost::asio::post(blocking_pool().get_executor(), boost::asio::use_awaitable); }
template <class Executor>
auto back_to(const Executor& home) {
  return boost::asio::post(home, boost::asio::use_awaitable);
}

// The page's text for a failed step: the timeout sentence, the client's text alone for a
// failure while reading responses, else `failed_prefix` and the client's text.
inline std::string step_text(const imap::ImapError& e, std::string_view failed_prefix, std::string_view timed_out) {
  switch (e.kind) {
    case imap::ImapError::Kind::Timeout: return std::string(timed_out);
    case imap::ImapError::Kind::Read: return e.text;
    default: return std::string(failed_prefix) + e.text;
  }
}

}  // namespace bt::mail::detail
