#pragma once
// The mail-reading commands: folders, message list and detail, seen flag, deletion to the
// trash and the new-mail watcher (mail/read/watcher.hpp); the settings commands are in
// mail/settings_commands.hpp. The state they take, `MailState`, is in mail/state.hpp.
//
// Threads: coroutines for the asynchronous run time; each hops onto a strand of its own and
// runs one preamble (settings read on the blocking pool, an authenticated IMAP session, and for
// the commands inside a folder that folder selected) before its own steps.
//
// Every failure is one plain text for the page. Messages are named by `seq` as listed; an
// optional `uid` (`uids` for deletion) names them by UID instead and is preferred, so that an
// expunge by another client between list and action cannot point at another message.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "database/db_state.hpp"
#include "mail/read/watcher.hpp"
#include "mail/records.hpp"
#include "mail/state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::mail {

// mail_list_folders {ownerUserId, includeStatus?}: the sorted array of MailFolder.
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_list_folders(bt::db::DbState& db, MailState& mail,
                                                                       std::string owner,
                                                                       std::optional<bool> include_status);

// mail_fetch_inbox {ownerUserId, folder?, limit?, beforeSeq?}: MailSummary array, newest first.
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_fetch_inbox(bt::db::DbState& db, MailState& mail,
                                                                      std::string owner,
                                                                      std::optional<std::string> folder,
                                                                      std::optional<std::uint32_t> limit,
                                                                      std::optional<std::uint32_t> before_seq);

// mail_fetch_detail {ownerUserId, folder?, seq, markSeen?, uid?}: MailDetail.
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_fetch_detail(bt::db::DbState& db, MailState& mail,
                                                                       std::string owner,
                                                                       std::optional<std::string> folder,
                                                                       std::uint32_t seq, std::optional<bool> mark_seen,
                                                                       std::optional<std::uint32_t> uid);

// mail_set_seen {request}: null.
boost::asio::awaitable<bt::Result<void>> mail_set_seen(bt::db::DbState& db, MailState& mail, MailSeenRequest request);

// mail_delete {request}: {movedTo, permanentlyDeleted, count}.
boost::asio::awaitable<bt::Result<bt::ordered_json>> mail_delete(bt::db::DbState& db, MailState& mail,
                                                                 MailDeleteRequest request);

}  // namespace bt::mail
