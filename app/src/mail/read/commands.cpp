/*
 * Runs the mail-reading commands, each on a session that `with_session` checks out and awaits on
 * that session's strand. Every step first sets the client's deadline to `cfg.command` and turns
 * any IMAP failure into one Korean page text through `step_text`. A session goes back to the pool
 * through `release` only when the command's exchanges ended in step with the server. Any early
 * `co_return` on failure leaves the session out of the pool.
 */
#include "mail/read/commands.hpp"

#include <algorithm>

#include "mail/imap/mailbox_name.hpp"
#include "mail/message_rows.hpp"
#include "mail/read/command_session.hpp"
#include "mail/read/deletion.hpp"
#include "mail/read/inbox.hpp"
#include "mail/read/step_text.hpp"
#include "runtime/blocking_call.hpp"

namespace bt::mail {

namespace asio = boost::asio;
using asio::awaitable;
using detail::step_text;
using imap::ImapClient;
using imap::ImapError;

namespace {

using detail::Access;
using detail::delete_impl;
using detail::delete_set;
using detail::fetch_inbox_impl;
using detail::listed_trash;
using detail::open_folder;
using detail::release;
using detail::Session;
using detail::with_session;

// ---- folder list -------------------------------------------------------------------------

awaitable<bt::Result<bt::ordered_json>> list_folders_impl(MailState& mail, Session s,
                                                          std::optional<bool> include_status) {
  const MailConfig& cfg = mail.config();
  std::optional<imap::ImapResult<std::vector<imap::ListEntry>>> listed;
  // Connect and LIST; a failure is retried once on a new connection only when `reconnect_after`
  // allows it (a pooled session whose connection broke). It clears `reused`, so a second failure
  // breaks out of the loop.
  for (;;) {
    if (auto connected = co_await detail::connect_if_needed(s, cfg); !connected) co_return bt::fail(connected.error());
    s.client().set_deadline(cfg.command);
    listed = co_await s.client().list_all();
    if (*listed || !detail::reconnect_after(s, listed->error())) break;
  }
  if (!*listed)
    co_return bt::fail(
        step_text(listed->error(), "메일함 목록 조회 실패: ", "메일함 목록 조회 시간이 초과되었습니다."));
  ImapClient& c = s.client();

  struct Folder {
    std::string name, display;
    // Unknown (null in the answer) when the counts were asked but could not be read: a
    // count the server never gave is never shown as 0.
    std::optional<std::uint32_t> unread = 0, total = 0;
    bool selectable = true;
    bool trash = false;  // deletion here removes for good
  };
  std::vector<Folder> folders;
  const std::optional<std::string> trash = listed_trash(**listed);
  for (const auto& e : **listed)
    folders.push_back({e.name, folder_display_name(e.name), 0, 0, !e.has_attribute("\\Noselect"),
                       is_trash_folder(e.name) || e.name == trash});

  // Turns false once a STATUS times out or its read fails. The rest then get null counts, and the
  // session is not pooled.
  bool connection_sound = true;
  if (include_status.value_or(true)) {
    for (auto& f : folders) {
      if (!f.selectable) continue;
      // Cleared before the check below, so folders skipped after a broken connection show null
      // rather than 0.
      f.unread = f.total = std::nullopt;
      if (!connection_sound) continue;  // the session is no longer in step: no counts for the rest
      c.set_deadline(cfg.command);
      auto st = co_await c.status(f.name, "(MESSAGES UNSEEN)");
      // A count needs MESSAGES in the answer; a missing UNSEEN reads as 0 unread. A server NO for
      // one folder leaves only that folder null, and the loop goes on.
      if (st && st->messages) {
        f.total = st->messages;
        f.unread = st->unseen.value_or(0);
      } else if (!st && (st.error().kind == ImapError::Kind::Timeout || st.error().kind == ImapError::Kind::Read)) {
        connection_sound = false;
      }
    }
  }
  // A stable sort keeps the server's LIST order among folders of equal rank.
  std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
    return folder_sort_rank(a.name, a.display) < folder_sort_rank(b.name, b.display);
  });
  if (connection_sound) release(mail, s);
  bt::ordered_json out = bt::ordered_json::array();
  for (const auto& f : folders) {
    bt::ordered_json j = bt::ordered_json::object();
    j["name"] = f.name;
    j["displayName"] = f.display;
    j["unread"] = f.unread ? bt::ordered_json(*f.unread) : bt::ordered_json(nullptr);
    j["total"] = f.total ? bt::ordered_json(*f.total) : bt::ordered_json(nullptr);
    j["selectable"] = f.selectable;
    j["trash"] = f.trash;
    out.push_back(std::move(j));
  }
  co_return out;
}

// ---- message detail ----------------------------------------------------------------------

awaitable<bt::Result<bt::ordered_json>> fetch_detail_impl(MailState& mail, Session s,
                                                          std::optional<std::string> folder_arg, std::uint32_t seq,
                                                          std::optional<bool> mark_seen,
                                                          std::optional<std::uint32_t> uid) {
  const MailConfig& cfg = mail.config();
  if (auto opened = co_await open_folder(s, cfg, folder_arg, Access::Reads); !opened)
    co_return bt::fail(opened.error());
  ImapClient& c = s.client();

  // A given UID wins over `seq`. For example, uid=812 with seq=3 fetches "812" with UID FETCH.
  const bool by_uid = uid.has_value();
  const std::string id = std::to_string(by_uid ? *uid : seq);
  std::optional<imap::FetchItem> first;
  bool first_seen = false;
  c.set_deadline(cfg.command);
  // BODY.PEEK leaves \Seen unset, so reading never marks the message. Only the first item that
  // qualifies is kept, and later ones are ignored.
  auto fetched = co_await c.fetch(by_uid, id, "(UID FLAGS BODY.PEEK[])", [&](imap::FetchItem&& f) {
    if (first_seen) return;
    // By UID, only the message that carries it: never another one.
    if (by_uid && f.uid != uid) return;
    first_seen = true;
    first = std::move(f);
  });
  if (!fetched)
    co_return bt::fail(step_text(fetched.error(), "메일 상세 조회 실패: ", "메일 상세 조회 시간이 초과되었습니다."));
  if (!first) co_return bt::fail("메일을 찾을 수 없습니다.");
  // A too-large answer still returns the session to the pool, while the other failures below do
  // not.
  if (first->too_large) {
    release(mail, s);  // the answer was read to its end: the session is in step
    co_return bt::fail("메일이 너무 커서 열 수 없습니다.");
  }
  if (!first->body) co_return bt::fail("메일 본문이 없습니다.");
  // Read on the mail pool, as the list's texts are.
  auto render = [item = std::move(*first)] { return detail_of(*item.body, item.seq, item.uid); };
  first.reset();
  // Parsing and rendering run off the strand on the mail pool, while the session waits.
  bt::ordered_json detail = co_await bt::runtime::on_mail_pool(std::move(render));

  // Marks seen explicitly unless the caller passed false. If this STORE fails, the rendered detail
  // is dropped and the call fails.
  if (mark_seen.value_or(true)) {
    c.set_deadline(cfg.command);
    auto stored = co_await c.store(by_uid, id, "+FLAGS.SILENT (\\Seen)");
    if (!stored) co_return bt::fail(step_text(stored.error(), "읽음 처리 실패: ", "읽음 처리 시간이 초과되었습니다."));
  }
  release(mail, s);
  co_return detail;
}

// ---- seen flag -----------------------------------------------------------------------------

awaitable<bt::Result<void>> set_seen_impl(MailState& mail, Session s, MailSeenRequest req) {
  const MailConfig& cfg = mail.config();
  if (auto opened = co_await open_folder(s, cfg, req.folder, Access::Changes); !opened)
    co_return bt::fail(opened.error());
  ImapClient& c = s.client();
  const bool by_uid = req.uid.has_value();
  const std::string id = std::to_string(by_uid ? *req.uid : req.seq);
  c.set_deadline(cfg.command);
  // SILENT asks the server not to echo the new flags back as FETCH answers.
  auto stored = co_await c.store(by_uid, id, req.seen ? "+FLAGS.SILENT (\\Seen)" : "-FLAGS.SILENT (\\Seen)");
  if (!stored)
    co_return bt::fail(step_text(stored.error(), "읽음 상태 변경 실패: ", "읽음 상태 변경 시간이 초과되었습니다."));
  release(mail, s);
  co_return bt::Result<void>{};
}

}  // namespace

// ---- IMAP commands -------------------------------------------------------------------------

awaitable<bt::Result<bt::ordered_json>> mail_list_folders(bt::db::DbState& db, MailState& mail, std::string owner,
                                                          std::optional<bool> include_status) {
  // The lambda's references point into this coroutine's frame, which stays alive while it awaits
  // `with_session`.
  co_return co_await with_session(db, mail, std::move(owner),
                                  [&](Session s) { return list_folders_impl(mail, std::move(s), include_status); });
}

awaitable<bt::Result<bt::ordered_json>> mail_fetch_inbox(bt::db::DbState& db, MailState& mail, std::string owner,
                                                         std::optional<std::string> folder,
                                                         std::optional<std::uint32_t> limit,
                                                         std::optional<std::uint32_t> before_seq) {
  // The lambda is invoked once inside `with_session`, so moving `folder` out of the captured
  // reference is done once.
  co_return co_await with_session(db, mail, std::move(owner), [&](Session s) {
    return fetch_inbox_impl(db, mail, std::move(s), std::move(folder), limit, before_seq);
  });
}

awaitable<bt::Result<bt::ordered_json>> mail_fetch_detail(bt::db::DbState& db, MailState& mail, std::string owner,
                                                          std::optional<std::string> folder, std::uint32_t seq,
                                                          std::optional<bool> mark_seen,
                                                          std::optional<std::uint32_t> uid) {
  co_return co_await with_session(db, mail, std::move(owner), [&](Session s) {
    return fetch_detail_impl(mail, std::move(s), std::move(folder), seq, mark_seen, uid);
  });
}

awaitable<bt::Result<void>> mail_set_seen(bt::db::DbState& db, MailState& mail, MailSeenRequest request) {
  // The owner is copied out first because the lambda moves the whole request into the command's
  // steps.
  std::string owner = request.ownerUserId;
  co_return co_await with_session(db, mail, std::move(owner),
                                  [&](Session s) { return set_seen_impl(mail, std::move(s), std::move(request)); });
}

awaitable<bt::Result<bt::ordered_json>> mail_delete(bt::db::DbState& db, MailState& mail, MailDeleteRequest request) {
  // The request is checked before any session is taken, so an empty one fails without connecting.
  // An empty `uids` falls back to `seqs`.
  auto target = delete_set(request);
  if (!target) co_return bt::fail(target.error());
  std::string owner = request.ownerUserId;
  // `target` is moved in as a UID or sequence set with its distinct count, and `delete_impl` may
  // rename it by UID.
  co_return co_await with_session(db, mail, std::move(owner), [&](Session s) {
    return delete_impl(mail, std::move(s), std::move(request), std::move(*target));
  });
}

}  // namespace bt::mail
