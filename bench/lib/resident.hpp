#pragma once
// The benchmark process's own memory figures from /proc/self: a field of its status in KiB,
// and the resident peak (VmHWM) reset to the resident size now.
#include <cstdlib>
#include <fstream>
#include <string>

namespace bt::bench {

// The value of `key` ("VmRSS", "VmHWM") in /proc/self/status, in KiB; -1 when it is not there.
inline long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(f, line))
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  return -1;
}

// Starts VmHWM again from the resident size.
inline void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bt::bench
