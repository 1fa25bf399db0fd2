#pragma once
// `co_await bt::http::perform_async(request, body)`: a buffered exchange (http/request.hpp)
// on the transfer thread, holding no thread while the server takes its time; the coroutine
// resumes on its own executor with the outcome. Heavy header (Asio): include it only in
// .cpp files.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <string>
#include <utility>

#include "http/request.hpp"

namespace bt::http {

// Not a coroutine itself (g++ 12 mishandles captures in coroutine lambdas): the request and
// body are copied here, before the awaiting coroutine suspends.
inline boost::asio::awaitable<bt::Result<Answer>> perform_async(Request request, std::string body = {}) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(bt::Result<Answer>)>(
      [request = std::move(request), body = std::move(body)](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        start_perform(request, body, [h](bt::Result<Answer> answer) {
          auto r = std::make_shared<bt::Result<Answer>>(std::move(answer));
          auto ex = boost::asio::get_associated_executor(*h);
          boost::asio::post(ex, [h, r] { std::move (*h)(std::move(*r)); });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace bt::http
