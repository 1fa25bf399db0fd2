// Mail as writers and relays shape it: HTML nested as deep as old writers nest it, tables,
// header blocks that run straight into the body, Content-Types that do not parse, a plain
// part whose both readings are garbage beside a clean HTML part, plain text a relay labels
// base64, raw 8-bit Korean subjects, 8-bit text without a usable label, and address fields
// that are only an encoded word. Each message is written here.
#include <gtest/gtest.h>

#include "mail/mime/charset.hpp"
#include "mail/mime/encoded_words.hpp"
#include "mail/mime/html/text.hpp"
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

// 8-bit text with no charset, or labelled US-ASCII: the detector's guess competes with the
// UTF-8, CP949 and windows-1252 readings, and the best scoring one is shown (windows-1252 on a
// tie with a single-byte code page that reads the bytes from 0xA0 up as it does); a multi-byte
// guess that reads cleanly stands.
TEST(MailUnlabelledText, EightBitTextReadsAsTheBestOfTheLikelyCodePages) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"windows-1252 quote", "didn\x92t", "didn’t"},
      {"windows-1252 dash", "time\x97Mars", "time—Mars"},
      {"windows-1252 in a sentence", "I didn\x92t know \x93what\x94 to say", "I didn’t know “what” to say"},
      {"EUC-KR alone", "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4", "안녕하세요"},
      {"EUC-KR after ASCII", "OK \xC1\xC1\xBE\xC6\xBF\xE4", "OK 좋아요"},
      {"Latin-1", "Caf\xE9 cr\xE8me", "Café crème"},
      {"windows-1250",
       "Dzie\xF1 dobry, jak si\xEA masz? To jest wiadomo\x9C\xE6 pr\xF3"
       "bna.",
       "Dzień dobry, jak się masz? To jest wiadomość próbna."},
      {"windows-1251",
       "\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0? \xDD\xF2\xEE \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE0 "
       "\xEF\xEE\xF7\xF2\xFB.",
       "Привет, как дела? Это проверка почты."},
      {"Big5",
       "\xC3"
       "C\xA4\xF3\xAE"
       "a\xB0V \xA5_\xBB\xF4 \xC3"
       "C\xA4\xA7\xB1\xC0 \xBC\xB6 \xAD\xB5\xC3\xE3\xB2\xC4\xA4Q\xA4K \xC2\xF8\xC3\xC0\xB2\xC4\xA4Q\xA4"
       "E \xB2\xD7\xA8\xEE\xB2\xC4\xA4G\xA4Q",
       "顏氏家訓 北齊 顏之推 撰 音辭第十八 雜藝第十九 終制第二十"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_and_decode(c.bytes), c.text) << c.name;
    for (const char* type : {"text/plain", "text/plain; charset=us-ascii", "text/plain; charset=\"US-ASCII\""}) {
      const std::string raw = std::string("From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ") +
                              type + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + c.bytes;
      EXPECT_EQ(render_mail(raw).text.display, c.text) << c.name << ", " << type;
    }
    // The list's preview of the part.
    EXPECT_EQ(part_display_text(c.bytes, false, false, "", "8bit"), c.text) << c.name;
    EXPECT_EQ(part_display_text(c.bytes, false, false, "us-ascii", "8bit"), c.text) << c.name;
  }
  // UTF-8 with a stray byte reads as UTF-8.
  EXPECT_EQ(detect_and_decode("한글 메일입니다 \xFF"), "한글 메일입니다 \xEF\xBF\xBD");
}

// A part labelled UTF-8 whose bytes are UTF-8 reads as UTF-8, a U+FFFD in it too: never the
// raw message with its header block.
TEST(MailUtf8Text, AReplacementCharacterItHoldsIsItsText) {
  const std::string text = "This string contains non-ascii \xEF\xBF\xBD";
  for (const char* encoding : {"8bit", "quoted-printable"}) {
    const std::string body = std::string(encoding) == "8bit" ? text : "This string contains non-ascii =EF=BF=BD";
    const std::string plain = std::string("From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n") +
                              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: " + encoding +
                              "\r\n\r\n" + body;
    EXPECT_EQ(render_mail(plain).text.display, text) << encoding;
    EXPECT_EQ(part_display_text(body, false, false, "utf-8", encoding), text) << encoding;
    const std::string mixed =
        std::string("From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n") +
        "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain; charset=UTF-8\r\n" +
        "Content-Transfer-Encoding: " + encoding + "\r\n\r\n" + body +
        "\r\n--B\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n--B--\r\n";
    EXPECT_EQ(render_mail(mixed).text.display, text) << encoding;
  }
}

// A plain part labelled base64 that is lines of words whose decoding reads as no text is
// plain text a relay labelled wrongly: the HTML part beside it shows; alone, it is shown as
// it stands. Real base64, folded with blanks at the line ends, still decodes (and so does
// base64 with padding inside or none; see mail_writers_test).
TEST(MailMislabelledBase64, PlainTextLabelledBase64GivesWayOrShowsAsItStands) {
  const std::string html = "<html><body><p>Hello friends, this is the HTML part.</p></body></html>";
  struct Case {
    const char* name;
    std::string body;
    const char* alone;  // the display of a mail with this part alone
  } cases[] = {
      {"words and blanks", "hello there friends this is plain text\r\n", "hello there friends this is plain text\r\n"},
      {"punctuation", "Hello, friends.\r\n", "Hello, friends.\r\n"},
      {"Korean text", "안녕하세요 여러분\r\n", "안녕하세요 여러분\r\n"},
  };
  for (const char* charset : {"iso-8859-1", "us-ascii", "utf-8"}) {
    for (const auto& c : cases) {
      const std::string plain_part = std::string("Content-Type: text/plain; charset=") + charset +
                                     "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + c.body;
      for (const char* type : {"multipart/alternative", "multipart/mixed"}) {
        const std::string raw =
            std::string("From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: ") + type +
            "; boundary=B\r\n\r\n--B\r\n" + plain_part + "--B\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
            html + "\r\n--B--\r\n";
        const MessageText m = extract_message_text(raw);
        EXPECT_EQ(m.display, "Hello friends, this is the HTML part.") << c.name << ", " << charset << ", " << type;
        EXPECT_EQ(m.html, html) << c.name << ", " << charset << ", " << type;
      }
      const std::string alone = "From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + plain_part;
      EXPECT_EQ(render_mail(alone).text.display, c.alone) << c.name << ", " << charset;
      EXPECT_EQ(part_display_text(c.body, false, false, charset, "base64"), c.alone) << c.name << ", " << charset;
    }
  }
  // Real base64: "Hello friends, this is the plain part.\r\n" folded, a blank after a line.
  const std::string real = "SGVsbG8gZnJpZW5kcywgdGhpcyBpcyB0 \r\naGUgcGxhaW4gcGFydC4NCg==\r\n";
  const std::string raw =
      "From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=B\r\n\r\n--B\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      real + "--B\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--B--\r\n";
  EXPECT_EQ(render_mail(raw).text.display, "Hello friends, this is the plain part.\r\n");
  EXPECT_EQ(part_display_text(real, false, false, "utf-8", "base64"), "Hello friends, this is the plain part.\r\n");
  // A preview cut short is no base64 fault by its length.
  EXPECT_EQ(part_display_text("SGVsbG8gZnJpZW5kcywgdGhpcyBpcyB0\r\naGUgcGxh", true, false, "utf-8", "base64"),
            "Hello friends, this is t");
}

// A From or To that is only an encoded word, no address: its decoded text is the name, in the
// list's reading of the header fields and in the detail.
TEST(MailAddressFields, AnEncodedWordWithNoAddressIsTheName) {
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"=?utf-8?B?7ZmN6ri464+Z?=", "홍길동"},
      {"=?utf-8?B?7ZmN?= =?utf-8?B?6ri464+Z?=", "홍길동"},
      {"=?EUC-KR?B?yKux5rW/?=", "홍길동"},
      {"=?utf-8?Q?Kim_Minsu?=", "Kim Minsu"},
      {"=?utf-8?B?7ZmN6ri464+Z?= <hong@example.test>", "홍길동 <hong@example.test>"},
      {"hong@example.test", "hong@example.test"},
  };
  for (const auto& c : cases) {
    const std::string head = std::string("From: ") + c.value + "\r\nTo: " + c.value +
                             "\r\nSubject: s\r\nDate: Tue, 05 Mar 2024 14:22:10 +0900\r\n";
    const RenderedMail detail = render_mail(head + "\r\nbody\r\n");
    EXPECT_EQ(detail.fields.from, c.shown) << c.value;
    EXPECT_EQ(detail.fields.to, c.shown) << c.value;
    const std::optional<HeaderFields> row = read_summary_fields(head + "\r\n");
    ASSERT_TRUE(row) << c.value;
    EXPECT_EQ(row->from, c.shown) << c.value;
    EXPECT_EQ(row->to, c.shown) << c.value;
  }
}

// A list row's header fields: read as the detail reads them, each field cut short first (a row
// shows one line), so that a Subject of a mebibyte of encoded-word starts is read in one pass
// and the fields after it are kept.
TEST(MailListRow, ReadsTheFieldsAsTheDetailDoesAndCutsLongOnesShort) {
  const char* blocks[] = {
      "From: =?UTF-8?B?7ZmN6ri464+Z?= <hong@example.test>\r\nTo: b@example.test\r\n"
      "Subject: =?UTF-8?B?7ZWc6riA?=\r\n =?UTF-8?B?IOygnA==?=\r\n =?UTF-8?B?66qp?=\r\n"
      "Date: Tue, 05 Mar 2024 14:22:10 +0900\r\n",
      "From: \xC8\xAB\xB1\xE6\xB5\xBF <hong@example.test>\r\nSubject: \xC7\xD1\xB1\xDB \xC1\xA6\xB8\xF1\r\n",
      "Subject: first\r\nFrom: a@example.test\r\nSubject: =?utf-8?Q?second_one?=\r\n",
      "Subject: =?EUC-KR?B?x9Gx2w==?= =?utf-8?B?IOygnOuqqQ==?= plain\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n",
      "From: a@example.test\r\nDate: Mon, 1 Jan 2024 00:00:00 -0500\r\n",
      "Subject:\r\nFrom: a@example.test\r\n",
      "Subject : blank before the colon\nFrom: Kim <kim@example.test>\nTo: x@example.test, y@example.test\n",
      "",
  };
  for (const char* block : blocks) {
    const HeaderFields detail = render_mail(std::string(block) + "\r\n").fields;
    const std::optional<HeaderFields> row = read_summary_fields(std::string(block) + "\r\n");
    ASSERT_TRUE(row) << block;
    EXPECT_EQ(row->subject, detail.subject) << block;
    EXPECT_EQ(row->from, detail.from) << block;
    EXPECT_EQ(row->to, detail.to) << block;
    EXPECT_EQ(row->date, detail.date) << block;
  }
  // Long fields: the start of what the detail shows, whole encoded words and addresses.
  std::string to;
  for (int i = 0; i < 300; ++i) to += (i ? ", " : "") + std::string("member") + std::to_string(i) + "@example.test";
  struct Case {
    const char* name;
    std::string subject, to;
    const char* last_word;  // of the row's Subject: no word is cut
  } cases[] = {
      {"encoded-word starts", repeat("=?x?B?a ", 131072), "b@example.test", "=?x?B?a"},
      {"Korean encoded words", repeat("=?UTF-8?B?7ZWc6riA?= ", 400), "b@example.test", "한글"},
      {"plain words", repeat("word ", 200000), to, " word"},
  };
  for (const auto& c : cases) {
    const std::string block = "From: Sender <sender@example.test>\r\nTo: " + c.to + "\r\nSubject: " + c.subject +
                              "\r\nDate: Tue, 05 Mar 2024 14:22:10 +0900\r\n\r\n";
    const std::optional<HeaderFields> row = read_summary_fields(block);
    ASSERT_TRUE(row) << c.name;
    const HeaderFields detail = render_mail(block).fields;
    EXPECT_EQ(row->from, "Sender <sender@example.test>") << c.name;
    EXPECT_EQ(row->date, "2024-03-05T14:22:10+09:00") << c.name;
    EXPECT_LE(row->subject.size(), kSummaryFieldBytes) << c.name;
    EXPECT_GE(row->subject.size(), 500u) << c.name;
    EXPECT_TRUE(detail.subject.starts_with(row->subject)) << c.name;
    EXPECT_TRUE(row->subject.ends_with(c.last_word)) << c.name;
    EXPECT_TRUE(detail.to.starts_with(row->to)) << c.name;
    EXPECT_LE(row->to.size(), kSummaryFieldBytes) << c.name;
  }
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
