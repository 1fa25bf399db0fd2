#pragma once
// A bare Beast WebSocket client on its own thread: the baseline the chat connection is
// measured against on the same fixture.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Connects to `url`, calls `start()` once connected, then reads `count` messages and answers
// the seconds from the start to the last message (negative on failure).
double bare_read(const std::string& url, int count, const std::function<void()>& start);

// Connects to `url` (an echoing server) and sends `count` texts made by `make(i)` at
// `rate` per second, reading each echo; answers the round trips in microseconds.
std::vector<double> bare_echo(const std::string& url, int count, double rate,
                              const std::function<std::string(int)>& make);

}  // namespace bench
