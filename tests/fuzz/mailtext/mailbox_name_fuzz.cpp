// Mailbox names as a server lists them: the modified UTF-7 decoder, the folder list's display
// name, order and the trash test. The input is one listed name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "mail/imap/mailbox_name.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listed(reinterpret_cast<const char*>(data), size);
  const std::string decoded = bt::mail::decode_mailbox_name(listed);
  // Each run of modified base64 decodes to fewer bytes than it spans; text outside is copied.
  bt::mailfuzz::check_at_most("decode_mailbox_name", decoded.size(), size * 2);
  const std::string display = bt::mail::folder_display_name(listed);
  bt::mailfuzz::check_linear("folder_display_name", display, size, 2);
  (void)bt::mail::folder_leaf_name(decoded);
  (void)bt::mail::folder_sort_rank(listed, display);
  (void)bt::mail::is_trash_folder(listed);
  return 0;
}
