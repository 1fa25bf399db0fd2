#pragma once
// IMAP sequence sets of message numbers or UIDs. Pure functions, any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bt::mail::imap {

// The set naming `ids` ("3,7,12"): sorted, without repeats; "" for none.
std::string sequence_set(std::vector<std::uint32_t> ids);

// How many distinct numbers `ids` holds.
std::size_t distinct_count(std::vector<std::uint32_t> ids);

}  // namespace bt::mail::imap
