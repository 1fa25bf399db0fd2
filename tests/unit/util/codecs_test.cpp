/*
 * Tests the shared byte and text codecs: percent encoding under each caller's kept set, hex digits
 * both ways, random keys and UUIDs drawn from several threads, UTF-8 cut points, and the
 * ASCII-only character classes. Each test either walks a table of cases or sweeps all 256 byte
 * values, checks every helper against the expected text, and streams the input into the failure
 * message so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/percent.hpp"
#include "util/utf8.hpp"

namespace bt::testing {
namespace {

// Each caller's kept set on a few inputs, with what that caller wrote before the encoder was
// shared: the bytes on the wire (and the SigV4 canonical request) stay the same.
TEST(Percent, EachCallersKeptSet) {
  // Letters and digits are never escaped (the "Az09" row), so a kept set only adds punctuation;
  // every other byte becomes %XX in uppercase hex. formKeep lacks '~', so '~' turns into %7E, and
  // awsPathKeep adds '/' to awsKeep.
  const std::string awsKeep = "-._~", awsPathKeep = "-._~/", formKeep = "*-._", nameKeep = "!$&'()*+,-.:;=@[\\]^_|~";
  // All 32 printable ASCII punctuation marks in code order, so this row shows each kept set over
  // the whole punctuation range at once.
  const std::string punct = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  struct Case {
    std::string in, aws, awsPath, form, name;
  };
  // Encoding works byte by byte: the six UTF-8 bytes of the Hangul name are each escaped, and the
  // control row is built with an explicit length of 4 so its leading NUL survives into the input.
  const std::vector<Case> cases = {
      {"a b/c~d", "a%20b%2Fc~d", "a%20b/c~d", "a%20b%2Fc%7Ed", "a%20b%2Fc~d"},
      {"파일.txt", "%ED%8C%8C%EC%9D%BC.txt", "%ED%8C%8C%EC%9D%BC.txt", "%ED%8C%8C%EC%9D%BC.txt",
       "%ED%8C%8C%EC%9D%BC.txt"},
      {std::string("\x00\x1f\x7f\xff", 4), "%00%1F%7F%FF", "%00%1F%7F%FF", "%00%1F%7F%FF", "%00%1F%7F%FF"},
      {punct, "%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~",
       "%21%22%23%24%25%26%27%28%29%2A%2B%2C-./%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~",
       "%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%7E",
       "!%22%23$%25&'()*+,-.%2F:;%3C=%3E%3F@[\\]^_%60%7B|%7D~"},
      {"Az09", "Az09", "Az09", "Az09", "Az09"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.in, awsKeep), c.aws) << c.in;
    EXPECT_EQ(percent_encode(c.in, awsPathKeep), c.awsPath) << c.in;
    EXPECT_EQ(percent_encode(c.in, formKeep), c.form) << c.in;
    EXPECT_EQ(percent_encode(c.in, nameKeep), c.name) << c.in;
  }
}

TEST(Hex, DigitsOfEachByteBothCasesAndBack) {
  std::string all;
  // Byte b sits at index b, so its two digits land at 2b in the hex text.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string lower = to_hex(all), upper = to_hex(all, HexCase::upper);
  // Two digits per byte: 256 * 2 = 512.
  ASSERT_EQ(lower.size(), 512u);
  EXPECT_EQ(lower.substr(0, 6), "000102");
  // Offset 506 is byte 253, so the last six digits are those of 0xfd, 0xfe and 0xff.
  EXPECT_EQ(lower.substr(506), "fdfeff");
  EXPECT_EQ(upper.substr(506), "FDFEFF");
  // The two cases differ only in the letters a to f, so folding the upper text must give the lower
  // one.
  EXPECT_EQ(ascii_lower(upper), lower);
  for (const std::string* text : {&lower, &upper}) {
    std::string back;
    // Each pair of digits is rebuilt from its values, the first as the high nibble: "fe" gives 15
    // << 4 | 14 = 254. This works for both cases only if hex_digit reads both.
    for (std::size_t i = 0; i < text->size(); i += 2)
      back += static_cast<char>(hex_digit((*text)[i]) << 4 | hex_digit((*text)[i + 1]));
    EXPECT_EQ(back, all);
  }
  EXPECT_EQ(to_hex(""), "");
}

// Keys drawn at once from many threads (the byte store's and the bridge's) are well formed
// and all differ.
TEST(Hex, RandomKeysAndUuidsFromManyThreads) {
  // Each thread writes only to its own vector, so no lock is needed, and the results are read only
  // after every join.
  std::vector<std::vector<std::string>> drawn(8);
  std::vector<std::thread> threads;
  for (auto& mine : drawn)
    threads.emplace_back([&mine] {
      for (int i = 0; i < 200; ++i) mine.push_back(random_hex(16));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> seen;
  for (const auto& mine : drawn)
    for (const auto& k : mine) {
      // Sixteen random bytes give 32 lowercase hex digits, two per byte.
      EXPECT_TRUE(std::regex_match(k, std::regex("[0-9a-f]{32}"))) << k;
      seen.insert(k);
    }
  // The set equals 1600 entries only if no key was drawn twice, across threads or within one.
  EXPECT_EQ(seen.size(), 8u * 200u);
  EXPECT_EQ(random_hex(0), "");

  // Version nibble 4 and variant digit 8, 9, a or b, with the usual 8-4-4-4-12 grouping.
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string a = random_uuid_v4(), b = random_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_NE(a, b);
}

// Where a cut at each position lands: never inside a character, and never further back than
// the start of the one the byte there belongs to.
TEST(Utf8, BoundaryBefore) {
  struct Case {
    std::string text;
    std::vector<std::size_t> cuts;  // boundary_before at 0, 1, ... text.size() + 1
    const char* why;
  };
  // Example: in "a\xC3\xA9z" the cut at 2 falls on the continuation byte A9 and moves back to 1,
  // where é starts. Cuts at and past the end give the size, 4.
  const std::vector<Case> cases = {
      {"ab", {0, 1, 2, 2}, "ASCII: every byte starts a character"},
      {"a\xC3\xA9z", {0, 1, 1, 3, 4, 4}, "a two-byte character"},
      {"\xEA\xB0\x80z", {0, 0, 0, 3, 4, 4}, "a three-byte character"},
      {"\xF0\x9F\x98\x80", {0, 0, 0, 0, 4, 4}, "a four-byte character"},
      {"a\x80\x80\x80\x80", {0, 1, 2, 3, 4, 5, 5}, "stray continuation bytes are characters of their own"},
      {"\xC3\xA9\x80", {0, 0, 2, 3, 3}, "a continuation byte after a whole character"},
      {"\xE2\x82z", {0, 0, 2, 3, 3}, "a truncated sequence is one ill-formed character"},
      {"\xE0\x80\xAF", {0, 1, 2, 3, 3}, "an overlong lead stands alone"},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> got;
    // Positions run one past the end, so a cut beyond the text must also be clamped to its size.
    for (std::size_t at = 0; at <= c.text.size() + 1; ++at) got.push_back(utf8::boundary_before(c.text, at));
    EXPECT_EQ(got, c.cuts) << c.why;
  }
}

TEST(Ascii, ClassesIgnoreBytesAboveAscii) {
  // All 256 values are swept, so each byte from 128 to 255 must fall outside every class even
  // where char is signed.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool digit = b >= '0' && b <= '9', upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(is_ascii_digit(c), digit) << b;
    EXPECT_EQ(is_ascii_alpha(c), upper || lower) << b;
    EXPECT_EQ(is_ascii_alnum(c), digit || upper || lower) << b;
    // The hex class must agree with hex_digit, which answers a negative value for any non-hex
    // byte.
    EXPECT_EQ(is_ascii_xdigit(c), hex_digit(c) >= 0) << b;
    // Besides the space, only bytes 9 to 13 count as white space (tab, line feed, vertical tab,
    // form feed, carriage return).
    EXPECT_EQ(is_ascii_space(c), b == ' ' || (b >= 9 && b <= 13)) << b;
    // Only a to z move, by 32; every other byte passes through unchanged.
    EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
  // The two UTF-8 bytes of ä are above ASCII and stay as they are.
  EXPECT_EQ(ascii_upper("8bitmime ä"), "8BITMIME ä");
  EXPECT_EQ(trim_ascii_space(" \t\v https://a \r\n"), "https://a");
  // U+00A0 is the two bytes C2 A0, neither of them ASCII space, so nothing is trimmed.
  EXPECT_EQ(trim_ascii_space("\u00A0x\u00A0"), "\u00A0x\u00A0");
}

}  // namespace
}  // namespace bt::testing
