#include "mail/read/command_session.hpp"

#include <boost/asio/strand.hpp>

#include <algorithm>

#include "runtime/blocking_call.hpp"

namespace bt::mail::detail {

namespace asio = boost::asio;
using asio::awaitable;
using imap::ImapClient;
using imap::ImapError;

namespace {

std::string select_failed(const std::string& folder, const ImapError& e) {
  if (e.kind == ImapError::Kind::Timeout) return "메일함 선택(" + folder + ") 시간이 초과되었습니다.";
  return "메일함 선택 실패(" + folder + "): " + e.text;
}

}  // namespace

awaitable<bt::Result<Session>> checkout(bt::db::DbState& db, MailState& mail, const std::string& owner) {
  auto loaded = co_await load_async(db, mail, owner);
  if (!loaded) co_return bt::fail(loaded.error());
  if (!*loaded) co_return bt::fail(std::string(kNoSettingsText));
  Session s;
  s.settings = std::move(**loaded);
  SessionPool& pool = mail.sessions();
  s.key = pool.key(s.settings);
  s.generation = pool.generation();
  if (auto idle = pool.take(s.key)) {
    s.pooled = std::move(*idle);
    s.reused = true;
  } else {
    s.pooled.strand = asio::make_strand(bt::runtime::io());
  }
  co_return s;
}

awaitable<bt::Result<void>> connect_if_needed(Session& s, const MailConfig& cfg) {
  if (s.pooled.client) co_return bt::Result<void>{};
  auto client = co_await imap_connect(s.settings, cfg);
  if (!client) co_return bt::fail(client.error().text);
  s.pooled.client = std::move(*client);
  s.pooled.selected.clear();
  co_return bt::Result<void>{};
}

bool reconnect_after(Session& s, const ImapError& e) {
  if (!s.reused) return false;
  if (e.kind != ImapError::Kind::Read && e.kind != ImapError::Kind::Issue && e.kind != ImapError::Kind::Timeout)
    return false;
  s.pooled.client.reset();
  s.reused = false;
  return true;
}

awaitable<bt::Result<void>> open_folder(Session& s, const MailConfig& cfg, const std::optional<std::string>& folder,
                                        Access access) {
  s.folder = imap_folder_name(folder);
  for (;;) {
    if (auto connected = co_await connect_if_needed(s, cfg); !connected) co_return connected;
    ImapClient& c = s.client();
    const bool same_folder = access == Access::Reads && s.pooled.selected == s.folder;
    if (s.reused || same_folder) {
      // A kept session answers a NOOP at once; one that does not is dead and is replaced
      // (a SELECT may rightly take long on a large folder, so it never is the check).
      c.set_deadline(s.reused ? std::min(cfg.reuse_check, cfg.command) : cfg.command);
      const auto notices = c.notices();
      auto noop = co_await c.noop();
      if (!noop) {
        if (reconnect_after(s, noop.error())) continue;
        co_return bt::fail(select_failed(s.folder, noop.error()));
      }
      s.reused = false;
      // The open folder is kept only while the NOOP tells of nothing gone: another client may
      // have deleted it and made it again (Dovecot then answers an untagged NO, others EXPUNGE
      // or a new UIDVALIDITY), and only a SELECT opens the folder that now has the name.
      if (same_folder && c.notices() == notices) {
        c.set_deadline(cfg.command);
        s.exists = c.exists();
        co_return bt::Result<void>{};
      }
    }
    c.set_deadline(cfg.command);
    auto count = co_await c.select(s.folder);
    if (!count) {
      if (reconnect_after(s, count.error())) continue;
      s.pooled.selected.clear();
      co_return bt::fail(select_failed(s.folder, count.error()));
    }
    s.reused = false;
    s.pooled.selected = s.folder;
    s.exists = *count;
    co_return bt::Result<void>{};
  }
}

void release(MailState& mail, Session& s) {
  s.client().clear_deadline();
  mail.sessions().give(s.key, s.generation, std::move(s.pooled));
}

}  // namespace bt::mail::detail
