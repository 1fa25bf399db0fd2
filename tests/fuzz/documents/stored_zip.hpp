/*
 * Builds a ZIP archive in memory from name and content pairs, storing each entry uncompressed so
 * its bytes appear verbatim. Each entry's local header and data go straight into `out`. Its
 * central-directory record goes into `central`, since it must point back at that header's offset.
 * After the loop, the central directory and the end record are appended.
 */
#pragma once
// A ZIP archive of stored (uncompressed) entries, written in memory: the document targets
// hand the readers the parts a fuzz input holds without the mutations having to survive
// deflate.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bt::fuzz {

inline std::vector<std::uint8_t> stored_zip(const std::vector<std::pair<std::string, std::string_view>>& entries) {
  std::vector<std::uint8_t> out, central;
  // Writes the value's low `bytes` bytes little-endian, as ZIP fields are. Sizes and offsets are
  // 32-bit fields and counts 16-bit, with no ZIP64 records.
  auto put = [](std::vector<std::uint8_t>& to, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto put_text = [](std::vector<std::uint8_t>& to, std::string_view text) {
    to.insert(to.end(), text.begin(), text.end());
  };
  for (const auto& [name, data] : entries) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Read before the header is written, so it is where this entry's local header starts, which
    // the central record needs.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    put(out, 0x04034b50, 4);
    put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0x21, 2);
    // The data is stored, so the compressed and uncompressed sizes are equal.
    put(out, crc, 4), put(out, size, 4), put(out, size, 4);
    put(out, static_cast<std::uint32_t>(name.size()), 2), put(out, 0, 2);
    put_text(out, name);
    put_text(out, data);
    put(central, 0x02014b50, 4);
    put(central, 20, 2), put(central, 20, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
    put(central, 0x21, 2);
    put(central, crc, 4), put(central, size, 4), put(central, size, 4);
    put(central, static_cast<std::uint32_t>(name.size()), 2);
    put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 4);
    put(central, offset, 4);
    put_text(central, name);
  }
  // The end record gives the central directory's start and length.
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put(out, 0x06054b50, 4);
  put(out, 0, 2), put(out, 0, 2);
  put(out, static_cast<std::uint32_t>(entries.size()), 2), put(out, static_cast<std::uint32_t>(entries.size()), 2);
  put(out, static_cast<std::uint32_t>(central.size()), 4), put(out, central_at, 4), put(out, 0, 2);
  return out;
}

}  // namespace bt::fuzz
