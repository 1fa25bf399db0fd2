#pragma once
// Asio access to the asynchronous run time. Heavy header: include it only where
// coroutines, timers or sockets are used.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime.hpp"

namespace bt::runtime {

// The shared io_context; its worker threads start on the first call.
boost::asio::io_context& io();

// The blocking pool's io_context (threads "bt-blocking"); its threads start on the first call.
// Coroutines reach it through runtime/blocking_call.hpp.
boost::asio::io_context& blocking_io();

// The mail pool's io_context (threads "bt-mail"); its threads start on the first call.
// Coroutines reach it through runtime/blocking_call.hpp.
boost::asio::io_context& mail_io();

// Spawns a detached coroutine on the run time.
template <class Awaitable>
void spawn(Awaitable&& a) {
  boost::asio::co_spawn(io(), std::forward<Awaitable>(a), boost::asio::detached);
}

}  // namespace bt::runtime
