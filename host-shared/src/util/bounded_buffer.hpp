#pragma once
// The body of an answer, read up to a bound. The bytes live in one mapping of the bound's
// size made at the start: only the pages written take memory, growing never copies, and
// the memory goes back to the system when the buffer goes (a heap buffer would stay with
// the thread's allocator arena, one arena per pool thread).
#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace bt {

class BoundedBuffer {
 public:
  explicit BoundedBuffer(std::size_t limit) : limit_(limit) {}
  BoundedBuffer(const BoundedBuffer&) = delete;
  BoundedBuffer& operator=(const BoundedBuffer&) = delete;
  ~BoundedBuffer() { release(); }

  // Appends `n` bytes; false (and nothing kept) when they would pass the bound or no memory
  // can be mapped.
  bool append(const char* data, std::size_t n) {
    if (n > limit_ - size_) return release(), false;
    if (n == 0) return true;
    if (!base_) {
      void* p = ::mmap(nullptr, limit_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED) return false;
      base_ = static_cast<char*>(p);
    }
    std::memcpy(base_ + size_, data, n);
    size_ += n;
    return true;
  }
  std::string_view view() const { return {base_ ? base_ : "", size_}; }
  std::size_t size() const { return size_; }
  // Bytes that may still be appended.
  std::size_t room() const { return limit_ - size_; }
  // Drops the bytes and their memory.
  void release() {
    if (base_) ::munmap(base_, limit_);
    base_ = nullptr;
    size_ = 0;
  }

 private:
  std::size_t limit_;
  std::size_t size_ = 0;
  char* base_ = nullptr;
};

}  // namespace bt
