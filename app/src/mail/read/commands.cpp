#include "mail/read/commands.hpp"

#include <algorithm>
#include <map>

#include "mail/imap/body_structure.hpp"
#include "mail/imap/mailbox_name.hpp"
#include "mail/imap/sequence_set.hpp"
#include "mail/message_rows.hpp"
#include "mail/preview_cache.hpp"
#include "mail/read/command_session.hpp"
#include "mail/read/step_text.hpp"
#include "mail/store/preview_store.hpp"
#include "runtime/blocking_call.hpp"

namespace bt::mail {

namespace asio = boost::asio;
using asio::awaitable;
using detail::step_text;
using imap::ImapClient;
using imap::ImapError;

namespace {

using detail::Access;
using detail::open_folder;
using detail::release;
using detail::Session;
using detail::with_session;
using imap::distinct_count;
using imap::sequence_set;

// ---- folder list -------------------------------------------------------------------------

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

awaitable<bt::Result<bt::ordered_json>> list_folders_impl(MailState& mail, Session s,
                                                          std::optional<bool> include_status) {
  const MailConfig& cfg = mail.config();
  std::optional<imap::ImapResult<std::vector<imap::ListEntry>>> listed;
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
    std::uint32_t unread = 0, total = 0;
    bool selectable = true;
    bool trash = false;  // deletion here removes for good
  };
  std::vector<Folder> folders;
  const std::optional<std::string> trash = listed_trash(**listed);
  for (const auto& e : **listed)
    folders.push_back({e.name, folder_display_name(e.name), 0, 0, !e.has_attribute("\\Noselect"),
                       is_trash_folder(e.name) || e.name == trash});

  bool connection_sound = true;
  if (include_status.value_or(true)) {
    for (auto& f : folders) {
      if (!f.selectable) continue;
      c.set_deadline(cfg.command);
      auto st = co_await c.status(f.name, "(MESSAGES UNSEEN)");
      if (st) {
        f.total = st->messages.value_or(0);
        f.unread = st->unseen.value_or(0);
      } else if (st.error().kind == ImapError::Kind::Timeout || st.error().kind == ImapError::Kind::Read) {
        // The session is no longer in step: the other folders keep 0 and 0.
        connection_sound = false;
        break;
      }
    }
  }
  std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
    return folder_sort_rank(a.name, a.display) < folder_sort_rank(b.name, b.display);
  });
  if (connection_sound) release(mail, s);
  bt::ordered_json out = bt::ordered_json::array();
  for (const auto& f : folders) {
    bt::ordered_json j = bt::ordered_json::object();
    j["name"] = f.name;
    j["displayName"] = f.display;
    j["unread"] = f.unread;
    j["total"] = f.total;
    j["selectable"] = f.selectable;
    j["trash"] = f.trash;
    out.push_back(std::move(j));
  }
  co_return out;
}

// ---- message list ------------------------------------------------------------------------

constexpr const char* kListFailed = "메일 목록 조회 실패: ";
constexpr const char* kListTimedOut = "메일 목록 조회 시간이 초과되었습니다.";

// The list's page as a sequence set ("start:end"), the newest `limit` messages (30 when
// absent, 1 for 0, at most 100) below `before_seq` (absent or 0: from the newest); none when
// the page is empty.
std::optional<std::string> page_range(std::uint32_t count, std::optional<std::uint32_t> limit,
                                      std::optional<std::uint32_t> before_seq) {
  std::uint32_t end = count;
  if (before_seq && *before_seq != 0) end = std::min(count, *before_seq - 1);
  if (count == 0 || end == 0) return std::nullopt;
  const std::uint32_t size = !limit ? 30 : *limit == 0 ? 1 : std::min<std::uint32_t>(*limit, 100);
  const std::uint32_t start = end >= size ? end - size + 1 : 1;
  return std::to_string(start) + ":" + std::to_string(end);
}

// The page's structure, flags and summary header fields (all from the server's cache).
awaitable<bt::Result<std::vector<imap::FetchItem>>> fetch_summaries(ImapClient& c, const MailConfig& cfg,
                                                                    const std::string& set) {
  std::vector<imap::FetchItem> items;
  c.set_deadline(cfg.command);
  auto fetched =
      co_await c.fetch(false, set, std::string("(UID FLAGS BODYSTRUCTURE BODY.PEEK[") + kSummaryHeaderSection + "])",
                       [&](imap::FetchItem&& f) { items.push_back(std::move(f)); });
  if (!fetched) co_return bt::fail(step_text(fetched.error(), kListFailed, kListTimedOut));
  co_return items;
}

// Per summary: the text part its preview comes from, the preview when it is known, and its
// key (by UIDVALIDITY and UID; empty when the message cannot be named so).
struct PagePreviews {
  std::vector<std::optional<imap::PreviewPart>> parts;
  std::vector<std::optional<std::string>> texts;
  std::vector<std::string> keys;
};

// The previews read before: from memory, else from the local database (off the session's
// strand for SQLite; nothing else uses the session meanwhile). A database that cannot answer
// only means the parts are read from the server.
awaitable<PagePreviews> known_previews(bt::db::DbState& db, MailState& mail, const Session& s,
                                       std::optional<std::uint32_t> validity,
                                       const std::vector<imap::FetchItem>& items) {
  PreviewCache& cache = mail.previews();
  PagePreviews p{std::vector<std::optional<imap::PreviewPart>>(items.size()),
                 std::vector<std::optional<std::string>>(items.size()), std::vector<std::string>(items.size())};
  std::vector<std::string> unknown;  // keys not in memory
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& f = items[i];
    if (f.structure) p.parts[i] = imap::preview_part(*f.structure);
    if (!p.parts[i] || !validity || !f.uid) continue;
    p.keys[i] =
        PreviewCache::key(s.settings.imapHost, s.settings.imapPort, s.settings.username, s.folder, *validity, *f.uid);
    if (!(p.texts[i] = cache.find(p.keys[i]))) unknown.push_back(p.keys[i]);
  }
  if (unknown.empty()) co_return p;
  const auto home = co_await asio::this_coro::executor;
  co_await bt::runtime::to_blocking_pool();
  auto stored = load_previews(db, unknown);
  co_await bt::runtime::back_to(home);
  if (!stored) co_return p;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (p.texts[i] || p.keys[i].empty()) continue;
    if (auto it = stored->find(p.keys[i]); it != stored->end() && !is_stale_mark(it->second)) {
      p.texts[i] = it->second;
      cache.put(p.keys[i], it->second);
    }
  }
  co_return p;
}

// The start of every text part whose preview is not known, and the start of its message, by
// sequence number.
struct PartStarts {
  std::map<std::uint32_t, std::string> bodies;    // of the previewed parts
  std::map<std::uint32_t, std::string> messages;  // the first kMessageStartBytes of the message
};

// One FETCH per distinct part section.
awaitable<bt::Result<PartStarts>> fetch_preview_parts(ImapClient& c, const MailConfig& cfg,
                                                      const std::vector<imap::FetchItem>& items,
                                                      const PagePreviews& p) {
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> by_section;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!p.parts[i] || p.texts[i]) continue;
    const std::string& sec = p.parts[i]->section;
    auto it = std::find_if(by_section.begin(), by_section.end(), [&](const auto& g) { return g.first == sec; });
    if (it == by_section.end()) by_section.push_back({sec, {items[i].seq}});
    else it->second.push_back(items[i].seq);
  }
  PartStarts starts;
  const std::string wanted =
      "]<0." + std::to_string(cfg.list_preview_bytes) + "> BODY.PEEK[]<0." + std::to_string(kMessageStartBytes) + ">)";
  for (const auto& [sec, seqs] : by_section) {
    c.set_deadline(cfg.command);
    auto got = co_await c.fetch(false, sequence_set(seqs), "(BODY.PEEK[" + sec + wanted, [&](imap::FetchItem&& f) {
      if (const std::string* data = f.section(sec)) starts.bodies[f.seq] = *data;
      if (f.body) starts.messages[f.seq] = std::move(*f.body);
    });
    if (!got) co_return bt::fail(step_text(got.error(), kListFailed, kListTimedOut));
  }
  co_return starts;
}

// The list's rows, newest first. Previews read from the server now go into memory and into
// `fresh` (to be stored); a text part the server sent nothing of previews as "" and is asked
// for again by the next list.
bt::ordered_json list_rows(const std::vector<imap::FetchItem>& items, PagePreviews& p, const PartStarts& starts,
                           const MailConfig& cfg, PreviewCache& cache,
                           std::vector<std::pair<std::string, std::string>>& fresh) {
  std::vector<bt::ordered_json> rows;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (p.parts[i] && !p.texts[i]) {
      auto body = starts.bodies.find(items[i].seq);
      auto start = starts.messages.find(items[i].seq);
      if (body == starts.bodies.end()) {
        p.texts[i] = std::string();
      } else {
        const bool readable = start == starts.messages.end() || reads_as_message(start->second);
        p.texts[i] =
            readable ? preview_of(*p.parts[i], body->second, cfg.list_preview_bytes) : std::string(kUnreadablePreview);
        if (!p.keys[i].empty()) {
          cache.put(p.keys[i], *p.texts[i]);
          fresh.emplace_back(p.keys[i], *p.texts[i]);
        }
      }
    }
    rows.push_back(summary_of(items[i], p.texts[i] ? std::move(*p.texts[i]) : std::string()));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const bt::ordered_json& a, const bt::ordered_json& b) {
    return a["seq"].get<std::uint32_t>() > b["seq"].get<std::uint32_t>();
  });
  bt::ordered_json out = bt::ordered_json::array();
  for (auto& r : rows) out.push_back(std::move(r));
  return out;
}

awaitable<bt::Result<bt::ordered_json>> fetch_inbox_impl(bt::db::DbState& db, MailState& mail, Session s,
                                                         std::optional<std::string> folder_arg,
                                                         std::optional<std::uint32_t> limit,
                                                         std::optional<std::uint32_t> before_seq) {
  const MailConfig& cfg = mail.config();
  if (auto opened = co_await open_folder(s, cfg, folder_arg, Access::Reads); !opened)
    co_return bt::fail(opened.error());
  ImapClient& c = s.client();
  const auto set = page_range(s.exists, limit, before_seq);
  if (!set) {
    release(mail, s);
    co_return bt::ordered_json::array();
  }
  auto items = co_await fetch_summaries(c, cfg, *set);
  if (!items) co_return bt::fail(items.error());
  PagePreviews previews = co_await known_previews(db, mail, s, c.uid_validity(), *items);
  auto bodies = co_await fetch_preview_parts(c, cfg, *items, previews);
  if (!bodies) co_return bt::fail(bodies.error());
  release(mail, s);
  // The texts come from anyone's mail: they are read on the mail pool, never on the threads
  // that serve the connections or the file commands.
  struct Rendered {
    bt::ordered_json rows;
    std::vector<std::pair<std::string, std::string>> fresh;
  };
  auto render = [&items = *items, &previews, &starts = *bodies, &cfg, &cache = mail.previews()] {
    Rendered r;
    r.rows = list_rows(items, previews, starts, cfg, cache, r.fresh);
    return r;
  };
  Rendered rendered = co_await bt::runtime::on_mail_pool(std::move(render));
  bt::ordered_json rows = std::move(rendered.rows);
  const auto& fresh = rendered.fresh;
  if (!fresh.empty()) {
    // Kept for the next start; a failure to write loses only that.
    const auto home = co_await asio::this_coro::executor;
    co_await bt::runtime::to_blocking_pool();
    (void)save_previews(db, fresh);
    co_await bt::runtime::back_to(home);
  }
  co_return rows;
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

  const bool by_uid = uid.has_value();
  const std::string id = std::to_string(by_uid ? *uid : seq);
  std::optional<imap::FetchItem> first;
  bool first_seen = false;
  c.set_deadline(cfg.command);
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
  if (!first->body) co_return bt::fail("메일 본문이 없습니다.");
  // Read on the mail pool, as the list's texts are.
  auto render = [item = std::move(*first)] { return detail_of(*item.body, item.seq, item.uid); };
  first.reset();
  bt::ordered_json detail = co_await bt::runtime::on_mail_pool(std::move(render));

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
  auto stored = co_await c.store(by_uid, id, req.seen ? "+FLAGS.SILENT (\\Seen)" : "-FLAGS.SILENT (\\Seen)");
  if (!stored)
    co_return bt::fail(step_text(stored.error(), "읽음 상태 변경 실패: ", "읽음 상태 변경 시간이 초과되었습니다."));
  release(mail, s);
  co_return bt::Result<void>{};
}

// ---- deletion ------------------------------------------------------------------------------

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

// The messages a deletion names: by UID when the page gave UIDs, else by sequence number.
struct DeleteSet {
  bool by_uid = false;
  std::string set;          // the IMAP set, sorted, without repeats
  std::uint32_t count = 0;  // distinct messages the page named
};

bt::Result<DeleteSet> delete_set(const MailDeleteRequest& req) {
  const bool by_uid = req.uids && !req.uids->empty();
  const std::vector<std::uint32_t>& ids = by_uid ? *req.uids : req.seqs;
  if (ids.empty()) return bt::fail("삭제할 메일이 없습니다.");
  return DeleteSet{by_uid, sequence_set(ids), static_cast<std::uint32_t>(distinct_count(ids))};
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

}  // namespace

// ---- IMAP commands -------------------------------------------------------------------------

awaitable<bt::Result<bt::ordered_json>> mail_list_folders(bt::db::DbState& db, MailState& mail, std::string owner,
                                                          std::optional<bool> include_status) {
  co_return co_await with_session(db, mail, std::move(owner),
                                  [&](Session s) { return list_folders_impl(mail, std::move(s), include_status); });
}

awaitable<bt::Result<bt::ordered_json>> mail_fetch_inbox(bt::db::DbState& db, MailState& mail, std::string owner,
                                                         std::optional<std::string> folder,
                                                         std::optional<std::uint32_t> limit,
                                                         std::optional<std::uint32_t> before_seq) {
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
  std::string owner = request.ownerUserId;
  co_return co_await with_session(db, mail, std::move(owner),
                                  [&](Session s) { return set_seen_impl(mail, std::move(s), std::move(request)); });
}

awaitable<bt::Result<bt::ordered_json>> mail_delete(bt::db::DbState& db, MailState& mail, MailDeleteRequest request) {
  auto target = delete_set(request);
  if (!target) co_return bt::fail(target.error());
  std::string owner = request.ownerUserId;
  co_return co_await with_session(db, mail, std::move(owner), [&](Session s) {
    return delete_impl(mail, std::move(s), std::move(request), std::move(*target));
  });
}

}  // namespace bt::mail
