#pragma once
// The chat socket's own event loop: one thread that runs the supervisors, the sessions and
// their tasks. Keeping every frame of the connection on one thread spares a cross-thread
// hand-off per frame, which on the shared pool cost most of the inbound rate. Started on
// first use, lives as long as the process.
#include <boost/asio/io_context.hpp>

namespace bt::chat::ws {

boost::asio::io_context& chat_io();

}  // namespace bt::chat::ws
