// The store behind the page API's byte hand-in: whose bytes, how long, how many, how often.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/byte_store.hpp"

using shell::bridge::ByteStore;

namespace {

struct Clocked {
  ByteStore::Clock::time_point t{};
  ByteStore store;
  explicit Clocked(ByteStore::Limits l) : store(l, [this] { return t; }) {}
};

ByteStore::Limits limits(std::size_t entry, std::size_t total, int lifetime_ms) {
  return {entry, total, std::chrono::milliseconds(lifetime_ms)};
}

}  // namespace

TEST(ByteStore, TakenOnceByItsOwnWindowOnly) {
  Clocked c(limits(100, 1000, 1000));
  std::string ref = c.store.put("main", {1, 2, 3});
  ASSERT_EQ(ref.size(), 32u);
  EXPECT_NE(c.store.put("main", {4}), ref);
  // Another window's take neither gets the bytes nor uses the reference up.
  EXPECT_FALSE(c.store.take("chat_1", ref));
  auto got = c.store.take("main", ref);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(c.store.take("main", ref));
  EXPECT_FALSE(c.store.take("main", "not-a-reference"));
}

TEST(ByteStore, CapsAndExpiry) {
  Clocked c(limits(100, 150, 1000));
  EXPECT_TRUE(c.store.admits(100));
  EXPECT_FALSE(c.store.admits(101));
  EXPECT_EQ(c.store.put("main", std::vector<std::uint8_t>(101)), "");
  std::string a = c.store.put("main", std::vector<std::uint8_t>(100));
  ASSERT_FALSE(a.empty());
  // Everything held at once is capped too, until the entry is taken or expires.
  EXPECT_FALSE(c.store.admits(51));
  EXPECT_EQ(c.store.put("chat_1", std::vector<std::uint8_t>(51)), "");
  c.t += std::chrono::milliseconds(999);
  std::string b = c.store.put("chat_1", std::vector<std::uint8_t>(50));
  ASSERT_FALSE(b.empty());
  c.t += std::chrono::milliseconds(1);
  EXPECT_FALSE(c.store.take("main", a));  // expired, and its room is free again
  EXPECT_EQ(c.store.held_bytes(), 50u);
  EXPECT_TRUE(c.store.admits(100));
  // A closed window's entries go with it.
  c.store.drop_owner("chat_1");
  EXPECT_EQ(c.store.held_bytes(), 0u);
  EXPECT_FALSE(c.store.take("chat_1", b));
}
