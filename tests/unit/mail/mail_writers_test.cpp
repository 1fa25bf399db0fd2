// Mail as writers split and label it: names and subjects in several encoded words (split
// between characters or inside one, in Q and B, padded or not), a body beside a text
// attachment, and base64 as encoders and relays write it. Each case is read by the list (the
// header fields alone, and the preview of the part a server's structure names) and by the
// detail.
#include <gtest/gtest.h>

#include "mail/message_rows.hpp"
#include "mail/mime/message_text.hpp"

namespace bt::mail {
namespace {

std::string b64(std::string_view bytes, bool pad = true) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (two) out += kAlphabet[(v >> 6) & 63];
    if (pad) out += two ? "=" : "==";
  }
  return out;
}

std::string q(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') out += '_';
    else if (c < 0x80 && c > 0x20 && c != '=' && c != '?' && c != '_') out += ch;
    else out += {'=', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

// `bytes` in `charset` as encoded words cut at `cuts` (byte offsets), blank-separated.
std::string words(std::string_view charset, char enc, std::string_view bytes, std::vector<std::size_t> cuts,
                  bool pad = true) {
  cuts.push_back(bytes.size());
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    const std::string_view piece = bytes.substr(from, cut - from);
    from = cut;
    if (!out.empty()) out += ' ';
    out += "=?" + std::string(charset) + "?" + enc + "?" + (enc == 'B' ? b64(piece, pad) : q(piece)) + "?=";
  }
  return out;
}

// Names and subjects as mailers split them: every address field and the Subject read their
// words alike, in the list and in the detail. Adjacent words are decoded one by one, and
// their bytes joined only where a word ends inside a character; the blanks between two
// words are dropped (RFC 2047 §6.2).
TEST(MailSplitWords, EveryFieldReadsWordsAsWritersSplitThem) {
  const std::string greek_utf8 = "Γιώργος Παπαδόπουλος";
  const std::string hong = "홍길동 대표이사 (주)한빛소프트 해외사업본부";               // UTF-8
  const std::string hong_cp949 = "\xC8\xAB\xB1\xE6\xB5\xBF \xB4\xEB\xC7\xA5";           // 홍길동 대표
  const std::string nihongo_sjis = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x96\xBC\x91\x4F";  // 日本語の名前
  const std::string jis_a = "\x1b$B$3$s$K$A$O\x1b(B";                                   // こんにちは
  const std::string jis_b = "\x1b$B$'$$$*$$$7$$\x1b(B";                                 // ぇいおいしい
  struct Case {
    const char* name;
    std::string value;
    std::string shown;
  } cases[] = {
      {"greek, padded B at a character",
       "=?utf-8?B?zpPOuc+Oz4HOs86/z4I=?= =?utf-8?B?IM6gzrHPgM6xzrTPjM+Azr/Phc67zr/Pgg==?=", greek_utf8},
      {"two padded words, no blank inside", "=?utf-8?B?QWxpY2U=?= =?utf-8?B?U21pdGg=?=", "AliceSmith"},
      {"utf-8 B inside a character, padded", words("utf-8", 'B', hong, {4, 11, 20, 31}), hong},
      {"utf-8 B inside a character, unpadded", words("UTF-8", 'B', hong, {2, 13, 29}, false), hong},
      {"utf-8 Q inside a character", words("utf-8", 'Q', hong, {1, 8, 22, 40}), hong},
      {"cp949 B inside a character", words("ks_c_5601-1987", 'B', hong_cp949, {1, 5, 8}), "홍길동 대표"},
      {"cp949 Q inside a character", words("euc-kr", 'Q', hong_cp949, {3}), "홍길동 대표"},
      {"shift_jis Q inside a character", words("shift_jis", 'Q', nihongo_sjis, {3, 7}), "日本語の名前"},
      {"shift_jis B inside a character", words("shift_jis", 'B', nihongo_sjis, {5}), "日本語の名前"},
      {"iso-2022-jp whole words",
       "=?iso-2022-jp?B?" + b64(jis_a) + "?= =?iso-2022-jp?B?" + b64(jis_b) + "?=", "こんにちはぇいおいしい"},
      {"iso-2022-jp inside the shift",
       "=?iso-2022-jp?B?" + b64(jis_a.substr(0, 7)) + "?= =?iso-2022-jp?B?" + b64(jis_a.substr(7)) + "?=",
       "こんにちは"},
      {"mixed charsets",
       "=?iso-8859-1?Q?Caf=E9?= =?utf-8?B?" + b64(" 한빛") + "?= =?koi8-r?B?" + b64("\xf0\xd2") + "?=", "Café 한빛Пр"},
      {"words and plain text", "Dr. =?utf-8?Q?J=C3=BCrgen?= =?utf-8?B?" + b64(" Müller") + "?= Jr.",
       "Dr. Jürgen Müller Jr."},
  };
  for (const auto& c : cases) {
    const std::string raw = "From: " + c.value + " <a@example.test>\r\nTo: " + c.value +
                            " <b@example.test>, c@example.test\r\nSubject: " + c.value +
                            "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0900\r\n\r\nbody\r\n";
    const std::string block = raw.substr(0, raw.find("\r\n\r\n") + 4);
    const RenderedMail m = render_mail(raw);
    const std::optional<HeaderFields> list = read_summary_fields(block);
    ASSERT_TRUE(m.parsed && list) << c.name;
    for (const HeaderFields* f : {&m.fields, &*list}) {
      const char* side = f == &m.fields ? "detail" : "list";
      EXPECT_EQ(f->from, c.shown + " <a@example.test>") << c.name << ", " << side;
      EXPECT_EQ(f->to, c.shown + " <b@example.test>, c@example.test") << c.name << ", " << side;
      EXPECT_EQ(f->subject, c.shown) << c.name << ", " << side;
    }
  }
  // A raw 8-bit name reads as a raw 8-bit Subject does, beside words and in quotes.
  for (const char* from : {"Niccol\xf2 Rossi <a@example.test>", "\"Niccol\xf2 Rossi\" <a@example.test>",
                           "=?utf-8?Q?Niccol=C3=B2?= Rossi <a@example.test>"}) {
    const std::string raw = std::string("From: ") + from + "\r\nSubject: Niccol\xf2 Rossi\r\n\r\nx\r\n";
    const RenderedMail m = render_mail(raw);
    EXPECT_EQ(m.fields.subject, "Niccolò Rossi") << from;
    EXPECT_EQ(m.fields.from, "Niccolò Rossi <a@example.test>") << from;
    EXPECT_EQ(read_summary_fields(raw.substr(0, raw.find("\r\n\r\n") + 4))->from, "Niccolò Rossi <a@example.test>")
        << from;
  }
  // Within a quoted name and a comment the words read alike, and the address stays as written.
  const std::string raw =
      "From: \"=?utf-8?B?QWxpY2U=?= =?utf-8?B?IFNtaXRo?=\" <=?x?Q?y?=@example.test>\r\n"
      "To: b@example.test (=?utf-8?B?zpPOuc+Oz4HOs86/z4I=?= =?utf-8?B?IM6gzrHPgM6xzrTPjM+Azr/Phc67zr/Pgg==?=)\r\n\r\nx\r\n";
  const RenderedMail m = render_mail(raw);
  EXPECT_EQ(m.fields.from, "Alice Smith <=?x?Q?y?=@example.test>");
  EXPECT_EQ(m.fields.to, greek_utf8 + " <b@example.test>");
}

// The body beside a text attachment: the attachment is never the message while a body part
// reads, in the detail and in the list's preview of the part the structure names; with no
// body part, the attachment's text shows as before.
TEST(MailBodyBesideAttachment, TheBodyIsTheMessage) {
  struct Case {
    const char* name;
    std::string body_part;  // headers and body
    std::string shown;
  } cases[] = {
      {"unlabelled 8-bit html", "Content-Type: text/html\r\n\r\n<p>Caf\xe9 cr\xe8me, ol\xe9 amigos</p>\r\n",
       "Café crème, olé amigos"},
      {"unlabelled utf-8 html", "Content-Type: text/html\r\n\r\n<p>안녕하세요, 첨부를 보내드립니다</p>\r\n",
       "안녕하세요, 첨부를 보내드립니다"},
      {"mislabelled plain", "Content-Type: text/plain; charset=us-ascii\r\n\r\nGr\xfc\xdf\x65 aus K\xf6ln\r\n",
       "Grüße aus Köln"},
  };
  for (const auto& c : cases) {
    for (const char* attachment : {"Content-Type: text/plain; charset=utf-8; name=notes.txt\r\n"
                                   "Content-Disposition: attachment; filename=notes.txt\r\n\r\nattached notes\r\n",
                                   "Content-Type: text/html; name=a.html\r\nContent-Disposition: ATTACHMENT\r\n\r\n"
                                   "<p>attached page</p>\r\n"}) {
      const std::string raw =
          "From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=XX\r\n"
          "\r\n--XX\r\n" +
          c.body_part + "--XX\r\n" + attachment + "--XX--\r\n";
      const std::string display = render_mail(raw).text.display;
      EXPECT_NE(display.find(c.shown), std::string::npos) << c.name << ": " << display;
      EXPECT_EQ(display.find("attached"), std::string::npos) << c.name;
      const bool html = c.body_part.starts_with("Content-Type: text/html");
      const std::string part_body = c.body_part.substr(c.body_part.find("\r\n\r\n") + 4);
      const std::string preview = part_display_text(part_body, false, html, c.name[0] == 'm' ? "us-ascii" : "", "");
      EXPECT_NE(preview.find(c.shown), std::string::npos) << c.name << ": " << preview;
    }
  }
  const std::string only =
      "From: a@example.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\n"
      "Content-Type: text/plain; name=n.txt\r\nContent-Disposition: attachment\r\n\r\nattached notes\r\n--XX--\r\n";
  EXPECT_EQ(render_mail(only).text.display, "attached notes");
}

// A server that reads no MIME without MIME-Version answers one 7bit text/plain part for a
// multipart, base64 or HTML mail: the list's preview is the text the detail shows, never the
// raw MIME text, base64 or markup. A mail whose header block names one part, or whose structure names its parts,
// previews as before.
TEST(MailBodyBesideAttachment, PreviewFollowsTheDetailWhenTheServerSeesOnePart) {
  const std::string head =
      "From: a@example.test\r\nSubject: s\r\nContent-Type: multipart/alternative; boundary=\"==b\"\r\n\r\n";
  const std::string body =
      "This is a multi-part message in MIME format.\r\n--==b\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      b64("회의는 화요일입니다.\r\n") + "\r\n--==b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--==b--\r\n";
  const std::string detail = render_mail(head + body).text.display;
  EXPECT_EQ(detail, "회의는 화요일입니다.\r\n");
  imap::PreviewPart part{"1", false, "us-ascii", "7bit", body.size()};
  EXPECT_EQ(preview_of(part, body, 16384, true, head + body.substr(0, 40)), detail);
  // The start holding only part of the header block still names the body's type.
  EXPECT_EQ(preview_of(part, body, 16384, true, head.substr(0, head.size() - 2)), detail);
  // A base64 or HTML mail that such a server reports as 7bit text/plain.
  const std::string plain_head =
      "From: a@example.test\r\nContent-Type: text/plain; charset=euc-kr\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const std::string plain_body = b64("\xC8\xB8\xC0\xC7\xB4\xC2 \xC8\xAD\xBF\xE4\xC0\xCF\r\n");  // 회의는 화요일
  EXPECT_EQ(render_mail(plain_head + plain_body).text.display, "회의는 화요일\r\n");
  EXPECT_EQ(preview_of(part, plain_body, 16384, true, plain_head + plain_body), "회의는 화요일\r\n");
  const std::string html_head = "From: a@example.test\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
  EXPECT_EQ(preview_of(part, "<p>회의 <b>안내</b></p>\r\n", 16384, true, html_head), "회의 안내\n\n");
  // A start cut inside the Content-Type before its boundary reads the part as it stands.
  const std::string cut_head = "From: a@example.test\r\nContent-Type: multipart/alternative;\r\n bound";
  EXPECT_EQ(preview_of(part, "plain text\r\n", 16384, true, cut_head), "plain text\r\n");
  // A structure of parts, or a header block naming one part, reads the part as it stands.
  EXPECT_EQ(preview_of(part, "plain text\r\n", 16384, false, head), "plain text\r\n");
  EXPECT_EQ(preview_of(part, "plain text\r\n", 16384, true, "From: a@example.test\r\n\r\nplain text\r\n"),
            "plain text\r\n");
}

// Base64 as RFC 2045 reads it: padding missing or inside, marks outside the alphabet, blanks
// in a line, and two encoders' texts one after the other all decode; lines of words whose
// decoding reads as no text are plain text under a wrong label and show as they stand. Read
// by the detail and by the list's preview, whole and cut short.
TEST(MailBase64, DecodedAsRfc2045ReadsItAndPlainTextKept) {
  const std::string hello = "Hello friends, this is the plain part.\r\nSecond line 둘째 줄.\r\n";
  const std::string enc = b64(hello);  // 72 symbols, one padding
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"padded, folded", enc.substr(0, 40) + "\r\n" + enc.substr(40) + "\r\n", hello},
      {"no padding", b64(hello, false) + "\r\n", hello},
      {"no padding, short", "aGVsbG8gd29ybGQ\r\n", "hello world"},
      {"stray marks", enc.substr(0, 10) + "!" + enc.substr(10, 30) + "*\r\n" + enc.substr(40) + "\r\n", hello},
      {"blank inside a line", enc.substr(0, 20) + " " + enc.substr(20, 20) + "\r\n" + enc.substr(40) + "\r\n", hello},
      {"blanks at line ends", enc.substr(0, 40) + " \t\r\n" + enc.substr(40) + "  \r\n", hello},
      {"two encoders", b64("Hello ") + "\r\n" + b64("friends") + "\r\n", "Hello friends"},
      {"LF only", enc.substr(0, 36) + "\n" + enc.substr(36) + "\n", hello},
      {"plain words", "hello there friends this is plain text\r\n", "hello there friends this is plain text\r\n"},
      {"plain lines", "Dear team,\r\nthe meeting moves to Friday at ten.\r\nRegards, Kim\r\n",
       "Dear team,\r\nthe meeting moves to Friday at ten.\r\nRegards, Kim\r\n"},
      {"plain Korean", "안녕하세요 여러분\r\n", "안녕하세요 여러분\r\n"},
      {"plain word and a mark", "Thanks!\r\n", "Thanks!\r\n"},
  };
  for (const auto& c : cases) {
    const std::string raw =
        "From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        c.body;
    EXPECT_EQ(render_mail(raw).text.display, c.shown) << c.name;
    EXPECT_EQ(part_display_text(c.body, false, false, "utf-8", "base64"), c.shown) << c.name;
  }
  // A preview cut short keeps its whole lines, padding or not.
  EXPECT_EQ(part_display_text(b64(hello, false).substr(0, 60), true, false, "utf-8", "base64"),
            "Hello friends, this is the plain part.\r\n");
}

}  // namespace
}  // namespace bt::mail
