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

std::string put(ByteStore& store, std::string_view owner, const std::vector<std::uint8_t>& bytes) {
  std::string ref = store.open(owner, bytes.size());
  if (!ref.empty()) EXPECT_TRUE(store.append(owner, ref, bytes.data(), bytes.size()));
  return ref;
}

TEST(ByteStore, TakenOnceWholeByItsOwnWindowOnly) {
  Clocked c(limits(100, 1000, 1000));
  const std::uint8_t b[] = {1, 2, 3, 4};
  std::string ref = c.store.open("main", 4);
  ASSERT_EQ(ref.size(), 32u);
  EXPECT_NE(put(c.store, "main", {4}), ref);
  // Pieces only from the owner and never past the size; an entry still arriving is not taken.
  EXPECT_FALSE(c.store.append("chat_1", ref, b, 1));
  EXPECT_TRUE(c.store.append("main", ref, b, 3));
  EXPECT_FALSE(c.store.take("main", ref));
  EXPECT_FALSE(c.store.append("main", ref, b, 2));
  EXPECT_TRUE(c.store.append("main", ref, b + 3, 1));
  // Another window's take neither gets the bytes nor uses the reference up.
  EXPECT_FALSE(c.store.take("chat_1", ref));
  auto got = c.store.take("main", ref);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(c.store.take("main", ref));
  EXPECT_FALSE(c.store.append("main", ref, b, 1));
  EXPECT_FALSE(c.store.take("main", "not-a-reference"));
}

TEST(ByteStore, CapsAndExpiry) {
  Clocked c(limits(100, 150, 1000));
  EXPECT_EQ(c.store.open("main", 101), "");
  std::string a = put(c.store, "main", std::vector<std::uint8_t>(100));
  ASSERT_FALSE(a.empty());
  // Everything held at once is capped too (an open entry with its whole size), until the
  // entry is taken or expires.
  EXPECT_EQ(c.store.open("chat_1", 51), "");
  c.t += std::chrono::milliseconds(999);
  std::string b = c.store.open("chat_1", 50);
  ASSERT_FALSE(b.empty());
  c.t += std::chrono::milliseconds(1);
  EXPECT_FALSE(c.store.take("main", a));  // expired, and its room is free again
  EXPECT_EQ(c.store.held_bytes(), 50u);
  // A piece keeps its entry alive for another lifetime.
  const std::uint8_t x = 7;
  c.t += std::chrono::milliseconds(998);
  EXPECT_TRUE(c.store.append("chat_1", b, &x, 1));
  c.t += std::chrono::milliseconds(998);
  EXPECT_EQ(c.store.held_bytes(), 50u);
  // A closed window's entries go with it.
  c.store.drop_owner("chat_1");
  EXPECT_EQ(c.store.held_bytes(), 0u);
  EXPECT_FALSE(c.store.append("chat_1", b, &x, 1));
  EXPECT_FALSE(c.store.open("main", 100).empty());
}

TEST(ByteStore, PiecesOnTheWayCountWithinTheirEntry) {
  Clocked c(limits(100, 150, 1000));
  const std::vector<std::uint8_t> b(60, 9);
  std::string ref = c.store.open("main", 100);
  ASSERT_FALSE(ref.empty());
  // Announced pieces take their room before they arrive: two at once never pass the size.
  EXPECT_TRUE(c.store.begin_piece("main", ref, 60));
  EXPECT_FALSE(c.store.begin_piece("main", ref, 41));
  EXPECT_FALSE(c.store.begin_piece("chat_1", ref, 1));
  EXPECT_TRUE(c.store.begin_piece("main", ref, 40));
  EXPECT_TRUE(c.store.end_piece("main", ref, b.data(), 60));
  EXPECT_FALSE(c.store.end_piece("main", ref, b.data(), 41));  // more than was announced
  EXPECT_FALSE(c.store.take("main", ref));
  EXPECT_TRUE(c.store.end_piece("main", ref, b.data(), 40));
  EXPECT_EQ(c.store.take("main", ref)->size(), 100u);
  // A failed hand-in drops its entry and its room at once, and only the owner's.
  ref = c.store.open("main", 100);
  EXPECT_TRUE(c.store.begin_piece("main", ref, 10));
  c.store.drop("chat_1", ref);
  EXPECT_EQ(c.store.held_bytes(), 100u);
  c.store.drop("main", ref);
  EXPECT_EQ(c.store.held_bytes(), 0u);
  EXPECT_FALSE(c.store.end_piece("main", ref, b.data(), 10));
  // Complete bytes put for a window (a byte answer): capped the same way, taken once by it.
  EXPECT_EQ(c.store.put("main", std::vector<std::uint8_t>(101)), "");
  std::string out = c.store.put("main", std::vector<std::uint8_t>(b));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(c.store.put("chat_1", std::vector<std::uint8_t>(91)), "");
  EXPECT_FALSE(c.store.take("chat_1", out));
  EXPECT_EQ(*c.store.take("main", out), b);
  EXPECT_FALSE(c.store.take("main", out));
}

TEST(ByteStore, AnswersAreReadOutInSlicesEachByteOnce) {
  Clocked c(limits(100, 100, 1000));
  std::vector<std::uint8_t> b(90);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
  std::string ref = c.store.put("main", std::vector<std::uint8_t>(b));
  ASSERT_FALSE(ref.empty());
  auto slice = [&](std::size_t at, std::size_t n) {
    return std::vector<std::uint8_t>(b.begin() + at, b.begin() + at + n);
  };

  // Slices out of order; none from another window, past the end, empty or over bytes read.
  EXPECT_EQ(*c.store.read_slice("main", ref, 30, 30), slice(30, 30));
  struct Refused {
    const char* what;
    std::string_view owner;
    std::size_t at, n;
  };
  for (const Refused& r : {Refused{"another window", "chat_1", 0, 10}, Refused{"past the end", "main", 60, 31},
                           Refused{"beyond the size", "main", 91, 1}, Refused{"empty", "main", 10, 0},
                           Refused{"over the start of a slice read", "main", 20, 11},
                           Refused{"over the end of a slice read", "main", 59, 2},
                           Refused{"inside a slice read", "main", 40, 5}, Refused{"round a slice read", "main", 0, 90}})
    EXPECT_FALSE(c.store.read_slice(r.owner, ref, r.at, r.n)) << r.what;
  EXPECT_FALSE(c.store.read_slice("main", "not-a-reference", 0, 10));

  // Each slice keeps the entry a lifetime longer; the last byte read ends it and frees its room.
  c.t += std::chrono::milliseconds(900);
  EXPECT_EQ(*c.store.read_slice("main", ref, 0, 30), slice(0, 30));
  c.t += std::chrono::milliseconds(900);
  EXPECT_EQ(c.store.held_bytes(), 90u);
  EXPECT_EQ(*c.store.read_slice("main", ref, 60, 30), slice(60, 30));
  EXPECT_EQ(c.store.held_bytes(), 0u);
  EXPECT_FALSE(c.store.read_slice("main", ref, 0, 1));

  // An entry not read in time expires; one still being handed in cannot be read.
  ref = c.store.put("main", std::vector<std::uint8_t>(b));
  c.t += std::chrono::milliseconds(1000);
  EXPECT_FALSE(c.store.read_slice("main", ref, 0, 10));
  ref = c.store.open("main", 20);
  EXPECT_TRUE(c.store.append("main", ref, b.data(), 10));
  EXPECT_FALSE(c.store.read_slice("main", ref, 0, 10));
}

TEST(ByteStore, MemoryIsTakenAsPiecesArriveAndAFailedGrowthIsARefusal) {
  // An announced size far beyond what the process could ever allocate: opening it takes no
  // memory, so it neither throws nor fails; small pieces still arrive.
  const std::size_t huge = std::size_t{1} << 62;
  Clocked c(limits(huge, huge, 1000));
  std::string ref;
  ASSERT_NO_THROW(ref = c.store.open("main", huge));
  ASSERT_FALSE(ref.empty());
  const std::uint8_t b[] = {1, 2, 3};
  EXPECT_TRUE(c.store.append("main", ref, b, 3));
  EXPECT_EQ(c.store.held_bytes(), huge);
  // A piece whose room cannot be allocated is refused and its entry goes with its room.
  ASSERT_TRUE(c.store.begin_piece("main", ref, huge / 2));
  bool appended = true;
  ASSERT_NO_THROW(appended = c.store.end_piece("main", ref, b, huge / 2));
  EXPECT_FALSE(appended);
  EXPECT_EQ(c.store.held_bytes(), 0u);
  EXPECT_FALSE(c.store.append("main", ref, b, 1));
}
