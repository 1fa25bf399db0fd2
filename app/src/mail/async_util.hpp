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

// Runs `f()` on the blocking pool and answers its result on the awaiting coroutine's executor.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> blocking(F f) {
  using R = std::invoke_result_t<F&>;
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      [ex](auto handler, F fn) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto job = std::make_shared<F>(std::move(fn));
        bt::runtime::post_blocking([h, job, ex]() {
          auto result = std::make_shared<R>((*job)());
          boost::asio::post(ex, [h, result]() mutable { (*h)(std::move(*result)); });
        });
      },
      boost::asio::use_awaitable, std::move(f));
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
