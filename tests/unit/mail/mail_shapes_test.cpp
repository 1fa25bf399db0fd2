// Mail as writers and relays shape it: HTML nested as deep as old writers nest it, tables,
// header blocks that run straight into the body, Content-Types that do not parse, a plain
// part whose both readings are garbage beside a clean HTML part, and raw 8-bit Korean
// subjects. Each message is written here.
#include <gtest/gtest.h>

#include "mail/mime/charset.hpp"
#include "mail/mime/html_text.hpp"
#include "mail/mime/message_text.hpp"

namespace bt::mail {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string html_mail(const std::string& html) {
  return "From: a@example.test\r\nSubject: html\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" +
         html;
}

// Old writers leave a formatting element open on every line, so each line nests one level
// deeper than the last: every line is shown, the last one too, in the display text (the
// parser's rendering and the layout) and in the list preview.
TEST(MailDeepHtml, EveryLineOfDeeplyNestedHtmlIsShown) {
  struct Case {
    const char* name;
    std::string open;  // opened on each line, never closed
  } cases[] = {
      {"font", "<font face=\"굴림\" color=\"#000080\">"},
      {"span", "<span style=\"font-size:10pt\">"},
      {"b", "<b>"},
      {"blockquote", "<blockquote type=\"cite\">"},
      {"div", "<div>"},
  };
  for (const auto& c : cases) {
    std::string html = "<html><body>";
    for (int i = 1; i <= 400; ++i) html += c.open + "line " + std::to_string(i) + "<br>\n";
    html += "끝</body></html>";
    for (const std::string& text : {render_mail(html_mail(html)).text.display, html_to_plain_text(html)}) {
      EXPECT_NE(text.find("line 399"), std::string::npos) << c.name;
      EXPECT_NE(text.find("line 400"), std::string::npos) << c.name;
      EXPECT_NE(text.find("끝"), std::string::npos) << c.name;
    }
    // A mail whose text starts below the old limit still has a preview.
    const std::string deep_start = repeat(c.open, 260) + "첫 줄입니다<br>둘째 줄";
    EXPECT_TRUE(part_display_text(deep_start, false, true, "utf-8", "").starts_with("첫 줄입니다")) << c.name;
  }
  // Nesting past the parser's bound goes to the tag reader and keeps its text as before.
  const std::string deeper = repeat("<span>", 5000) + "바닥";
  EXPECT_TRUE(html_render_simple(deeper).ends_with("바닥"));
  EXPECT_TRUE(html_to_plain_text(deeper).ends_with("바닥"));
}

// Receipts and newsletters are tables: the cells of a row never run together, whether the
// HTML is parsed or read from its tags (a prefix of unclosed tags makes it costly to parse).
TEST(MailHtmlTables, CellsOfARowAreSeparated) {
  const std::string costly = repeat("<b>", 12000);
  struct Case {
    std::string html;
    const char* simple;  // the parser's rendering, an HTML-only mail's display
    const char* laid_out;
  } cases[] = {
      {"<table><tr><th>Item</th><th>Price</th></tr><tr><td>Coffee</td><td>3,000</td></tr></table>",
       "Item Price\nCoffee 3,000\n", "Item Price\nCoffee 3,000"},
      {"<table><tr><td>품목</td><td><i>수량</i></td><td>금액</td></tr></table>", "품목 수량 금액\n",
       "품목 *수량* 금액"},
      {"<table><tr><td>a </td><td>b</td></tr></table>", "a b\n", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_render_simple(c.html), c.simple) << c.html;
    EXPECT_EQ(html_render_simple(costly + c.html), c.simple) << "tag reader: " << c.html;
    EXPECT_EQ(html_to_plain_text(c.html), c.laid_out) << c.html;
  }
  // The tag reader's layout leaves the markers out; its cells are apart all the same.
  EXPECT_EQ(html_to_plain_text(costly + cases[0].html), "Item Price\nCoffee 3,000");
  EXPECT_EQ(render_mail(html_mail(cases[0].html)).text.display, "Item Price\nCoffee 3,000\n");
}

// A header block that no blank line ends: it ends at the first line that is neither a field
// nor a continuation, and the body starts with that line. Read as the same message with the
// blank line in place.
TEST(MailHeaderBlock, EndsAtTheFirstLineThatIsNeitherFieldNorContinuation) {
  struct Case {
    const char* name;
    std::string head, body;
    const char* display;
  } cases[] = {
      {"plain body", "Subject: 회의\r\nContent-Type: text/plain; charset=utf-8\r\n", "회의는 3시입니다.\r\n끝\r\n",
       "회의는 3시입니다.\r\n끝\r\n"},
      {"LF line ends, a folded field", "Subject: 회의\n  안내\nContent-Type: text/plain; charset=utf-8\n",
       "본문 첫 줄\n", "본문 첫 줄\n"},
      {"HTML body", "Subject: 회의\r\nContent-Type: text/html; charset=utf-8\r\n", "<p>HTML 본문</p>\r\n",
       "HTML 본문\n\n"},
      {"multipart whose first line is a boundary",
       "Subject: 회의\r\nContent-Type: multipart/alternative; boundary=\"B\"\r\n",
       "--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n평문\r\n--B\r\nContent-Type: text/html; "
       "charset=utf-8\r\n\r\n<p>HTML</p>\r\n--B--\r\n",
       "평문"},
  };
  for (const auto& c : cases) {
    const std::string lf = c.head.find("\r\n") == std::string::npos ? "\n" : "\r\n";
    const std::string raw = "From: a@example.test" + lf + c.head + c.body;
    const RenderedMail m = render_mail(raw);
    ASSERT_TRUE(m.parsed) << c.name;
    EXPECT_EQ(m.text.display, c.display) << c.name;
    const RenderedMail blank = render_mail("From: a@example.test" + lf + c.head + lf + c.body);
    EXPECT_EQ(m.text.display, blank.text.display) << c.name;
    EXPECT_EQ(m.text.html, blank.text.html) << c.name;
    EXPECT_EQ(m.fields.subject, blank.fields.subject) << c.name;
    EXPECT_EQ(extract_message_text(raw).display, c.display) << c.name;
  }
  // A message that is all header fields keeps them all.
  const RenderedMail only = render_mail("From: a@example.test\r\nSubject: 제목만\r\n");
  EXPECT_EQ(only.fields.subject, "제목만");
  EXPECT_EQ(only.fields.from, "a@example.test");
}

// Lines a reader reads on past in a header block: an mbox envelope line ("From " with no
// colon) that a mail store left among the fields, or first, and a field whose name holds an
// 8-bit byte. The fields after them are read and the body is the display text, also when no
// blank line ends the block.
TEST(MailHeaderBlock, MboxLinesAndEightBitNamesAreReadOnPast) {
  const std::string fields =
      "From: Kim <kim@example.test>\r\nSubject: =?utf-8?B?7ZqM7J2Y?=\r\nDate: Wed, 09 Oct 2002 10:55:17 +0900\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n";
  const std::string mbox = "From sender@example.test Wed Oct  9 10:55:17 2002\r\n";
  struct Case {
    const char* name;
    std::string raw;
  } cases[] = {
      {"an mbox line among the fields", "Received: by relay.test\r\nX-List: dev\r\n" + mbox + fields + "\r\n본문\r\n"},
      {"an mbox line first", mbox + fields + "\r\n본문\r\n"},
      {"an mbox line, no blank line before the body", "X-List: dev\r\n" + mbox + fields + "본문\r\n"},
      {"an 8-bit field name first", "T\xC3\xABst: x\r\n" + fields + "\r\n본문\r\n"},
      {"an 8-bit field name among the fields", "X-List: dev\r\nX-\xB0\xA1: x\r\n" + fields + "\r\n본문\r\n"},
  };
  for (const auto& c : cases) {
    const RenderedMail m = render_mail(c.raw);
    ASSERT_TRUE(m.parsed) << c.name;
    EXPECT_EQ(m.fields.subject, "회의") << c.name;
    EXPECT_EQ(m.fields.from, "Kim <kim@example.test>") << c.name;
    EXPECT_EQ(m.fields.date, "2002-10-09T10:55:17+09:00") << c.name;
    EXPECT_EQ(m.text.display, "본문\r\n") << c.name;
  }
}

// A Content-Type that does not parse, or has no subtype, is text/plain; charset=us-ascii: the
// body is the display, never the raw message with its header block.
TEST(MailContentType, UnparseableOrSubtypelessTypeIsPlainText) {
  for (const char* type :
       {"text", "<html>", "text/", "/plain", "text plain", "\"text/html\"", "text; charset=utf-8", ""}) {
    const std::string raw = std::string("From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ") +
                            type + "\r\n\r\nHello <b>there</b>\r\n";
    const RenderedMail m = render_mail(raw);
    EXPECT_EQ(m.text.display, "Hello <b>there</b>\r\n") << type;
    EXPECT_EQ(m.text.html, "<html><body>Hello &lt;b>there&lt;/b><br/></body></html>") << type;
  }
  // Inside a multipart too.
  const std::string mixed =
      "From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
      "--B\r\nContent-Type: text\r\n\r\nplain text\r\n--B\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--B--\r\n";
  EXPECT_EQ(render_mail(mixed).text.display, "plain text");
}

// A relay labels a plain part base64 but sends it as plain text: both its readings are
// garbage, so the display comes from the clean HTML part beside it.
TEST(MailGarbledPlainPart, CleanHtmlBesideItGivesTheDisplay) {
  const std::string text =
      "Hello team, the quarterly report is attached. Please review the numbers before Friday's meeting.\r\n"
      "Regards, Kim\r\n";
  const std::string html =
      "<html><body><p>Hello team, the quarterly report is attached. Please review the numbers before "
      "Friday's meeting.</p><p>Regards, Kim</p></body></html>";
  for (const char* type : {"multipart/alternative", "multipart/mixed"}) {
    const std::string raw = std::string("From: a@example.test\r\nSubject: report\r\nMIME-Version: 1.0\r\n") +
                            "Content-Type: " + type +
                            "; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n\r\n" +
                            repeat(text, 8) +
                            "--b1\r\nContent-Type: text/html; charset=\"utf-8\"\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                            html + "\r\n--b1--\r\n";
    const MessageText m = extract_message_text(raw);
    EXPECT_EQ(m.display,
              "Hello team, the quarterly report is attached. Please review the numbers before Friday's meeting.\n\n"
              "Regards, Kim")
        << type;
    EXPECT_EQ(m.html, html) << type;
  }
}

// An 8-bit Subject with no encoded word: UTF-8 when valid, else CP949, in the list's header
// fields and the detail alike.
TEST(MailRawSubject, EightBitSubjectReadsAsUtf8ElseCp949) {
  struct Case {
    const char* name;
    std::string subject;
    const char* shown;
  } cases[] = {
      {"EUC-KR", "\xC7\xD1\xB1\xDB \xC1\xA6\xB8\xF1", "한글 제목"},
      {"CP949 beyond EUC-KR", "\x8C\x63 \xC7\xD1", "똠 한"},
      {"UTF-8", "한글 제목", "한글 제목"},
      {"EUC-KR beside an encoded word", "=?UTF-8?B?7ZWc6riA?= \xC1\xA6\xB8\xF1", "한글 제목"},
      {"Latin-1 that is no CP949", "Caf\xE9", "Caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const std::string head = "From: \xC8\xAB\xB1\xE6\xB5\xBF <hong@example.test>\r\nSubject: " + c.subject +
                             "\r\nDate: Tue, 05 Mar 2024 14:22:10 +0900\r\n";
    // The list renders the header fields alone, the detail the whole message.
    EXPECT_EQ(render_mail(head + "\r\n").fields.subject, c.shown) << c.name;
    const RenderedMail detail =
        render_mail(head + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=euc-kr\r\n\r\n\xBA\xBB\xB9\xAE");
    EXPECT_EQ(detail.fields.subject, c.shown) << c.name;
    EXPECT_EQ(detail.fields.from, "홍길동 <hong@example.test>") << c.name;
    EXPECT_EQ(detail.text.display, "본문") << c.name;
  }
  EXPECT_EQ(decode_header_value(" \xC7\xD1\xB1\xDB"), "한글");
}

// A long body read with the wrong charset is repaired once for the text and its HTML form,
// across the pieces the repair re-encodes a piece at a time (the bytes of one character cut
// between two pieces wherever the body starts).
TEST(MailRepair, LongMojibakeBodyIsRepairedInTextAndHtml) {
  const std::string original = repeat("한글 본문입니다 <끝>\n", 700);
  auto as_1252 = decode_bytes(original, "windows-1252");
  ASSERT_TRUE(as_1252);
  for (const std::string& body : {as_1252->text, "x" + as_1252->text, "xy" + as_1252->text}) {
    const std::string raw =
        "From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
        body;
    const std::string repaired = repair_mojibake(body);
    ASSERT_TRUE(repaired.ends_with(original));
    const MessageText m = extract_message_text(raw);
    EXPECT_TRUE(m.display == repaired);
    EXPECT_TRUE(m.html == plain_to_html(repaired));
  }
  EXPECT_EQ(repair_mojibake(as_1252->text), original);
}

}  // namespace
}  // namespace bt::mail
