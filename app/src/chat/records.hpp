#pragma once
// The argument record of brimtalk_connect. Plain data free of the Result machinery, so the
// command layer's field lists (and the decoder's fuzz build) can include it.
#include <cstdint>
#include <string>
#include <vector>

namespace bt::chat {

// The argument record of brimtalk_connect (key `args`; keys are these snake_case names).
struct WsConnectArgs {
  std::string url;                // socket URL without the token, e.g. "wss://chat.example/ws"
  std::string server_url;         // HTTP base URL of the tenant server
  std::string token;              // access token of the signed-in user
  int64_t user_idx = 0;           // becomes the session user
  std::vector<int64_t> channels;  // rooms every session joins first
  std::string tenant_code;        // optional; absent means empty
};

}  // namespace bt::chat
