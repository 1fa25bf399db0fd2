// The list row's reading of a message's header block (read_summary_fields): the fields cut
// to a row's length, the Subject decoded from its raw values, From, To and Date through the
// parser. The input is the header block as a FETCH of the header fields answers it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "mail/mime/message_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  const auto fields = bt::mail::read_summary_fields(block);
  if (!fields) return 0;
  using bt::mailfuzz::check_linear;
  check_linear("read_summary_fields subject", fields->subject, size, 4);
  check_linear("read_summary_fields from", fields->from, size, 4);
  check_linear("read_summary_fields to", fields->to, size, 4);
  return 0;
}
