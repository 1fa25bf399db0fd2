#pragma once
// Hexadecimal text: two digits per byte, and random keys and UUIDs written in it. The random
// bytes come from the kernel (getrandom), which any thread may call at once without a lock.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bt {

enum class HexCase { lower, upper };

// The digit for the low four bits of `v`.
inline char hex_char(unsigned v, HexCase letters = HexCase::lower) {
  return (letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF")[v & 15];
}

// Each byte as two digits, the high four bits first.
inline std::string to_hex(std::span<const unsigned char> bytes, HexCase letters = HexCase::lower) {
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = hex_char(bytes[i] >> 4, letters);
    out[2 * i + 1] = hex_char(bytes[i], letters);
  }
  return out;
}

inline std::string to_hex(std::string_view bytes, HexCase letters = HexCase::lower) {
  return to_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), letters);
}

// Fills `out` from the kernel's random source; throws std::runtime_error when it fails.
inline void random_bytes(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) throw std::runtime_error("the system random source failed");
  }
}

// `bytes` random bytes as 2 * `bytes` lower-case digits.
inline std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  random_bytes(std::span(reinterpret_cast<unsigned char*>(raw.data()), raw.size()));
  return to_hex(raw);
}

// A random (version 4) UUID in its lower-case 8-4-4-4-12 form.
inline std::string random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  random_bytes(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::span<const unsigned char> all(b);
  return to_hex(all.subspan(0, 4)) + "-" + to_hex(all.subspan(4, 2)) + "-" + to_hex(all.subspan(6, 2)) + "-" +
         to_hex(all.subspan(8, 2)) + "-" + to_hex(all.subspan(10, 6));
}

}  // namespace bt
