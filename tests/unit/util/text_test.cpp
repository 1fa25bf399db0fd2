/*
 * Tests the lossy UTF-8 reading, where valid, repair, next and append must all agree on one U+FFFD
 * per maximal ill-formed subpart. It also tests trimming of Unicode White_Space and ASCII-only,
 * locale-free case folding. Ill-formed rows check that all four routines agree, and a set of
 * well-formed inputs must pass through repair unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace bt::testing {
namespace {

// The UTF-8 encoding of U+FFFD, which repair writes in place of each ill-formed subpart.
const std::string kBad = "\xEF\xBF\xBD";

// Each ill-formed input with what the lossy reading gives: one U+FFFD per maximal subpart.
TEST(Utf8, OneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in, repaired;
    const char* why;
  };
  // A subpart ends where the next byte cannot extend it. E2 82 is a valid start of a three-byte
  // sequence that 'x' breaks, so it gives one replacement. After E0, ED or F4, a second byte
  // outside its narrower range breaks at once, so every byte gets its own replacement.
  const std::vector<Case> cases = {
      {"ok\xC3", "ok" + kBad, "a truncated pair at the end"},
      {"\xED\xA0\x80", kBad + kBad + kBad, "surrogates: the second byte is out of range"},
      {"\xC0\xAF", kBad + kBad, "overlong: C0 never starts a sequence"},
      {"\xE0\x80\xAF", kBad + kBad + kBad, "overlong three-byte form"},
      {"\xE2\x82x", kBad + "x", "a truncated three-byte sequence is one subpart"},
      {"\xF0\x9F\x98", kBad, "a truncated four-byte sequence at the end"},
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad, "past U+10FFFF"},
      {"\x80\xBF", kBad + kBad, "lone continuation bytes"},
      {"a\xFF"
       "b",
       "a" + kBad + "b", "a byte that is never UTF-8"},
      {"가\xEA\xB0나", "가" + kBad + "나", "a cut Hangul syllable between two whole ones"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(utf8::valid(c.in)) << c.why;
    EXPECT_EQ(utf8::repair(c.in), c.repaired) << c.why;
    std::u32string read;
    // next advances i itself, by one byte at least, so the loop reads each subpart once.
    for (std::size_t i = 0; i < c.in.size();) read += utf8::next(c.in, i);
    std::string again;
    // Encoding each read code point again must reproduce repair's output, so next has to return
    // U+FFFD once per subpart, as repair writes it.
    for (char32_t cp : read) utf8::append(again, cp);
    EXPECT_EQ(again, c.repaired) << c.why << ": next() reads as repair() writes";
  }
  for (const std::string& ok :
       std::vector<std::string>{"", "plain", "가나다", "\xF0\x9F\x98\x80", kBad, std::string("a\0b", 3)}) {
    EXPECT_TRUE(utf8::valid(ok)) << ok;
    EXPECT_EQ(utf8::repair(ok), ok);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(utf8::trim_unicode("  a b \t\n"), "a b");
  // U+3000, U+00A0 and U+2003 are White_Space, so all are stripped from both ends along with ASCII
  // space.
  EXPECT_EQ(utf8::trim_unicode("\u3000\u00a0키워드\u2003"), "키워드");
  EXPECT_EQ(utf8::trim_unicode("  "), "");
  EXPECT_EQ(utf8::trim_unicode("\u3000"), "");
  EXPECT_EQ(utf8::trim_unicode("x\u3000"), "x");
  EXPECT_EQ(utf8::trim_unicode("\u200Bx"), "\u200Bx") << "zero width space is no White_Space";
  EXPECT_EQ(utf8::trim_unicode("\x85x\x85"), "\x85x\x85") << "a lone byte 85 is no NEL";
  // E3 80 is a three-byte lead cut short; the trim leaves it intact rather than removing a part of
  // it.
  EXPECT_EQ(utf8::trim_unicode("x\xE3\x80"), "x\xE3\x80") << "never cuts into a cut sequence";
}

TEST(Ascii, CaseWithoutLocale) {
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  // The lengths differ, so a matching prefix alone is no match.
  EXPECT_FALSE(ascii_iequals("content-type", "content-typ"));
  // É and é differ only in their second UTF-8 byte, which ascii_iequals does not fold.
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9")) << "only ASCII letters fold";
  EXPECT_EQ(ascii_lower("INBOX.Trash \xC3\x89"), "inbox.trash \xC3\x89");
}

}  // namespace
}  // namespace bt::testing
