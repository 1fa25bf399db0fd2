#pragma once
// The argument records of the `db_` commands. Plain data free of the Result machinery, so
// the command layer's field lists (and the decoder's fuzz build) can include them.
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace bt::db {

// `data` of db_insert_userinfo. The password is accepted but never stored.
struct UserInfoData {
  std::string user_id;
  std::optional<std::string> user_pw;
  std::string json_text;
};

// `data` of db_insert_channel: the user's rooms.
struct ChannelData {
  std::string user_id;
  std::vector<bt::json> data;
};

// `data` of db_insert_messages: messages of the user.
struct MessagesData {
  std::string user_id;
  std::vector<bt::json> data;
};

}  // namespace bt::db
