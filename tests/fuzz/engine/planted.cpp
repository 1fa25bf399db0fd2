// A target with a fault behind each of a few inputs, for the loop's own test: every kind
// of finding must end the run non-zero and leave its artifact.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {
volatile int sink;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Armed only when the test asks, so that a clean run does not find them.
  static const bool armed = std::getenv("FUZZ_PLANTED") != nullptr;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!armed) {
  } else if (in == "overflow") {
    char* p = static_cast<char*>(std::malloc(size));
    std::memcpy(p, data, size);
    sink = p[size];  // one past the end
    std::free(p);
  } else if (in == "signed") {
    int big = static_cast<int>(size) + 0x7ffffff0;
    sink = big + 0x10;
  } else if (in == "abort") {
    std::abort();
  } else if (in == "hang") {
    for (;;) sink = sink + 1;
  } else if (in == "huge") {
    char* p = static_cast<char*>(std::malloc(std::size_t{512} << 20));
    sink = p != nullptr;
    std::free(p);
  } else if (in == "leak") {
    char* p = static_cast<char*>(std::malloc(64));
    p[0] = 1;
    sink = p[0];
  }
  if (in.size() > 3 && in[0] == 'F' && in[1] == 'U' && in[2] == 'Z' && in[3] == 'Z') {
    sink = 2;  // found only by the comparisons' feedback
  }
  return 0;
}
