/*
 * Benchmark clients on one synchronous Beast websocket each, connected and handshaken in Bare's
 * constructor. bare_read times receiving `count` messages after calling `start`; bare_echo sends
 * paced messages and records each round trip in microseconds. Any exception ends a run: bare_read
 * answers -1, bare_echo the samples gathered so far.
 */
#include "bare_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <thread>

namespace bench {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Bare {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  explicit Bare(const std::string& url) {
    // url: ws://host:port/path
    auto rest = url.substr(5);
    auto slash = rest.find('/');
    auto hostport = rest.substr(0, slash);
    auto colon = hostport.find(':');
    tcp::resolver r(ioc);
    asio::connect(ws.next_layer(), r.resolve(hostport.substr(0, colon), hostport.substr(colon + 1)));
    // Zero lifts the message size limit, so large benchmark messages are read whole.
    ws.read_message_max(0);
    // The path keeps its leading "/" and gets "?token=bare" appended.
    ws.handshake(hostport, rest.substr(slash) + "?token=bare");
  }
};

}  // namespace

double bare_read(const std::string& url, int count, const std::function<void()>& start) {
  try {
    Bare b(url);
    beast::flat_buffer buf;
    // Called after the handshake, so the timing starts only once the connection is ready.
    start();
    auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
      buf.clear();
      b.ws.read(buf);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  } catch (const std::exception&) {
    return -1;
  }
}

std::vector<double> bare_echo(const std::string& url, int count, double rate,
                              const std::function<std::string(int)>& make) {
  std::vector<double> out;
  try {
    Bare b(url);
    b.ws.text(true);
    beast::flat_buffer buf;
    // At rate 200 the period is 5 ms; `next` advances on a fixed schedule, so a slow round trip
    // does not push back the later sends.
    auto period = std::chrono::duration<double>(1.0 / rate);
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::duration_cast<Clock::duration>(period);
      std::string text = make(i);
      // Each sample covers only the write and the reply read, not the sleep or `make`.
      auto t0 = Clock::now();
      b.ws.write(asio::buffer(text));
      buf.clear();
      b.ws.read(buf);
      out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace bench
