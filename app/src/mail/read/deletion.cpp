// The deletion's steps: to the trash, or removed for good.
#include "mail/read/deletion.hpp"

#include <utility>

#include "mail/imap/mailbox_name.hpp"
#include "mail/imap/sequence_set.hpp"
#include "mail/read/step_text.hpp"

namespace bt::mail::detail {

using boost::asio::awaitable;
using imap::distinct_count;
using imap::ImapClient;
using imap::ImapError;
using imap::sequence_set;

// The account's trash among the listed mailboxes: the last selectable one flagged \Trash, else
// the first selectable one named like a trash; none when there is neither.
std::optional<std::string> listed_trash(const std::vector<imap::ListEntry>& listed) {
  std::optional<std::string> by_attribute, by_name;
  for (const auto& e : listed) {
    if (e.has_attribute("\\Noselect")) continue;
    if (e.has_attribute("\\Trash")) by_attribute = e.name;
    if (!by_name && is_trash_folder(e.name)) by_name = e.name;
  }
  return by_attribute ? by_attribute : by_name;
}

bt::Result<DeleteSet> delete_set(const MailDeleteRequest& req) {
  const bool by_uid = req.uids && !req.uids->empty();
  const std::vector<std::uint32_t>& ids = by_uid ? *req.uids : req.seqs;
  if (ids.empty()) return bt::fail("삭제할 메일이 없습니다.");
  return DeleteSet{by_uid, sequence_set(ids), static_cast<std::uint32_t>(distinct_count(ids))};
}

namespace {

inline constexpr std::string_view kNoTrashText = "휴지통 폴더를 찾을 수 없어 메일을 삭제하지 않았습니다.";

constexpr const char* kFlagFailed = "삭제 플래그 설정 실패: ";
constexpr const char* kFlagTimedOut = "삭제 플래그 설정 시간이 초과되었습니다.";

// Flags the set \Deleted and removes it.
awaitable<bt::Result<void>> flag_and_expunge_set(ImapClient& c, const MailConfig& cfg, bool by_uid,
                                                 const std::string& set, bool uid_expunge) {
  c.set_deadline(cfg.command);
  auto stored = co_await c.store(by_uid, set, "+FLAGS.SILENT (\\Deleted)");
  if (!stored) co_return bt::fail(step_text(stored.error(), kFlagFailed, kFlagTimedOut));
  c.set_deadline(cfg.command);
  imap::ImapResult<void> expunged;
  if (uid_expunge) expunged = co_await c.uid_expunge(set);
  else expunged = co_await c.expunge();
  if (!expunged) co_return bt::fail(step_text(expunged.error(), "EXPUNGE 실패: ", "EXPUNGE 시간이 초과되었습니다."));
  co_return bt::Result<void>{};
}

// Flags the set \Deleted and removes only it: with UIDPLUS by UID EXPUNGE; without it the
// messages another client flagged \Deleted and kept lose the flag for the EXPUNGE and get it
// back after it, whether the removal worked or not.
awaitable<bt::Result<void>> flag_and_expunge(ImapClient& c, const MailConfig& cfg, bool by_uid, const std::string& set,
                                             bool uidplus) {
  if (by_uid && uidplus) co_return co_await flag_and_expunge_set(c, cfg, true, set, true);
  c.set_deadline(cfg.command);
  auto others = co_await c.search(true, "DELETED");
  if (!others) co_return bt::fail(step_text(others.error(), kFlagFailed, kFlagTimedOut));
  if (others->empty()) co_return co_await flag_and_expunge_set(c, cfg, by_uid, set, false);
  const std::string kept = sequence_set(std::move(*others));
  c.set_deadline(cfg.command);
  auto cleared = co_await c.store(true, kept, "-FLAGS.SILENT (\\Deleted)");
  if (!cleared) co_return bt::fail(step_text(cleared.error(), kFlagFailed, kFlagTimedOut));
  auto removed = co_await flag_and_expunge_set(c, cfg, by_uid, set, false);
  // UIDs this removal took (a chosen message flagged before) are no error to UID STORE.
  c.set_deadline(cfg.command);
  auto restored = co_await c.store(true, kept, "+FLAGS.SILENT (\\Deleted)");
  if (!removed) co_return removed;
  if (!restored)
    co_return bt::fail(step_text(restored.error(), "삭제 표시 복원 실패: ", "삭제 표시 복원 시간이 초과되었습니다."));
  co_return bt::Result<void>{};
}

// Where the folder's deleted mail goes: the trash (by its \Trash attribute, else by name), or
// none when it is removed for good. Without a trash the mail is removed for good only when the
// page asked the user for that (`permanent`); otherwise nothing is deleted.
awaitable<bt::Result<std::optional<std::string>>> trash_for(ImapClient& c, const MailConfig& cfg,
                                                            const std::string& folder, bool permanent) {
  if (is_trash_folder(folder)) co_return std::optional<std::string>();
  c.set_deadline(cfg.command);
  auto listed = co_await c.list_all();
  if (!listed)
    co_return bt::fail(step_text(listed.error(), "메일함 목록 조회 실패: ", "메일함 목록 조회 시간이 초과되었습니다."));
  std::optional<std::string> trash = listed_trash(*listed);
  if (!trash) {
    if (permanent) co_return std::optional<std::string>();
    co_return bt::fail(std::string(kNoTrashText));
  }
  // Deleting inside the trash removes for good; it never moves mail into itself.
  if (*trash == folder) co_return std::optional<std::string>();
  co_return trash;
}

awaitable<bt::Result<bool>> supports_uidplus(ImapClient& c, const MailConfig& cfg) {
  c.set_deadline(cfg.command);
  if (auto caps = co_await c.capability(); !caps)
    co_return bt::fail(
        step_text(caps.error(), "IMAP CAPABILITY 조회 실패: ", "IMAP CAPABILITY 조회 시간이 초과되었습니다."));
  co_return c.has_capability("UIDPLUS");
}

// Names the messages by UID from here on, so the expunge touches only them.
awaitable<bt::Result<void>> name_by_uid(ImapClient& c, const MailConfig& cfg, DeleteSet& target) {
  std::vector<std::uint32_t> uids;
  c.set_deadline(cfg.command);
  auto fetched = co_await c.fetch(false, target.set, "(UID)", [&](imap::FetchItem&& f) {
    if (f.uid) uids.push_back(*f.uid);
  });
  if (!fetched)
    co_return bt::fail(
        step_text(fetched.error(), "삭제 플래그 설정 실패: ", "삭제 플래그 설정 시간이 초과되었습니다."));
  if (uids.empty()) co_return bt::fail("메일을 찾을 수 없습니다.");
  target.set = sequence_set(std::move(uids));
  target.by_uid = true;
  co_return bt::Result<void>{};
}

// MOVE into the trash. A refused MOVE falls back to COPY and removal; a lost or stalled one
// leaves the outcome unknown.
awaitable<bt::Result<void>> move_to_trash(ImapClient& c, const MailConfig& cfg, const DeleteSet& target,
                                          const std::string& trash, bool uidplus) {
  c.set_deadline(cfg.command);
  auto moved = co_await c.move(target.by_uid, target.set, trash);
  if (moved) co_return bt::Result<void>{};
  if (moved.error().kind == ImapError::Kind::Timeout) co_return bt::fail("휴지통 이동 시간이 초과되었습니다.");
  if (moved.error().kind == ImapError::Kind::Read) co_return bt::fail(moved.error().text);
  c.set_deadline(cfg.command);
  auto copied = co_await c.copy(target.by_uid, target.set, trash);
  if (!copied)
    co_return bt::fail(step_text(copied.error(), "휴지통 복사 실패: ", "휴지통 복사 시간이 초과되었습니다."));
  co_return co_await flag_and_expunge(c, cfg, target.by_uid, target.set, uidplus);
}

// {movedTo, permanentlyDeleted, count}: `moved_to` none when removed for good.
bt::ordered_json deletion_answer(const std::optional<std::string>& moved_to, std::uint32_t count) {
  bt::ordered_json out = bt::ordered_json::object();
  out["movedTo"] = moved_to ? bt::ordered_json(*moved_to) : bt::ordered_json(nullptr);
  out["permanentlyDeleted"] = !moved_to;
  out["count"] = count;
  return out;
}

}  // namespace

awaitable<bt::Result<bt::ordered_json>> delete_impl(MailState& mail, Session s, MailDeleteRequest req,
                                                    DeleteSet target_set) {
  DeleteSet* target = &target_set;
  const MailConfig& cfg = mail.config();
  if (auto opened = co_await open_folder(s, cfg, req.folder, Access::Changes); !opened)
    co_return bt::fail(opened.error());
  ImapClient& c = s.client();

  auto trash = co_await trash_for(c, cfg, s.folder, req.permanent.value_or(false));
  if (!trash) co_return bt::fail(trash.error());
  auto uidplus = co_await supports_uidplus(c, cfg);
  if (!uidplus) co_return bt::fail(uidplus.error());
  if (!target->by_uid && *uidplus) {
    if (auto named = co_await name_by_uid(c, cfg, *target); !named) co_return bt::fail(named.error());
  }
  bt::Result<void> removed;
  if (*trash) removed = co_await move_to_trash(c, cfg, *target, **trash, *uidplus);
  else removed = co_await flag_and_expunge(c, cfg, target->by_uid, target->set, *uidplus);
  if (!removed) co_return bt::fail(removed.error());
  release(mail, s);
  co_return deletion_answer(*trash, target->count);
}

}  // namespace bt::mail::detail
