// Answers and errors of the db_ and sync_ commands, run against a real file.
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "test_support.hpp"

namespace bt::db::testing {
namespace {

// Builds a minimal message row with sender 1. Keys in extra are merged last and overwrite the
// defaults. For example, message(103, 1, "c", {{"sender", nullptr}}) yields a row whose sender is
// null rather than 1.
bt::json message(std::int64_t msg_idx, std::int64_t ch_idx, const std::string& text,
                 bt::json extra = bt::json::object()) {
  bt::json row = {{"msg_idx", msg_idx}, {"ch_idx", ch_idx}, {"msg", text}, {"sender", 1}};
  row.update(extra);
  return row;
}

// Groups the tests of the db_ commands on the USERINFO, CHANNEL and MESSAGES tables. DbFixture
// supplies state() for the commands and file() for raw inspection.
class LoginCache : public DbFixture {};

// A second insert for u1 replaces its row, so there is one row per user_id. The password column
// reads as an empty string even when a password was given.
TEST_F(LoginCache, UserInfoKeepsOneRowAndNeverThePassword) {
  ok(db_insert_userinfo(state(), {"u1", "secret", "{\"v\":1}"}));
  ok(db_insert_userinfo(state(), {"u1", std::nullopt, "{\"v\":2}"}));
  ok(db_insert_userinfo(state(), {"u2", "other-secret", "{}"}));
  // RawDb is a separate connection, so it sees only what the commands committed.
  RawDb raw(file());
  EXPECT_EQ(raw.rows("SELECT * FROM USERINFO ORDER BY user_id"),
            bt::json::parse(R"([{"json_text":"{\"v\":2}","user_id":"u1","user_pw":""},
                                {"json_text":"{}","user_id":"u2","user_pw":""}])"));
  // Not in the file at all, not even in free pages.
  raw.exec("PRAGMA wal_checkpoint");
  // The checkpoint above moves WAL pages into the main file. Reading every byte then covers live
  // rows, freed pages and the other user's "other-secret", which also contains the searched text.
  std::ifstream in(file(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // npos means the text occurs nowhere in the file.
  EXPECT_EQ(bytes.find("secret"), std::string::npos);
}

// ch_idx is taken only from a JSON integer: the string "5" and the float 5.0 both become 0.
// reg_date is taken only from a JSON string, so 7 becomes "". Non-object elements are stored as
// their JSON text. json_text has its keys sorted at every depth, so b comes before y inside "a".
TEST_F(LoginCache, ChannelRowsTakeStrictIntegersAndSortedJson) {
  ok(db_insert_channel(state(), {"u2", {bt::json{{"ch_idx", 1}}}}));
  ok(db_insert_channel(state(), {"u1", {bt::json{{"ch_idx", 9}}}}));
  ok(db_insert_channel(state(), {"u1",
                                 {bt::json::parse(R"({"z":1,"ch_idx":5,"reg_date":"2024-01-02","a":[{"y":1,"b":2}]})"),
                                  bt::json::parse(R"({"ch_idx":"5"})"),
                                  bt::json::parse(R"({"ch_idx":5.0,"reg_date":7})"), bt::json(3), bt::json("text")}}));
  RawDb raw(file());
  EXPECT_EQ(raw.rows("SELECT ch_idx, reg_date, json_text FROM CHANNEL WHERE user_id = 'u1' ORDER BY rowid"),
            bt::json::parse(R"([
              {"ch_idx":5,"reg_date":"2024-01-02","json_text":"{\"a\":[{\"b\":2,\"y\":1}],\"ch_idx\":5,\"reg_date\":\"2024-01-02\",\"z\":1}"},
              {"ch_idx":0,"reg_date":"","json_text":"{\"ch_idx\":\"5\"}"},
              {"ch_idx":0,"reg_date":"","json_text":"{\"ch_idx\":5.0,\"reg_date\":7}"},
              {"ch_idx":0,"reg_date":"","json_text":"3"},
              {"ch_idx":0,"reg_date":"","json_text":"\"text\""}])"));
  // An empty list for u1 deletes all of u1's rows. Inserting replaces one user's rows and leaves
  // u2's single row alone.
  ok(db_insert_channel(state(), {"u1", {}}));
  EXPECT_EQ(raw.value("SELECT count(*) FROM CHANNEL WHERE user_id = 'u1'"), 0);
  EXPECT_EQ(raw.value("SELECT count(*) FROM CHANNEL WHERE user_id = 'u2'"), 1);
  // Deleting by user removes every CHANNEL row of u2, which leaves the table empty.
  ok(db_delete_channel(state(), "u2"));
  EXPECT_EQ(raw.value("SELECT count(*) FROM CHANNEL"), 0);
}

// MESSAGES has no unique key here, so the two identical rows for msg_idx 1 are both stored.
TEST_F(LoginCache, MessagesAreAddedAgainAndDeletedByUserOrRoom) {
  ok(db_insert_messages(state(), {"u1",
                                  {bt::json{{"msg_idx", 1}, {"ch_idx", 0}}, bt::json{{"msg_idx", 1}, {"ch_idx", 0}},
                                   bt::json{{"msg_idx", 2}, {"ch_idx", 3}}}}));
  ok(db_insert_messages(state(), {"u2", {bt::json{{"msg_idx", 4}, {"ch_idx", 0}}}}));
  RawDb raw(file());
  EXPECT_EQ(raw.value("SELECT count(*) FROM MESSAGES WHERE user_id = 'u1' AND msg_idx = 1"), 2);
  // A room index narrows the delete to u1's rows in room 0. u1's row in room 3 and u2's row in
  // room 0 survive.
  ok(db_delete_messages(state(), "u1", 0));
  EXPECT_EQ(raw.rows("SELECT user_id, ch_idx FROM MESSAGES ORDER BY rowid"),
            bt::json::parse(R"([{"user_id":"u1","ch_idx":3},{"user_id":"u2","ch_idx":0}])"));
  // std::nullopt as the room deletes every row of u1, leaving only u2's row.
  ok(db_delete_messages(state(), "u1", std::nullopt));
  EXPECT_EQ(raw.value("SELECT count(*) FROM MESSAGES"), 1);
}

// Each trigger aborts one insert with the text 'refused', which the command returns as its error.
// The raw connection lives in its own block so it is closed before the commands run.
TEST_F(LoginCache, AFailedInsertChangesNothingAndTheNextCommandWorks) {
  ok(db_insert_channel(state(), {"u1", {bt::json{{"ch_idx", 1}}}}));
  ok(db_insert_userinfo(state(), {"u1", std::nullopt, "old"}));
  {
    RawDb raw(file());
    raw.exec(
        "CREATE TRIGGER refuse_99 BEFORE INSERT ON CHANNEL WHEN NEW.ch_idx = 99 BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_user BEFORE INSERT ON USERINFO WHEN NEW.json_text = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_msg BEFORE INSERT ON MESSAGES WHEN NEW.msg_idx = 99 BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  // The element with ch_idx 2 precedes the refused 99. Neither it nor the removal of the old row
  // for ch_idx 1 survives, as the check below shows.
  EXPECT_EQ(err(db_insert_channel(state(), {"u1", {bt::json{{"ch_idx", 2}}, bt::json{{"ch_idx", 99}}}})), "refused");
  EXPECT_EQ(err(db_insert_userinfo(state(), {"u1", std::nullopt, "bad"})), "refused");
  // The msg_idx 1 row is rolled back with the refused one, so the count stays 0.
  EXPECT_EQ(err(db_insert_messages(state(), {"u1", {bt::json{{"msg_idx", 1}}, bt::json{{"msg_idx", 99}}}})), "refused");
  RawDb raw(file());
  EXPECT_EQ(raw.rows("SELECT ch_idx FROM CHANNEL"), bt::json::parse(R"([{"ch_idx":1}])"));
  EXPECT_EQ(raw.value("SELECT json_text FROM USERINFO"), "old");
  EXPECT_EQ(raw.value("SELECT count(*) FROM MESSAGES"), 0);
  // A later insert succeeds and replaces u1's rows with ch_idx 3. No transaction was left open by
  // the failures.
  ok(db_insert_channel(state(), {"u1", {bt::json{{"ch_idx", 3}}}}));
  EXPECT_EQ(raw.rows("SELECT ch_idx FROM CHANNEL"), bt::json::parse(R"([{"ch_idx":3}])"));
}

// Groups the key/value state, the backfill marks, deletion marks and the wipe.
class Bookkeeping : public DbFixture {};

// A missing key reads as null, and setting a key to std::nullopt removes it again.
TEST_F(Bookkeeping, StateBackfillAndDeletionMarks) {
  EXPECT_EQ(ok(sync_state_get(state(), "last_rev")), nullptr);
  ok(sync_state_set(state(), "last_rev", "0"));
  EXPECT_EQ(ok(sync_state_get(state(), "last_rev")), "0");
  ok(sync_state_set(state(), "last_rev", std::nullopt));
  EXPECT_EQ(ok(sync_state_get(state(), "last_rev")), nullptr);
  ok(sync_state_set(state(), "owner", "t1:7"));
  EXPECT_EQ(ok(sync_state_get(state(), "owner")), "t1:7");

  // Backfill marks are per room and read false until set. Setting returns null and may be
  // repeated.
  EXPECT_EQ(ok(sync_backfill_get(state(), 5)), false);
  EXPECT_EQ(ok(sync_backfill_set(state(), 5)), nullptr);
  ok(sync_backfill_set(state(), 5));
  EXPECT_EQ(ok(sync_backfill_get(state(), 5)), true);
  EXPECT_EQ(ok(sync_backfill_get(state(), 6)), false);

  ok(sync_upsert_messages(state(), {message(10, 1, "hello", {{"rev", 3}})}));
  // The return value is the number of rows changed: 0 for the uncached msg_idx 11 and 1 for 10.
  EXPECT_EQ(ok(sync_mark_deleted(state(), 11)), 0);
  EXPECT_EQ(ok(sync_mark_deleted(state(), 10)), 1);
  // The marked row is kept, not deleted. Only msg_type changes, and msg and rev keep their values.
  auto rows = ok(sync_get_recent(state(), 1, 10));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["msg_type"], "deleted");
  EXPECT_EQ(rows[0]["msg"], "hello");
  EXPECT_EQ(rows[0]["rev"], 3);
}

// Fills every sync table plus USERINFO and mail_settings, then wipes. The wipe must empty the sync
// tables only.
TEST_F(Bookkeeping, WipeEmptiesTheChatHistoryOnly) {
  ok(db_insert_userinfo(state(), {"u1", std::nullopt, "{}"}));
  // mail_settings must exist before the raw insert below, and this call creates it.
  ok(ensure_mail_settings_table(state()));
  {
    RawDb raw(file());
    raw.exec("INSERT INTO mail_settings (owner_user_id, value_json) VALUES ('7', '{}')");
  }
  ok(sync_upsert_messages(state(), {message(1, 1, "hi")}));
  ok(sync_upsert_files(state(), {bt::json{{"idx", 1}, {"msg_idx", 1}, {"ch_idx", 1}}}));
  ok(sync_replace_channels(state(), {bt::json{{"ch_idx", 1}}}));
  ok(sync_state_set(state(), "owner", "x"));
  ok(sync_backfill_set(state(), 1));
  // The arguments are room 1, user 7, mark 1 and date "d", in the order used throughout
  // ChannelCache.
  ok(sync_set_last_read(state(), 1, 7, 1, "d"));

  EXPECT_EQ(ok(sync_wipe(state())), nullptr);

  // Every sync read, including the unread counts and the text search, answers empty after the
  // wipe.
  EXPECT_EQ(ok(sync_get_recent(state(), 1, 50)), bt::json::array());
  EXPECT_EQ(ok(sync_get_files(state(), {1})), bt::json::array());
  EXPECT_EQ(ok(sync_get_channels(state())), bt::json::array());
  EXPECT_EQ(ok(sync_state_get(state(), "owner")), nullptr);
  EXPECT_EQ(ok(sync_backfill_get(state(), 1)), false);
  EXPECT_EQ(ok(sync_unread_counts(state(), {1}, 7)), bt::json::object());
  EXPECT_EQ(ok(sync_search_messages(state(), "hi", 10, 0)), bt::json::array());
  RawDb raw(file());
  // user_version is unchanged by the wipe, and the login tables and mail_settings keep their one
  // row each.
  EXPECT_EQ(raw.value("PRAGMA user_version"), 16);
  EXPECT_EQ(raw.value("SELECT count(*) FROM USERINFO"), 1);
  EXPECT_EQ(raw.value("SELECT count(*) FROM mail_settings"), 1);
  // The tables come back with every current column.
  EXPECT_EQ(raw.value("SELECT count(*) FROM pragma_table_info('sync_messages') WHERE name = 'is_bot'"), 1);
  // These checks find each column by name in the recreated tables.
  EXPECT_EQ(raw.value("SELECT count(*) FROM pragma_table_info('channel_reads') WHERE name = 'last_read_msg_idx'"), 1);
  // The cache works as before.
  ok(sync_upsert_messages(state(), {message(2, 1, "again")}));
  // The search finds a message stored after the wipe, so search works on the new data.
  EXPECT_EQ(ok(sync_search_messages(state(), "again", 10, 0)).size(), 1u);
}

class MessageCache : public DbFixture {};

// Any bad row rejects the whole batch, even when valid rows come before or after it. The error
// names the first missing or non-numeric key and shows the row as sorted-key JSON. row_preview
// caps that JSON at 200 characters, as the 300-character msg shows.
TEST_F(MessageCache, BadRowsRejectTheWholeBatch) {
  bt::json lacking = {{"ch_idx", 1}, {"msg", std::string(300, 'm')}};
  std::string preview = row_preview(lacking);
  ASSERT_EQ(preview.size(), 200u);
  struct Case {
    std::vector<bt::json> rows;
    std::string error;
  };
  // "abc" is rejected as msg_idx, while the next test accepts " 42 ". A numeric string passes and
  // a non-numeric one does not. The bare number 5 fails because it has no keys at all.
  const Case cases[] = {
      {{message(1, 1, "a"), lacking, message(3, 1, "c")}, "불량 행: msg_idx 누락/비숫자 — " + preview},
      {{message(1, 1, "a"), bt::json{{"msg_idx", 2}, {"ch_idx", "x"}}},
       "불량 행: ch_idx 누락/비숫자 — {\"ch_idx\":\"x\",\"msg_idx\":2}"},
      {{bt::json{{"msg_idx", "abc"}, {"ch_idx", 1}}},
       "불량 행: msg_idx 누락/비숫자 — {\"ch_idx\":1,\"msg_idx\":\"abc\"}"},
      {{bt::json(5)}, "불량 행: msg_idx 누락/비숫자 — 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(err(sync_upsert_messages(state(), c.rows)), c.error);
  // Nothing from the rejected batches was stored, not even message(1, 1, "a").
  EXPECT_EQ(ok(sync_get_recent(state(), 1, 50)), bt::json::array());

  // In files only idx is checked. The second element lacks it, so the first is rolled back too.
  EXPECT_EQ(err(sync_upsert_files(state(), {bt::json{{"idx", 1}}, bt::json{{"msg_idx", 1}}})),
            "불량 행: idx 누락/비숫자 — {\"msg_idx\":1}");
  EXPECT_EQ(ok(sync_get_files(state(), {1})), bt::json::array());
  // The connection is ready for the next command.
  EXPECT_EQ(ok(sync_upsert_messages(state(), {message(1, 1, "a")})), 1);
}

// " 42 " is trimmed to 42, 4.9 is truncated to 4, and idx stands in for a missing msg_idx (43).
// ch_idx "1" is accepted. A null sender falls back to user_idx. These rows are built directly, so
// row 45 has no sender at all.
TEST_F(MessageCache, KeysAndColumnsAreReadLikeThePagesSendThem) {
  ok(sync_upsert_messages(
      state(),
      {
          bt::json{{"msg_idx", " 42 "}, {"ch_idx", 1}},
          bt::json{{"msg_idx", 4.9}, {"ch_idx", 1}},
          bt::json{{"idx", 43}, {"ch_idx", "1"}},
          bt::json{{"msg_idx", 44}, {"ch_idx", 1}, {"sender", nullptr}, {"user_idx", 7}},
          bt::json{{"msg_idx", 45}, {"ch_idx", 1}},
          bt::json{
              {"msg_idx", 46}, {"ch_idx", 1}, {"is_bot", "1"}, {"type", "text"}, {"msg", bt::json{{"b", 1}, {"a", 2}}}},
      }));
  // Rows come back in ascending msg_idx order: 4, 42, 43, 44, 45, 46.
  auto rows = ok(sync_get_recent(state(), 1, 50));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["msg_idx"], 4);
  EXPECT_EQ(rows[1]["msg_idx"], 42);
  EXPECT_EQ(rows[2]["msg_idx"], 43);
  EXPECT_EQ(rows[3]["sender"], 7);
  EXPECT_EQ(rows[4]["sender"], nullptr);
  EXPECT_EQ(rows[5]["is_bot"], 1);
  EXPECT_EQ(rows[5]["msg_type"], nullptr) << "only msg_type is read, never type";
  // An object msg is stored as its JSON text with sorted keys.
  EXPECT_EQ(rows[5]["msg"], "{\"a\":2,\"b\":1}");
  // Every column of the table is answered.
  EXPECT_EQ(rows[0].size(), 12u);
}

// When the new row's rev or logo is null or absent, the stored value is kept. Row 1 keeps rev 40
// and logo "/a.png" despite logo: null.
TEST_F(MessageCache, ReplacingKeepsRevAndLogoWhenTheNewRowHasNone) {
  ok(sync_upsert_messages(
      state(), {message(1, 1, "v1", {{"rev", 40}, {"logo", "/a.png"}, {"name", "kim"}}), message(2, 1, "first")}));
  ok(sync_upsert_messages(state(),
                          {message(1, 1, "v2", {{"logo", nullptr}}), message(2, 1, "first", {{"rev", "41"}})}));
  auto rows = ok(sync_get_recent(state(), 1, 50));
  ASSERT_EQ(rows.size(), 2u);
  // rev "41" for row 2 is stored as the number 41.
  EXPECT_EQ(rows[0]["rev"], 40);
  EXPECT_EQ(rows[0]["logo"], "/a.png");
  EXPECT_EQ(rows[0]["msg"], "v2");
  EXPECT_EQ(rows[0]["name"], nullptr) << "other columns take the new row's values, NULL included";
  EXPECT_EQ(rows[1]["rev"], 41);

  ok(sync_upsert_messages(state(), {message(3, 1, "new")}));
  // A row inserted with no rev has null. Limit 1 returns the newest row, msg_idx 3.
  EXPECT_EQ(ok(sync_get_recent(state(), 1, 1))[0]["rev"], nullptr);

  // Both copies of msg_idx 5 count toward the returned 2. The later copy wins.
  EXPECT_EQ(ok(sync_upsert_messages(state(), {message(5, 1, "earlier"), message(5, 1, "later")})), 2);
  EXPECT_EQ(ok(sync_get_recent(state(), 1, 1))[0]["msg"], "later");
  // An empty batch writes nothing and returns 0.
  EXPECT_EQ(ok(sync_upsert_messages(state(), {})), 0);
}

// Even i goes to room 2, so room 2 holds msg_idx 20, 40, …, 1200, which is 60 rows.
TEST_F(MessageCache, HistoryPages) {
  std::vector<bt::json> rows;
  for (int i = 1; i <= 120; ++i) rows.push_back(message(i * 10, i % 2 == 0 ? 2 : 3, "m" + std::to_string(i)));
  ok(sync_upsert_messages(state(), rows));
  // A limit of 0 or below falls back to 50. The newest 50 rows of room 2, in ascending order, run
  // from 1200 − 49·20 = 220 to 1200.
  for (std::int64_t limit : {0, -5}) {
    auto recent = ok(sync_get_recent(state(), 2, limit));
    ASSERT_EQ(recent.size(), 50u);
    EXPECT_EQ(recent.front()["msg_idx"], 220);
    EXPECT_EQ(recent.back()["msg_idx"], 1200);
  }
  // The rows strictly below 1000 are taken, newest first up to the limit, then returned ascending:
  // 940, 960, 980. Row 980 is i = 98, so its msg is "m98".
  auto before = ok(sync_get_before(state(), 2, 1000, 3));
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[0]["msg_idx"], 940);
  EXPECT_EQ(before[2]["msg_idx"], 980);
  EXPECT_EQ(before[2]["msg"], "m98");
  // 20 is room 2's smallest msg_idx and the bound is strict, so nothing is below it. With 21 only
  // 20 qualifies.
  EXPECT_EQ(ok(sync_get_before(state(), 2, 20, 10)), bt::json::array());
  EXPECT_EQ(ok(sync_get_before(state(), 2, 21, 10)).size(), 1u);
  EXPECT_EQ(ok(sync_get_recent(state(), 99, 10)), bt::json::array());
}

// Only idx is checked. The second row's msg_idx "abc" is stored as sent, and row 3 has no ch_idx,
// yet both are written.
TEST_F(MessageCache, FilesAreStoredAsSentAndLookedUpByMessage) {
  ok(sync_upsert_files(
      state(),
      {bt::json{{"idx", 1}, {"msg_idx", 10}, {"ch_idx", 1}, {"o_filename", "a.pdf"}, {"thumb_w", "64"}},
       bt::json{{"idx", "2"}, {"msg_idx", "abc"}}, bt::json{{"idx", 3}, {"msg_idx", 11}, {"file_type", "image/png"}}}));
  // Lookup is by msg_idx. An empty list or an unknown msg_idx answers an empty array.
  EXPECT_EQ(ok(sync_get_files(state(), {})), bt::json::array());
  EXPECT_EQ(ok(sync_get_files(state(), {999})), bt::json::array());
  // The order of the answer is not fixed, so the idx values are compared as a set.
  auto files = ok(sync_get_files(state(), {11, 10}));
  ASSERT_EQ(files.size(), 2u);
  std::set<std::int64_t> idx = {files[0]["idx"].get<std::int64_t>(), files[1]["idx"].get<std::int64_t>()};
  EXPECT_EQ(idx, (std::set<std::int64_t>{1, 3}));
  auto first = files[0]["idx"] == 1 ? files[0] : files[1];
  EXPECT_EQ(first["thumb_w"], 64) << "stored with the column's integer affinity";
  // A column absent from the sent row reads back null.
  EXPECT_EQ(first["s_filename"], nullptr);
  RawDb raw(file());
  EXPECT_EQ(raw.value("SELECT msg_idx FROM sync_files WHERE idx = 2"), "abc");
}

// A trigger refusal partway through a batch undoes the earlier statements of that batch too.
TEST_F(MessageCache, AStatementFailureRollsTheBatchBack) {
  ok(sync_upsert_messages(state(), {message(1, 1, "kept")}));
  // The triggers are installed from a closed raw connection, as in the login test.
  ok(sync_replace_channels(state(), {bt::json{{"ch_idx", 1}}, bt::json{{"ch_idx", 2}}}));
  {
    RawDb raw(file());
    raw.exec(
        "CREATE TRIGGER refuse_msg BEFORE INSERT ON sync_messages WHEN NEW.msg_idx = 99 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_room BEFORE INSERT ON sync_channels WHEN NEW.ch_idx = 99 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  // msg 1 would change and msg 2 would be added before 99 is refused. Both are undone.
  EXPECT_EQ(err(sync_upsert_messages(state(), {message(1, 1, "changed"), message(2, 1, "new"), message(99, 1, "x")})),
            "refused");
  // Room 1 would vanish and be purged; the failing insert of room 99 undoes it all.
  EXPECT_EQ(err(sync_replace_channels(state(), {bt::json{{"ch_idx", 2}}, bt::json{{"ch_idx", 99}}})), "refused");
  // Only the original row remains, with its old text.
  auto rows = ok(sync_get_recent(state(), 1, 50));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["msg"], "kept");
  EXPECT_EQ(ok(sync_get_channels(state())).size(), 2u);
  // The search does not find "new", so its rows were rolled back with the batch.
  EXPECT_EQ(ok(sync_search_messages(state(), "new", 10, 0)), bt::json::array());
  // The same connection then accepts a new batch and reports 1 row.
  EXPECT_EQ(ok(sync_upsert_messages(state(), {message(3, 1, "next")})), 1);
}

class ChannelCache : public DbFixture {};

// Rooms 1 to 3 each get a message, a file, a backfill mark and a read mark. Room 9 has a message
// but is never put in the channel list.
TEST_F(ChannelCache, ReplacementPurgesRoomsThatLeftTheList) {
  for (int ch : {1, 2, 3}) {
    ok(sync_upsert_messages(state(), {message(ch * 100, ch, "m")}));
    ok(sync_upsert_files(state(), {bt::json{{"idx", ch}, {"msg_idx", ch * 100}, {"ch_idx", ch}}}));
    ok(sync_backfill_set(state(), ch));
    ok(sync_set_last_read(state(), ch, 7, std::nullopt, std::nullopt));
  }
  ok(sync_upsert_messages(state(), {message(900, 9, "room never listed")}));
  ok(sync_replace_channels(state(), {bt::json{{"ch_idx", 1}}, bt::json{{"ch_idx", 2}}, bt::json{{"ch_idx", 3}}}));

  // The new list drops rooms 1 and 3 and adds 4. upserted counts the list's elements and removed
  // counts the dropped rooms.
  auto answer =
      ok(sync_replace_channels(state(), {bt::json{{"ch_idx", 2}, {"ch_nm", "two"}}, bt::json{{"ch_idx", 4}}}));
  EXPECT_EQ(answer.dump(), R"({"upserted":2,"removed":2})");
  RawDb raw(file());
  // Each of the five tables loses every row of the dropped rooms.
  for (const char* table : {"sync_messages", "sync_files", "ch_backfill", "channel_reads", "sync_channels"}) {
    EXPECT_EQ(raw.value(std::string("SELECT count(*) FROM ") + table + " WHERE ch_idx IN (1, 3)"), 0) << table;
  }
  // Room 2 is still listed and room 9 was never listed, so only rooms that leave the list are
  // purged.
  EXPECT_EQ(raw.value("SELECT count(*) FROM sync_messages WHERE ch_idx IN (2, 9)"), 2);
  EXPECT_EQ(raw.rows("SELECT ch_idx, ch_nm FROM sync_channels ORDER BY ch_idx"),
            bt::json::parse(R"([{"ch_idx":2,"ch_nm":"two"},{"ch_idx":4,"ch_nm":null}])"));

  // A bad element changes nothing.
  EXPECT_EQ(err(sync_replace_channels(state(), {bt::json{{"ch_idx", 5}}, bt::json{{"ch_idx", "abc"}, {"name", "x"}}})),
            "불량 행: ch_idx 누락/비숫자 — {\"ch_idx\":\"abc\",\"name\":\"x\"}");
  // The failed call leaves rooms 2 and 4 in place.
  EXPECT_EQ(raw.value("SELECT count(*) FROM sync_channels"), 2);

  // An empty list removes every room and what was cached for it.
  EXPECT_EQ(ok(sync_replace_channels(state(), {})).dump(), R"({"upserted":0,"removed":2})");
  // Rooms 2 and 4 are removed, which takes room 2's message. Room 9's message is all that is left.
  EXPECT_EQ(raw.value("SELECT count(*) FROM sync_messages"), 1) << "only the never-listed room stays";
}

TEST_F(ChannelCache, RoomRowsAndTheirOrder) {
  // ch_idx "7" is stored as 7, and a null ch_nm falls back to ch_name. Room 10 has neither field.
  ok(sync_replace_channels(
      state(), {
                   bt::json{{"ch_idx", "7"}, {"ch_nm", nullptr}, {"ch_name", "개발"}, {"reg_date", "2024-01-01"}},
                   bt::json{{"ch_idx", 8}, {"last_msg_date", "2024-03-01"}, {"last_msg", "hi"}, {"ch_type", "DM"}},
                   bt::json{{"ch_idx", 9}, {"last_msg_date", "2024-03-01"}},
                   bt::json{{"ch_idx", 10}, {"z", 1}, {"a", 2}},
               }));
  auto rooms = ok(sync_get_channels(state()));
  ASSERT_EQ(rooms.size(), 4u);
  std::vector<std::int64_t> order;
  for (const auto& r : rooms) order.push_back(r["ch_idx"].get<std::int64_t>());
  // Rooms 8 and 9 share a last_msg_date, and 9 comes first. Room 7's last_msg_date comes from
  // reg_date. Room 10 has no date and comes last.
  EXPECT_EQ(order, (std::vector<std::int64_t>{9, 8, 7, 10}));
  // raw is the sent element as sorted-key JSON, so it keeps ch_idx as the string "7".
  EXPECT_EQ(rooms[2], bt::json::parse(R"({"ch_idx":7,"ch_nm":"개발","ch_type":null,"last_msg":null,
      "last_msg_date":"2024-01-01","raw":"{\"ch_idx\":\"7\",\"ch_name\":\"개발\",\"ch_nm\":null,\"reg_date\":\"2024-01-01\"}"})"));
  EXPECT_EQ(rooms[3]["ch_nm"], nullptr);
  EXPECT_EQ(rooms[3]["raw"], "{\"a\":2,\"ch_idx\":10,\"z\":1}");
  EXPECT_EQ(rooms[1]["ch_type"], "DM");
}

// The new mark is the largest of the stored mark, the newest cached message of the room and the
// given msgIdx. The date is always overwritten, with null when none is given.
TEST_F(ChannelCache, ReadMarksOnlyRise) {
  RawDb raw(file());
  // Reads by room only. Each room has a single mark when it is called.
  auto mark = [&](int ch) {
    return raw.rows("SELECT last_read_msg_idx AS m, last_read_date AS d FROM channel_reads WHERE ch_idx = " +
                    std::to_string(ch));
  };
  // Stored 120, newest cached 150, msgIdx 100 -> 150.
  ok(sync_set_last_read(state(), 1, 7, 120, "d1"));
  ok(sync_upsert_messages(state(), {message(150, 1, "x")}));
  ok(sync_set_last_read(state(), 1, 7, 100, std::nullopt));
  // max(120, 150, 100) = 150. The stored date "d1" is replaced by null.
  EXPECT_EQ(mark(1), bt::json::parse(R"([{"m":150,"d":null}])"));
  // Stored 120, nothing cached, msgIdx absent -> stays 120.
  ok(sync_set_last_read(state(), 2, 7, 120, "d"));
  ok(sync_set_last_read(state(), 2, 7, std::nullopt, "d2"));
  // With no msgIdx and nothing cached, the stored 120 stays and only the date changes.
  EXPECT_EQ(mark(2), bt::json::parse(R"([{"m":120,"d":"d2"}])"));
  // No mark, no messages, msgIdx 300 -> 300.
  ok(sync_set_last_read(state(), 3, 7, 300, std::nullopt));
  EXPECT_EQ(mark(3), bt::json::parse(R"([{"m":300,"d":null}])"));
  // Another user's mark is separate.
  ok(sync_set_last_read(state(), 3, 8, std::nullopt, std::nullopt));
  // A user with no mark, no messages and no msgIdx gets 0.
  EXPECT_EQ(raw.value("SELECT last_read_msg_idx FROM channel_reads WHERE ch_idx = 3 AND user_idx = 8"), 0);
}

// Counts messages above the user's mark that are not from that user. A null sender and a message
// marked deleted both count.
TEST_F(ChannelCache, UnreadCounts) {
  // Room 1: mark 100; above it 5 messages, 2 by user 7, 1 with no sender -> 3.
  ok(sync_set_last_read(state(), 1, 7, 100, std::nullopt));
  ok(sync_upsert_messages(
      state(), {message(90, 1, "read"), message(101, 1, "a", {{"sender", 7}}), message(102, 1, "b", {{"sender", 7}}),
                message(103, 1, "c", {{"sender", nullptr}}), message(104, 1, "d", {{"sender", 8}}),
                message(105, 1, "e", {{"msg_type", "deleted"}})}));
  // Room 2: never opened by user 7 (only user 8 has a mark): every message of others counts, user 7's own not.
  // Room 3: all read. Room 5: never opened, only user 7's own message.
  ok(sync_upsert_messages(state(), {message(201, 2, "x"), message(202, 2, "y", {{"sender", 7}}), message(203, 2, "z"),
                                    message(301, 3, "y"), message(501, 5, "mine", {{"sender", 7}})}));
  // With no msgIdx the mark rises to room 3's newest cached message, 301, so nothing is unread.
  ok(sync_set_last_read(state(), 3, 7, std::nullopt, std::nullopt));
  ok(sync_set_last_read(state(), 2, 8, std::nullopt, std::nullopt));

  // Rooms with 0 unread are left out: room 3 is fully read, room 4 has no messages and room 5
  // holds only user 7's own. The repeated 1 yields a single key. Room 2 counts 201 and 203.
  EXPECT_EQ(ok(sync_unread_counts(state(), {1, 2, 3, 1, 4, 5}, 7)), bt::json::parse(R"({"1":3,"2":2})"));
  // Listing one room leaves the others out of the answer.
  EXPECT_EQ(ok(sync_unread_counts(state(), {2}, 7)), bt::json::parse(R"({"2":2})"));
  // An empty room list answers an empty object.
  EXPECT_EQ(ok(sync_unread_counts(state(), {}, 7)), bt::json::object());
}

// Builds DbState directly instead of using DbFixture, so each test picks its own folder.
class Opening : public ::testing::Test {};

// The data folder would sit under a regular file, so opening fails with SQLite's own text. The
// state stays uninitialized afterwards.
TEST_F(Opening, AnUnusableFolderFailsWithSqliteTextAndLeavesTheStateEmpty) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  DbState state(dir.path() / "plain-file" / "sub");
  EXPECT_EQ(err(sync_state_get(state, "k")), "unable to open database file");
  // with_connection reports its default message while no connection is open. The second form
  // returns the text passed as kMailNotInitialized.
  EXPECT_EQ(err(state.with_connection([](sqlite3*) -> bt::Result<int> { return 1; })), "DB not initialized");
  EXPECT_EQ(err(state.with_connection([](sqlite3*) -> bt::Result<int> { return 1; }, kMailNotInitialized)),
            "DB 미초기화");
  // A new folder makes the next command open normally. The folder is created with owner-only
  // permissions.
  state.set_data_dir(dir.path() / "good");
  EXPECT_EQ(ok(sync_state_get(state, "k")), nullptr);
  EXPECT_EQ(std::filesystem::status(dir.path() / "good").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// XDG_DATA_HOME and HOME are saved first and put back at the end.
TEST_F(Opening, DefaultFolderFollowsXdgDataHome) {
  TempDir dir;
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  // default_data_dir appends the app folder to XDG_DATA_HOME and creates it owner-only.
  EXPECT_EQ(ok(default_data_dir()), dir.path() / "data" / "com.keelstone.chat");
  EXPECT_EQ(
      std::filesystem::status(dir.path() / "data" / "com.keelstone.chat").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_all);
  {
    // A default-built state opens the file in that folder. The block closes the state before the
    // file's existence is checked.
    DbState state;
    state.set_background_indexing(false);
    ok(sync_backfill_set(state, 1));
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "com.keelstone.chat" / "brimtalk.db"));
  // A relative XDG_DATA_HOME is ignored: the home folder's .local/share is used.
  ::setenv("XDG_DATA_HOME", "relative", 1);
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  // A relative XDG_DATA_HOME is skipped, so HOME/.local/share is used instead.
  EXPECT_EQ(ok(default_data_dir()), dir.path() / "home" / ".local" / "share" / "com.keelstone.chat");
  ::setenv("HOME", saved_home.c_str(), 1);
  if (old_xdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

// Four threads issue the first command on one state at the same time. Each must succeed, and the
// schema must end at the expected user_version.
TEST_F(Opening, ConcurrentFirstCommandsBuildTheSchemaOnce) {
  TempDir dir;
  DbState state(dir.path());
  state.set_background_indexing(false);
  std::vector<std::thread> threads;
  // failures is atomic because every thread may increment it. Each lambda captures i by value, so
  // every thread writes its own key.
  std::atomic<int> failures = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      if (!sync_state_set(state, "k" + std::to_string(i), "v")) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  RawDb raw(dir.path() / "brimtalk.db");
  // Four distinct keys give four rows, so no write was lost to the concurrent setup.
  EXPECT_EQ(raw.value("SELECT count(*) FROM sync_state"), 4);
  EXPECT_EQ(raw.value("PRAGMA user_version"), 16);
}

// Calling the ensure step twice must succeed, and it must leave user_version unchanged.
TEST_F(Opening, MailSettingsTable) {
  TempDir dir;
  DbState state(dir.path());
  state.set_background_indexing(false);
  ok(ensure_mail_settings_table(state));
  ok(ensure_mail_settings_table(state));
  RawDb raw(dir.path() / "brimtalk.db");
  // owner_user_id is the primary key, while value_json and updated_at are NOT NULL. updated_at
  // defaults to CURRENT_TIMESTAMP.
  EXPECT_EQ(raw.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('mail_settings')"),
            bt::json::parse(R"([{"name":"owner_user_id","type":"TEXT","notnull":0,"dflt_value":null,"pk":1},
                                {"name":"value_json","type":"TEXT","notnull":1,"dflt_value":null,"pk":0},
                                {"name":"updated_at","type":"TEXT","notnull":1,"dflt_value":"CURRENT_TIMESTAMP","pk":0}])"));
  EXPECT_EQ(raw.value("PRAGMA user_version"), 16);
  // The mail subsystem runs its own statements under the same lock.
  auto n = state.with_connection([](sqlite3* db) -> bt::Result<bt::json> {
    auto st = Statement::prepare(db, "INSERT INTO mail_settings (owner_user_id, value_json) VALUES ('1', '{}')");
    if (!st) return bt::fail(st.error());
    if (auto r = st->run(); !r) return bt::fail(r.error());
    // sqlite3_changes64 counts the rows changed by the most recent statement, here the one
    // inserted row.
    return sqlite3_changes64(db);
  });
  EXPECT_EQ(ok(n), 1);
}

}  // namespace
}  // namespace bt::db::testing
