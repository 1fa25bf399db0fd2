#pragma once
// Transfers that wait on their servers without holding a thread each: every handle started
// here runs on one thread ("bt-http") that drives all of them at once through libcurl's
// multi interface, so a hundred calls to a slow server cost one thread and one server delay.
//
// Each running transfer holds a connection (a descriptor) of its own, so at most
// `kMaxTransfers` run at once, and at most `kMaxTransfersPerHost` to one host and port; the
// rest wait in call order for a place. A waiting transfer's time limit runs while it waits.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace bt::http {

inline constexpr std::size_t kMaxTransfers = 256;
inline constexpr std::size_t kMaxTransfersPerHost = 128;

// Runs the configured easy handle `h` (whose URL is `url`) to its end beside every other
// running transfer and calls `done` with its result on the transfer thread; `done` must be
// short (hand longer work elsewhere) and must not block. `limit` bounds the whole call from
// now, its wait for a place included (0: no bound); a call whose limit passes while it waits
// ends with CURLE_OPERATION_TIMEDOUT without being sent. The handle and everything its
// options point to (lists, buffers, callback data) must stay alive until `done` has been
// called; the handle is out of the transfer thread's hands by then and may be cleaned up. A
// transfer shares nothing with another: no connection, no name lookup, no TLS session. Any
// thread.
void start_transfer(CURL* h, const std::string& url, std::chrono::milliseconds limit,
                    std::function<void(CURLcode)> done);

// What the transfer thread holds now, for tests and benchmarks.
struct TransferCounts {
  std::size_t running = 0;
  std::size_t waiting = 0;
  std::size_t most_running = 0;  // the highest `running` since the process started
};
TransferCounts transfer_counts();

}  // namespace bt::http
