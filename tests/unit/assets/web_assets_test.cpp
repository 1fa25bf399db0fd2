// Every entry of the program's own front end is found by its key and decodes to its size.
#include <gtest/gtest.h>

#include "assets/asset_table.hpp"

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
