// The message search: its edge cases, and proof that the indexed search answers exactly
// what the plain LIKE scan answers, for random keywords over a partly indexed cache.
#include <chrono>
#include <thread>

#include "database/search_index.hpp"
#include "test_support.hpp"
#include "util/utf8.hpp"

namespace bt::db::testing {
namespace {

using search_index::Plan;

// Tests the message search command against a plain LIKE scan that calls the same
// search_index::search with Plan::Scan. The fixture's scan helper trims the keyword, escapes it
// and clamps limit and offset before calling it. Each test builds cache rows, indexes some or all
// of them with run_search_indexing, and changes rows afterwards. It then checks
// sync_search_messages against fixed id lists or the scan, along with the queue count, reopening,
// a missing bigram table and the background debounce. message builds one cached row whose ch_idx
// is msg_idx % 5, so ids 3, 8 and 13 share room 3; keys in extra override the defaults through
// update.
bt::json message(std::int64_t msg_idx, const std::string& text, bt::json extra = bt::json::object()) {
  bt::json row = {{"msg_idx", msg_idx}, {"ch_idx", msg_idx % 5}, {"msg", text}};
  row.update(extra);
  return row;
}

// Reduces result rows to their msg_idx values in result order, so expectations can be written as
// id lists.
std::vector<std::int64_t> ids(const bt::json& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r["msg_idx"].get<std::int64_t>());
  return out;
}

// Adds the reference scan and the queue count to the shared fixture; both reach the database
// through the state's with_connection.
class Search : public DbFixture {
 protected:
  // The answer of the plain scan, as the command would give it.
  bt::json scan(const std::string& keyword, std::int64_t limit, std::int64_t offset) {
    std::string_view trimmed = utf8::trim_unicode(keyword);
    if (trimmed.empty()) return bt::json::array();
    // Escaping makes "50%" and "a_b" match literally instead of acting as wildcards. The % on each
    // side turns the pattern into a substring match.
    std::string pattern = "%" + escape_like(trimmed) + "%";
    return ok(state().with_connection([&](sqlite3* db) {
      // A limit below 1 becomes 50 and a negative offset becomes 0. So limit 0 returns all three
      // "hello" rows, and offset -3 acts like offset 0.
      return search_index::search(db, trimmed, pattern, std::max<std::int64_t>(limit < 1 ? 50 : limit, 1),
                                  std::max<std::int64_t>(offset, 0), Plan::Scan, false);
    }));
  }
  // The number of messages still waiting in the index queue.
  std::int64_t queued() {
    return ok(state().with_connection([](sqlite3* db) { return search_index::queued_count(db); }));
  }
};

// Every case runs twice, once with all rows still queued and once after indexing. Each time it
// must match both its fixed ids and the full scan result.
TEST_F(Search, EdgeCasesAnswerTheSameIndexedOrNot) {
  // Rows 5 and 6 are typed deleted and delete and never appear in the expected hits. Row 9 has two
  // spaces, so "hello world" misses it. Row 12 is an attach row whose text is JSON.
  ok(sync_upsert_messages(state(), {
                                       message(1, "price 50% off"),
                                       message(2, "price 50 off"),
                                       message(3, "a_b"),
                                       message(4, "axb"),
                                       message(5, "hello world", {{"msg_type", "deleted"}}),
                                       message(6, "hello world", {{"msg_type", "delete"}}),
                                       message(7, "hello world", {{"msg_type", "text"}}),
                                       message(8, "HELLO WORLD"),
                                       message(9, "hello  world"),
                                       message(10, "Élan élan"),
                                       message(11, R"(path C:\temp\x)"),
                                       message(12, "{\"o_filename\":\"보고서.pdf\"}", {{"msg_type", "attach"}}),
                                       message(13, "회의 자료"),
                                   }));
  struct Case {
    std::string keyword;
    std::int64_t limit, offset;
    std::vector<std::int64_t> expected;
  };
  // Hits come in descending msg_idx order: "50" gives 2 then 1. With limit 1 and offset 1, the
  // three "hello" hits 9, 8, 7 give just 8. Offset 5 skips past all three and gives nothing.
  const std::vector<Case> cases = {
      {"50%", 10, 0, {1}},
      {"50", 10, 0, {2, 1}},
      {"a_b", 10, 0, {3}},
      {"  ", 10, 0, {}},
      {"\u3000", 10, 0, {}},
      {"\u3000회의\u3000", 10, 0, {13}},
      {"hello world", 10, 0, {8, 7}},
      {"hello", 10, 0, {9, 8, 7}},
      {"hello", 10, -3, {9, 8, 7}},
      {"hello", 1, 1, {8}},
      {"hello", 0, 0, {9, 8, 7}},
      {"hello", 10, 5, {}},
      {"élan", 10, 0, {10}},
      {"ÉLAN", 10, 0, {10}},
      {"Élan", 10, 0, {10}},
      {"lan", 10, 0, {10}},
      {R"(C:\temp)", 10, 0, {11}},
      {"\\", 10, 0, {11}},
      {"보고서", 10, 0, {12}},
      {"o_filename", 10, 0, {12}},
      {"zzz", 10, 0, {}},
  };
  // The command's answer must equal the whole scan result, not only its ids, so row contents and
  // order are compared as well.
  auto check = [&](const char* phase) {
    for (const Case& c : cases) {
      auto got = ok(sync_search_messages(state(), c.keyword, c.limit, c.offset));
      EXPECT_EQ(ids(got), c.expected) << phase << ": " << c.keyword;
      EXPECT_EQ(got, scan(c.keyword, c.limit, c.offset)) << phase << ": " << c.keyword;
    }
  };
  check("queued");
  // Indexing here drains the queue completely, so the second phase answers every case through the
  // index.
  ok(state().run_search_indexing());
  EXPECT_EQ(queued(), 0);
  check("indexed");
  // "élan" matches only the lower-case word: LIKE folds ASCII letters only.
  EXPECT_EQ(ok(sync_search_messages(state(), "élan", 10, 0))[0]["msg"], "Élan élan");
  // ÉLAN still finds row 10 because its É equals the stored É, and only L, A and N need ASCII
  // folding.
  EXPECT_EQ(ids(ok(sync_search_messages(state(), "ÉLAN", 10, 0))), std::vector<std::int64_t>{10});
  // The doubled keyword would need É to match the lower-case é of the second word, which LIKE does
  // not fold.
  EXPECT_EQ(ids(ok(sync_search_messages(state(), "ÉLAN ÉLAN", 10, 0))), std::vector<std::int64_t>{});
}

// Keywords of one, two and six letters all find the message through the index. Once the index
// tables are emptied, the command returns nothing while the scan still finds the row, showing the
// command read the index.
TEST_F(Search, KeywordsOfEveryLengthUseTheIndex) {
  ok(sync_upsert_messages(state(), {message(1, "needle in a haystack")}));
  ok(state().run_search_indexing());
  for (const char* keyword : {"needle", "Ne", "N"})
    EXPECT_EQ(ids(ok(sync_search_messages(state(), keyword, 10, 0))), std::vector<std::int64_t>{1}) << keyword;
  // With the indexed text taken away, only the scan still finds the message.
  ok(state().with_connection([](sqlite3* db) {
    // 'delete-all' is the FTS5 command that empties the bigram table. The fts table's rows are
    // removed with a plain DELETE.
    return exec_batch(db,
                      "INSERT INTO sync_search_bigram (sync_search_bigram) VALUES ('delete-all'); "
                      "DELETE FROM sync_search_fts;");
  }));
  for (const char* keyword : {"needle", "ne", "n"}) {
    EXPECT_EQ(ok(sync_search_messages(state(), keyword, 10, 0)), bt::json::array()) << keyword;
    EXPECT_EQ(scan(keyword, 10, 0).size(), 1u) << keyword;
  }
}

// Builds 3000 random rows, indexes part of them, then replaces, tombstones and purges rows. The
// command must equal the scan for 700 random queries in each of three phases.
TEST_F(Search, MatchesThePlainScanForRandomKeywords) {
  // A small alphabet makes matches, near misses, LIKE metacharacters and letter case
  // collide often.
  // Stored texts need not be valid UTF-8 (a truncated sequence, a stray continuation byte,
  // U+FFFD, which is what LIKE reads a malformed sequence as) and may hold a NUL, where LIKE
  // stops reading.
  const std::vector<std::string> alphabet = {
      "a",  "A",      "b",  "B", "_", "%", "\\", " ",    "é",    "É",      "가",
      "나", "\u3000", "\"", "*", "x", "ß", "'",  "\xC3", "\x80", "\uFFFD", std::string(1, '\0')};
  // A fixed seed makes each run draw the same rows and keywords, so a failure repeats with the
  // same keyword.
  std::mt19937 rng(20240611);
  // Returns a value from 0 to n - 1 inclusive.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto text = [&](int max_len) {
    std::string s;
    // A text holds 0 to max_len alphabet entries. Its byte length therefore varies, and an empty
    // text is possible.
    for (int i = 0, n = pick(max_len + 1); i < n; ++i) s += alphabet[pick(static_cast<int>(alphabet.size()))];
    return s;
  };
  auto random_row = [&](std::int64_t idx) {
    bt::json row = message(idx, text(14));
    // Each of the first four cases has a one-in-ten chance: a deleted type, a delete type, a null
    // msg, or a number as msg. The other six in ten get type text or null at random.
    switch (pick(10)) {
      case 0: row["msg_type"] = "deleted"; break;
      case 1: row["msg_type"] = "delete"; break;
      case 2: row["msg"] = nullptr; break;
      case 3: row["msg"] = pick(1000); break;
      default: row["msg_type"] = pick(2) ? bt::json("text") : bt::json(nullptr);
    }
    return row;
  };
  std::vector<bt::json> rows;
  // The ids are 3, 6, …, 9000, and since ch_idx = id % 5 they spread over all five rooms.
  for (std::int64_t i = 1; i <= 3000; ++i) rows.push_back(random_row(i * 3));
  ok(sync_upsert_messages(state(), rows));
  // Called with 1700, so the indexing here need not cover all 3000 rows before the changes below.
  ok(state().run_search_indexing(1700));
  // Changes after indexing: replaced texts, tombstones and a purged room.
  std::vector<bt::json> changed;
  // 3 * (1 + pick(3000)) is always an existing id from 3 to 9000. The same id may be drawn more
  // than once.
  for (int i = 0; i < 300; ++i) changed.push_back(random_row(3 * (1 + pick(3000))));
  ok(sync_upsert_messages(state(), changed));
  for (int i = 0; i < 50; ++i) ok(sync_mark_deleted(state(), 3 * (1 + pick(3000))));
  // Listing rooms 0 to 4 and then the same list without room 2 purges room 2's messages.
  ok(sync_replace_channels(state(), {bt::json{{"ch_idx", 0}}, bt::json{{"ch_idx", 1}}, bt::json{{"ch_idx", 2}},
                                     bt::json{{"ch_idx", 3}}, bt::json{{"ch_idx", 4}}}));
  ok(sync_replace_channels(
      state(), {bt::json{{"ch_idx", 0}}, bt::json{{"ch_idx", 1}}, bt::json{{"ch_idx", 3}}, bt::json{{"ch_idx", 4}}}));
  // Some of the purged room's messages come back with new texts.
  std::vector<bt::json> back;
  // i runs 4, 39, 74, … and stays 4 modulo 5, so 3 * i is always 2 modulo 5 and lands in room 2.
  // For example, 12 % 5 = 2 and 117 % 5 = 2.
  for (std::int64_t i = 4; i <= 3000; i += 5 * 7) back.push_back(random_row(3 * i));  // room 2
  ok(sync_upsert_messages(state(), back));
  ASSERT_TRUE(state().search_index_ready());

  int compared = 0, nonempty = 0;
  auto compare_all = [&](const char* phase) {
    for (int i = 0; i < 700; ++i) {
      // One keyword in three may have up to 9 entries, the rest up to 5. Empty and whitespace-only
      // keywords occur and must give an empty array both ways.
      std::string keyword = text(pick(3) == 0 ? 9 : 5);
      // A quarter of the queries use limit 0, which scan turns into 50; the rest use 1 to 60.
      std::int64_t limit = pick(4) == 0 ? 0 : 1 + pick(60);
      // A quarter of the queries use an offset from 0 down to -4, which scan clamps to 0.
      std::int64_t offset = pick(4) == 0 ? -pick(5) : pick(30);
      auto got = ok(sync_search_messages(state(), keyword, limit, offset));
      auto want = scan(keyword, limit, offset);
      // ASSERT_EQ returns only from this lambda, so a mismatch ends the current phase and the
      // later phases still run.
      ASSERT_EQ(got, want) << phase << " keyword [" << keyword << "] limit " << limit << " offset " << offset;
      ++compared;
      // Counts queries whose expected result has rows, for the final check that the random
      // keywords find something often enough.
      nonempty += !want.empty();
    }
  };
  EXPECT_GT(queued(), 0);
  compare_all("partly indexed");
  ok(state().run_search_indexing());
  EXPECT_EQ(queued(), 0);
  compare_all("fully indexed");
  // Indexed texts replaced, deleted and written again, then indexed: the index takes the
  // old texts out of every table it keeps.
  std::vector<bt::json> again;
  // Replaces indexed texts, drops room 3 as well, and indexes. It then writes room 2's returning
  // rows again and indexes once more, so ids leave the index and come back.
  for (int i = 0; i < 400; ++i) again.push_back(random_row(3 * (1 + pick(3000))));
  ok(sync_upsert_messages(state(), again));
  ok(sync_replace_channels(state(), {bt::json{{"ch_idx", 0}}, bt::json{{"ch_idx", 1}}, bt::json{{"ch_idx", 4}}}));
  ok(state().run_search_indexing());
  ok(sync_upsert_messages(state(), back));
  ok(state().run_search_indexing());
  compare_all("indexed again");
  // The structure of both tables is sound.
  ok(state().with_connection([](sqlite3* db) {
    // 'integrity-check' is the FTS5 command that checks each table's index against its contents.
    // exec_batch returns an error, and ok fails the test, if either check fails.
    return exec_batch(db,
                      "INSERT INTO sync_search_fts (sync_search_fts) VALUES ('integrity-check'); "
                      "INSERT INTO sync_search_bigram (sync_search_bigram) VALUES ('integrity-check');");
  }));
  // Over all three phases, more than a quarter of the comparisons must have a non-empty expected
  // result.
  EXPECT_GT(nonempty, compared / 4) << "the keywords should find something often";
}

TEST_F(Search, MessagesCachedBeforeTheIndexExistedAreQueued) {
  ok(sync_upsert_messages(state(), {message(1, "old message"), message(2, "older message")}));
  reopen_state();
  {
    RawDb raw(file());
    // Both index tables are dropped while the reopened state is open. The next search must still
    // answer and leave both cached messages in the queue.
    raw.exec("DROP TABLE sync_search_fts; DROP TABLE sync_search_queue;");
  }
  // Both rows are found before any indexing, newest first, and the queue reads 2 right after.
  EXPECT_EQ(ids(ok(sync_search_messages(state(), "message", 10, 0))), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(queued(), 2);
  ok(state().run_search_indexing());
  EXPECT_EQ(ids(ok(sync_search_messages(state(), "message", 10, 0))), (std::vector<std::int64_t>{2, 1}));
}

TEST_F(Search, AFileWithoutTheShortKeywordIndexGetsItFromTheIndexedText) {
  // A file as the previous layout left it: indexed texts, one message still queued, and no
  // table for short keywords.
  ok(sync_upsert_messages(state(), {message(1, "qj first"), message(2, "second QJ"), message(3, "q only")}));
  ok(state().run_search_indexing());
  ok(sync_upsert_messages(state(), {message(4, "queued qj")}));
  // Without the bigram table, messages 1 to 3 remain in the fts index and message 4 remains
  // queued.
  ok(state().with_connection([](sqlite3* db) { return exec_batch(db, "DROP TABLE sync_search_bigram"); }));
  // The raw message rows are kept so that each reopening can be shown to leave sync_messages
  // unchanged.
  const bt::json messages_before = ok(state().with_connection(
      [](sqlite3* db) { return query_rows_as_json(db, "SELECT * FROM sync_messages ORDER BY msg_idx"); }));

  // Each opening must give the same state: hits 4, 2, 1 for qj, one queued row, and bigram entries
  // for the three indexed messages only.
  for (int round = 0; round < 2; ++round) {  // the second opening finds everything in place
    reopen_state();
    EXPECT_EQ(ids(ok(sync_search_messages(state(), "qj", 10, 0))), (std::vector<std::int64_t>{4, 2, 1}));
    EXPECT_EQ(queued(), 1) << "indexed messages are not queued again";
    auto bigram_hits = [&](const char* query) {
      return ok(state().with_connection([&](sqlite3* db) {
               return query_rows_as_json(db, "SELECT rowid FROM sync_search_bigram WHERE sync_search_bigram MATCH ?1",
                                         {std::string(query)});
             }))
          .size();
    };
    // The phrase qj matches rows 1 and 2, with "QJ" folded to lower case. Row 4 is only queued, so
    // the rebuilt table holds just the texts that were already indexed.
    EXPECT_EQ(bigram_hits("\"qj\""), 2u);
    // The prefix query q* also takes row 3, whose one-letter word "q" starts with q.
    EXPECT_EQ(bigram_hits("\"q\"*"), 3u);
    EXPECT_EQ(ok(state().with_connection(
                  [](sqlite3* db) { return query_rows_as_json(db, "SELECT * FROM sync_messages ORDER BY msg_idx"); })),
              messages_before);
  }
  ok(state().run_search_indexing());
  // After the queued row is indexed, short and mixed-case keywords must equal the scan. This
  // includes y, which occurs only inside "only".
  for (const char* keyword : {"qj", "q", "y", "Q"})
    EXPECT_EQ(ok(sync_search_messages(state(), keyword, 10, 0)), scan(keyword, 10, 0)) << keyword;
  ok(state().with_connection([](sqlite3* db) {
    return exec_batch(db, "INSERT INTO sync_search_bigram (sync_search_bigram) VALUES ('integrity-check')");
  }));
}

// With a 30 s quiet time and a chunk of 1200, two batches of 500 stay queued. A third batch raises
// the queue to 1500, and one full chunk of 1200 is indexed at once. The remaining 300 wait until
// the quiet time drops to 50 ms.
TEST_F(Search, IndexingWaitsForAQuietTimeOrAFullChunk) {
  state().set_index_debounce(std::chrono::seconds(30), 1200);
  state().set_background_indexing(true);
  auto batch = [&](int first) {
    std::vector<bt::json> rows;
    for (int i = first; i < first + 500; ++i) rows.push_back(message(i, "text " + std::to_string(i)));
    ok(sync_upsert_messages(state(), rows));
  };
  // Polls every 25 ms for at most 400 rounds, about 10 s, and returns whatever count it reached.
  auto wait_until_queued_at_most = [&](std::int64_t n) {
    // Bounded polling, not a timing assertion.
    for (int i = 0; i < 400 && queued() > n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return queued();
  };
  batch(1);
  batch(501);
  // Writes keep coming: nothing is indexed yet, and the search still finds queued messages.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(queued(), 1000);
  // Message 777 is found while all 1000 are still queued. No other id holds "text 777" yet, since
  // only ids 1 to 1000 exist.
  EXPECT_EQ(ids(ok(sync_search_messages(state(), "text 777", 10, 0))), std::vector<std::int64_t>{777});
  batch(1001);
  // A full chunk is indexed without waiting for the quiet time; the rest waits.
  EXPECT_EQ(wait_until_queued_at_most(300), 300);
  // Another 100 ms shows the remaining 300 held back by the 30 s quiet time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(queued(), 300);
  // The debounce is changed while background indexing runs, so the last 300 should leave the queue
  // within the polling bound.
  state().set_index_debounce(std::chrono::milliseconds(50), 1200);
  EXPECT_EQ(wait_until_queued_at_most(0), 0);
  EXPECT_EQ(ids(ok(sync_search_messages(state(), "text 1499", 10, 0))), std::vector<std::int64_t>{1499});
}

// 4500 rows under the default debounce must all leave the queue within the polling bound of about
// 10 s.
TEST_F(Search, BackgroundIndexingDrainsTheQueue) {
  state().set_background_indexing(true);
  std::vector<bt::json> rows;
  for (int i = 1; i <= 4500; ++i) rows.push_back(message(i, "text " + std::to_string(i)));
  ok(sync_upsert_messages(state(), rows));
  // Poll until the background work is done (bounded, not a timing assertion).
  for (int i = 0; i < 400 && queued() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(ids(ok(sync_search_messages(state(), "text 4499", 10, 0))), std::vector<std::int64_t>{4499});
}

}  // namespace
}  // namespace bt::db::testing
