#pragma once
// Mailbox names: the modified UTF-7 decoder, the folder list's display names and order, and
// the trash-name test. Pure functions, any thread.
#include <string>
#include <string_view>
#include <utility>

namespace bt::mail {

// IMAP modified UTF-7 to UTF-8 text; anything that does not decode is copied unchanged.
std::string decode_mailbox_name(std::string_view name);

// The text after the last "/" or "." of a decoded name (the whole name when neither
// occurs or nothing follows the last one).
std::string folder_leaf_name(std::string_view decoded);

// Korean names for the well-known folders, else the leaf of the decoded name.
std::string folder_display_name(std::string_view listed_name);

// (rank, display name with A-Z lower-cased) for sorting the folder list.
std::pair<int, std::string> folder_sort_rank(std::string_view listed_name, std::string_view display_name);

// True for a trash folder by name: "Trash", "Deleted Items" or "Deleted Messages" (ASCII
// case ignored) as the whole decoded name or as its last level under any hierarchy
// separator ("/" or "."), so "INBOX.Trash" and "Archive/Trash" count.
bool is_trash_folder(std::string_view listed_name);

}  // namespace bt::mail
