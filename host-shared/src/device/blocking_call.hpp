#pragma once
// Awaits a blocking function run on the blocking pool; the coroutine resumes on its own
// executor with the function's value. Heavy header (Asio): include it only in .cpp files.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <type_traits>

#include "runtime/runtime.hpp"

namespace bt::device {

// Not a coroutine itself: g++ 12 mishandles lambda captures inside co_await expressions, so
// callers should also pass a named function object rather than a capturing temporary.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F fn) {
  using R = std::invoke_result_t<F&>;
  auto shared_fn = std::make_shared<F>(std::move(fn));
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      [shared_fn](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        bt::runtime::post_blocking([shared_fn, h] {
          auto r = std::make_shared<R>((*shared_fn)());
          auto ex = boost::asio::get_associated_executor(*h);
          boost::asio::post(ex, [h, r] { std::move(*h)(std::move(*r)); });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace bt::device
