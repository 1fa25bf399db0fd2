// brimtalk-html: the program's mail HTML parser, a process of its own so that whatever gumbo
// does with a stranger's markup (an assertion that aborts, a parse that runs for minutes, an
// allocation without end) ends this process and not the program (client.hpp). Requests
// come on standard input and answers go to standard output, both the one socket the program
// holds the other end of (protocol.hpp); the helper ends when the program closes it.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "mail/mime/html/helper/protocol.hpp"
#include "mail/mime/html/helper/tree.hpp"
#include "util/build_note.hpp"
#include "util/helper_io.hpp"

BT_BUILD_NOTE(BT_HTML_HELPER_BUILD_IDENTITY);

namespace {

using namespace bt::mail;

bool read_all(char* at, std::size_t n) { return bt::read_fully(STDIN_FILENO, at, n); }
bool write_all(const char* at, std::size_t n) { return bt::write_fully(STDOUT_FILENO, at, n); }

// The processor time used so far, rounded up to whole seconds, plus one request's allowance.
void limit_next_request() {
  struct rusage used {};
  ::getrusage(RUSAGE_SELF, &used);
  const long usec = used.ru_utime.tv_usec + used.ru_stime.tv_usec;
  const rlim_t seconds = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + usec / 1'000'000) + 1;
  struct rlimit cpu {};
  ::getrlimit(RLIMIT_CPU, &cpu);
  cpu.rlim_cur = seconds + html_helper::kCpuSecondsPerRequest - 1;
  if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
  ::setrlimit(RLIMIT_CPU, &cpu);
}

}  // namespace

int main() {
  // Its client starts it under its limits (protocol.hpp) with no core file. Past the
  // processor limit the system's signal ends it (not even a core handler sees it: a zero
  // RLIMIT_CORE does not stop one); a program that went away is a failed write, not a signal.
  std::signal(SIGXCPU, SIG_DFL);
  std::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_DUMPABLE, 0);
  std::string html;
  for (;;) {
    unsigned char head[html_helper::kHeaderBytes];
    if (!read_all(reinterpret_cast<char*>(head), sizeof head)) return 0;
    const char kind = static_cast<char>(head[0]);
    const std::uint32_t number = html_helper::header_number(head), size = html_helper::header_size(head);
    if ((kind != static_cast<char>(HtmlReading::Layout) && kind != static_cast<char>(HtmlReading::Simple)) ||
        size > html_helper::kMaxRequestBytes)
      return 2;
    html.resize(size);
    if (!read_all(html.data(), size)) return 0;
    limit_next_request();
    const std::string text = parse_html_text(static_cast<HtmlReading>(kind), html);
    if (text.size() > html_helper::kMaxAnswerBytes) return 3;
    html_helper::put_header(head, html_helper::kAnswerText, number, static_cast<std::uint32_t>(text.size()));
    if (!write_all(reinterpret_cast<const char*>(head), sizeof head) || !write_all(text.data(), text.size())) return 0;
  }
}
