#pragma once
// The deletion's steps (mail_delete): the trash the folder's mail goes to, MOVE (else COPY,
// flag and EXPUNGE) or removal for good, with UIDPLUS by UID EXPUNGE of the chosen messages
// alone. Internal to the reading commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mail/imap/response.hpp"
#include "mail/read/command_session.hpp"
#include "mail/records.hpp"
#include "mail/state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::mail::detail {

// The account's trash among the listed mailboxes: the last selectable one flagged \Trash, else
// the first selectable one named like a trash; none when there is neither.
std::optional<std::string> listed_trash(const std::vector<imap::ListEntry>& listed);

// The messages a deletion names: by UID when the page gave UIDs, else by sequence number.
struct DeleteSet {
  bool by_uid = false;
  std::string set;          // the IMAP set, sorted, without repeats
  std::uint32_t count = 0;  // distinct messages the page named
};

// The set a request names; "삭제할 메일이 없습니다." when it names none.
bt::Result<DeleteSet> delete_set(const MailDeleteRequest& req);

// The deletion on `s`'s strand: {movedTo, permanentlyDeleted, count}.
boost::asio::awaitable<bt::Result<bt::ordered_json>> delete_impl(MailState& mail, Session s, MailDeleteRequest req,
                                                                 DeleteSet target_set);

}  // namespace bt::mail::detail
