#pragma once
// The new-mail watcher: one task per owner key that waits with IDLE (or for the interval),
// probes the INBOX status and announces `mail-new` when UIDNEXT has grown; its commands and
// its probe.
//
// Threads: mail_start_watcher and the probe are coroutines for the asynchronous run time;
// mail_stop_watcher only touches the state's registry (any thread).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mail/config.hpp"
#include "mail/imap/session.hpp"
#include "mail/records.hpp"
#include "mail/state.hpp"
#include "util/result.hpp"

namespace bt::mail {

// mail_start_watcher {ownerUserId, intervalSeconds?}: true when a watcher runs (replacing an
// earlier one of the owner), false when the owner has no settings.
boost::asio::awaitable<bt::Result<bool>> mail_start_watcher(bt::db::DbState& db, MailState& mail, std::string owner,
                                                            std::optional<std::uint64_t> interval_seconds);

// mail_stop_watcher {ownerUserId}: null, whether or not a watcher ran.
bt::Result<void> mail_stop_watcher(MailState& mail, std::string owner);

// One INBOX STATUS (MESSAGES UNSEEN UIDNEXT) in its own session.
struct InboxStatus {
  std::uint32_t messages = 0, unseen = 0;
  std::optional<std::uint32_t> uid_next;
};
boost::asio::awaitable<std::expected<InboxStatus, ConnectError>> probe_inbox_status(const MailSettings& settings,
                                                                                    const MailConfig& config);

}  // namespace bt::mail
