// libFuzzer target for the argument decoder: the body parser and every argument type of the
// command surface. The first input byte picks the type; the rest is the argument text, whose
// key "v" is decoded.
//
// Checked beyond "no crash, no undefined behaviour":
//   - the body parses exactly when a plain JSON parser accepts it (or it nests too deep);
//   - every refusal has a reason;
//   - a decoded value written back and decoded again writes the same text.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "commands/args.hpp"
#include "commands/field_lists.hpp"

namespace {

using namespace bt::cmd;
using TextMap = std::map<std::string, std::string>;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

template <class T>
void check(std::string_view body) {
  ParsedBody parsed(body);
  const bool accepted = json::accept(body);
  if (!parsed.failure() && !accepted) fail("parsed a body a JSON parser refuses", body);
  if (parsed.failure() && accepted && *parsed.failure() != "recursion limit exceeded")
    fail("refused a body a JSON parser accepts", *parsed.failure());

  T value{};
  std::string why;
  if (!decode_arg(parsed, false, "fuzz_command", "v", value, why)) {
    if (why.empty()) fail("refusal without a reason", body);
    return;
  }
  const std::string first = encode_value(value);
  const std::string again_text = "{\"v\":" + first + "}";
  ParsedBody again(again_text);
  T second{};
  if (!decode_arg(again, false, "fuzz_command", "v", second, why)) fail("written value does not decode", why);
  if (encode_value(second) != first) fail("round trip changed the value", first);
}

using Check = void (*)(std::string_view);
const Check kChecks[] = {
    check<std::int64_t>,
    check<std::uint32_t>,
    check<std::int32_t>,
    check<std::uint16_t>,
    check<std::uint64_t>,
    check<bool>,
    check<std::string>,
    check<std::optional<std::int64_t>>,
    check<std::optional<std::string>>,
    check<json>,
    check<std::vector<std::int64_t>>,
    check<std::vector<std::uint32_t>>,
    check<std::vector<json>>,
    check<Bytes>,
    check<TextMap>,
    check<std::optional<TextMap>>,
    check<bt::proxy::ProxyRequest>,
    check<bt::toast::ChatToastInput>,
    check<bt::mail::MailSettings>,
    check<bt::mail::MailSeenRequest>,
    check<bt::mail::MailDeleteRequest>,
    check<bt::mail::MailSendRequest>,
    check<bt::mail::MailLargeAttachmentUploadRequest>,
    check<bt::capture::PixelRect>,
    check<bt::chat::WsConnectArgs>,
    check<bt::db::UserInfoData>,
    check<bt::db::ChannelData>,
    check<bt::files::UploadRequest>,
    check<bt::files::DownloadRequest>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Check check = kChecks[data[0] % (sizeof kChecks / sizeof kChecks[0])];
  check(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
