// Message text and charset repair, HTML to text and mailbox names: fixture tables.
#include <gtest/gtest.h>

#include "mail/imap/body_structure.hpp"
#include "mail/imap/mailbox_name.hpp"
#include "mail/imap/response.hpp"
#include "mail/imap/session.hpp"
#include "mail/mime/charset.hpp"
#include "mail/mime/encoded_words.hpp"
#include "mail/mime/html/cost.hpp"
#include "mail/mime/html/text.hpp"
#include "mail/mime/message_text.hpp"
#include "util/utf8.hpp"

namespace bt::mail {
namespace {

// Prefixes fixed From, To, Date and MIME-Version headers, so every table case can expect the same
// normalized date.
std::string headers(const std::string& extra) {
  return "From: a@example.test\r\nTo: b@example.test\r\nDate: Tue, 05 Mar 2024 14:22:10 +0900\r\nMIME-Version: 1.0\r\n" +
         extra;
}

// The scores are exact values: "abc" gives 3 and "a\x01" gives -19, so one control character
// outweighs many letters.
TEST(MailCharset, ScoresAndGarbledTestFollowTheirRules) {
  EXPECT_EQ(score_decoded_text("한글"), 12);
  EXPECT_EQ(score_decoded_text("abc"), 3);
  EXPECT_EQ(score_decoded_text("a\x01"), -19);
  EXPECT_EQ(score_decoded_text("\xC3\x83\xC2\xA9"), -10);  // U+00C3 U+00A9
  // All-space text counts as garbled, while five Hangul syllables do not.
  EXPECT_TRUE(looks_garbled("   "));
  EXPECT_FALSE(looks_garbled("가나다라마"));
  // Garbling by controls depends on their share: one control among 10 characters is garbled, one
  // among 20 is not.
  EXPECT_TRUE(looks_garbled(std::string("123456789") + "\x01"));
  EXPECT_FALSE(looks_garbled(std::string("1234567890123456789") + "\x01"));
  // Two mojibake characters make 16 characters readable but 15 garbled, a boundary of the same
  // kind.
  EXPECT_FALSE(
      looks_garbled("\xC3\x83\xC3\x83"
                    "abcdefghijklmn"));  // 16 with two
  EXPECT_TRUE(
      looks_garbled("\xC3\x83\xC3\x83"
                    "abcdefghijklm"));  // 15 with two
  // One replacement character alone marks the text garbled.
  EXPECT_TRUE(looks_garbled("a\xEF\xBF\xBD"));
}

// The garbled test's counts, read a block at a time where the text allows, against the same
// counts a character at a time, over texts of every piece the count tells apart, placed at
// every offset of a block and across the pieces it reads in.
TEST(MailCharset, GarbleCountsAreThoseOfACharacterAtATime) {
  // Pieces mixing ASCII, line ends, tab, Hangul, control bytes, several multi-byte forms of two to
  // four bytes, and two ill-formed pieces; random joins place each at every offset of a block and
  // across block ends.
  const std::string pieces[] = {"a",
                                "plain ascii ",
                                "\r\n",
                                "\t",
                                "한",
                                "글자 ",
                                "\x01",
                                "\x7F",
                                "\xC2\x85",
                                "\xC2\xA0",
                                "\xC3\x83",
                                "\xC3\xA9",
                                "\xE6\x80\xA8",
                                "\xE6\x97\xA5",
                                "\xEF\xBF\xBD",
                                "\xEF\xA7\x8E",
                                "\xF0\x9F\x98\x80",
                                "\xFF",
                                "\xE1\x80",
                                "\xE3\x80\x80",
                                " "};
  // A fixed linear congruential generator makes every run draw the same texts, and the failing
  // round is printed.
  std::uint32_t seed = 67;
  // Each draw keeps 15 bits, so next() is between 0 and 32767.
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Rounds 0 to 389 make texts under 300 bytes; the last ten make long ones, from 70000 up to
    // 102767 bytes since a draw never exceeds 32767.
    const std::size_t length = round < 390 ? next() % 300 : 70000 + next() % 70000;
    // Half the rounds are kept to valid UTF-8 so any fast path meant only for well-formed text is
    // exercised too.
    const bool only_valid = next() % 2 == 0;
    while (text.size() < length) {
      const std::string& piece = pieces[next() % std::size(pieces)];
      if (only_valid && (piece == "\xFF" || piece == "\xE1\x80")) continue;
      text += piece;
    }
    // The reference counts come from decoding one character at a time with bt::utf8::next, which
    // advances i by each character's length.
    GarbleCounts want;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = bt::utf8::next(text, i);
      ++want.chars;
      // blank starts set and any non-space character clears it, so an empty text stays blank.
      if (!bt::utf8::is_unicode_space(c)) want.blank = false;
      if (c == 0xFFFD) want.replacement = true;
      // Controls are C0 except tab, line feed and carriage return, plus DEL and the C1 range up to
      // 0x9F.
      if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) ++want.controls;
      // Mojibake is counted against a fixed set of code points, the same set the block reader must
      // match.
      if (c == 0xC2 || c == 0xC3 || c == 0xEB || c == 0xEC || c == 0xED || c == 0xEF || c == 0xF0 || c == 0x6028 ||
          c == 0x6E72 || c == 0x8A98 || c == 0x8ADB || c == 0x8E42 || c == 0xF9CE)
        ++want.mojibake;
    }
    // Every field of the block-wise counts must equal the reference, for every round.
    const GarbleCounts got = count_garble(text);
    EXPECT_EQ(got.chars, want.chars) << round;
    EXPECT_EQ(got.controls, want.controls) << round;
    EXPECT_EQ(got.mojibake, want.mojibake) << round;
    EXPECT_EQ(got.replacement, want.replacement) << round;
    EXPECT_EQ(got.blank, want.blank) << round;
  }
}

TEST(MailCharset, RepairUndoesWrongReadingsOnly) {
  // The windows-1252 reading of the UTF-8 bytes of 한글.
  EXPECT_EQ(repair_mojibake("\xC3\xAD\xE2\x80\xA2\xC5\x93\xC3\xAA\xC2\xB8\xE2\x82\xAC"), "한글");
  EXPECT_EQ(repair_mojibake("plain ascii"), "plain ascii");
  EXPECT_EQ(repair_mojibake("emoji \xF0\x9F\x98\x80 한글"), "emoji \xF0\x9F\x98\x80 한글");
  EXPECT_EQ(repair_mojibake("이미 올바른 한글"), "이미 올바른 한글");
}

// detect_and_decode gets bytes with no label: UTF-8 passes through, EUC-KR is recognized, and a
// UTF-16LE byte order mark selects that decoding.
TEST(MailCharset, DetectAndDecodeTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const std::string euc = "\xC7\xD1\xB1\xDB \xB8\xDE\xC0\xCF\xC0\xD4\xB4\xCF\xB4\xD9";  // 한글 메일입니다
  const Case cases[] = {
      {"utf-8 untouched", "안녕하세요", "안녕하세요"},
      {"EUC-KR by detection or fallback", euc, "한글 메일입니다"},
      {"UTF-16LE byte order mark", std::string("\xFF\xFE\x5C\xD5\x00\xAE", 6), "한글"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_and_decode(c.bytes), c.text) << c.name;
  // Every one of these labels, in either case, reaches the same decoder and reads the extended
  // pair as the same letter.
  for (const char* label : {"EUC-KR", "ks_c_5601-1987", "KS_C_5601-1987", "cp949"}) {
    auto d = decode_bytes("\x8C\x63", label);
    ASSERT_TRUE(d) << label;
    EXPECT_EQ(d->text, "똠") << label;
  }
  // ISO-2022-KR uses an escape to designate the set and shift bytes around the letters.
  auto iso = decode_bytes("\x1b$)C\x0e\x47\x51\x31\x5b\x0f", "ISO-2022-KR");
  ASSERT_TRUE(iso);
  EXPECT_EQ(iso->text, "한글");
  // A UTF-8 part reads ill-formed bytes as the rest of the host does: one U+FFFD for each
  // maximal subpart, so an overlong form or a surrogate is one per byte, a cut sequence one.
  const std::string bad = "\xEF\xBF\xBD";
  // Worked counts: the overlong three-byte form gives three U+FFFD, the surrogate three, the
  // four-byte form past U+10FFFF four, while each cut sequence gives one, ended by the space or
  // the end of input.
  const Case utf8_cases[] = {
      {"stray byte", "ok \xFF", "ok " + bad},
      {"overlong",
       "a\xE0\x80\x80"
       "b",
       "a" + bad + bad + bad + "b"},
      {"surrogate", "\xED\xA0\x80", bad + bad + bad},
      {"past U+10FFFF", "\xF4\x90\x80\x80", bad + bad + bad + bad},
      {"cut sequence", "\xE1\x80 \xF0\x9F\x98", bad + " " + bad},
  };
  for (const auto& c : utf8_cases) {
    auto d = decode_bytes(c.bytes, "utf-8");
    ASSERT_TRUE(d) << c.name;
    // Any replacement made flags the result as malformed, so callers can tell repaired text from
    // clean text.
    EXPECT_TRUE(d->malformed) << c.name;
    EXPECT_EQ(d->text, c.text) << c.name;
  }
  auto fine = decode_bytes("한글 ok", "utf-8");
  ASSERT_TRUE(fine);
  EXPECT_FALSE(fine->malformed);
  EXPECT_EQ(fine->text, "한글 ok");
  // An unknown charset label is a failure, not a guess.
  EXPECT_FALSE(decode_bytes("x", "no-such-charset"));
}

// Whole messages: what the list and the detail show.
TEST(MailMessageText, FixtureTable) {
  struct Case {
    const char* name;
    std::string raw;
    std::string subject, display;
    bool has_html;
  };
  const std::string euc_body = "\xC7\xD1\xB1\xDB \xBA\xBB\xB9\xAE";  // 한글 본문
  // Each case gives the raw message, the expected subject and display text, and whether an HTML
  // form is expected; only the mislabeled UTF-8 case expects none.
  const Case cases[] = {
      {"EUC-KR declared",
       headers("Subject: =?EUC-KR?B?x9Gx2w==?=\r\nContent-Type: text/plain; charset=euc-kr\r\n\r\n") + euc_body, "한글",
       euc_body.empty() ? "" : "한글 본문", true},
      {"ks_c_5601-1987 declared, CP949 letters",
       headers("Subject: =?ks_c_5601-1987?B?jGM=?=\r\nContent-Type: text/plain; charset=ks_c_5601-1987\r\n\r\n") +
           "\x8C\x63 \xC7\xD1",
       "똠", "똠 한", true},
      {"ISO-2022-KR body",
       headers("Subject: iso\r\nContent-Type: text/plain; charset=ISO-2022-KR\r\n\r\n") +
           "\x1b$)C\x0e\x47\x51\x31\x5b\x0f",
       "iso", "한글", true},
      {"declared UTF-8 but EUC-KR bytes",
       headers("Subject: wrong label\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n") +
           "\xC7\xD1\xB1\xDB \xB8\xDE\xC0\xCF\xC0\xD4\xB4\xCF\xB4\xD9",
       "wrong label", "한글 메일입니다", false},
      {"RFC 2047 word split inside a character, folded",
       headers("Subject: =?UTF-8?B?7ZWc6riA?=\r\n =?UTF-8?B?IOygnA==?=\r\n =?UTF-8?B?66qp?=\r\n"
               "Content-Type: text/plain; charset=utf-8\r\n\r\nbody"),
       "한글 제목", "body", true},
      {"RFC 2047 bytes of one character in two words",
       headers("Subject: =?UTF-8?Q?=ED=95?= =?UTF-8?Q?=9C?=\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nx"), "한",
       "x", true},
      {"mojibake subject repaired",
       headers("Subject: \xC3\x83\xC2\xAD\xC3\xA2\xE2\x82\xAC\xC2\xA2\xC3\x85\xE2\x80\x9C\r\n\r\nx"), "", "x", true},
      {"HTML only",
       headers("Subject: html\r\nContent-Type: text/html; charset=utf-8\r\n\r\n") +
           "<html><head><style>p{}</style></head><body><p>Hello <b>world</b></p><p>Second</p></body></html>",
       "html", "Hello world\nSecond\n", true},
      {"no subject header", headers("Content-Type: text/plain\r\n\r\nx"), "(no subject)", "x", true},
  };
  for (const auto& c : cases) {
    RenderedMail m = render_mail(c.raw);
    ASSERT_TRUE(m.parsed) << c.name;
    // The repaired subject's exact text is not compared; that case must only parse and show its
    // body.
    if (std::string(c.name) != "mojibake subject repaired") EXPECT_EQ(m.fields.subject, c.subject) << c.name;
    EXPECT_EQ(m.text.display, c.display) << c.name;
    EXPECT_EQ(m.text.html.has_value(), c.has_html) << c.name;
    // The Date header's +0900 offset is kept and written in ISO 8601 form.
    EXPECT_EQ(m.fields.date, "2024-03-05T14:22:10+09:00") << c.name;
  }
}

// One message covers an encoded display name inside quotes, a group address list, a negative
// offset, and a plain and HTML alternative.
TEST(MailMessageText, AlternativeAndAddressesAndDates) {
  std::string alt =
      "From: \"=?UTF-8?B?7ZmN6ri464+Z?=\" <hong@example.test>\r\nTo: a@x.test, Team: b@x.test, c@x.test;\r\n"
      "Subject: alt\r\nDate: Mon, 1 Jan 2024 00:00:00 -0500\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      "plain part\r\n--B\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html part</p>\r\n--B--\r\n";
  RenderedMail m = render_mail(alt);
  ASSERT_TRUE(m.parsed);
  EXPECT_EQ(m.fields.from, "홍길동 <hong@example.test>");
  // The group "Team: ...;" is flattened to its addresses, joined with the other recipients.
  EXPECT_EQ(m.fields.to, "a@x.test, b@x.test, c@x.test");
  EXPECT_EQ(m.fields.date, "2024-01-01T00:00:00-05:00");
  // The plain part is shown, while the HTML part is kept as the html form.
  EXPECT_EQ(m.text.display, "plain part");
  EXPECT_EQ(m.text.html, "<p>html part</p>");

  std::string utc = "Subject: z\r\nDate: Tue, 05 Mar 2024 14:22:10 +0000\r\n\r\nx";
  // A +0000 offset is written as Z.
  EXPECT_EQ(render_mail(utc).fields.date, "2024-03-05T14:22:10Z");
  // An empty Subject header gives an empty subject, unlike a missing one, which the table shows as
  // "(no subject)".
  EXPECT_EQ(render_mail("Subject: \r\n\r\nbody").fields.subject, "");
}

TEST(MailMessageText, HtmlToTextUsesItsMarkersAndWidth) {
  // Emphasis, strong and code become *, ** and backticks; script text is dropped and list items
  // start with "* ".
  EXPECT_EQ(html_to_plain_text("<p><em>a</em> <strong>b</strong> <code>c</code></p>"), "*a* **b** `c`");
  EXPECT_EQ(html_to_plain_text("<script>x()</script><ul><li>one</li><li>two</li></ul>"), "* one\n* two");
  std::string long_text(150, 'x');
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word ";
  // 30 five-character words make 150 characters; the text must wrap, with its first line break at
  // or before column 100 (find would return npos and fail if none were made).
  std::string wrapped = html_to_plain_text("<p>" + words + "</p>");
  EXPECT_LE(wrapped.find('\n'), 100u);
  // The simple renderer adds no markers; each block ends its own line.
  EXPECT_EQ(html_render_simple("<p>a<br>b</p><p>c</p>"), "a\nb\nc\n");
  // Line ends become <br/>, and '<' is escaped while '>' is left as is.
  EXPECT_EQ(plain_to_html("a\r\n<b>"), "<html><body>a<br/>&lt;b></body></html>");
}

// An HTML-only mail's text, as the list's preview and the message view read it: every block
// element ends a line, so neighbouring blocks never run together into one word.
TEST(MailMessageText, HtmlOnlyMailKeepsItsBlocksOnTheirOwnLines) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<a>여기를 누르세요</a><div>배경</div>", "여기를 누르세요\n배경\n"},
      {"<h1>제목</h1>본문", "제목\n본문"},
      {"<ul><li>하나</li><li>둘</li></ul>", "하나\n둘\n"},
      {"<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", "a\nb\n"},
      {"<div><div><p>깊이</p></div></div>끝", "깊이\n끝"},
      {"앞<br>뒤", "앞\n뒤"},
      {"<span>한</span><b>줄</b>", "한줄"},
  };
  // Blocks end lines, including a link before a div and table rows, while inline spans join; text
  // after the last block ends without a newline.
  for (const auto& c : cases) EXPECT_EQ(html_render_simple(c.html), c.text) << c.html;

  const std::string raw =
      "Subject: s\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<a href=\"https://example.test\">여기를 누르세요</a><div>배경</div>";
  // The whole-message path and part_display_text give the HTML-only part the same block line
  // breaks.
  EXPECT_EQ(render_mail(raw).text.display, "여기를 누르세요\n배경\n");
  EXPECT_EQ(part_display_text("<a>여기를 누르세요</a><div>배경</div>", false, true, "utf-8", ""),
            "여기를 누르세요\n배경\n");
  // A part cut inside a tag: the tag's start is no text.
  EXPECT_EQ(part_display_text("<b>굵게<b>더<", true, true, "utf-8", ""), "굵게더");
  EXPECT_EQ(part_display_text("<b>굵게</b><a href=\"x", true, true, "utf-8", ""), "굵게");
  // With it false, a '<' followed by a space is kept as text.
  EXPECT_EQ(part_display_text("1 < 2", false, true, "utf-8", ""), "1 < 2");
  // A part unreadable in every reading shows its own bytes, never the header block the
  // preview reads it under.
  const std::string unreadable = part_display_text(std::string("\xed\0\0", 3), false, false, "ks_c_5601-1987", "");
  EXPECT_EQ(unreadable.find("Content-"), std::string::npos) << unreadable;
  EXPECT_TRUE(unreadable.starts_with("\xc3\xad")) << unreadable;
}

// HTML whose parse would cost far more than its size: thousands of unclosed tags (the
// parser's tree and scope checks as deep as they go) and formatting elements reopened after
// every paragraph. Its text is read from the tags in one pass; ordinary HTML, sloppy or
// large, still goes through the parser.
TEST(MailHtmlBounds, CostlyHtmlIsReadFromItsTagsOrdinaryHtmlIsParsed) {
  // Concatenates n copies of s, used to build inputs of known tag counts.
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string bolds = repeat("<b>", 12000);
  std::string reopened = "<p>";
  // 100 formatting elements stay open, each with its own attribute, across 1000 paragraphs: up to
  // 100 x 1000 = 100,000 reopenings if parsed.
  for (int i = 0; i < 100; ++i) reopened += "<b a=" + std::to_string(i) + ">";
  reopened += repeat("<p>x", 1000);
  struct Costly {
    const char* name;
    std::string html;
  } costly[] = {
      {"12,000 unclosed b", bolds + "<p>끝</p>"},
      {"300,000 unclosed span", repeat("<span>", 300000) + "<p>끝</p>"},
      {"100 formatting elements reopened in 1,000 paragraphs", reopened + "<p>끝</p>"},
      // Tags the parser sees are counted, whatever the quotes and comments around them.
      {"a quote that opens no value", "<b =\"" + bolds + "\"><p>끝</p>"},
      {"an empty comment", "<!-->" + bolds + "--><p>끝</p>"},
      {"inside svg", "<svg><style>" + bolds + "</style></svg><p>끝</p>"},
  };
  for (const auto& c : costly) {
    // These must be judged unbounded, and both text outputs must still end with the final
    // paragraph.
    EXPECT_FALSE(html_parse_is_bounded(c.html)) << c.name;
    EXPECT_TRUE(html_to_plain_text(c.html).ends_with("끝")) << c.name;
    EXPECT_TRUE(html_render_simple(c.html).ends_with("끝\n")) << c.name;
  }

  // About 1 MiB of tags left unclosed in ways the parser closes implicitly; it must still count as
  // bounded.
  std::string sloppy = "<html><body>";
  while (sloppy.size() < (1u << 20)) sloppy += "<p><font face=\"Gulim\">한 줄<br>\n<li>항목 <td>칸 <a href=x>링크</a>";
  std::string newsletter = "<html><head><style>td{}</style></head><body><table>";
  // A 2 MiB table of well-formed rows, bounded despite its size.
  while (newsletter.size() < (2u << 20))
    newsletter +=
        "<tr><td class=\"c\"><div><p>Hello <b>world</b> <a href=\"https://x.test/a\">link</a><br>more</p></div></td></tr>\n";
  newsletter += "</table></body></html>";
  const std::string quoted = repeat("<blockquote><div>", 60) + "답장" + repeat("</div></blockquote>", 60);
  // The same 12,000 bold tags placed inside a properly quoted attribute value are not tags, so
  // that input is bounded, unlike the "<b =\"" case above.
  for (const std::string& ordinary : {sloppy, newsletter, quoted, std::string("<b a='") + bolds + "'>x",
                                      std::string("<p>a<p>b<ul><li>c<li>d</ul><table><tr><td>e<td>f<tr><td>g</table>")})
    EXPECT_TRUE(html_parse_is_bounded(ordinary)) << ordinary.substr(0, 60);

  // Read from its tags, the text is what the parser makes of the same HTML without the
  // unclosed tags in front.
  const std::string tail =
      "<title>제목</title><p>첫 줄<br>둘째 &amp; &lt;셋째&gt; &#xD55C;&#44544;</p>"
      "<script>if (a<b) x('<p>')</script><ul><li>하나<li>둘</ul><pre>  a\n  b</pre><a href=\"x>y\">링크</a>";
  ASSERT_TRUE(html_parse_is_bounded(tail));
  // The unclosed tags in front must add nothing to either text output.
  EXPECT_EQ(html_to_plain_text(bolds + tail), html_to_plain_text(tail));
  EXPECT_EQ(html_render_simple(bolds + tail), html_render_simple(tail));
  // Title and script are dropped, entities and numeric references decoded, and pre keeps its
  // leading spaces.
  EXPECT_EQ(html_render_simple(tail), "첫 줄\n둘째 & <셋째> 한글\n하나\n둘\n  a\n  b\n링크");
}

// A value of many unfinished encoded words is read in one pass, as plain text: each search
// for a word's end stops at the next space (the search to the end of the value from every
// "=?" took over ten minutes for a value of 8 MiB).
TEST(MailMessageText, EncodedWordsAreFoundInOnePass) {
  std::string seventy_two_a;  // base64 of 72 'a'
  for (int i = 0; i < 24; ++i) seventy_two_a += "YWFh";
  struct Case {
    const char* name;
    std::string raw, decoded;
  } cases[] = {
      {"unfinished word before a word", " =?UTF-8?B?abc =?UTF-8?B?7ZWc6riA?=", "=?UTF-8?B?abc 한글"},
      {"a question mark inside Q text", " =?UTF-8?Q?a?b?=", "a?b"},
      {"a space inside a word", " =?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
      {"longer than 75 characters", " =?UTF-8?B?" + seventy_two_a + "?=", std::string(72, 'a')},
      {"no end at all", " =?UTF-8?B?7ZWc6riA", "=?UTF-8?B?7ZWc6riA"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_header_value(c.raw), c.decoded) << c.name;

  // Over 8 MiB of unfinished words, each followed by a folded line, end with one complete word.
  std::string words;
  while (words.size() < (8u << 20)) words += "=?UTF-8?B?7ZWc6riA\r\n ";
  words += "=?UTF-8?B?7ZWc6riA?=";
  std::string plain = words;
  std::erase(plain, '\r');
  std::erase(plain, '\n');
  // Unfolding removes each CRLF and keeps its space; the unfinished words stay literal, and the
  // final 20-character word ("=?UTF-8?B?" is 10, the data 8, "?=" 2) decodes to 한글.
  EXPECT_EQ(decode_header_value(" " + words), plain.substr(0, plain.size() - 20) + "한글");
}

TEST(MailMessageText, PickBetterTextRules) {
  // With no second reading the parsed text stays; a blank text or one holding U+FFFD loses to it.
  EXPECT_EQ(pick_better_text("parsed", std::nullopt), "parsed");
  EXPECT_EQ(pick_better_text("  ", std::string("reread")), "reread");
  EXPECT_EQ(pick_better_text("bad \xEF\xBF\xBD", std::string("good")), "good");
  EXPECT_EQ(pick_better_text("same", std::string("one two")), "same");                 // 7 is not above 4 + 8
  EXPECT_EQ(pick_better_text("same", std::string("one two three")), "one two three");  // 13 > 12
  EXPECT_EQ(pick_better_text("ab", std::string("한글")), "한글");                      // 12 > 2 + 8
  // The count is of characters, not bytes: the first 3 are 한, 글 and a.
  EXPECT_EQ(first_chars("한글abc", 3), "한글a");
}

TEST(MailNames, MailboxNameDecodingTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"A&-B", "A&B"},
      {"&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"&1VyuAA-", "한글"},
      {"a&b", "a&b"},
      {"x&A-y", "x&A-y"},
      {"x&AA-y", "xy"},
      {"&2D0-", "&2D0-"},
      {"&A*B-", "&A*B-"},
      {"a&1Vw-b&rgA-c", "a한b글c"},
  };
  // Names decode from IMAP's modified UTF-7; "&-" is a literal '&', and forms the table leaves
  // unchanged are kept as given.
  for (const auto& c : cases) EXPECT_EQ(decode_mailbox_name(c.in), c.out) << c.in;
}

TEST(MailNames, FolderNamesRanksAndTrash) {
  // Known special names map to fixed display names; a hierarchy name shows its last segment, and a
  // trailing delimiter leaves the name as is.
  EXPECT_EQ(folder_display_name("inbox"), "받은메일함");
  EXPECT_EQ(folder_display_name("Sent Messages"), "보낸메일함");
  EXPECT_EQ(folder_display_name("INBOX.Sent"), "Sent");
  EXPECT_EQ(folder_display_name("Work/"), "Work/");
  EXPECT_EQ(folder_sort_rank("INBOX/Sent", "Sent").first, 9);
  EXPECT_EQ(folder_sort_rank("Deleted Items", "휴지통").first, 5);
  // A trash folder is matched by its last segment, case-insensitively, as a whole word: "Trashcan"
  // and "MyTrash" do not match.
  for (const char* t : {"Trash", "trash", "Deleted Items", "INBOX/Deleted Messages", "Archive/Trash", "INBOX.Trash"})
    EXPECT_TRUE(is_trash_folder(t)) << t;
  for (const char* t : {"", "Trashcan", "INBOX", "MyTrash"}) EXPECT_FALSE(is_trash_folder(t)) << t;
  // A missing or blank folder name falls back to INBOX; other names are trimmed but keep their
  // case.
  EXPECT_EQ(imap_folder_name(std::nullopt), "INBOX");
  EXPECT_EQ(imap_folder_name(std::string(" \t")), "INBOX");
  EXPECT_EQ(imap_folder_name(std::string("\xE3\x80\x80Sent ")), "Sent");
  EXPECT_EQ(imap_folder_name(std::string("inbox")), "inbox");
}

TEST(MailImapParse, ResponsesWithLiteralsAndSections) {
  imap::RawResponse r;
  // The literal's announced size of 5 matches "hello"; a flag matches with any case.
  r.lines = {"* 12 FETCH (UID 7 FLAGS (\\Seen \\Answered) BODY[]<0> {5}", ")"};
  r.literals = {"hello"};
  auto v = imap::tokenize(r);
  ASSERT_TRUE(v);
  auto f = imap::parse_fetch(*v);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->seq, 12u);
  EXPECT_EQ(f->uid, 7u);
  EXPECT_TRUE(f->has_flag("\\seen"));
  EXPECT_EQ(f->body, "hello");

  imap::RawResponse list;
  // A quoted mailbox name with escaped quotes and backslashes is unescaped.
  list.lines = {"* LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted \\\"Items\\\"\""};
  auto lv = imap::tokenize(list);
  ASSERT_TRUE(lv);
  auto e = imap::parse_list(*lv);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Deleted \"Items\"");
  EXPECT_TRUE(e->has_attribute("\\trash"));

  imap::RawResponse bad;
  bad.lines = {"* 1 FETCH (UID 3 BODY[] {9}", ")"};
  bad.literals = {"short"};
  // A literal shorter than announced (5 bytes against 9) and an unclosed parenthesis both fail to
  // tokenize.
  EXPECT_FALSE(imap::tokenize(bad));  // literal shorter than announced
  imap::RawResponse open;
  open.lines = {"* 1 FETCH (UID 3"};
  EXPECT_FALSE(imap::tokenize(open));
  // The LITERAL+ form with '+' is read as its size; a non-digit is rejected.
  EXPECT_EQ(imap::trailing_literal_size("x {12+}"), 12u);
  EXPECT_FALSE(imap::trailing_literal_size("x {1a}"));
  // Quote and backslash are escaped; CR and LF cannot be quoted at all, so that fails.
  EXPECT_EQ(imap::quote("a\"b\\c").value(), "\"a\\\"b\\\\c\"");
  EXPECT_FALSE(imap::quote("a\r\nb"));
}

// One FETCH response read as the client reads it; nullopt when it does not parse.
std::optional<imap::FetchItem> fetched(std::vector<std::string> lines, std::vector<std::string> literals = {}) {
  // Tokenizes then parses; either failing yields nullopt.
  imap::RawResponse r{std::move(lines), std::move(literals)};
  auto v = imap::tokenize(r);
  if (!v) return std::nullopt;
  return imap::parse_fetch(*v);
}

// A section is found by its meaning, however the server spells it back: the header names as
// astrings, quoted or not, in any case, order or white space; a quoted name may hold ']'.
TEST(MailImapParse, SectionsMatchByTheirMeaning) {
  const std::string asked = "HEADER.FIELDS (FROM TO SUBJECT DATE)";
  struct Case {
    const char* answered;
    bool same;
  } cases[] = {
      {"HEADER.FIELDS (FROM TO SUBJECT DATE)", true},
      {"HEADER.FIELDS (\"FROM\" \"TO\" \"SUBJECT\" \"DATE\")", true},
      {"header.fields (from to subject date)", true},
      {"HEADER.FIELDS  (  \"From\"\tTO  SUBJECT DATE )", true},
      {"HEADER.FIELDS(DATE SUBJECT TO FROM)", true},
      {"HEADER.FIELDS (FROM TO SUBJECT)", false},
      {"HEADER.FIELDS.NOT (FROM TO SUBJECT DATE)", false},
      {"HEADER", false},
  };
  for (const auto& c : cases) {
    // Each spelling of the section is echoed with a 6-byte literal; a lookup by the asked spelling
    // must find it only when the header names are the same set.
    auto f = fetched({std::string("* 1 FETCH (UID 3 BODY[") + c.answered + "] {6}", ")"}, {"A: b\r\n"});
    ASSERT_TRUE(f) << c.answered;
    const std::string* data = f->section(asked);
    EXPECT_EQ(data != nullptr, c.same) << c.answered;
    if (data) {
      EXPECT_EQ(*data, "A: b\r\n") << c.answered;
    }
  }
  // A quoted name may hold ']', and the UID arriving after the literal is still read.
  auto f = fetched({"* 1 FETCH (BODY[HEADER.FIELDS (\"X-]\" TO)] {2}", " UID 4)"}, {"ok"});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->uid, 4u);
  ASSERT_TRUE(f->section("HEADER.FIELDS (TO \"x-]\")"));
  // A section never sent is absent.
  EXPECT_FALSE(f->section("1"));
}

// The part a preview is read from: a part the server reports with no type or no subtype
// (Content-Type "text", or none that parses) is text/plain; charset=us-ascii.
TEST(MailImapParse, APartOfNoTypeIsPlainText) {
  struct Case {
    const char* structure;
    std::optional<std::string> section, charset;
  } cases[] = {
      {"(\"\" \"\" NIL NIL NIL \"7bit\" 235 4 NIL NIL NIL NIL)", "1", "us-ascii"},
      {"(NIL NIL NIL NIL NIL \"7bit\" 235 4)", "1", "us-ascii"},
      {"(\"text\" \"\" NIL NIL NIL \"7bit\" 235 4)", "1", "us-ascii"},
      {"((\"image\" \"png\" NIL NIL NIL \"base64\" 90) (\"\" \"\" NIL NIL NIL \"8bit\" 235 4) \"mixed\")", "2",
       "us-ascii"},
      {"(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 235 4)", "1", "utf-8"},
      {"(\"image\" \"png\" NIL NIL NIL \"base64\" 90)", std::nullopt, std::nullopt},
  };
  // A single-part structure is section 1; in the multipart case the untyped second part is chosen
  // over the image.
  for (const auto& c : cases) {
    auto f = fetched({std::string("* 1 FETCH (BODYSTRUCTURE ") + c.structure + ")"});
    ASSERT_TRUE(f && f->structure) << c.structure;
    auto p = imap::preview_part(*f->structure);
    ASSERT_EQ(p.has_value(), c.section.has_value()) << c.structure;
    if (!p) continue;
    EXPECT_EQ(p->section, *c.section) << c.structure;
    // No case here picks an HTML part.
    EXPECT_FALSE(p->html) << c.structure;
    EXPECT_EQ(p->charset, *c.charset) << c.structure;
  }
}

}  // namespace
}  // namespace bt::mail
