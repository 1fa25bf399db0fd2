#pragma once
// GMime streams over memory the caller owns, so that a message is assembled without copying
// its parts: `view_stream` reads bytes in place, `string_sink` appends everything written to
// it to a string. Neither owns the memory; it must outlive the stream.
#include <gmime/gmime.h>

#include <cstddef>
#include <string>

namespace bt::mail::send {

// A new read-only stream over `size` bytes at `data` (null for none).
GMimeStream* view_stream(const void* data, std::size_t size);

// A new write-only stream appending to `*out`.
GMimeStream* string_sink(std::string* out);

// Reserves `capacity` bytes in `*out`; for a large buffer asks the kernel for huge pages
// where it allows them, so filling it takes few page faults.
void reserve_large(std::string& out, std::size_t capacity);

}  // namespace bt::mail::send
