#pragma once
// The one way coroutines hand work to the blocking pool (file work) or the mail pool (mail
// text) and come back. Heavy header (Asio): include it only in .cpp files.
//
// Two forms, for the two shapes of caller:
//  - `co_await on_blocking_pool(fn)` / `on_mail_pool(fn)`: runs `fn` there and resumes on the
//    coroutine's own executor with its value;
//  - `co_await to_blocking_pool();` (or `to_mail_pool()`) ... blocking work written inline ...
//    `co_await back_to(home);`
//    for bodies that would otherwise be a capturing closure (g++ 12 miscompiles closures passed
//    by value into coroutines).
// `on_strand(a)` awaits `a` on a strand of its own, so a socket and its deadline timers share
// one order.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/runtime_asio.hpp"

namespace bt::runtime {

namespace detail {
// Runs `fn` through `post` (a pool's posting function) and resumes the awaiting coroutine on
// its own executor with the value. Not a coroutine itself: g++ 12 mishandles lambda captures
// inside co_await expressions, so callers should also pass a named function object rather
// than a capturing temporary.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_pool(void (*post)(std::function<void()>), F fn) {
  using R = std::invoke_result_t<F&>;
  auto shared_fn = std::make_shared<F>(std::move(fn));
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      [shared_fn, post](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        post([shared_fn, h] {
          auto r = std::make_shared<R>((*shared_fn)());
          auto ex = boost::asio::get_associated_executor(*h);
          boost::asio::post(ex, [h, r] { std::move (*h)(std::move(*r)); });
        });
      },
      boost::asio::use_awaitable);
}
}  // namespace detail

// `co_await on_blocking_pool(fn)`: `fn` on the blocking pool (file work).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F fn) {
  return detail::on_pool(&post_blocking, std::move(fn));
}

// `co_await on_mail_pool(fn)`: `fn` on the mail pool (reading a mail into text, building one).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_mail_pool(F fn) {
  return detail::on_pool(&post_mail, std::move(fn));
}

// `co_await to_blocking_pool();` moves the coroutine onto a thread of the blocking pool.
inline auto to_blocking_pool() { return boost::asio::post(blocking_io().get_executor(), boost::asio::use_awaitable); }

// `co_await to_mail_pool();` moves the coroutine onto a thread of the mail pool.
inline auto to_mail_pool() { return boost::asio::post(mail_io().get_executor(), boost::asio::use_awaitable); }

// `co_await back_to(home);` returns the coroutine to `home` (its executor before it left).
template <class Executor>
auto back_to(const Executor& home) {
  return boost::asio::post(home, boost::asio::use_awaitable);
}

// Awaits `a` on a strand of its own of the asynchronous run time.
template <class T>
boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> a) {
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(io()), std::move(a), boost::asio::use_awaitable);
}

}  // namespace bt::runtime
