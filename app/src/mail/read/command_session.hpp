#pragma once
// The life of the IMAP session a mail command runs on, in one place: the owner's settings, an
// authenticated session (an idle one of the pool when it has one, else a new one), one
// reconnect when a pooled session turns out closed, the command's folder selected, and the
// session given back to the pool only when the command ended in step with the server; any
// other end closes it. `with_session` runs a command's own steps on its session's strand.
//
// Threads: the asynchronous run time. Everything that touches the session runs on its strand.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mail/imap/session.hpp"
#include "mail/records.hpp"
#include "mail/session_pool.hpp"
#include "mail/state.hpp"
#include "util/result.hpp"

namespace bt::mail::detail {

struct Session {
  MailSettings settings;
  std::string key;               // the pool's name of the account
  std::uint64_t generation = 0;  // the pool's, read before taking or connecting
  PooledSession pooled;          // no client until connected
  bool reused = false;           // taken from the pool: the server may have closed it since
  std::string folder;            // the selected folder; empty when none was asked for
  std::uint32_t exists = 0;      // its message count
  imap::ImapClient& client() { return *pooled.client; }
};

// The owner's settings and the session the command will use, not yet connected when the pool
// had none. Fails with the settings' error, or "메일 설정이 없습니다." when there are none.
// Runs anywhere.
boost::asio::awaitable<bt::Result<Session>> checkout(bt::db::DbState& db, MailState& mail, const std::string& owner);

// Connects and logs in when the session has no connection yet. On the session's strand.
boost::asio::awaitable<bt::Result<void>> connect_if_needed(Session& s, const MailConfig& cfg);

// Whether a failed first exchange is tried once more on a new connection: only on a session
// from the pool, and only when the connection failed (the server closed it while it was idle),
// never on the server's answer. Drops the old connection when so.
bool reconnect_after(Session& s, const imap::ImapError& e);

// The session connected, with the command's folder selected (absent or blank: the INBOX).
// A command that only reads, on a session that has that folder selected already, asks with
// NOOP what changed instead (the count follows the EXISTS the server reports), and SELECTs
// after all when the NOOP tells that messages went or the folder may be another one now; the
// others SELECT. Fails with the page's text of the selection.
enum class Access { Reads, Changes };
boost::asio::awaitable<bt::Result<void>> open_folder(Session& s, const MailConfig& cfg,
                                                     const std::optional<std::string>& folder, Access access);

// Gives the session back to the pool: the command ended in step with the server.
void release(MailState& mail, Session& s);

// Checks a session out for `owner`, then awaits `steps(session)` on the session's strand.
// `steps` takes the session by value and answers an awaitable of a bt::Result.
template <class Steps>
auto with_session(bt::db::DbState& db, MailState& mail, std::string owner, Steps steps)
    -> std::invoke_result_t<Steps, Session> {
  auto s = co_await checkout(db, mail, owner);
  if (!s) co_return bt::fail(s.error());
  auto strand = s->pooled.strand;
  co_return co_await boost::asio::co_spawn(std::move(strand), steps(std::move(*s)), boost::asio::use_awaitable);
}

}  // namespace bt::mail::detail
