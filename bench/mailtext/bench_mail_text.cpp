// The rendering of a mail with one large text/plain body (what the message view does with the
// fetched bytes: header fields, display text, HTML form) against ICU converting the same body
// bytes from their charset to UTF-8 into a buffer made beforehand, the least any reading of
// them does. Bodies of 0.5 MB and 2 MB, in UTF-8 and in EUC-KR, of Korean and English lines;
// the two are timed back to back in each round, so load slows both alike.
//
//   bench_mail_text [rounds]
// Prints the medians, the median of the per-round ratios (target: at most 2.0 each) and how
// the render grows from 0.5 MB to 2 MB (the time per byte at 2 MB over that at 0.5 MB;
// target: at most 1.5, linear); ends non-zero on a miss.
//
// Notes of earlier rounds (figures move with the machine and its load; the targets above are
// what a run is held to):
//
// EUC-KR 1.5-1.8x, UTF-8 (a near copy for ICU) 2.5-3.0x, the time per byte the same at both sizes.
// UTF-8 took 96 and 420 ms before the render read it in one pass, then 1-2 and 4-7 ms, on a loaded
// machine. UTF-8 grew to 3.3-3.75x with the garbled test's count a character at a time (half the
// render) and an HTML form built eight bytes at a time; counted in cached pieces a block at a
// time after a vector UTF-8 check, and the form built a line at a time with memchr: UTF-8
// 1.65-1.9x, EUC-KR 1.3x (load 12-20 on 16 cores). The header cut costs nothing measurable here.
#include <unicode/ucnv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/mime/message_text.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// `utf8` converted with ICU into `out` (sized beforehand); answers the length.
std::size_t convert(const char* to, const char* from, const std::string& in, std::string& out) {
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), in.data(),
                                 static_cast<int32_t>(in.size()), &err);
  if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU conversion failed: ") + u_errorName(err));
  return static_cast<std::size_t>(n);
}

// Korean and English lines, as a long report or a pasted log runs, to at least `bytes`.
std::string body_text(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i)
    out += "안녕하세요. 2026년 12월 정기 회의 자료를 보내드립니다 (" + std::to_string(i) + "번째 줄). Line " +
           std::to_string(i) + " of the quarterly report: revenue, costs and notes.\r\n";
  return out;
}

struct Case {
  const char* name;
  const char* charset;
  std::size_t bytes;
  std::string message, body;
  double render_ms = 0, convert_ms = 0, ratio = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(3, argc > 1 ? std::atoi(argv[1]) : 15);
  std::vector<Case> cases;
  for (const char* charset : {"utf-8", "euc-kr"})
    for (std::size_t bytes : {std::size_t{512} * 1024, std::size_t{2} * 1024 * 1024})
      cases.push_back(Case{charset, charset, bytes, {}, {}});
  try {
    for (Case& c : cases) {
      const std::string text = body_text(c.bytes);
      if (std::string(c.charset) == "utf-8") {
        c.body = text;
      } else {
        c.body.resize(text.size() + 16);
        c.body.resize(convert("windows-949", "utf-8", text, c.body));
      }
      c.message = std::string("From: =?UTF-8?B?7ZmN6ri464+Z?= <hong@example.test>\r\nTo: team@example.test\r\n") +
                  "Subject: =?UTF-8?B?7ZqM7J2YIOyekOujjA==?=\r\nDate: Mon, 14 Dec 2026 09:00:00 +0900\r\n"
                  "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=" +
                  c.charset + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + c.body;
    }
    std::string out;
    for (Case& c : cases) {
      out.assign(c.body.size() * 2 + 16, '\0');
      const char* from = std::string(c.charset) == "utf-8" ? "utf-8" : "windows-949";
      auto render = [&] {
        const bt::mail::RenderedMail m = bt::mail::render_mail(c.message);
        if (!m.parsed || m.text.display.size() < c.body.size() / 2 || m.fields.subject != "회의 자료")
          throw std::runtime_error(std::string("the render of ") + c.name + " lost its text");
      };
      render();
      convert("utf-8", from, c.body, out);
      std::vector<double> r, v, ratios;
      for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        convert("utf-8", from, c.body, out);
        v.push_back(ms_since(t0));
        t0 = Clock::now();
        render();
        r.push_back(ms_since(t0));
        ratios.push_back(r.back() / v.back());
      }
      c.render_ms = median(r);
      c.convert_ms = median(v);
      c.ratio = median(ratios);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_mail_text: %s\n", e.what());
    return 1;
  }
  bool ok = true;
  for (const Case& c : cases) {
    const bool hit = c.ratio <= 2.0;
    ok = ok && hit;
    std::printf("%-6s %4.1f MB: render %7.1f ms, conversion %6.1f ms (p50); ratio %.2f (target <= 2.0)%s\n", c.name,
                static_cast<double>(c.bytes) / (1024 * 1024), c.render_ms, c.convert_ms, c.ratio, hit ? "" : " MISSED");
  }
  for (std::size_t i = 0; i + 1 < cases.size(); i += 2) {
    const Case &small = cases[i], &large = cases[i + 1];
    const double growth =
        (large.render_ms / static_cast<double>(large.bytes)) / (small.render_ms / static_cast<double>(small.bytes));
    const bool hit = growth <= 1.5;
    ok = ok && hit;
    std::printf("%-6s time per byte, 2 MB over 0.5 MB: %.2f (target <= 1.5)%s\n", small.name, growth,
                hit ? "" : " MISSED");
  }
  return ok ? 0 : 1;
}
