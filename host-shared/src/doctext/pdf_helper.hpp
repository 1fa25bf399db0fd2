#pragma once
// What the program and its PDF reader process (brimtalk-pdf, pdf_helper_main.cpp) say on the
// socket between them, and the limits the reader runs under. poppler runs in a process of its
// own so that a document whose pages cost minutes (thousands of pages drawing one shared
// form, one page of tens of thousands of words) is ended at its time budget wherever poppler
// is, inside a page too, and nothing it allocated stays in the program.
//
// One document per process: the request is 'D', the document's size in four bytes
// (little-endian) and its bytes. The answers are a frame per page read, 'P', the page's index
// and its text's size (four bytes each) and the text (UTF-8), then one end frame, 'E' and the
// reading's PdfStatus in four bytes. Then the reader ends. The program ends it earlier by
// closing its end (the reader's next write fails) or by killing it.
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace bt::doctext::pdf_helper {

inline constexpr const char* kProgramName = "brimtalk-pdf";
inline constexpr std::size_t kHeaderBytes = 9;  // kind, then two four-byte numbers
inline constexpr char kDocument = 'D';
inline constexpr char kPage = 'P';
inline constexpr char kEnd = 'E';
// The largest page text read from a reader (poppler's text of one page stays far below).
inline constexpr std::uint32_t kMaxPageBytes = 64u << 20;

// The time budget of one reading, from the start of the command; past it the reader is
// killed and the document is answered as too complex. The command's other steps (Base64,
// normalising the pages) fit in what is left of ten seconds.
inline constexpr std::chrono::milliseconds kReadingTime{9'000};
// The reader's processor time (RLIMIT_CPU): ends a reader whose program went away while
// poppler was inside one page, and one slowed by nothing but itself.
inline constexpr rlim_t kCpuSeconds = 10;
// Its address space (RLIMIT_AS): an ordinary 10 MiB document needs a few hundred MiB at most.
inline constexpr rlim_t kAddressSpaceBytes = rlim_t{1} << 30;

inline void put_header(unsigned char* at, char kind, std::uint32_t a, std::uint32_t b) {
  at[0] = static_cast<unsigned char>(kind);
  for (int i = 0; i < 4; ++i) {
    at[1 + i] = static_cast<unsigned char>(a >> (8 * i));
    at[5 + i] = static_cast<unsigned char>(b >> (8 * i));
  }
}

inline std::uint32_t header_number(const unsigned char* at, int which) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= std::uint32_t{at[1 + 4 * which + i]} << (8 * i);
  return n;
}

}  // namespace bt::doctext::pdf_helper
