// The render of mail that took minutes to open, as the detail reads it (the whole message) and
// as the list reads it (the header block, and a page of 100 such rows): HTML bodies the parser's cost model saw as
// cheap or the tag reader searched to the end for, and a Subject of unfinished encoded words, at the top, in an
// enclosed message, after an mbox line or a field with an 8-bit name, and the same words in a part's
// Content-Description. Each is timed beside an ordinary HTML mail of the same size (a newsletter's rows of paragraphs
// and links) and must render in under a second with the text before and after it kept. Also a tag of 50,000
// attributes, tag runs the parser nests (list items in each other's special children, SVG and
// MathML, which nest every start tag), and markup that makes the parser abort
// in its helper process.
//
//   bench_mail_costly [rounds]
// Prints the median of `rounds` renders of each; ends non-zero on a miss.
//
// The header fields GMime reads in time that grows as the square of their length, many at once
// (64 and 256 parts' file names, 64 Subjects, a digest's untyped part), are held to the mail budget
// as well: under 10x the ordinary mail of their size. Before the message's decoding scan had a
// budget, at load 8: 64 Subjects of =?x?B?a x 8,000 13.1 s (473x), 64 filename= 26.1 s, 256
// filename= 105 s, the digest part 55 s, one 1 MiB Subject's detail 220 ms (30x); with it 27.5 ms
// (1.0x), 54.5 ms (2.1x), 216 ms (1.8x), 7.4 ms (1.1x), 7.6 ms (1.1x).
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// A page of 100 mails with 1 MiB encoded-word Subjects read in about 10 ms once only From, To and
// Date went to GMime.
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

// A message with `head` for its header block whose text is the plain "첫 글" and "끝 글"; a
// second part follows with `second` for its header block when it is not empty.
std::string plain_mail(const std::string& head, const std::string& second = "", const std::string& second_body = "") {
  const std::string text = "Content-Type: text/plain; charset=utf-8\r\n\r\n첫 글\r\n끝 글\r\n";
  if (second.empty()) return head + text;
  return head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n" + text +
         "--b1\r\n" + second + "\r\n" + second_body + "\r\n--b1--\r\n";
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
    if (header_only) {
      const std::string input = raw.substr(0, raw.find("\r\n\r\n") + 2) + "\r\n";
      const auto row = bt::mail::read_summary_fields(input);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      kept = row && row->from.find("sender@example.test") != std::string::npos;
      continue;
    }
    const bt::mail::RenderedMail m = bt::mail::render_mail(raw);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::string_view display = m.text.display;
    while (!display.empty() && (display.back() == '\n' || display.back() == '\r')) display.remove_suffix(1);
    kept = m.parsed && display.starts_with("첫 글") && display.ends_with("끝 글");
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string words = repeat("=?x?B?a ", 131072);
  const std::string from = "From: Sender <sender@example.test>\r\nSubject: s\r\n";
  // Mails whose header fields GMime decodes in time that grows as the square of their
  // length, many of them: Subjects, parts' file names, a digest's enclosed messages.
  const std::string word8k = repeat("=?x?B?a ", 8000);
  const auto many_subjects = [&](int n) {
    std::string head = from;
    for (int i = 0; i < n; ++i) head += "Subject: " + word8k + "\r\n";
    return plain_mail(head);
  };
  const auto many_parts = [&](int n, const std::string& field) {
    std::string raw = from +
                      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\n\r\n첫 글\r\n끝 글\r\n";
    for (int i = 0; i < n; ++i) raw += "--b1\r\n" + field + "\r\n\r\nx\r\n";
    return raw + "--b1--\r\n";
  };
  const std::string digest =
      from +
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n첫 글\r\n끝 글\r\n--b1\r\n"
      "Content-Type: multipart/digest; boundary=\"d1\"\r\n\r\n--d1\r\n\r\nFrom: b@example.test\r\nSubject: " +
      words + "\r\n\r\nx\r\n--d1--\r\n--b1--\r\n";
  struct Case {
    const char* name;
    std::string subject, body;
    bool header_only;
    std::string raw = {};  // the whole mail, when it is no HTML mail of `subject` and `body`
    bool budget = false;   // held to the mail budget: under 10x an ordinary mail of its size too
  } cases[] = {
      {"<b><div></b> x 50,000", "s", repeat("<b><div></b>", 50000), false},
      {"<b><div></b> x 150,000", "s", repeat("<b><div></b>", 150000), false},
      {"<!----> x 100,000", "s", repeat("<!---->", 100000), false},
      {"5,000 <div>, 4,000,000 &", "s", repeat("<div>", 5000) + std::string(4'000'000, '&'), false},
      {"<p> with 50,000 attributes", "s", bt::mailtest::many_attributes(50000), false},
      // Tag runs the tree builder nests where a model of its rules could see them closed.
      {"<li><dd><dt> x 17,000", "s", repeat("<li><dd><dt>", 17000), false},
      {"<svg><a> x 25,000", "s", repeat("<svg><a>", 25000), false},
      {"<math><td> x 20,000", "s", repeat("<math><td>", 20000), false},
      // gumbo aborts on it: the helper process ends and the part is read from its tags.
      {"48 bytes that abort the parser", "s", bt::mailtest::kAbortsTheParser, false},
      {"Subject =?x?B?a x 131,072 (list)", repeat("=?x?B?a ", 131072), "x", true},
      {"Subject =?x?B?a x 131,072 (detail)", repeat("=?x?B?a ", 131072), "x", false, "", true},
      {"the same, in an enclosed message", "", "", false,
       plain_mail(from, "Content-Type: message/rfc822\r\n",
                  "From: b@example.test\r\nSubject: " + words + "\r\nContent-Type: text/plain\r\n\r\nx\r\n")},
      {"the same, Content-Description", "", "", false,
       plain_mail(from, "Content-Type: text/plain\r\nContent-Description: " + words + "\r\n", "x")},
      {"the same, after an mbox line", "", "", false,
       plain_mail("From sender@example.test Mon Dec 14 09:00:00 2026\r\n" + from + "Subject: " + words + "\r\n")},
      {"the same, after an 8-bit field name", "", "", false,
       plain_mail("T\xC3\xABst: x\r\n" + from + "Subject: " + words + "\r\n")},
      {"64 Subjects =?x?B?a x 8,000 (detail)", "", "", false, many_subjects(64), true},
      {"64 Subjects =?x?B?a x 8,000 (list)", "", "", true, many_subjects(64), true},
      {"64 parts, filename= of the same", "", "", false,
       many_parts(64, "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                          word8k + "\""),
       true},
      {"256 parts, filename= of the same", "", "", false,
       many_parts(256, "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                           word8k + "\""),
       true},
      {"64 parts, name= of the same", "", "", false,
       many_parts(64, "Content-Type: application/octet-stream; name=\"" + word8k + "\""), true},
      {"64 parts, Content-Description", "", "", false,
       many_parts(64, "Content-Type: text/plain\r\nContent-Description: " + word8k), true},
      {"digest part, no Content-Type, 1 MiB", "", "", false, digest, true},
  };
  int status = 0;
  for (const auto& c : cases) {
    const std::string raw = c.raw.empty() ? html_mail(c.subject, c.body) : c.raw;
    bool kept = false, ordinary_kept = false;
    const double ms = time_render(raw, c.header_only, rounds, kept);
    const std::string ordinary = html_mail("s", newsletter(raw.size()));
    const double base = time_render(ordinary, false, rounds, ordinary_kept);
    const bool met = ms < 1000 && kept && (!c.budget || ms < 10 * base);
    if (!met) status = 1;
    std::printf(
        "%-36s %7.0f KB: %8.1f ms, ordinary mail of its size %7.1f ms, %5.2fx; text kept: %s (target < 1000 ms%s) "
        "%s\n",
        c.name, raw.size() / 1024.0, ms, base, ms / base, kept ? "yes" : "NO", c.budget ? ", < 10x" : "",
        met ? "met" : "MISSED");
    std::fflush(stdout);
  }
  // A list page of 100 rows read from their header fields alone (the list's header-only
  // fetch): Subjects of 1 MiB of encoded-word starts beside a page of ordinary mails, and
  // beside one whose Subjects are as long but ordinary words.
  {
    const auto page = [](const std::string& subject) {
      std::vector<std::string> blocks;
      for (int i = 0; i < 100; ++i)
        blocks.push_back("From: Sender " + std::to_string(i) + " <sender@example.test>\r\nTo: h@example.test\r\n" +
                         "Subject: " + subject + "\r\nDate: Mon, 14 Dec 2026 09:00:00 +0900\r\n\r\n");
      return blocks;
    };
    const auto time_page = [rounds](const std::vector<std::string>& blocks, bool& kept) {
      std::vector<double> ms;
      for (int r = 0; r < rounds; ++r) {
        kept = true;
        const auto t0 = Clock::now();
        for (const std::string& b : blocks) {
          const auto row = bt::mail::read_summary_fields(b);
          kept = kept && row && row->from.find("sender@example.test") != std::string::npos && !row->date.empty();
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::sort(ms.begin(), ms.end());
      return ms[ms.size() / 2];
    };
    bool kept = false, ordinary_kept = false, long_kept = false;
    const double costly = time_page(page(repeat("=?x?B?a ", 131072)), kept);
    const double ordinary = time_page(page("=?UTF-8?B?7ZqM7J2YIOyekOujjA==?= 12월 정기 회의 자료"), ordinary_kept);
    const double as_long = time_page(page(repeat("meeting ", 131072)), long_kept);
    // The target is against the page of Subjects as long: past the cut, what is left is the
    // one pass over each 1 MiB field that finds its end (memory bandwidth, as for any 1 MiB
    // field; the server sent those bytes and the TLS layer decrypted them before).
    const bool met = kept && ordinary_kept && long_kept && costly < 2 * as_long;
    if (!met) status = 1;
    std::printf(
        "list page, 100 Subjects =?x?B?a x 131,072: %7.1f ms, 100 ordinary mails %6.1f ms, %5.2fx; "
        "100 ordinary Subjects as long %6.1f ms, %5.2fx (target < 2x); fields kept: %s %s\n",
        costly, ordinary, costly / ordinary, as_long, costly / as_long, kept ? "yes" : "NO", met ? "met" : "MISSED");
  }
  return status;
}
