// Proxy round trip for a small GET, against the curl tool to the same local server in
// the same run. Three figures, each the median of `rounds` requests:
//   proxy      perform() on a fresh client per call, as the command does
//   curl tool  one curl process per request (process start included)
//   curl xfer  curl's own time_total, many URLs in one process (a fresh connection each,
//              since the server closes every connection)
//   libcurl    a bare easy handle per request with no options beyond the URL: the
//              floor under the proxy's own checks, headers and text decoding
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "local_server.hpp"
#include "proxy/proxy.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a program and answers its standard output; exits on failure.
std::string run(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(2);
  }
  return out;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  bt::test::LocalServer server;
  const std::string url = server.base() + "/small";

  // Warm both paths (libraries, page cache) before measuring.
  for (int i = 0; i < 5; ++i) (void)bt::proxy::perform({url, std::nullopt, std::nullopt, std::nullopt});
  run({"curl", "-s", "-o", "/dev/null", url});

  std::vector<double> proxy_us, tool_us, xfer_us, bare_us;
  // The proxy and the bare handle take turns, so load on the machine hits both alike.
  for (int i = 0; i < rounds; ++i) {
    {
      auto t0 = Clock::now();
      auto r = bt::proxy::perform({url, std::nullopt, std::nullopt, std::nullopt});
      auto t1 = Clock::now();
      if (!r || r->body != "ok") {
        std::fprintf(stderr, "proxy request failed: %s\n", r ? r->body.c_str() : r.error().c_str());
        return 2;
      }
      proxy_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    {
      auto t0 = Clock::now();
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
      CURLcode rc = curl_easy_perform(h);
      curl_easy_cleanup(h);
      auto t1 = Clock::now();
      if (rc != CURLE_OK) return 2;
      bare_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    run({"curl", "-s", "-o", "/dev/null", url});
    auto t1 = Clock::now();
    tool_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::vector<std::string> many = {"curl", "-s", "-w", "%{time_total}\\n"};
  for (int i = 0; i < rounds; ++i) many.insert(many.end(), {"-o", "/dev/null", url});
  std::string times = run(many);
  for (size_t pos = 0; pos < times.size();) {
    size_t end = times.find('\n', pos);
    if (end == std::string::npos) end = times.size();
    if (end > pos) xfer_us.push_back(std::atof(times.substr(pos, end - pos).c_str()) * 1e6);
    pos = end + 1;
  }

  const double p = median(proxy_us), tool = median(tool_us), xfer = median(xfer_us), bare = median(bare_us);
  std::printf("proxy small GET, %d rounds, fresh connection per request\n", rounds);
  std::printf("  proxy p50      %8.0f us\n", p);
  std::printf("  curl tool p50  %8.0f us   proxy/curl tool = %.2f\n", tool, p / tool);
  std::printf("  curl xfer p50  %8.0f us   proxy/curl xfer = %.2f\n", xfer, p / xfer);
  std::printf("  libcurl p50    %8.0f us   proxy/libcurl   = %.2f\n", bare, p / bare);
  return 0;
}
