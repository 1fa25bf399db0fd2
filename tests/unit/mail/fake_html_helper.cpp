// A stand-in for brimtalk-html that misbehaves as BT_FAKE_HTML_HELPER says, for the client's
// tests: it speaks the helper's wire and carries the build's identity, so the program starts
// it as its helper, and answers each request with its HTML as the text.
//   answers-twice-late   answers each request twice, the second copy only once the next
//                        request has come (taken for the next answer unless numbers differ)
//   answers-twice-early  answers each request twice at once (the copy waits while idle)
//   slow                 never answers, using no processor time
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/mime/html/helper/protocol.hpp"
#include "util/build_note.hpp"

BT_BUILD_NOTE(BT_HTML_HELPER_BUILD_IDENTITY);

namespace {

namespace hh = bt::mail::html_helper;

bool read_all(char* at, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(STDIN_FILENO, at, n);
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

void write_all(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
    if (put <= 0) std::exit(0);
    at += static_cast<std::size_t>(put);
  }
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const char* mode_env = std::getenv("BT_FAKE_HTML_HELPER");
  const std::string_view mode = mode_env ? mode_env : "";
  std::string previous;
  for (;;) {
    unsigned char head[hh::kHeaderBytes];
    if (!read_all(reinterpret_cast<char*>(head), sizeof head)) return 0;
    std::string html(hh::header_size(head), '\0');
    if (!read_all(html.data(), html.size())) return 0;
    if (mode == "slow") ::pause();
    hh::put_header(head, hh::kAnswerText, hh::header_number(head), static_cast<std::uint32_t>(html.size()));
    const std::string answer = std::string(reinterpret_cast<const char*>(head), sizeof head) + html;
    if (mode == "answers-twice-late") write_all(previous);
    write_all(answer);
    if (mode == "answers-twice-early") write_all(answer);
    previous = answer;
  }
}
