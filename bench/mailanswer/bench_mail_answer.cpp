// One large answer read by the IMAP client from the scripted server: a FETCH line of 128 MiB
// (a quoted body), a literal of 128 MiB, and six literals of 64 MiB in one answer (more than
// the 256 MiB one message may hold). Each is read in a process of its own, on a session that has
// already answered a small FETCH, so that the figures are the answer's alone: how far it
// raises the resident peak (VmHWM, reset through /proc/self/clear_refs) above the resident size
// before it, and what is still resident above that once the answer is handed over and dropped
// while the session stays open (as a kept session does between commands).
//
//   bench_mail_answer
// Targets: the peak at most 2.5x the bytes the client keeps of the answer (its bound past which
// the rest is dropped), at most 8 MiB held after it; ends non-zero on a miss.
//
// Before an answer's literals had a bound and the stream's buffer was handed over and given
// back (at load 8): the 128 MiB line peaked at +541 MiB and held 158 MiB after it, the 128 MiB
// literal +511 MiB and 128 MiB held, six 64 MiB literals +1,215 MiB (3.2x of all 384 MiB, all
// kept) and 64 MiB held. After: +260 MiB (2.0x) and 4.4 MiB, +255 MiB (2.0x) and 0.1 MiB,
// +511 MiB (2.0x of the 256 MiB kept; the rest dropped) and 0.1 MiB.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "mail/imap/session.hpp"
#include "mail_test_support.hpp"
#include "resident.hpp"

using namespace bt::mailtest;
using bt::bench::reset_resident_peak;
using bt::bench::status_kib;

namespace {

constexpr std::size_t kMiB = 1u << 20;

struct Shape {
  const char* name;
  std::string (*answer)();  // the untagged data of FETCH 2
  std::size_t bytes;        // the answer's bytes
};

std::string literal(std::size_t n) { return "{" + std::to_string(n) + "}\r\n" + std::string(n, 'x'); }

const Shape kShapes[] = {
    {"one FETCH line of 128 MiB (a quoted body)",
     [] { return "* 2 FETCH (UID 2 BODY[] \"" + std::string(128 * kMiB, 'x') + "\")\r\n"; }, 128 * kMiB},
    {"one literal of 128 MiB", [] { return "* 2 FETCH (UID 2 BODY[] " + literal(128 * kMiB) + ")\r\n"; }, 128 * kMiB},
    {"six literals of 64 MiB in one answer",
     [] {
       std::string a = "* 2 FETCH (UID 2";
       for (int i = 1; i <= 6; ++i) a += " BODY[" + std::to_string(i) + "] " + literal(64 * kMiB);
       return a + ")\r\n";
     },
     384 * kMiB},
};

// `--one <port> <ca file> <shape>`: prints "<peak growth KiB> <held KiB>".
int one(std::uint16_t port, const std::string& ca_file, int shape) {
  bt::mail::MailConfig cfg;
  cfg.extra_ca_file = ca_file;
  const bt::mail::MailSettings settings = settings_for("a", "a", "secret", port);
  std::promise<int> done;
  auto strand = boost::asio::make_strand(bt::runtime::io());
  boost::asio::co_spawn(
      strand,
      [&]() -> boost::asio::awaitable<int> {
        auto client = co_await bt::mail::imap_connect(settings, cfg);
        if (!client) co_return 1;
        auto& c = **client;
        if (!co_await c.select("INBOX")) co_return 1;
        if (!co_await c.fetch(false, "1", "(UID BODY.PEEK[])", [](auto&&) {})) co_return 1;
        reset_resident_peak();
        const long before = status_kib("VmRSS");
        std::size_t kept = 0;
        auto r = co_await c.fetch(false, "2", "(UID BODY.PEEK[])", [&](bt::mail::imap::FetchItem&& f) {
          if (f.body) kept += f.body->size();
          for (const auto& s : f.sections) kept += s.second.size();
        });
        const long peak = status_kib("VmHWM");
        const long held = status_kib("VmRSS");
        std::printf("%ld %ld %zu %d\n", peak - before, held - before, kept, r ? 1 : 0);
        co_return 0;
      },
      [&](std::exception_ptr, int v) { done.set_value(v); });
  return done.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--one")
    return one(static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  int status = 0;
  for (int i = 0; i < static_cast<int>(std::size(kShapes)); ++i) {
    const Shape& shape = kShapes[i];
    const std::string answer = shape.answer();
    ScriptedImapServer server([&](ScriptConn& c, const std::string& tag, const std::string& line) {
      const std::string rest = line.substr(tag.size() + 1);
      if (rest.starts_with("SELECT")) return c.send("* 2 EXISTS\r\n" + tag + " OK [READ-WRITE] selected\r\n");
      if (rest.starts_with("FETCH 1 ")) return c.send("* 1 FETCH (UID 1 BODY[] {4}\r\nsmal)\r\n" + tag + " OK f\r\n");
      if (rest.starts_with("FETCH 2 ")) return c.send(answer + tag + " OK f\r\n");
      answer_ok(c, tag, "done");
    });
    const std::string cmd = "'" + std::string(self) + "' --one " + std::to_string(server.port()) + " '" +
                            TestCa::get().ca_file + "' " + std::to_string(i);
    FILE* p = popen(cmd.c_str(), "r");
    long peak = 0, held = 0;
    std::size_t kept = 0;
    int ok = 0;
    const bool read = p && std::fscanf(p, "%ld %ld %zu %d", &peak, &held, &kept, &ok) == 4;
    if (!p || pclose(p) != 0 || !read) {
      std::printf("%-42s the reading failed\n", shape.name);
      status = 1;
      continue;
    }
    // Against what the client keeps of the answer: all of it, or its bound when it drops the rest.
    const double kept_mib = static_cast<double>(std::min(shape.bytes, std::size_t{256} * kMiB)) / kMiB;
    const double peak_mib = peak / 1024.0, held_mib = held / 1024.0;
    const bool met = peak_mib <= 2.5 * kept_mib && held_mib <= 8;
    if (!met) status = 1;
    std::printf(
        "%-42s %4zu MiB: peak +%7.1f MiB (%4.2fx of %.0f MiB kept at most), held after %6.1f MiB; data handed "
        "over %4zu MiB%s (targets <= 2.5x, <= 8 MiB) %s\n",
        shape.name, shape.bytes / kMiB, peak_mib, peak_mib / kept_mib, kept_mib, held_mib, kept / kMiB,
        ok ? "" : ", the command failed", met ? "met" : "MISSED");
    std::fflush(stdout);
  }
  return status;
}
