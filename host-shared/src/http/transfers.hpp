#pragma once
// Transfers that wait on their servers without holding a thread each: every handle started
// here runs on one thread ("bt-http") that drives all of them at once through libcurl's
// multi interface, so a hundred calls to a slow server cost one thread and one server delay.
#include <curl/curl.h>

#include <functional>

namespace bt::http {

// Runs the configured easy handle `h` to its end beside every other running transfer and
// calls `done` with its result on the transfer thread; `done` must be short (hand longer
// work elsewhere) and must not block. The handle and everything its options point to (lists,
// buffers, callback data) must stay alive until `done` has been called; the handle is out of
// the transfer thread's hands by then and may be cleaned up. A transfer shares nothing with
// another: no connection, no name lookup, no TLS session. Any thread.
void start_transfer(CURL* h, std::function<void(CURLcode)> done);

}  // namespace bt::http
