// Row and value conversions: integers read from page JSON, SQL values bound from JSON,
// the bad-row preview, result rows to JSON, trimming and LIKE escaping.
#include <limits>

#include "test_support.hpp"
#include "util/utf8.hpp"

namespace bt::db::testing {
namespace {

// Each case wraps its JSON text as member "v". JSON numbers are cut toward zero (12.9 gives 12,
// -3.7 gives -3) and clamp to the int64 limits when out of range. Strings are trimmed of
// surrounding whitespace, including the escaped non-ASCII one, and take at most one sign. A
// decimal string one past the maximum gives nullopt rather than clamping.
TEST(JsonFieldI64, ReadsNumbersAndDecimalStrings) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* value;  // JSON text of member "v"
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"-7", -7},
      {"\" 42 \"", 42},
      {"\"\\u3000 42\\t\"", 42},
      {"\"+42\"", 42},
      {"\"-42\"", -42},
      {"\"4x\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"-\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"+-5\"", std::nullopt},
      {"\"4 2\"", std::nullopt},
      {"\"9223372036854775807\"", kMax},
      {"\"-9223372036854775808\"", kMin},
      {"\"9223372036854775808\"", std::nullopt},
      {"12.9", 12},
      {"-3.7", -3},
      {"1e300", kMax},
      {"-1e300", kMin},
      {"18446744073709551615", kMax},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"a\":1}", std::nullopt},
  };
  for (const Case& c : cases) {
    // The case text goes through the real parser, so an unsigned value above the int64 range, such
    // as 18446744073709551615, reaches the reader as JSON produced it.
    bt::json obj = bt::json::parse(std::string("{\"v\":") + c.value + "}");
    EXPECT_EQ(json_field_i64(obj, "v"), c.expected) << c.value;
  }
  // A missing member gives nullopt, and so does a top-level array that merely contains an object
  // with "v".
  EXPECT_EQ(json_field_i64(bt::json::parse("{\"w\":1}"), "v"), std::nullopt);
  EXPECT_EQ(json_field_i64(bt::json::parse("[{\"v\":1}]"), "v"), std::nullopt);
}

// Booleans become the integers 1 and 0. Integers that fit int64 stay integers, while an unsigned
// value above that range becomes a double. Objects and arrays are stored as compact JSON text with
// the object keys sorted.
TEST(JsonToSqlValue, MapsEveryJsonKind) {
  // Both the null pointer literal and a JSON null give the default SqlValue.
  EXPECT_EQ(json_to_sql_value(nullptr), SqlValue{});
  EXPECT_EQ(json_to_sql_value(bt::json(nullptr)), SqlValue{});
  EXPECT_EQ(json_to_sql_value(bt::json(true)), SqlValue{std::int64_t{1}});
  EXPECT_EQ(json_to_sql_value(bt::json(false)), SqlValue{std::int64_t{0}});
  EXPECT_EQ(json_to_sql_value(bt::json::parse("-5")), SqlValue{std::int64_t{-5}});
  EXPECT_EQ(json_to_sql_value(bt::json::parse("18446744073709551615")), SqlValue{18446744073709551615.0});
  EXPECT_EQ(json_to_sql_value(bt::json::parse("2.5")), SqlValue{2.5});
  EXPECT_EQ(json_to_sql_value(bt::json("abc")), SqlValue{std::string("abc")});
  EXPECT_EQ(json_to_sql_value(bt::json::parse("{ \"b\" : 2, \"a\" : 1 }")), SqlValue{std::string("{\"a\":1,\"b\":2}")});
  EXPECT_EQ(json_to_sql_value(bt::json::parse("[1, 2]")), SqlValue{std::string("[1,2]")});
}

TEST(RowPreview, CutsAtTwoHundredCharactersNeverInsideOne) {
  bt::json small = {{"b", 1}, {"a", "x"}};
  // The preview is the compact dump, so the keys come out sorted whatever order they were given
  // in.
  EXPECT_EQ(row_preview(small), "{\"a\":\"x\",\"b\":1}");

  bt::json big = {{"k", std::string(500, 'z')}};
  std::string p = row_preview(big);
  // With one-byte characters the 200 characters are the 6-character prefix plus 194 of the 'z's.
  EXPECT_EQ(p.size(), 200u);
  EXPECT_EQ(p.substr(0, 6), "{\"k\":\"");

  // 3-byte characters: 200 characters, not 200 bytes, and still valid UTF-8.
  std::string hangul;
  for (int i = 0; i < 300; ++i) hangul += "가";
  std::string q = row_preview(bt::json{{"k", hangul}});
  EXPECT_TRUE(utf8::valid(q));
  // The same 200-character cut is 6 prefix bytes plus 194 three-byte characters, 588 bytes in all,
  // so no character is split.
  EXPECT_EQ(q.size(), 6 + 194 * 3u);
}

TEST(QueryRowsAsJson, ConvertsEveryStorageClass) {
  RawDb db(":memory:");
  db.exec("CREATE TABLE t (a, b)");
  // The rows hold NULL and int64 max, then 1.0 and 9e999, which SQLite reads as infinity, then
  // text and a 16-byte blob. A fourth row holds text with an invalid UTF-8 byte.
  db.exec("INSERT INTO t VALUES (NULL, 9223372036854775807), (1.0, 9e999), ('x', x'000102030405060708090a0b0c0d0e0f')");
  db.exec("INSERT INTO t VALUES (CAST(x'61ff62' AS TEXT), -0.5)");
  bt::json rows = ok(query_rows_as_json(db.get(), "SELECT a, b FROM t ORDER BY rowid"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], bt::json::parse(R"({"a":null,"b":9223372036854775807})"));
  EXPECT_TRUE(rows[1]["a"].is_number_float());
  // The REAL 1.0 must stay a float, dumped as "1.0", and not collapse to the integer 1.
  EXPECT_EQ(rows[1]["a"].dump(), "1.0");
  EXPECT_TRUE(rows[1]["b"].is_null()) << "infinity becomes null";
  // Blob bytes are not copied; only their count appears in the placeholder.
  EXPECT_EQ(rows[2]["b"], "<blob:16b>");
  EXPECT_EQ(rows[3]["a"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(rows[3]["b"], -0.5);
}

TEST(QueryRowsAsJson, EmptyResultsDuplicateNamesAndErrors) {
  RawDb db(":memory:");
  db.exec("CREATE TABLE t (a)");
  EXPECT_EQ(ok(query_rows_as_json(db.get(), "SELECT * FROM t")), bt::json::array());
  db.exec("INSERT INTO t VALUES (1)");
  // When column names repeat, the later column wins, so 2 replaces 1 under "x".
  EXPECT_EQ(ok(query_rows_as_json(db.get(), "SELECT a AS x, 2 AS x FROM t")), bt::json::parse(R"([{"x":2}])"));
  EXPECT_EQ(err(query_rows_as_json(db.get(), "SELECT * FROM missing")), "no such table: missing");
  // Missing parameters are reported as an error before execution, not bound as NULL.
  EXPECT_EQ(err(query_rows_as_json(db.get(), "SELECT ?1", {})),
            "Wrong number of parameters passed to query. Got 0, needed 1");
  EXPECT_EQ(ok(query_rows_as_json(db.get(), "SELECT ?1 AS v", {std::string("p")})), bt::json::parse(R"([{"v":"p"}])"));
}

// The backslash, '%' and '_' each get a leading backslash, and the backslash itself is doubled.
TEST(TextHelpers, Escape) { EXPECT_EQ(escape_like(R"(a\b%c_d)"), R"(a\\b\%c\_d)"); }

}  // namespace
}  // namespace bt::db::testing
