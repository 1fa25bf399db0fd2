/*
 * Validates mail settings and stores them through the settings store, and reads them back as JSON.
 * A write and the owner copy made on read both drop the settings cache, and a set also clears the
 * session pool. The row variants run the work later through the key store's `when_ready`,
 * capturing `db` and `mail` by reference, so both must outlive that callback.
 */
#include "mail/settings_commands.hpp"

#include <string_view>
#include <utility>

#include "mail/store/settings_store.hpp"
#include "util/utf8.hpp"

namespace bt::mail {

namespace {
// Empty once Unicode white space is trimmed.
bool blank(std::string_view text) { return bt::utf8::trim_unicode(text).empty(); }

// Checks run in order: owner, then the required text fields and the password, then the ports; the
// first group that fails gives the answer. The password is only tested for emptiness, so a
// password of spaces passes.
bt::Result<void> check_settings(const MailSettings& s) {
  if (blank(s.ownerUserId)) return bt::fail("사용자 정보가 없습니다.");
  if (blank(s.email) || blank(s.imapHost) || blank(s.smtpHost) || blank(s.username) || s.password.empty())
    return bt::fail("메일 주소, 서버, 계정, 비밀번호를 모두 입력해주세요.");
  if (s.imapPort == 0 || s.smtpPort == 0) return bt::fail("포트가 올바르지 않습니다.");
  return {};
}
}  // namespace

bt::Result<bt::ordered_json> mail_settings_get(bt::db::DbState& db, MailState& mail, std::string owner) {
  auto loaded = load_mail_settings(db, mail.secrets(), owner);
  if (!loaded) return bt::fail(loaded.error());
  bt::ordered_json out = bt::ordered_json::object();
  if (!*loaded) {
    out["configured"] = false;
    out["settings"] = nullptr;
    return out;
  }
  MailSettings record = std::move(**loaded);
  // A record whose owner differs from a non-blank request is saved again under that owner, and the
  // reply shows the saved copy. The cache is dropped even when that save fails.
  if (!blank(owner) && record.ownerUserId != owner) {
    auto saved = save_mail_settings(db, mail.secrets(), owner, record);
    mail.settings_cache().drop();
    if (!saved) return bt::fail(saved.error());
    record = std::move(*saved);
  }
  out["configured"] = true;
  out["settings"] = mail_settings_json(record);
  return out;
}

void mail_settings_get_row(bt::db::DbState& db, MailState& mail, std::string owner,
                           std::function<void(bt::Result<bt::ordered_json>)> done) {
  mail.secrets().when_ready(
      [&db, &mail, owner = std::move(owner), done = std::move(done)] { done(mail_settings_get(db, mail, owner)); });
}

void mail_settings_set_row(bt::db::DbState& db, MailState& mail, MailSettings settings,
                           std::function<void(bt::Result<void>)> done) {
  // An invalid record is answered at once, without waiting for the key store.
  if (auto ok = check_settings(settings); !ok) return done(std::move(ok));
  mail.secrets().when_ready([&db, &mail, settings = std::move(settings), done = std::move(done)] {
    done(mail_settings_set(db, mail, settings));
  });
}

bt::Result<void> mail_settings_set(bt::db::DbState& db, MailState& mail, MailSettings s) {
  if (auto ok = check_settings(s); !ok) return ok;
  std::string owner = s.ownerUserId;
  auto saved = save_mail_settings(db, mail.secrets(), owner, s);
  // Neither the settings nor the sessions logged in with them before are used again.
  mail.settings_cache().drop();
  mail.sessions().clear();
  // The cache and the sessions are cleared before the save result is checked, so a failed write
  // also leaves nothing from before it in use.
  if (!saved) return bt::fail(saved.error());
  return {};
}

}  // namespace bt::mail
