/*
 * Keeps one JSON mail account record per owner key in the `mail_settings` table, with the password
 * sealed by `SecretBox`. `parse_mail_settings` checks stored text strictly through `Reader`, which
 * keeps only the first problem it finds, and `mail_settings_json` builds the compact form. Loading
 * takes the owner's row, else the local row, and opens the password under the key of the row it
 * found; a legacy value is then sealed again in place. Saving trims the owner, checks whether
 * other rows hold sealed passwords to decide whether a new key may be made, seals the password,
 * then inserts or replaces the row.
 */
#include "mail/store/settings_store.hpp"

#include <set>

#include "database/sqlite_util.hpp"
#include "mail/imap/session.hpp"

namespace bt::mail {
namespace {

// Builds the type text for error messages, with the value for scalars: 3.5 gives "floating point
// `3.5`" and "a" gives "string \"a\"". Objects and any other type fall to "map".
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

// Each setter records an error only while `error` is empty, so the first failing field names the
// message. On any failure the output field keeps its earlier value.
struct Reader {
  const nlohmann::json& obj;
  std::string error;

  // A missing key yields null; it becomes an error only when the field is required.
  const nlohmann::json* get(const char* key, bool required) {
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (required && error.empty()) error = std::string("missing field `") + key + "`";
      return nullptr;
    }
    return &*it;
  }
  void text(const char* key, std::string& out) {
    const auto* v = get(key, true);
    if (!v) return;
    if (!v->is_string()) {
      if (error.empty()) error = "invalid type: " + describe(*v) + ", expected a string";
      return;
    }
    out = v->get<std::string>();
  }
  void optional_text(const char* key, std::optional<std::string>& out) {
    const auto* v = get(key, false);
    // A missing or null value leaves `out` as it was, so `displayName` stays nullopt.
    if (!v || v->is_null()) return;
    if (!v->is_string()) {
      if (error.empty()) error = "invalid type: " + describe(*v) + ", expected a string";
      return;
    }
    out = v->get<std::string>();
  }
  void port(const char* key, std::uint16_t& out) {
    const auto* v = get(key, true);
    if (!v) return;
    if (v->is_number_unsigned() || v->is_number_integer()) {
      // Unsigned values are clamped to 70000 before the cast to `long long`, so one as large as
      // 2^64-1 cannot wrap negative. It still fails the range check, and the message shows the
      // original number. 993 passes, 70000 fails, -1 fails, and 993.0 fails as the wrong type.
      auto n = v->is_number_unsigned()
                   ? static_cast<long long>(v->get<unsigned long long>() > 70000 ? 70000 : v->get<unsigned long long>())
                   : v->get<long long>();
      if (n < 0 || n > 65535) {
        if (error.empty()) error = "invalid value: integer `" + v->dump() + "`, expected u16";
        return;
      }
      out = static_cast<std::uint16_t>(n);
      return;
    }
    if (error.empty()) error = "invalid type: " + describe(*v) + ", expected u16";
  }
  void flag(const char* key, bool& out) {
    const auto* v = get(key, true);
    if (!v) return;
    if (!v->is_boolean()) {
      if (error.empty()) error = "invalid type: " + describe(*v) + ", expected a boolean";
      return;
    }
    out = v->get<bool>();
  }
};

// Thrown from inside the parser callback to stop parsing at the first repeated key.
struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string protect_copy_error(const std::string& e) { return "메일 비밀번호 보호 실패: " + e; }

// A row sealed before the owner was bound to its password is sealed again in the current
// form, unless another writer changed it meanwhile. A failure leaves the old row, which
// still opens.
void reseal(bt::db::DbState& db, SecretBox& box, const std::string& owner, const std::string& old_text,
            const MailSettings& plain) {
  // Passing false means a reseal never makes a key. If sealing fails, the function returns and the
  // legacy row stays as it is.
  auto sealed = box.protect(plain.password, owner, false);
  if (!sealed) return;
  MailSettings stored = plain;
  stored.password = std::move(*sealed);
  const std::string text = mail_settings_json(stored).dump(-1, ' ', false, bt::ordered_json::error_handler_t::replace);
  (void)db.with_connection(
      [&](sqlite3* conn) -> bt::Result<void> {
        auto st = bt::db::Statement::prepare(
            conn, "UPDATE mail_settings SET value_json = ?1 WHERE owner_user_id = ?2 AND value_json = ?3");
        if (!st) return bt::fail(st.error());
        if (auto b = st->bind_text(1, text); !b) return b;
        if (auto b = st->bind_text(2, owner); !b) return b;
        if (auto b = st->bind_text(3, old_text); !b) return b;
        return st->run();
      },
      bt::db::kMailNotInitialized);
}

// Whether a row other than `replaced` (the one a save is about to overwrite, whose password
// the user has just given again) holds a sealed password; a row that does not read as a
// record counts when its text carries the sealed prefix. While one does, no new key may be
// made: it could not open that password, and a key file made beside the lost key would hide
// it for good. A failed query counts as yes.
bool sealed_passwords_exist(bt::db::DbState& db, std::string_view replaced) {
  auto found = db.with_connection(
      [&](sqlite3* conn) -> bt::Result<bool> {
        // Excludes the row that the coming save overwrites.
        auto st = bt::db::Statement::prepare(conn, "SELECT value_json FROM mail_settings WHERE owner_user_id <> ?1");
        if (!st) return bt::fail(st.error());
        if (auto b = st->bind_text(1, replaced); !b) return bt::fail(b.error());
        for (;;) {
          auto row = st->step();
          if (!row) return bt::fail(row.error());
          if (!*row) return false;
          // A value that is not text does not count as a sealed password.
          if (st->column_type(0) != SQLITE_TEXT) continue;
          const std::string text = st->column_text(0);
          auto parsed = parse_mail_settings(text);
          // For a row that parses, only its password field decides; for one that does not, either
          // prefix anywhere in its text counts.
          if (parsed ? SecretBox::is_protected(parsed->password)
                     : text.find(SecretBox::kPrefix) != std::string::npos ||
                           text.find(SecretBox::kLegacyPrefix) != std::string::npos)
            return true;
        }
      },
      bt::db::kMailNotInitialized);
  // A failed connection or query answers true, so no key gets made.
  return !found || *found;
}

}  // namespace

bt::ordered_json mail_settings_json(const MailSettings& s) {
  bt::ordered_json j = bt::ordered_json::object();
  j["ownerUserId"] = s.ownerUserId;
  j["email"] = s.email;
  j["displayName"] = s.displayName ? bt::ordered_json(*s.displayName) : bt::ordered_json(nullptr);
  j["imapHost"] = s.imapHost;
  j["imapPort"] = s.imapPort;
  j["imapTls"] = s.imapTls;
  j["smtpHost"] = s.smtpHost;
  j["smtpPort"] = s.smtpPort;
  j["smtpTls"] = s.smtpTls;
  j["username"] = s.username;
  j["password"] = s.password;
  return j;
}

std::string serialize_mail_settings(const MailSettings& s) {
  return mail_settings_json(s).dump(-1, ' ', false, bt::ordered_json::error_handler_t::replace);
}

bt::Result<MailSettings> parse_mail_settings(std::string_view json_text) {
  nlohmann::json root;
  try {
    std::set<std::string> seen;
    // Only key events at depth 1, the outer object's own keys, are checked for repeats; nested
    // objects are not checked.
    root = nlohmann::json::parse(json_text, [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
      if (depth == 1 && ev == nlohmann::json::parse_event_t::key) {
        std::string k = v.get<std::string>();
        if (!seen.insert(k).second) throw DuplicateKey("duplicate field `" + k + "`");
      }
      return true;
    });
  } catch (const DuplicateKey& e) {
    return bt::fail(e.what());
  } catch (const std::exception& e) {
    return bt::fail(e.what());
  }
  // Valid JSON that is not an object, such as `[]`, gives "invalid type: sequence, expected struct
  // MailSettings".
  if (!root.is_object()) return bt::fail("invalid type: " + describe(root) + ", expected struct MailSettings");
  MailSettings s;
  // Fields are read in this order, which sets which error wins when several are wrong.
  Reader r{root, {}};
  r.text("ownerUserId", s.ownerUserId);
  r.text("email", s.email);
  r.optional_text("displayName", s.displayName);
  r.text("imapHost", s.imapHost);
  r.port("imapPort", s.imapPort);
  r.flag("imapTls", s.imapTls);
  r.text("smtpHost", s.smtpHost);
  r.port("smtpPort", s.smtpPort);
  r.flag("smtpTls", s.smtpTls);
  r.text("username", s.username);
  r.text("password", s.password);
  if (!r.error.empty()) return bt::fail(r.error);
  return s;
}

bt::Result<std::optional<MailSettings>> load_mail_settings(bt::db::DbState& db, SecretBox& box,
                                                           std::string_view owner) {
  // The table is ensured on every load and save, before any query.
  if (auto ok = bt::db::ensure_mail_settings_table(db); !ok) return bt::fail(ok.error());
  // The row found: its owner key (the password's associated data) and its text.
  using Row = std::pair<std::string, std::string>;
  auto found = db.with_connection(
      [&](sqlite3* conn) -> bt::Result<std::optional<Row>> {
        // Any prepare, bind or step failure, or a value that is not text, counts as no row, not as
        // an error.
        auto lookup = [&](std::string_view key) -> std::optional<Row> {
          auto st = bt::db::Statement::prepare(conn, "SELECT value_json FROM mail_settings WHERE owner_user_id = ?1");
          if (!st || !st->bind_text(1, key)) return std::nullopt;
          auto row = st->step();
          if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return std::nullopt;
          return Row{std::string(key), st->column_text(0)};
        };
        if (auto own = lookup(owner)) return own;
        // The local row is tried only when the caller is someone else. `row_owner` records the key
        // the row was found under, because that key is the password's associated data.
        if (owner != kLocalMailOwner) {
          if (auto local = lookup(kLocalMailOwner)) return local;
        }
        return std::optional<Row>();
      },
      bt::db::kMailNotInitialized);
  if (!found) return bt::fail(found.error());
  // When neither row exists, the answer is an empty optional, not an error.
  if (!*found) return std::optional<MailSettings>();
  const auto& [row_owner, row_text] = **found;
  auto parsed = parse_mail_settings(row_text);
  if (!parsed) return bt::fail(parsed.error());
  const std::string stored_password = parsed->password;
  // The key of the row found is used, not the caller's owner, so a password in the local row opens
  // under `kLocalMailOwner`.
  auto plain = box.unprotect(stored_password, row_owner);
  if (!plain) return bt::fail(plain.error());
  parsed->password = std::move(*plain);
  // Runs only after a successful decrypt. The row's original text serves as the compare value, and
  // the plain password is answered whatever the reseal does.
  if (SecretBox::is_legacy(stored_password)) reseal(db, box, row_owner, row_text, *parsed);
  return std::optional<MailSettings>(std::move(*parsed));
}

bt::Result<MailSettings> save_mail_settings(bt::db::DbState& db, SecretBox& box, std::string_view owner,
                                            const MailSettings& s) {
  // The trimmed key is both the row's key and the sealed password's associated data.
  std::string key = trim_unicode(owner);
  if (auto ok = bt::db::ensure_mail_settings_table(db); !ok) return bt::fail(ok.error());
  MailSettings copy = s;
  copy.ownerUserId = key;
  // `copy` keeps the plain password for the answer, while `stored` gets the sealed one.
  MailSettings stored = copy;
  // A new key may be made only when no other row holds a sealed password; this owner's row does
  // not count because it is being overwritten.
  auto sealed = box.protect(copy.password, key, !sealed_passwords_exist(db, key));
  if (!sealed) return bt::fail(protect_copy_error(sealed.error()));
  stored.password = std::move(*sealed);
  std::string text = serialize_mail_settings(stored);
  auto written = db.with_connection(
      [&](sqlite3* conn) -> bt::Result<void> {
        // One row per owner: an existing row has its text and time replaced.
        auto st = bt::db::Statement::prepare(conn,
                                             "INSERT INTO mail_settings (owner_user_id, value_json, updated_at) "
                                             "VALUES (?1, ?2, CURRENT_TIMESTAMP) "
                                             "ON CONFLICT(owner_user_id) DO UPDATE "
                                             "SET value_json = excluded.value_json, updated_at = CURRENT_TIMESTAMP");
        if (!st) return bt::fail(st.error());
        if (auto b = st->bind_text(1, key); !b) return b;
        if (auto b = st->bind_text(2, text); !b) return b;
        return st->run();
      },
      bt::db::kMailNotInitialized);
  if (!written) return bt::fail(written.error());
  // Answers with the trimmed owner and the plain password, not the stored form.
  return copy;
}

}  // namespace bt::mail
