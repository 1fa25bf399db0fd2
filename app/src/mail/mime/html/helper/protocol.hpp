#pragma once
// What the program and its HTML helper process (brimtalk-html, main.cpp) say on
// the socket between them, and the limits the helper runs under. A request is the reading
// (HtmlReading's letter), the HTML's size in four bytes, little-endian, and the HTML; the answer
// is 'T', the text's size in four bytes and the text (tree.hpp). Nothing else is ever
// sent: the helper reads requests until the program closes its end, and a helper that
// cannot answer ends.
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>

namespace bt::mail::html_helper {

inline constexpr const char* kProgramName = "brimtalk-html";
inline constexpr std::size_t kHeaderBytes = 5;
inline constexpr char kAnswerText = 'T';
// The largest HTML asked for (html/cost.hpp's kHtmlParserMaxBytes) and the largest answer read.
inline constexpr std::uint32_t kMaxRequestBytes = 256 * 1024;
inline constexpr std::uint32_t kMaxAnswerBytes = 64u << 20;

// Each request may take between this and one second less of processor time (the limit's unit
// is a second); past it the system ends the helper (RLIMIT_CPU).
inline constexpr rlim_t kCpuSecondsPerRequest = 2;
// Its address space (RLIMIT_AS): an ordinary 256 KiB part needs a few tens of MiB.
inline constexpr rlim_t kAddressSpaceBytes = rlim_t{512} << 20;

inline void put_header(unsigned char* at, char kind, std::uint32_t size) {
  at[0] = static_cast<unsigned char>(kind);
  for (int i = 0; i < 4; ++i) at[1 + i] = static_cast<unsigned char>(size >> (8 * i));
}

inline std::uint32_t header_size(const unsigned char* at) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= std::uint32_t{at[1 + i]} << (8 * i);
  return n;
}

}  // namespace bt::mail::html_helper
