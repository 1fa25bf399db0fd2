#pragma once
// The mail account records (`MailSettings`, one per owner key) in the table `mail_settings`
// of the local database, the password only in its protected form.
//
// Threads: blocking (SQLite under the DbState lock, and the key store on first use); call
// from the database executor or the blocking pool.
#include <optional>
#include <string>
#include <string_view>

#include "database/db_state.hpp"
#include "mail/records.hpp"
#include "mail/store/secret_box.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::mail {

// The shared key of a page that knows no signed-in user.
inline constexpr std::string_view kLocalMailOwner = "__local_mail__";

// The record as one compact JSON object, keys in field order, `displayName` null when none.
bt::ordered_json mail_settings_json(const MailSettings& s);
std::string serialize_mail_settings(const MailSettings& s);

// Reads a stored record: keys in any order, unknown keys ignored, a key twice, a missing key
// or a wrong type is an error with the reader's text.
bt::Result<MailSettings> parse_mail_settings(std::string_view json_text);

// The owner's own record, else the shared local record (`__local_mail__`); none when neither
// exists. Another owner's record is never answered. The password comes back plain; one that
// cannot be decrypted is an error asking the user to enter it again.
bt::Result<std::optional<MailSettings>> load_mail_settings(bt::db::DbState& db, SecretBox& box, std::string_view owner);

// Writes a copy of `s` under the trimmed owner (its `ownerUserId` set to that key) with the
// password protected; answers the copy with the plain password.
bt::Result<MailSettings> save_mail_settings(bt::db::DbState& db, SecretBox& box, std::string_view owner,
                                            const MailSettings& s);

}  // namespace bt::mail
