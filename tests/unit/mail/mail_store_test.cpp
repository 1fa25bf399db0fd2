// The settings store and commands on a real SQLite file, with the key in a 0600 file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "mail/settings_commands.hpp"
#include "mail/store/settings_store.hpp"
#include "mail_fixture.hpp"
#include "mail_test_support.hpp"

namespace bt::mail {
namespace {

// Builds one owner's record on the shared fixture values, then sets an email with spaces around it
// (the round trip at 74 expects it back untrimmed) and an SMTP host of its own. The default
// password holds a quote and a backslash, so it must survive JSON escaping, and its start is what
// the byte search of the database files looks for.
MailSettings record(std::string owner, std::string password = "pa\"ss\\w0rd") {
  MailSettings s = bt::mailtest::settings_for(std::move(owner), "user", std::move(password), 993, "imap.example.test");
  s.email = " user@example.test ";
  s.smtpHost = "smtp.example.test";
  return s;
}

// Reads a whole file as raw bytes, so it serves both the key file and the SQLite database and
// journal files scanned for a clear password.
std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Each test gets a fresh temporary directory with the database under data and the key file under
// config. Members are built in declaration order, so dir must stay first: db and mail are built
// from its path.
class MailStore : public ::testing::Test {
 protected:
  bt::mailtest::TempDir dir;
  bt::db::DbState db{dir.path + "/data"};
  MailState mail{MailConfig{}, KeyHome::File, dir.path + "/config/mail-key"};

  // Returns the stored value_json for exactly this owner, or an empty string when there is no row
  // or any step fails; test 215 relies on the empty string to mean nothing was written.
  std::string row_text(const std::string& owner) {
    auto r = db.with_connection([&](sqlite3* c) -> bt::Result<std::string> {
      auto st = bt::db::Statement::prepare(c, "SELECT value_json FROM mail_settings WHERE owner_user_id = ?1");
      if (!st) return bt::fail(st.error());
      st->bind_text(1, owner);
      auto row = st->step();
      if (!row || !*row) return bt::fail("no row");
      return st->column_text(0);
    });
    return r ? *r : std::string();
  }

  // Writes JSON straight into the table, past the save path's validation and sealing, to plant
  // rows that set would refuse or write differently. It creates the table first, since a test may
  // call it before any set. INSERT OR REPLACE lets the loop at 133 reuse one owner, each call
  // overwriting the last row.
  void raw_row(const std::string& owner, const std::string& json) {
    ASSERT_TRUE(bt::db::ensure_mail_settings_table(db));
    auto r = db.with_connection([&](sqlite3* c) -> bt::Result<void> {
      auto st = bt::db::Statement::prepare(
          c, "INSERT OR REPLACE INTO mail_settings (owner_user_id, value_json) VALUES (?1, ?2)");
      if (!st) return bt::fail(st.error());
      st->bind_text(1, owner);
      st->bind_text(2, json);
      return st->run();
    });
    ASSERT_TRUE(r) << r.error();
  }
};

// The owner is saved as " 42 " and read as "42", so the store trims owners on write; the record
// then comes back with the password exact and an unset display name as null.
TEST_F(MailStore, PasswordIsStoredOnlyProtectedAndRoundTrips) {
  ASSERT_TRUE(mail_settings_set(db, mail, record(" 42 ")));
  auto got = mail_settings_get(db, mail, "42");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["configured"], true);
  EXPECT_EQ((*got)["settings"]["ownerUserId"], "42");
  EXPECT_EQ((*got)["settings"]["email"], " user@example.test ");
  EXPECT_EQ((*got)["settings"]["password"], "pa\"ss\\w0rd");
  EXPECT_TRUE((*got)["settings"]["displayName"].is_null());
  EXPECT_EQ(mail.secrets().key_home(), "file");
  struct stat st {};
  // The key file must exist after the first set and carry only owner read and write permissions.
  ASSERT_EQ(::stat((dir.path + "/config/mail-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Neither the database file nor its journal holds the password in the clear.
  for (const auto& p : std::filesystem::directory_iterator(dir.path + "/data"))
    EXPECT_EQ(file_text(p.path()).find("pa\"ss"), std::string::npos) << p.path();
}

// Alice's row is never offered to another owner: until the local account has a record, bob gets
// the exact "not configured" answer.
TEST_F(MailStore, FallbackIsTheLocalAccountNeverAnotherOwners) {
  ASSERT_TRUE(mail_settings_set(db, mail, record("alice")));
  auto none = mail_settings_get(db, mail, "bob");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"configured":false,"settings":null})");

  // Once the local account is configured, bob's read is answered from its record, relabelled with
  // bob's owner id.
  ASSERT_TRUE(mail_settings_set(db, mail, record(std::string(kLocalMailOwner), "local-pw")));
  auto copied = mail_settings_get(db, mail, "bob");
  ASSERT_TRUE(copied);
  EXPECT_EQ((*copied)["settings"]["ownerUserId"], "bob");
  EXPECT_EQ((*copied)["settings"]["password"], "local-pw");
  // Bob now has a row of his own, so the get above wrote the copy; a load does not go through the
  // fallback.
  auto own = load_mail_settings(db, mail.secrets(), "bob");
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->ownerUserId, "bob");
  // A blank owner reads through the fallback and writes nothing.
  auto blank = mail_settings_get(db, mail, "  ");
  ASSERT_TRUE(blank);
  // A blank owner is answered under the local owner's id rather than a copy of it.
  EXPECT_EQ((*blank)["settings"]["ownerUserId"], "__local_mail__");
}

// A row with a clear password and an unknown field ("extra") still loads; saving it back must
// store the password sealed in the btpw2 form.
TEST_F(MailStore, StoredRowsAreReadStrictly) {
  raw_row(
      "plain",
      R"({"ownerUserId":"plain","email":"e","displayName":null,"imapHost":"h","imapPort":993,"imapTls":true,"smtpHost":"s","smtpPort":465,"smtpTls":true,"username":"u","password":"clear","extra":1})");
  auto plain = load_mail_settings(db, mail.secrets(), "plain");
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->password, "clear");
  ASSERT_TRUE(save_mail_settings(db, mail.secrets(), "plain", **plain));
  auto resaved = db.with_connection([](sqlite3* c) -> bt::Result<std::string> {
    auto st = bt::db::Statement::prepare(c, "SELECT value_json FROM mail_settings WHERE owner_user_id = 'plain'");
    if (!st || !st->step()) return bt::fail("no row");
    return st->column_text(0);
  });
  ASSERT_TRUE(resaved);
  EXPECT_EQ(resaved->find("clear"), std::string::npos);
  EXPECT_NE(resaved->find("btpw2:"), std::string::npos);

  struct Bad {
    const char* json;
    const char* error_part;
  } bad[] = {
      {R"({"ownerUserId":"x","ownerUserId":"y"})", "duplicate field `ownerUserId`"},
      {R"({"ownerUserId":"x"})", "missing field `email`"},
      {R"({"ownerUserId":"x","email":"e","imapHost":"h","imapPort":70000,"imapTls":true,"smtpHost":"s","smtpPort":1,"smtpTls":true,"username":"u","password":"p"})",
       "expected u16"},
      {R"({"ownerUserId":"x"} trailing)", "parse error"},
  };
  // Each bad JSON replaces the same "bad" row, so every load reads only that case; the error must
  // name the fault, e.g. 70000 does not fit a u16 port (65535 at most).
  for (const auto& b : bad) {
    raw_row("bad", b.json);
    auto r = load_mail_settings(db, mail.secrets(), "bad");
    ASSERT_FALSE(r) << b.json;
    EXPECT_NE(r.error().find(b.error_part), std::string::npos) << r.error();
  }
}

// A second state whose key file is elsewhere stands for a key that did not seal carol's password:
// the load fails with the fixed undecryptable text instead of returning bytes as a password.
TEST_F(MailStore, LostKeyIsALoadErrorNotAPassword) {
  ASSERT_TRUE(mail_settings_set(db, mail, record("carol")));
  MailState other{MailConfig{}, KeyHome::File, dir.path + "/other-key"};
  auto r = load_mail_settings(db, other.secrets(), "carol");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kUndecryptableText);
}

// Commands read the settings through load_async, which keeps what it read: it answers only
// what the store would answer now, and a failed read is asked again.
TEST_F(MailStore, KeptSettingsAreTheStoresCurrentAnswer) {
  // Drives the coroutine to completion on the runtime so each call reads as a plain result.
  auto load = [](MailState& state, bt::db::DbState& d, std::string owner) {
    return bt::mailtest::run(load_async(d, state, std::move(owner)));
  };
  ASSERT_TRUE(mail_settings_set(db, mail, record(std::string(kLocalMailOwner), "local-pw")));
  // Dave has no row yet, so the shared local record is answered with its own owner id, not
  // relabelled.
  auto shared = load(mail, db, "dave");
  ASSERT_TRUE(shared && *shared);
  EXPECT_EQ((*shared)->ownerUserId, kLocalMailOwner);
  // Reading the settings page copies the shared record under the owner.
  ASSERT_TRUE(mail_settings_get(db, mail, "dave"));
  // After the page read copied the record, dave's own row is what load_async answers.
  auto copied = load(mail, db, "dave");
  ASSERT_TRUE(copied && *copied);
  EXPECT_EQ((*copied)->ownerUserId, "dave");

  {
    // The log only covers this block; a repeat load issuing no statement that names mail_settings
    // shows the answer came from memory.
    bt::mailtest::StatementLog log(db);
    auto again = load(mail, db, "dave");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->password, "local-pw");
    EXPECT_EQ(log.naming("mail_settings"), 0u);
  }
  // A set for dave must drop what load_async kept, otherwise the next load would still answer
  // local-pw.
  ASSERT_TRUE(mail_settings_set(db, mail, record("dave", "new-pw")));
  auto replaced = load(mail, db, "dave");
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ((*replaced)->password, "new-pw");

  // A key that does not open the password fails every time, never from memory.
  MailState other{MailConfig{}, KeyHome::File, dir.path + "/other-key"};
  // Two attempts: each must query the table again, showing the undecryptable failure was not kept.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bt::mailtest::StatementLog log(db);
    auto r = load(other, db, "dave");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kUndecryptableText);
    EXPECT_GT(log.naming("SELECT value_json FROM mail_settings"), 0u);
  }
}

// A read that began before a write finishes after it: its older record is not kept.
TEST(SettingsCache, AReadOverlappingAWriteKeepsNothing) {
  // The generation is read before drop, as a read starting before a write would; put with that
  // older generation must be discarded, while put with the current one is kept.
  SettingsCache cache;
  const auto before = cache.generation();
  cache.drop();
  cache.put("dave", record("dave", "old-pw"), before);
  EXPECT_FALSE(cache.find("dave"));
  cache.put("dave", record("dave", "new-pw"), cache.generation());
  ASSERT_TRUE(cache.find("dave"));
  EXPECT_EQ(cache.find("dave")->password, "new-pw");
  // "dave " is not trimmed to "dave" on lookup.
  EXPECT_FALSE(cache.find("dave "));  // owners match exactly, as the store matches them
}

// A key file gone while sealed passwords remain: no new key is written beside them (it could
// not open them and would hide the old key for good); the key restored opens them again.
TEST_F(MailStore, NoNewKeyWhileSealedPasswordsItCannotOpenExist) {
  // Dave's password is sealed with the key, then the key file is deleted, and a fresh state is
  // built on the same path.
  ASSERT_TRUE(mail_settings_set(db, mail, record("dave", "first")));
  const std::string key_file = dir.path + "/config/mail-key";
  const std::string saved_key = file_text(key_file);
  std::filesystem::remove(key_file);

  MailState restarted{MailConfig{}, KeyHome::File, key_file};
  // Saving erin needs a key; with dave's sealed row present none is created, so the save fails
  // with the protection message, no key file appears and erin has no row.
  auto saved = mail_settings_set(db, restarted, record("erin", "second"));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("메일 비밀번호 보호 실패: "), std::string::npos) << saved.error();
  EXPECT_EQ(load_mail_settings(db, restarted.secrets(), "dave").error(), kUndecryptableText);
  EXPECT_FALSE(std::filesystem::exists(key_file));
  EXPECT_EQ(row_text("erin"), "");

  // The original key bytes are put back with 0600; the same restarted state then opens dave's row,
  // so the earlier failed key lookups were not kept in it.
  std::ofstream(key_file) << saved_key;
  ::chmod(key_file.c_str(), 0600);
  auto loaded = load_mail_settings(db, restarted.secrets(), "dave");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->password, "first");
}

// The password given again for the only sealed row replaces that row: nothing a new key
// could not open is left, so the key is made and the row opens with it.
TEST_F(MailStore, ANewKeyIsMadeWhenTheOnlySealedRowIsTheOneSavedAgain) {
  // Frank's is the only sealed row; once the key is gone it cannot be opened, and a new save for
  // the same owner replaces it.
  ASSERT_TRUE(mail_settings_set(db, mail, record("frank", "old")));
  const std::string key_file = dir.path + "/config/mail-key";
  std::filesystem::remove(key_file);
  MailState restarted{MailConfig{}, KeyHome::File, key_file};
  EXPECT_EQ(load_mail_settings(db, restarted.secrets(), "frank").error(), kUndecryptableText);
  // Here the save may create a new key because no other sealed row would be left unreadable by it.
  auto saved = mail_settings_set(db, restarted, record("frank", "new"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(std::filesystem::exists(key_file));
  EXPECT_EQ((*load_mail_settings(db, restarted.secrets(), "frank"))->password, "new");
}

// Each case breaks a rule and, where it breaks more than one, expects the earlier rule's message:
// blank_owner also has an empty email yet gets the owner message, blank_field also has port 0 yet
// gets the fields message.
TEST_F(MailStore, SetValidatesInOrder) {
  struct Case {
    MailSettings s;
    const char* text;
  };
  MailSettings blank_owner = record("   ");
  blank_owner.email = "";
  MailSettings blank_field = record("o");
  blank_field.email = "  ";
  blank_field.imapPort = 0;
  MailSettings zero_port = record("o");
  zero_port.smtpPort = 0;
  MailSettings empty_pw = record("o", "");
  Case cases[] = {{blank_owner, "사용자 정보가 없습니다."},
                  {blank_field, "메일 주소, 서버, 계정, 비밀번호를 모두 입력해주세요."},
                  {empty_pw, "메일 주소, 서버, 계정, 비밀번호를 모두 입력해주세요."},
                  {zero_port, "포트가 올바르지 않습니다."}};
  for (auto& c : cases) {
    auto r = mail_settings_set(db, mail, c.s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  // Emptiness is checked on the password as given, so three spaces count as a password.
  EXPECT_TRUE(mail_settings_set(db, mail, record("o", "   ")));  // a password of spaces passes
  MailSettings named = record("n");
  named.displayName = "";
  // An empty display name stays an empty string on the round trip, not null.
  ASSERT_TRUE(mail_settings_set(db, mail, named));
  EXPECT_EQ((*mail_settings_get(db, mail, "n"))["settings"]["displayName"], "");
}

// The form rows had before the owner was bound: AES-256-GCM without associated data.
std::string legacy_seal(const std::string& key_file, std::string_view plain) {
  // Reads the key file, strips trailing line ends and base64-decodes it; EVP_DecodeBlock counts
  // padding bytes in its length, hence only a lower bound of 32, the AES-256 key size that is the
  // only part used.
  std::string text = file_text(key_file);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::vector<unsigned char> key(text.size());
  const int n =
      EVP_DecodeBlock(key.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GE(n, 32);
  // Layout of the old form: 12-byte nonce, ciphertext of the same length as the text, 16-byte tag.
  // For "old-form-pw" (11 bytes) that is 39 bytes.
  std::vector<unsigned char> out(12 + plain.size() + 16);
  // A random nonce is written at the front, and EncryptInit reads it from there.
  RAND_bytes(out.data(), 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), out.data());
  EVP_EncryptUpdate(ctx, out.data() + 12, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  // With GCM, Final emits no further bytes; the update already wrote all plain.size() bytes after
  // the nonce.
  EVP_EncryptFinal_ex(ctx, out.data() + 12 + len, &len);
  // The tag goes right after the ciphertext, matching the layout at 275.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  // Room for 4 characters per started 3 bytes plus the NUL EVP_EncodeBlock writes; 39 bytes give a
  // 53-byte buffer, resized to the 52 characters returned.
  std::string b64(4 * ((out.size() + 2) / 3) + 1, '\0');
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), out.data(), static_cast<int>(out.size()))));
  return "btpw1:" + b64;
}

TEST_F(MailStore, ASealedPasswordOpensOnlyInItsOwnersRow) {
  // Both owners get sealed rows under the same key, so only the owner binding can tell them apart.
  ASSERT_TRUE(mail_settings_set(db, mail, record("alice", "alice-pw")));
  ASSERT_TRUE(mail_settings_set(db, mail, record("bob", "bob-pw")));
  // Bob's row given Alice's sealed password (a copied row, an edited file) does not open.
  auto alice = parse_mail_settings(row_text("alice"));
  ASSERT_TRUE(alice);
  ASSERT_TRUE(alice->password.starts_with("btpw2:"));
  auto bob = parse_mail_settings(row_text("bob"));
  ASSERT_TRUE(bob);
  bob->password = alice->password;
  // Bob's row now holds alice's sealed password, written past the save path; it must fail to open
  // as bob's, while alice's own row still opens.
  raw_row("bob", serialize_mail_settings(*bob));
  auto moved = load_mail_settings(db, mail.secrets(), "bob");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), kUndecryptableText);
  auto own = load_mail_settings(db, mail.secrets(), "alice");
  ASSERT_TRUE(own && *own) << (own ? "" : own.error());
  EXPECT_EQ((*own)->password, "alice-pw");
}

TEST_F(MailStore, RowsSealedTheOldWayOpenOnceAndAreSealedAgain) {
  // The first set is needed only to create the key file that legacy_seal reads.
  ASSERT_TRUE(mail_settings_set(db, mail, record("carol", "first")));  // makes the key file
  auto carol = parse_mail_settings(row_text("carol"));
  ASSERT_TRUE(carol);
  carol->password = legacy_seal(dir.path + "/config/mail-key", "old-form-pw");
  // Carol's row is replaced by one whose password is in the old btpw1 form, built with the same
  // key.
  raw_row("carol", serialize_mail_settings(*carol));

  auto loaded = load_mail_settings(db, mail.secrets(), "carol");
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error());
  EXPECT_EQ((*loaded)->password, "old-form-pw");
  // The load above must have rewritten the row: no btpw1 form is left and a btpw2 one is present.
  const std::string after = row_text("carol");
  EXPECT_EQ(after.find("btpw1:"), std::string::npos) << after;
  EXPECT_NE(after.find("btpw2:"), std::string::npos) << after;
  // A second load reads the rewritten form and gives the same password.
  auto again = load_mail_settings(db, mail.secrets(), "carol");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->password, "old-form-pw");
}

}  // namespace
}  // namespace bt::mail
