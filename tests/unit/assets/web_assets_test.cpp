// Every entry of the program's own front end is found by its key and decodes to its size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "assets/asset_table.hpp"

namespace {

// Pages of [begin, begin + size) this process has mapped now (the present bit of pagemap).
std::size_t present_pages(const void* begin, std::size_t size) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin) / page;
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(begin) + size + page - 1) / page;
  std::vector<std::uint64_t> entries(last - first);
  const int fd = ::open("/proc/self/pagemap", O_RDONLY);
  if (fd < 0) return SIZE_MAX;
  const auto bytes = static_cast<std::size_t>(entries.size() * sizeof(std::uint64_t));
  const ssize_t n = ::pread(fd, entries.data(), bytes, static_cast<off_t>(first * sizeof(std::uint64_t)));
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes)) return SIZE_MAX;
  std::size_t present = 0;
  for (auto e : entries) present += (e >> 63) & 1;
  return present;
}

}  // namespace

TEST(WebAssets, EveryEntryDecodes) {
  const auto& t = bt::assets::embedded_table();
  ASSERT_GT(t.count, 0u);
  for (std::uint32_t i = 0; i < t.count; ++i) {
    const auto& e = t.entries[i];
    std::string_view key(e.key, e.key_len);
    ASSERT_EQ(bt::assets::asset_find(t, key), &e) << key;
    auto bytes = bt::assets::asset_get(t, key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(bytes->size(), e.raw_size) << key;
  }
  EXPECT_TRUE(bt::assets::asset_get(t, "/index.html"));
}

// The compressed streams are not kept mapped once read: after every entry has been decoded
// (9 MB of streams), at most the partial pages at the blob's two ends stay, and a stream
// read again decodes to the same bytes.
TEST(WebAssets, ReadStreamsAreNotKeptResident) {
  const auto& t = bt::assets::embedded_table();
  const std::string_view first(t.entries[0].key, t.entries[0].key_len);
  const auto before = bt::assets::asset_get(t, first);
  ASSERT_TRUE(before);
  for (std::uint32_t i = 0; i < t.count; ++i)
    ASSERT_TRUE(bt::assets::asset_get(t, {t.entries[i].key, t.entries[i].key_len}));
  EXPECT_LE(present_pages(t.blob, t.blob_size), 2u);
  EXPECT_EQ(bt::assets::asset_get(t, first), before);
}
