// The message list: a page's summaries and the previews of their text parts.
#include "mail/read/inbox.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "mail/imap/body_structure.hpp"
#include "mail/imap/sequence_set.hpp"
#include "mail/message_rows.hpp"
#include "mail/preview_cache.hpp"
#include "mail/read/step_text.hpp"
#include "mail/store/preview_store.hpp"
#include "runtime/blocking_call.hpp"

namespace bt::mail::detail {

namespace asio = boost::asio;
using asio::awaitable;
using imap::ImapClient;
using imap::sequence_set;

namespace {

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
        const auto& structure = items[i].structure;
        const bool single =
            structure && !structure->items.empty() && structure->items[0].kind != imap::Value::Kind::List;
        p.texts[i] = readable ? preview_of(*p.parts[i], body->second, cfg.list_preview_bytes, single,
                                           start == starts.messages.end() ? std::string_view() : start->second)
                              : std::string(kUnreadablePreview);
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

}  // namespace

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

}  // namespace bt::mail::detail
