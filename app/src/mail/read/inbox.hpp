#pragma once
// The message list (mail_fetch_inbox): the page's range, the summaries, the previews known
// already, the preview parts read from the server, the rows. Internal to the reading commands.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "database/db_state.hpp"
#include "mail/read/command_session.hpp"
#include "mail/state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::mail::detail {

// The list's steps in order on `s`'s strand: MailSummary array, newest first.
boost::asio::awaitable<bt::Result<bt::ordered_json>> fetch_inbox_impl(bt::db::DbState& db, MailState& mail, Session s,
                                                                      std::optional<std::string> folder_arg,
                                                                      std::optional<std::uint32_t> limit,
                                                                      std::optional<std::uint32_t> before_seq);

}  // namespace bt::mail::detail
