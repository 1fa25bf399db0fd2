#pragma once
// The helper programs' side of their socket (util/child_process.hpp is the program's): whole
// reads and writes on blocking descriptors, over interrupted calls and short counts.
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace bt {

// Reads exactly `n` bytes; false when the other end closed first or the read failed.
inline bool read_fully(int fd, char* at, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Writes all `n` bytes; false when the other end went away or the write failed.
inline bool write_fully(int fd, const char* at, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, at, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace bt
