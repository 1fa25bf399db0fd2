#pragma once
// The WebSocket connection routine shared by the trial connect and every session: ws or wss
// (TLS with the system roots and a host-name check), the standard client handshake with no
// header of its own, opening bounded in time. Asio header: include only in .cpp files.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/result.hpp"

namespace bt::chat::ws {

struct OpenOptions {
  std::chrono::milliseconds timeout{15000};
  std::string extra_ca_file;
  // Incoming limits; a message or frame past one fails the connection.
  std::size_t max_message_bytes = 64u << 20;
  std::size_t max_frame_bytes = 16u << 20;
  int fail_write_number = 0;  // test fault: this write (1-based) fails
};

struct Incoming {
  enum class Kind { text, binary, closed, failed };
  Kind kind = Kind::failed;
  std::string_view text;  // valid until the next read
  std::string error;
};

// One open connection. All calls on the executor it was opened on; at most one read and one
// write at a time. Control frames are handled inside reads (pings are answered with pongs).
class Connection {
 public:
  virtual ~Connection() = default;
  virtual boost::asio::awaitable<bt::Result<void>> write_text(std::string_view text) = 0;
  virtual boost::asio::awaitable<Incoming> read() = 0;
  // Closes the TCP connection at once, without a close frame; pending operations fail.
  virtual void abort() = 0;
  // Called for every incoming control frame (ping, pong, close).
  virtual void on_control(std::function<void()> fn) = 0;
};

// Opens a connection on the calling coroutine's executor (a strand). Errors are the
// client's texts: "URL scheme not supported", "timed out", resolver, TCP, TLS and handshake
// messages.
boost::asio::awaitable<bt::Result<std::unique_ptr<Connection>>> open_connection(std::string url, OpenOptions options);

}  // namespace bt::chat::ws
