#pragma once
// What the program (client.hpp) and its HTML helper process (brimtalk-html, main.cpp) say on
// the socket between them, and the limits the helper runs under. A request is the reading
// (HtmlReading's letter), the request's number and the HTML's size, four bytes each,
// little-endian, then the HTML; the answer is 'T', the number of the request it answers, the
// text's size and the text (tree.hpp). Nothing else is ever sent: the helper reads requests
// until the program closes its end, and a helper that cannot answer ends. An answer that is
// not the question's (a helper out of step) is never taken: that helper is replaced.
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace bt::mail {

// The two readings of a part's HTML (html/text.hpp): the plain-text layout before wrapping,
// and the message parser's simple rendering.
enum class HtmlReading : char { Layout = 'L', Simple = 'S' };

}  // namespace bt::mail

namespace bt::mail::html_helper {

inline constexpr const char* kProgramName = "brimtalk-html";
inline constexpr std::size_t kHeaderBytes = 9;
inline constexpr char kAnswerText = 'T';
// The largest HTML asked for (html/cost.hpp's kHtmlParserMaxBytes) and the largest answer read.
inline constexpr std::uint32_t kMaxRequestBytes = 256 * 1024;
inline constexpr std::uint32_t kMaxAnswerBytes = 64u << 20;

// Each request may take between this and one second less of processor time (the limit's unit
// is a second); past it the system ends the helper (RLIMIT_CPU).
inline constexpr rlim_t kCpuSecondsPerRequest = 2;
// The wall-clock time the program waits for an answer: about twice the processor limit, so a
// helper that sleeps or is starved holds a mail thread no longer than one that computes.
inline constexpr std::chrono::seconds kAnswerTime{2 * kCpuSecondsPerRequest};
// Its address space (RLIMIT_AS): an ordinary 256 KiB part needs a few tens of MiB.
inline constexpr rlim_t kAddressSpaceBytes = rlim_t{512} << 20;

inline void put_u32(unsigned char* at, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(n >> (8 * i));
}

inline std::uint32_t get_u32(const unsigned char* at) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= std::uint32_t{at[i]} << (8 * i);
  return n;
}

inline void put_header(unsigned char* at, char kind, std::uint32_t number, std::uint32_t size) {
  at[0] = static_cast<unsigned char>(kind);
  put_u32(at + 1, number);
  put_u32(at + 5, size);
}

inline std::uint32_t header_number(const unsigned char* at) { return get_u32(at + 1); }
inline std::uint32_t header_size(const unsigned char* at) { return get_u32(at + 5); }

}  // namespace bt::mail::html_helper
