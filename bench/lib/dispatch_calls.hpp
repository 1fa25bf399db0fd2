#pragma once
// Page calls for the benchmarks, through the command dispatcher as the pages make them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/table.hpp"

namespace bt::bench {

// What every dispatching benchmark does first: each printed figure goes out as soon as it is
// known, no proxy of the environment is used, and a new temporary folder (named after
// `name`) is made for its files. Ends the program when the folder cannot be made.
inline std::filesystem::path start_bench(const std::string& name) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  std::string tmpl = "/tmp/bt-bench-" + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::exit(2);
  return tmpl;
}

struct Answer {
  bool ok = false;
  std::string payload;
};

// Dispatches one call; `done` gets its answer on whichever thread gives it.
inline void send(const bt::cmd::CallContext& ctx, std::string name, std::string body,
                 std::function<void(bool, std::string)> done) {
  bt::cmd::CommandCall call{std::move(name), std::move(body), false, bt::cmd::Reply(std::move(done))};
  if (!bt::cmd::dispatch(ctx, call)) {
    std::fprintf(stderr, "unknown command\n");
    std::exit(2);
  }
}

// Dispatches one call and waits for its answer (ends the program after 120 s without one).
inline Answer call(const bt::cmd::CallContext& ctx, std::string name, std::string body) {
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  send(ctx, std::move(name), std::move(body), [p](bool ok, std::string payload) {
    p->set_value({ok, std::move(payload)});
  });
  if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "no answer in 120 s\n");
    std::exit(2);
  }
  return f.get();
}

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The times in milliseconds, sorted, of calls of `name` with `body` made one after another:
// `rounds` of them, and for at least `span`. A refused call ends the program.
inline std::vector<double> timed_calls(const bt::cmd::CallContext& ctx, const std::string& name,
                                       const std::string& body, int rounds, Clock::duration span = {}) {
  std::vector<double> ms;
  const auto start = Clock::now();
  for (int i = 0; i < rounds || Clock::now() - start < span; ++i) {
    auto t0 = Clock::now();
    Answer a = call(ctx, name, body);
    ms.push_back(ms_since(t0));
    if (!a.ok) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), a.payload.c_str());
      std::exit(2);
    }
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

}  // namespace bt::bench
