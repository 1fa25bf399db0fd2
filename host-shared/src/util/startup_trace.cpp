#include "util/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "util/log.hpp"

namespace bt {
namespace {

std::atomic<bool> g_enabled{false};
double g_started_ms = 0;  // the process's start on the boot-time clock
double g_last_ms = 0;
std::mutex g_mu;

double boot_clock_ms() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The kernel's record of when this process started (field 22 of /proc/self/stat, in clock
// ticks since boot: 10 ms steps), so the first lines include exec and the dynamic loader.
double process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return boot_clock_ms();
  // Fields after the name start at field 3.
  size_t pos = end_of_name + 2;
  for (int field = 3; field < 22 && pos != std::string::npos; ++field) pos = stat.find(' ', pos) + 1;
  if (pos == 0 || pos >= stat.size()) return boot_clock_ms();
  double ticks = std::strtod(stat.c_str() + pos, nullptr);
  return ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

void enable_startup_trace() {
  std::lock_guard lock(g_mu);
  if (g_enabled.load()) return;
  g_started_ms = process_start_ms();
  g_last_ms = g_started_ms;
  g_enabled.store(true);
}

bool startup_trace_enabled() { return g_enabled.load(std::memory_order_relaxed); }

void startup_step(std::string_view what) {
  if (!startup_trace_enabled()) return;
  char head[64];
  {
    std::lock_guard lock(g_mu);
    double now = boot_clock_ms();
    std::snprintf(head, sizeof head, "%.1f ms (+%.1f) ", now - g_started_ms, now - g_last_ms);
    g_last_ms = now;
  }
  log_line("startup", std::string(head) + std::string(what));
}

}  // namespace bt
