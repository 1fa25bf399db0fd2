// The render of mail that took minutes to open, as the detail reads it (the whole message) and
// as the list reads it (the header block): HTML bodies the parser's cost model saw as cheap or
// the tag reader searched to the end for, and a Subject of unfinished encoded words. Each is
// timed beside an ordinary HTML mail of the same size (a newsletter's rows of paragraphs and
// links) and must render in under a second with the text before and after it kept. Also a tag
// of 50,000 attributes, and markup that makes the parser abort in its helper process.
//
//   bench_mail_costly [rounds]
// Prints the median of `rounds` renders of each; ends non-zero on a miss.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hostile_html.hpp"
#include "mail/mime/message_text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string html_mail(const std::string& subject, const std::string& body) {
  return "From: Sender <sender@example.test>\r\nTo: h@example.test\r\nSubject: " + subject +
         "\r\nDate: Mon, 14 Dec 2026 09:00:00 +0900\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n<p>첫 글</p>" +
         body + "<p>끝 글</p>";
}

std::string newsletter(std::size_t bytes) {
  std::string html = "<table>";
  while (html.size() < bytes)
    html += "<tr><td><div><p>Hello <b>world</b> <a href=\"https://x.test/a\">link</a><br>more</p></div></td></tr>\n";
  return html + "</table>";
}

// The median time in ms of `rounds` renders; `kept` tells whether the text around survived.
double time_render(const std::string& raw, bool header_only, int rounds, bool& kept) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    const std::string input = header_only ? raw.substr(0, raw.find("\r\n\r\n") + 2) + "\r\n" : raw;
    const bt::mail::RenderedMail m = bt::mail::render_mail(input);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::string_view display = m.text.display;
    while (!display.empty() && (display.back() == '\n' || display.back() == '\r')) display.remove_suffix(1);
    kept = m.parsed && (header_only ? m.fields.from.find("sender@example.test") != std::string::npos
                                    : display.starts_with("첫 글") && display.ends_with("끝 글"));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  struct Case {
    const char* name;
    std::string subject, body;
    bool header_only;
  } cases[] = {
      {"<b><div></b> x 50,000", "s", repeat("<b><div></b>", 50000), false},
      {"<b><div></b> x 150,000", "s", repeat("<b><div></b>", 150000), false},
      {"<!----> x 100,000", "s", repeat("<!---->", 100000), false},
      {"5,000 <div>, 4,000,000 &", "s", repeat("<div>", 5000) + std::string(4'000'000, '&'), false},
      {"<p> with 50,000 attributes", "s", bt::mailtest::many_attributes(50000), false},
      // gumbo aborts on it: the helper process ends and the part is read from its tags.
      {"48 bytes that abort the parser", "s", bt::mailtest::kAbortsTheParser, false},
      {"Subject =?x?B?a x 131,072 (list)", repeat("=?x?B?a ", 131072), "x", true},
      {"Subject =?x?B?a x 131,072 (detail)", repeat("=?x?B?a ", 131072), "x", false},
  };
  int status = 0;
  for (const auto& c : cases) {
    const std::string raw = html_mail(c.subject, c.body);
    bool kept = false, ordinary_kept = false;
    const double ms = time_render(raw, c.header_only, rounds, kept);
    const std::string ordinary = html_mail("s", newsletter(raw.size()));
    const double base = time_render(ordinary, false, rounds, ordinary_kept);
    const bool met = ms < 1000 && kept;
    if (!met) status = 1;
    std::printf(
        "%-36s %7.0f KB: %8.1f ms, ordinary mail of its size %7.1f ms, %5.2fx; text kept: %s (target < 1000 ms) %s\n",
        c.name, raw.size() / 1024.0, ms, base, ms / base, kept ? "yes" : "NO", met ? "met" : "MISSED");
  }
  return status;
}
