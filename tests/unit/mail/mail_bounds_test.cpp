// Mail text whose reading would cost far more than its size: HTML shapes the tree builder
// keeps open where a loose model saw them closed, comments and references the tag reader
// searched to the end for, parts larger than the parser is handed, and header fields the MIME
// parser decodes in time that grows faster than their length. Each keeps its text; the
// timings are bench/mailcostly's.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/mime/header_cut.hpp"
#include "mail/mime/html/cost.hpp"
#include "mail/mime/html/text.hpp"
#include "mail/mime/message_text.hpp"

namespace bt::mail {
namespace {

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// How deep gumbo's tree of `html` goes, counted in elements from the root element down.
std::size_t gumbo_depth(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{out->root, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) stack.push_back({child, depth + 1});
    }
  }
  gumbo_destroy_output(&options, out);
  return deepest;
}

// End tags the tree builder ignores or answers by adoption keep elements open: the model
// holds at least as many open as gumbo's tree is deep (beside the implied html and body), and
// past its depth bound such HTML goes to the tag reader.
TEST(MailHtmlModel, OpenElementsBoundTheParsersDepth) {
  const char* shapes[] = {
      "<b><div></b>",                // the block stays open when the formatting element goes
      "<span><div></span>",          // the end tag meets a special element first: ignored
      "<a href=x><center>x</a>",     // a second a ends the first by adoption
      "<font><blockquote>y</font>",  // a quote under a formatting element, as old writers leave
      "<i><table><tr><td>z</i>",     // the end tag stops at the cell: nothing closes
      "<u><div><s></u>",             // formatting elements above the block move with it
      "</body><div>",                // the body's end closes nothing
      "<form><div></form>",          // the form's end removes the form alone
      "<li><dd><dt>",                // an item inside another item's special child stays open
      "<template><li>",              // so does one inside a template
      "<svg><a>",                    // in SVG every start tag opens an element, an a too
      "<math><td>",                  // and a table's part, which HTML outside a table drops
      "<frameset><p>",               // framesets nest, and whatever else comes is dropped
  };
  for (const char* shape : shapes) {
    const std::string some = repeat(shape, 150) + "끝";
    const HtmlParseModel model = html_parse_model(some);
    EXPECT_TRUE(model.bounded) << shape;
    EXPECT_GE(model.deepest_open + 2, gumbo_depth(some)) << shape;
    EXPECT_FALSE(html_parse_is_bounded(repeat(shape, 5000) + "끝")) << shape;
  }
}

// The same over the class: every run of one or two tags, start or end, of the elements the tree
// builder has rules for (and two it has none for), repeated. Where the model calls the parse
// bounded it holds at least as many open as gumbo's tree is deep (beside html and body, and a
// void element at the bottom).
TEST(MailHtmlModel, EveryTagRunIsModelledAtLeastAsDeepAsTheParserGoes) {
  const char* names[] = {"a",         "address",
                         "applet",    "area",
                         "b",         "body",
                         "br",        "button",
                         "caption",   "center",
                         "col",       "colgroup",
                         "dd",        "desc",
                         "details",   "dir",
                         "div",       "dl",
                         "dt",        "em",
                         "font",      "foreignobject",
                         "form",      "frame",
                         "frameset",  "h1",
                         "head",      "hr",
                         "html",      "i",
                         "iframe",    "img",
                         "input",     "li",
                         "listing",   "marquee",
                         "math",      "menu",
                         "mi",        "nobr",
                         "noscript",  "object",
                         "ol",        "optgroup",
                         "option",    "p",
                         "plaintext", "pre",
                         "rp",        "rt",
                         "ruby",      "select",
                         "span",      "summary",
                         "svg",       "table",
                         "tbody",     "td",
                         "template",  "textarea",
                         "th",        "title",
                         "tr",        "u",
                         "ul",        "xmp",
                         "x-own",     "path"};
  std::vector<std::string> tags;
  for (const char* n : names) {
    tags.push_back(std::string("<") + n + ">");
    tags.push_back(std::string("</") + n + ">");
  }
  std::vector<std::string> shallow;
  std::size_t runs = 0;
  for (const std::string& first : tags)
    for (const std::string& second : tags) {
      const std::string run = first + second, some = repeat(run, 60) + "끝";
      const HtmlParseModel model = html_parse_model(some);
      ++runs;
      if (model.bounded && model.deepest_open + 3 < gumbo_depth(some)) shallow.push_back(run);
    }
  EXPECT_EQ(runs, tags.size() * tags.size());
  EXPECT_EQ(shallow, std::vector<std::string>{});
}

// The bodies of mail that took minutes: each keeps the text before and after it, in the
// layout and in the message parser's rendering.
TEST(MailHtmlModel, CostlyBodiesKeepTheirTextAroundThem) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"<b><div></b> x 50,000", repeat("<b><div></b>", 50000)},
      {"<b><div></b> x 150,000", repeat("<b><div></b>", 150000)},
      {"<!----> x 100,000", repeat("<!---->", 100000)},
      {"5,000 <div> then 4,000,000 &", repeat("<div>", 5000) + std::string(4'000'000, '&')},
      {"an unended comment", "<!-- " + repeat("-- ", 100000)},
  };
  for (const auto& c : cases) {
    const std::string html = "<p>앞 글</p>" + c.body + "<p>끝 글</p>";
    const std::string text = html_to_plain_text(html);
    EXPECT_TRUE(text.starts_with("앞 글")) << c.name;
    const bool comment_to_the_end = c.body.starts_with("<!-- ");
    EXPECT_EQ(text.ends_with("끝 글"), !comment_to_the_end) << c.name;
    const std::string simple = html_render_simple(html);
    EXPECT_TRUE(simple.starts_with("앞 글\n")) << c.name;
    EXPECT_EQ(simple.ends_with("끝 글\n"), !comment_to_the_end) << c.name;
  }
  // References are still read near their '&', whatever follows.
  EXPECT_EQ(html_render_simple(repeat("<div>", 5000) + "a&amp;b &#xD55C; &&lt;" + std::string(100, '&') + ";"),
            "a&b 한 &<" + std::string(100, '&') + ";");
}

// The parser is handed at most kHtmlParserMaxBytes, whatever the model says: a larger part,
// however ordinary, is read from its tags (its text without the layout's markers).
TEST(MailHtmlModel, ThePartsHandedToTheParserAreBounded) {
  const std::string row = "<tr><td><p>Hello <b>world</b> <a href=\"https://x.test/a\">link</a><br>more</p></td></tr>\n";
  auto newsletter = [&](std::size_t bytes) {
    std::string html = "<html><body><p>첫 줄</p><table>";
    while (html.size() < bytes) html += row;
    return html + "</table><p>끝 줄</p></body></html>";
  };
  const std::string small = newsletter(kHtmlParserMaxBytes - 4096), large = newsletter(kHtmlParserMaxBytes + 4096);
  ASSERT_TRUE(html_parse_is_bounded(large));
  EXPECT_TRUE(html_goes_to_parser(small));
  EXPECT_FALSE(html_goes_to_parser(large));
  const std::string parsed = html_to_plain_text(small), read = html_to_plain_text(large);
  EXPECT_NE(parsed.find("**world**"), std::string::npos);
  EXPECT_EQ(read.find("**"), std::string::npos);
  for (const std::string* text : {&parsed, &read}) {
    EXPECT_TRUE(text->starts_with("첫 줄"));
    EXPECT_TRUE(text->ends_with("끝 줄"));
  }
}

// A header field past kMaxHeaderFieldBytes is cut before GMime reads it, in the list (the
// header block alone) and in the detail (the whole message): the fields after it and the body
// are read as before.
TEST(MailHeaderCut, OversizedFieldsAreCutBeforeTheParserReadsThem) {
  const std::string words = repeat("=?x?B?a ", 40000);                      // 320,000 bytes of unfinished words
  const std::string folded = repeat("=?utf-8?Q?abcdefghij?=\r\n ", 20000);  // 500,000 bytes of folded words
  struct Case {
    const char* name;
    std::string field, start;
  } cases[] = {{"unfinished encoded words", "Subject: " + words + "\r\n", "=?x?B?a =?x?B?a "},
               {"folded encoded words", "Subject: " + folded + "=?utf-8?Q?z?=\r\n", "abcdefghijabcdefghij"}};
  for (const auto& c : cases) {
    const std::string head = "From: a@example.test\r\n" + c.field + "To: b@example.test\r\n";
    for (const std::string& raw : {head, head + "Content-Type: text/plain; charset=utf-8\r\n\r\n본문\r\n"}) {
      const RenderedMail m = render_mail(raw);
      ASSERT_TRUE(m.parsed) << c.name;
      EXPECT_LE(m.fields.subject.size(), kMaxHeaderFieldBytes) << c.name;
      EXPECT_TRUE(m.fields.subject.starts_with(c.start)) << c.name;
      EXPECT_EQ(m.fields.from, "a@example.test") << c.name;
      EXPECT_EQ(m.fields.to, "b@example.test") << c.name;
    }
    EXPECT_NE(render_mail(head + "\r\n본문\r\n").text.display.find("본문"), std::string::npos) << c.name;
  }
}

TEST(MailHeaderCut, OnlyHeaderFieldsPastTheLimitAreCutWhereverTheyStand) {
  const std::string mixed = "Content-Type: multipart/mixed; boundary=B\n\n";
  const std::string quoted = "Content-Type: Multipart/Mixed;\n boundary = \"B b\"\n\n";
  const auto x = [](std::size_t n) { return std::string(n, 'x'); };
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> cut;
    std::size_t limit = 32;
  } cases[] = {
      {"short fields", "A: 1\r\nB: 2\r\n\r\nbody", std::nullopt},
      {"exactly at the limit", "S: " + std::string(27, 'x') + "\r\n\r\nb", std::nullopt},
      {"one past it", "S: " + std::string(28, 'x') + "\r\nT: 1\r\n\r\nb",
       "S: " + std::string(28, 'x') + "\r\nT: 1\r\n\r\nb"},
      {"a long field", "A: 1\r\nS: " + std::string(60, 'x') + "\r\nT: 2\r\n\r\nb",
       "A: 1\r\nS: " + std::string(29, 'x') + "\r\nT: 2\r\n\r\nb"},
      {"folded lines count with their field", "S: " + repeat("ab\r\n ", 10) + "z\r\nT: 2\n\nb",
       "S: ab\r\n ab\r\n ab\r\n ab\r\n ab\r\n ab\r\nT: 2\n\nb"},
      {"a character is not split", "S: " + std::string(27, 'x') + "한글\n\n", "S: " + std::string(27, 'x') + "\n\n"},
      {"line feeds alone", "S: " + std::string(40, 'y') + "\nT: 1\n\nb", "S: " + std::string(29, 'y') + "\nT: 1\n\nb"},
      {"the body is never cut", "A: 1\r\n\r\n" + std::string(100, 'b'), std::nullopt},
      {"nor a field-like body line", "A: 1\r\n\r\nS: " + std::string(60, 'x'), std::nullopt},
      {"a line that is no field does not end the block", "A: 1\r\nno field\r\nS: " + std::string(60, 'x'),
       "A: 1\r\nno field\r\nS: " + std::string(29, 'x') + "\n"},
      {"a last field without a line end", "A: 1\r\nS: " + std::string(60, 'x'),
       "A: 1\r\nS: " + std::string(29, 'x') + "\n"},
      // Blocks of parts and enclosed messages, under a bound that their Content-Type fits in.
      {"an mbox line first", "From a@b Mon Dec 14 09:00:00 2026\nS: " + x(100) + "\n\nb",
       "From a@b Mon Dec 14 09:00:00 2026\nS: " + x(61) + "\n\nb", 64},
      {"an 8-bit name first", "T\xC3\xABst: x\nS: " + x(100) + "\n\nb", "T\xC3\xABst: x\nS: " + x(61) + "\n\nb", 64},
      {"a part's header block", mixed + "--B\nD: " + x(100) + "\n\n" + std::string(100, 'b') + "\n--B--\n",
       mixed + "--B\nD: " + x(61) + "\n\n" + std::string(100, 'b') + "\n--B--\n", 64},
      {"a quoted boundary, blanks after its line", quoted + "--B b \nD: " + x(100) + "\n\nb\n",
       quoted + "--B b \nD: " + x(61) + "\n\nb\n", 64},
      {"a part's block that a boundary ends", mixed + "--B\nD: " + x(100) + "\n--B--\n",
       mixed + "--B\nD: " + x(61) + "\n--B--\n", 64},
      {"an enclosed message's header block",
       mixed + "--B\nC: 1\n\nb\n--B\nContent-Type: message/rfc822\n\nS: " + x(100) + "\n\n" + std::string(100, 'b') +
           "\n--B--\n",
       mixed + "--B\nC: 1\n\nb\n--B\nContent-Type: message/rfc822\n\nS: " + x(61) + "\n\n" + std::string(100, 'b') +
           "\n--B--\n",
       64},
      {"a boundary in RFC 2231 form",
       "Content-Type: multipart/mixed;\n boundary*0*=''%41; boundary*1=B\n\n--AB\nD: " + x(100) + "\n",
       "Content-Type: multipart/mixed;\n boundary*0*=''%41; boundary*1=B\n\n--AB\nD: " + x(61) + "\n", 64},
      {"a boundary as an encoded word",
       "Content-Type: multipart(c)/mixed; boundary==?utf-8?Q?B?=\n\n--B\nD: " + x(100) + "\n",
       "Content-Type: multipart(c)/mixed; boundary==?utf-8?Q?B?=\n\n--B\nD: " + x(61) + "\n", 64},
      {"nor a part's body line", mixed + "--B\nC: 1\n\nS: " + x(100) + "\n--B--\n", std::nullopt, 64},
      {"nor after a line of no declared boundary", mixed + "--B\n\nb\n--Z\nS: " + x(100) + "\n", std::nullopt, 64},
      {"nor after the closing boundary", mixed + "--B\n\nb\n--B--\nS: " + x(100) + "\n", std::nullopt, 64},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_long_header_fields(c.raw, c.limit), c.cut) << c.name;
}

// A header block of 1 MiB of unfinished encoded words wherever it stands: an enclosed
// message's Subject, a part's Content-Description, a Subject after an mbox line or a field with
// an 8-bit name first. Every field the parser is handed is cut, and the text around is read
// as before (the timings are bench/mailcostly's).
TEST(MailHeaderCut, EveryHeaderBlockIsCutAndTheBodyKept) {
  const std::string words = repeat("=?x?B?a ", 131072);
  const std::string top = "From: a@example.test\r\nSubject: outer\r\nMIME-Version: 1.0\r\n";
  const std::string mixed = top +
                            "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n\r\n첫 부분\r\n--outer\r\n";
  struct Case {
    const char* name;
    std::string raw;
    const char* subject;
    const char* display;
  } cases[] = {
      {"an enclosed message's Subject",
       mixed + "Content-Type: message/rfc822\r\n\r\nFrom: b@example.test\r\nSubject: " + words +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n안쪽 본문\r\n--outer--\r\n",
       "outer", "첫 부분"},
      {"a part's Content-Description",
       mixed + "Content-Type: text/plain; charset=utf-8\r\nContent-Description: " + words +
           "\r\n\r\n둘째 부분\r\n--outer--\r\n",
       "outer", "첫 부분"},
      {"an mbox line first",
       "From sender@example.test Mon Dec 14 09:00:00 2026\r\nSubject: " + words +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n본문\r\n",
       "=?x?B?a", "본문\r\n"},
      {"an 8-bit field name first",
       "T\xC3\xABst: x\r\nSubject: " + words + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n본문\r\n", "=?x?B?a",
       "본문\r\n"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> cut = cut_long_header_fields(c.raw);
    ASSERT_TRUE(cut) << c.name;
    std::size_t longest = 0;
    for (std::size_t at = 0; at < cut->size();) {
      const std::size_t next = std::min(cut->find('\n', at), cut->size() - 1) + 1;
      longest = std::max(longest, next - at);
      at = next;
    }
    ASSERT_LE(longest, kMaxHeaderFieldBytes + 2) << c.name;
    const RenderedMail m = render_mail(c.raw);
    ASSERT_TRUE(m.parsed) << c.name;
    EXPECT_TRUE(m.fields.subject.starts_with(c.subject)) << c.name;
    for (const char* kept : {"첫 부분", "안쪽 본문", "둘째 부분", "본문"}) {
      if (c.raw.find(kept) != std::string::npos) {
        EXPECT_NE(cut->find(kept), std::string::npos) << c.name << ": " << kept;
      }
    }
    EXPECT_EQ(m.text.display, c.display) << c.name;
  }
}

}  // namespace
}  // namespace bt::mail

namespace bt::mail {
namespace {

// CPU time of this thread, in ms: a bound on it holds on a loaded machine as a wall-clock
// bound does not.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class F>
double cpu_ms_of(F&& f) {
  double best = 1e18;
  for (int i = 0; i < 2; ++i) {
    const double t0 = thread_cpu_ms();
    f();
    best = std::min(best, thread_cpu_ms() - t0);
  }
  return best;
}

// Where the costly field stands in the generated mail.
enum class Spot { Subject, FileName, Name, Description, Enclosed, DigestPart, AfterMbox };

// A mail of `count` fields each holding `value` at `spot`, the plain text "첫 글" before them
// and, for parts, "x" in each part.
std::string shaped_mail(Spot spot, int count, const std::string& value) {
  const std::string from = "From: Sender <sender@example.test>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0900\r\n";
  const std::string text = "Content-Type: text/plain; charset=utf-8\r\n\r\n첫 글\r\n";
  std::string head, parts;
  for (int i = 0; i < count; ++i) {
    switch (spot) {
      case Spot::Subject: head += "Subject: " + value + "\r\n"; break;
      case Spot::AfterMbox: head += "Subject: " + value + "\r\n"; break;
      case Spot::FileName:
        parts += "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                 value + "\"\r\n\r\nx\r\n";
        break;
      case Spot::Name:
        parts += "--b1\r\nContent-Type: application/octet-stream; name=\"" + value + "\"\r\n\r\nx\r\n";
        break;
      case Spot::Description:
        parts += "--b1\r\nContent-Type: text/plain\r\nContent-Description: " + value + "\r\n\r\nx\r\n";
        break;
      case Spot::Enclosed:
        parts +=
            "--b1\r\nContent-Type: message/rfc822\r\n\r\nFrom: b@example.test\r\nSubject: " + value + "\r\n\r\nx\r\n";
        break;
      case Spot::DigestPart: parts += "--d1\r\n\r\nFrom: b@example.test\r\nSubject: " + value + "\r\n\r\nx\r\n"; break;
    }
  }
  if (spot == Spot::AfterMbox) return "From sender@example.test Mon Dec 14 09:00:00 2026\r\n" + from + head + text;
  if (spot == Spot::Subject) return from + head + text;
  const std::string mixed =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n" + text;
  if (spot == Spot::DigestPart)
    return from + mixed + "--b1\r\nContent-Type: multipart/digest; boundary=\"d1\"\r\n\r\n" + parts +
           "--d1--\r\n--b1--\r\n";
  return from + mixed + parts + "--b1--\r\n";
}

// An ordinary mail of `bytes`: lines of words in a plain part.
std::string ordinary_mail(std::size_t bytes) {
  std::string raw =
      "From: Sender <sender@example.test>\r\nSubject: 12월 정기 회의 자료\r\nContent-Type: text/plain; "
      "charset=utf-8\r\n\r\n첫 글\r\n";
  while (raw.size() < bytes) raw += "회의 자료를 보내 드립니다. Please find the minutes attached below.\r\n";
  return raw;
}

// Reading one mail, list row or detail, costs at most 10x an ordinary mail of its size and
// under a second of CPU, whatever its header fields hold, how many there are and where they
// stand: every costly field's start, the body's text and the other fields are kept. The scan
// the parser is handed is within the message's budget.
TEST(MailBudget, EveryShapeCostsAtMostItsBudget) {
  const std::string w8k = repeat("=?x?B?a ", 8000), w1m = repeat("=?x?B?a ", 131072);
  const std::string q8k = repeat("=?x?Q?a\t", 8000);
  struct Case {
    const char* name;
    Spot spot;
    int count;
    const std::string& value;
  } cases[] = {
      {"1 Subject of 1 MiB", Spot::Subject, 1, w1m},
      {"16 Subjects of 64 KB", Spot::Subject, 16, w8k},
      {"16 Subjects of 64 KB, Q words and tabs", Spot::Subject, 16, q8k},
      {"16 Subjects after an mbox line", Spot::AfterMbox, 16, w8k},
      {"1 filename= of 1 MiB", Spot::FileName, 1, w1m},
      {"16 parts with filename= of 64 KB", Spot::FileName, 16, w8k},
      {"64 parts with filename= of 64 KB", Spot::FileName, 64, w8k},
      {"16 parts with name= of 64 KB", Spot::Name, 16, w8k},
      {"16 parts with Content-Description of 64 KB", Spot::Description, 16, w8k},
      {"16 enclosed messages' Subjects of 64 KB", Spot::Enclosed, 16, w8k},
      {"a digest part without Content-Type, 1 MiB Subject", Spot::DigestPart, 1, w1m},
      {"16 digest parts without Content-Type", Spot::DigestPart, 16, w8k},
  };
  for (const auto& c : cases) {
    const std::string raw = shaped_mail(c.spot, c.count, c.value);
    const std::string ordinary = ordinary_mail(raw.size());
    RenderedMail m;
    const double ms = cpu_ms_of([&] { m = render_mail(raw); });
    const double base = cpu_ms_of([&] { (void)render_mail(ordinary); });
    EXPECT_LT(ms, std::min(1000.0, 10 * base + 5)) << c.name << ": ordinary " << base << " ms";
    ASSERT_TRUE(m.parsed) << c.name;
    EXPECT_TRUE(m.text.display.starts_with("첫 글")) << c.name;
    EXPECT_NE(m.fields.from.find("sender@example.test"), std::string::npos) << c.name;
    if (c.spot == Spot::Subject || c.spot == Spot::AfterMbox) {
      EXPECT_TRUE(m.fields.subject.starts_with("=?x?")) << c.name;
    }

    const std::string block = raw.substr(0, raw.find("\r\n\r\n") + 4);
    std::optional<HeaderFields> row;
    const double row_ms = cpu_ms_of([&] { row = read_summary_fields(block); });
    EXPECT_LT(row_ms, std::min(1000.0, 10 * base + 5)) << c.name << " (list row)";
    ASSERT_TRUE(row) << c.name;
    EXPECT_NE(row->from.find("sender@example.test"), std::string::npos) << c.name;

    // What the parser is handed: every field's scan together within the budget, each field
    // over it no longer than its kept start.
    const std::string cut = cut_long_header_fields(raw).value_or(raw);
    std::uint64_t scan = 0;
    std::size_t fields = 0;
    for (std::size_t at = 0; at < cut.size();) {
      const std::size_t next = std::min(cut.find('\n', at), cut.size() - 1) + 1;
      scan += decode_scan_cost(std::string_view(cut).substr(at, next - at));
      ++fields;
      at = next;
    }
    EXPECT_LE(scan, decode_scan_budget(raw.size()) + fields * decode_scan_cost(c.value.substr(0, kFieldStartBytes)))
        << c.name;
  }
}

// A multipart/digest's part without a Content-Type is an enclosed message, as the parser
// reads it: its header block is cut as any other; a typed part's body stays as it stands.
TEST(MailHeaderCut, DigestPartsAreEnclosedMessages) {
  const std::string x(100, 'x');
  const std::string digest = "Content-Type: multipart/digest; boundary=D\n\n";
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> cut;
  } cases[] = {
      {"an untyped part", digest + "--D\n\nS: " + x + "\n\nb\n--D--\n",
       digest + "--D\n\nS: " + std::string(61, 'x') + "\n\nb\n--D--\n"},
      {"an untyped part after a typed one", digest + "--D\nContent-Type: text/plain\n\nb\n--D\n\nS: " + x + "\n\nb\n",
       digest + "--D\nContent-Type: text/plain\n\nb\n--D\n\nS: " + std::string(61, 'x') + "\n\nb\n"},
      {"a typed part's body", digest + "--D\nContent-Type: text/plain\n\nS: " + x + "\n--D--\n", std::nullopt},
      {"a mixed part without a type", "Content-Type: multipart/mixed; boundary=D\n\n--D\n\nS: " + x + "\n--D--\n",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_long_header_fields(c.raw, 64), c.cut) << c.name;
}

}  // namespace
}  // namespace bt::mail
