/*
 * Strict Base64 decoding and padded encoding over the standard alphabet. A 256-entry table built
 * at compile time maps each byte to its 6-bit value or to kInvalid. The decoder converts complete
 * four-symbol groups directly, then checks the final group on its own for where padding sits, how
 * long it is and whether its unused trailing bits are zero. The encoder writes full groups and
 * pads a one- or two-byte tail.
 */
#include "file/base64.hpp"

#include <array>

namespace bt::files {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside kAlphabet stays kInvalid, so a single lookup both validates and decodes a
// symbol.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

// The checks run in a fixed order so that each fault is named the same way every time:
// a stray last byte of a 4n+1 text first, then the complete groups before the last one
// (first bad byte wins), then the last group with its padding and trailing bits.
bt::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

  // A 4n+1 text is never valid; a stray last byte that is neither padding nor in the alphabet is
  // named here, and any other such text fails in the last-group checks below.
  if (rem == 1) {
    const unsigned char last = byte_at(n - 1);
    if (last != kPad && kTable[last] == kInvalid) return bt::fail(invalid_symbol(n - 1, last));
  }
  std::size_t body = n - rem;
  // body is the part decoded as complete groups; the last group is held back even when n is a
  // multiple of four, because it may carry padding. Example: n=8 gives body 4, n=10 gives body 8,
  // n=3 gives body 0.
  body = rem == 0 ? (body >= 4 ? body - 4 : 0) : body;

  std::vector<std::uint8_t> out;
  out.reserve((n / 4) * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const unsigned char b = byte_at(i + k);
      const std::uint8_t v = kTable[b];
      if (v == kInvalid) return bt::fail(invalid_symbol(i + k, b));
      acc = (acc << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    out.push_back(static_cast<std::uint8_t>(acc >> 8));
    out.push_back(static_cast<std::uint8_t>(acc));
  }

  // The last group: up to four symbols, padding only from its third place on.
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0, padding = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const unsigned char b = byte_at(body + k);
    if (b == kPad) {
      // Padding in the first or second place of the last group can never be valid.
      if (k < 2) return bt::fail(invalid_symbol(body + k, b));
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A symbol that follows padding is blamed on the first '=' of that run.
    if (padding > 0) return bt::fail(invalid_symbol(body + first_pad, kPad));
    last_symbol = b;
    const std::uint8_t v = kTable[b];
    if (v == kInvalid) return bt::fail(invalid_symbol(body + k, b));
    morsels[count++] = v;
  }
  // A last group of fewer than two symbols cannot hold a byte; the reported length leaves out
  // padding. Example: "QUJDR" has body 4 and count 1, giving "Invalid input length: 5".
  if (n > 0 && count < 2) return bt::fail("Invalid input length: " + std::to_string(body + count));
  // Symbols plus padding must fill all four places, so an unpadded tail such as "QQ" fails here.
  if ((padding + count) % 4 != 0) return bt::fail(std::string("Invalid padding"));

  // Two symbols (12 bits) give one byte and three symbols (18 bits) give two.
  const std::size_t tail_bytes = count * 6 / 8;
  const std::uint32_t acc = (std::uint32_t(morsels[0]) << 26) | (std::uint32_t(morsels[1]) << 20) |
                            (std::uint32_t(morsels[2]) << 14) | (std::uint32_t(morsels[3]) << 8);
  // Mask of the bits below the decoded bytes, which must all be zero. Example: two symbols give
  // tail_bytes 1 and unused 0x00FFFFFF, so any set bit among the second symbol's low four bits
  // fails.
  const std::uint32_t unused = tail_bytes == 0 ? ~0u : (~0u >> (tail_bytes * 8));
  if (count > 0 && (acc & unused) != 0) {
    return bt::fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                    std::to_string(body + count - 1) + ".");
  }
  // Bytes are taken from the top of acc, highest first.
  for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<std::uint8_t>(acc >> (24 - 8 * k)));
  return out;
}

// Appends without clearing out; the reservation covers the padded length, four symbols for each
// started group of three bytes.
void base64_encode_to(std::span<const std::uint8_t> bytes, std::string& out) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t left = bytes.size() - i;
  // Example: a single leftover byte 0x41 gives "QQ==".
  if (left == 1) {
    const std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (left == 2) {
    const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

}  // namespace bt::files
