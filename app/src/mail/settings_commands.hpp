#pragma once
// The mail settings commands: an owner's account settings read (`mail_settings_get`) and
// written (`mail_settings_set`) through the settings store (store/settings_store.hpp), and
// their command rows. The state they take, `MailState`, is in mail/state.hpp.
//
// Threads: the commands block (SQLite, the key store). Their command rows hand the work to the
// key store, which runs it once the password key is settled (at once when it is, else in call
// order on the key's own thread), so the database executor never waits on the Secret Service.
#include <functional>
#include <string>

#include "database/db_state.hpp"
#include "mail/records.hpp"
#include "mail/state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::mail {

// mail_settings_get {ownerUserId}: {configured, settings}; a record found under the shared
// local key is copied under a non-blank owner.
bt::Result<bt::ordered_json> mail_settings_get(bt::db::DbState& db, MailState& mail, std::string owner);

// mail_settings_set {settings}: validates ("사용자 정보가 없습니다.", "메일 주소, 서버, 계정, 비밀번호를
// 모두 입력해주세요.", "포트가 올바르지 않습니다.") and stores the record under its owner.
bt::Result<void> mail_settings_set(bt::db::DbState& db, MailState& mail, MailSettings settings);

// The command rows of the two above: `done` is called once, from any thread, after the key is
// settled. The checks of mail_settings_set answer at once.
void mail_settings_get_row(bt::db::DbState& db, MailState& mail, std::string owner,
                           std::function<void(bt::Result<bt::ordered_json>)> done);
void mail_settings_set_row(bt::db::DbState& db, MailState& mail, MailSettings settings,
                           std::function<void(bt::Result<void>)> done);

}  // namespace bt::mail
