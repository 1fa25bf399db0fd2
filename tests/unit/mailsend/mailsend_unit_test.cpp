// Mail sending without servers: the link notice, addresses, the object key and expiry rules,
// the signer against AWS's published SigV4 examples, and the shape of assembled mails
// (parsed back with GMime).
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "mail/objectstore/sigv4.hpp"
#include "mail/objectstore/upload.hpp"
#include "mail/send/message.hpp"
#include "mail/send/notice.hpp"
#include "mail/smtp/address.hpp"
#include "mail/smtp/client.hpp"
#include "parsed_mail.hpp"

namespace bt::mail {
namespace {

using bt::mail::MailAttachment;
using bt::mail::MailLinkedAttachment;
using bt::mail::MailSendRequest;
namespace os = objectstore;

constexpr std::uint32_t kWeek = 604800;

// ---- notice --------------------------------------------------------------------------------

TEST(Notice, SizeTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0B"},          {1023, "1023B"},    {1024, "1KB"},      {1025, "2KB"},      {1048575, "1024KB"},
      {1048576, "1.0MB"}, {1310720, "1.2MB"}, {1835008, "1.8MB"}, {2621440, "2.5MB"}, {10485761, "10.0MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(send::format_attachment_size(bytes), text) << bytes;
}

TEST(Notice, EmptyListGivesNoNotice) {
  EXPECT_EQ(send::render_large_attachment_text({}, kWeek), "");
  EXPECT_EQ(send::render_large_attachment_html({}, kWeek), "");
}

TEST(Notice, TextBlockNumbersEntriesAndKeepsNamesRaw) {
  std::vector<MailLinkedAttachment> files = {
      {"<b>a.zip", 1048576, "https://s/x?a=1&b=2"}, {"b.bin", 1025, "https://s/y"}, {"c.iso", 10, "https://s/z"}};
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 28; ++i) r += "\u2500";
    return r;
  }();
  const std::string expected = "\n\n" + rule + "\n📎 대용량 첨부파일 (3개)\n" + rule + "\n" +
                               "\n1. <b>a.zip\n   크기: 1.0MB\n   다운로드: https://s/x?a=1&b=2\n" +
                               "\n2. b.bin\n   크기: 2KB\n   다운로드: https://s/y\n" +
                               "\n3. c.iso\n   크기: 10B\n   다운로드: https://s/z\n" +
                               "\n⏰ 위 다운로드 링크는 7일 후 자동 만료됩니다.\n";
  EXPECT_EQ(send::render_large_attachment_text(files, kWeek), expected);
}

TEST(Notice, CardEscapesValuesAndFollowsTheLinkLifetime) {
  std::vector<MailLinkedAttachment> files = {{"<b>\"x\" & 'y'", 1024, "https://s/x?a=1&b=2"}};
  const std::string card = send::render_large_attachment_html(files, 3 * 86400);
  EXPECT_NE(card.find(">&lt;b&gt;&quot;x&quot; &amp; &#039;y&#039;</div>"), std::string::npos);
  EXPECT_NE(card.find("<a href=\"https://s/x?a=1&amp;b=2\" target=\"_blank\""), std::string::npos);
  EXPECT_NE(card.find("\n" + std::string(20, ' ') + "대용량 첨부파일 · 1개\n"), std::string::npos);
  EXPECT_NE(card.find("<b>발송일로부터 3일</b>"), std::string::npos);
  EXPECT_TRUE(card.starts_with("<div style=\"margin:28px 0 0;padding:20px;"));
  EXPECT_TRUE(card.ends_with("기간 내 다운로드 부탁드립니다.\n        </div></div>"));
  EXPECT_EQ(send::link_lifetime_text(7200), "2시간");
  EXPECT_EQ(send::escape_html("&lt;"), "&amp;lt;");
}

// ---- addresses -----------------------------------------------------------------------------

TEST(Address, MailboxesAndTheirRefusals) {
  auto m = smtp::parse_mailbox("  \"Kim, Jae\" <kim@example.test> ");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "Kim, Jae");
  EXPECT_EQ(m->address, "kim@example.test");
  auto bare = smtp::parse_mailbox("bob@example.test");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->name);
  auto quoted = smtp::parse_mailbox("\"a\\ b\\\"c\"@example.test");
  ASSERT_TRUE(quoted) << quoted.error();
  EXPECT_EQ(quoted->address, "\"a\\ b\\\"c\"@example.test");

  const std::pair<const char*, const char*> refused[] = {
      {"bob", "Missing domain or user"},
      {"@example.test", "Missing domain or user"},
      {"Bob <bob@example.test", "Unbalanced angle bracket"},
      {"Bob bob@example.test>", "Unbalanced angle bracket"},
      {"bo b@example.test", "Invalid email user"},
      {"bob..x@example.test", "Invalid email user"},
      {"bob@exa mple.test", "Invalid email domain"},
      {"bob@-example.test", "Invalid email domain"},
      {"Bob\r\nBcc: x@evil.test <bob@example.test>", "Invalid input"},
      // A quoted pair never escapes a control character, nor the closing quote.
      {"\"a\\\nRCPT TO:x@evil.test\"@example.test", "Invalid email user"},
      {"\"a\\\r\\\nRCPT TO:x@evil.test\"@example.test", "Invalid email user"},
      {"\"a\\\n\"@example.test", "Invalid email user"},
      {"\"a\\\x01\"@example.test", "Invalid email user"},
      {"Bob <\"a\\\r\"@example.test>", "Invalid email user"},
      {"\"a\\\"@example.test", "Invalid email user"},
      {"\"a\tb\"@example.test", "Invalid email user"},
  };
  for (const auto& [text, why] : refused) {
    auto r = smtp::parse_mailbox(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), why) << text;
  }
}

TEST(Address, ListsSkipEmptyPiecesAndStopAtTheFirstRefusal) {
  auto two = smtp::parse_mailbox_list("a@example.test, ,b@example.test,");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].address, "b@example.test");
  auto bad = smtp::parse_mailbox_list("a@example.test, nobody");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Missing domain or user");
}

TEST(Smtp, DotStuffing) {
  EXPECT_EQ(smtp::dot_stuff(".a\r\nb\r\n.\r\n..c"), "..a\r\nb\r\n..\r\n...c\r\n.\r\n");
  EXPECT_EQ(smtp::dot_stuff("x\r\n"), "x\r\n.\r\n");
  EXPECT_EQ(smtp::dot_stuff("a\nb\r\n\n.c\n"), "a\r\nb\r\n\r\n..c\r\n.\r\n");
  EXPECT_EQ(smtp::dot_stuff(""), ".\r\n");
}

// ---- object keys, expiry, settings ---------------------------------------------------------

TEST(ObjectKey, OwnerAndNameSegments) {
  const std::string u = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(os::attachment_object_key(" 사용자 1 ", u, "report.pdf"), "mail-attachments/____1/" + u + "/report.pdf");
  EXPECT_EQ(os::attachment_object_key("u.s-e_r7", u, "a/b\\c.txt"), "mail-attachments/u.s-e_r7/" + u + "/a_b_c.txt");
  EXPECT_EQ(os::attachment_object_key("  ", u, "x"), "mail-attachments//" + u + "/x");
  // No dot segment from the owner or the name, so the key never climbs a level.
  EXPECT_EQ(os::attachment_object_key("..", u, ".."), "mail-attachments/__/" + u + "/__");
  EXPECT_EQ(os::attachment_object_key(".", u, "."), "mail-attachments/_/" + u + "/_");
  EXPECT_EQ(os::attachment_object_key("a", u, "...x"), "mail-attachments/a/" + u + "/...x");
}

TEST(Expiry, Rfc3339Fractions) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2030} / 1 / 15};
  EXPECT_EQ(os::rfc3339_utc(base), "2030-01-15T00:00:00+00:00");
  EXPECT_EQ(os::rfc3339_utc(base + milliseconds(500)), "2030-01-15T00:00:00.500+00:00");
  EXPECT_EQ(os::rfc3339_utc(base + microseconds(1500)), "2030-01-15T00:00:00.001500+00:00");
  EXPECT_EQ(os::rfc3339_utc(base + nanoseconds(7)), "2030-01-15T00:00:00.000000007+00:00");
}

TEST(StoreSettings, ParsedWithDefaultsAndRefusedClearly) {
  auto s =
      os::parse_object_store_settings(R"({"endpoint":"http://127.0.0.1:9000","access_key":"AK","secret_key":"SK"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->bucket, "brimtalk-mail-attachments");
  EXPECT_EQ(s->region, "us-east-1");
  EXPECT_EQ(s->link_lifetime_seconds, 604800u);
  auto missing = os::parse_object_store_settings(R"({"endpoint":"http://x","access_key":"AK"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "MinIO 설정이 없습니다: secret_key");
  auto too_long = os::parse_object_store_settings(
      R"({"endpoint":"http://x","access_key":"AK","secret_key":"SK","link_lifetime_seconds":1209600})");
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("604800"), std::string::npos);
  EXPECT_EQ(too_long.error().find("SK"), std::string::npos);
}

// ---- signer --------------------------------------------------------------------------------

const os::AmzTime kVanillaTime{"20150830", "20150830T123600Z"};
const os::AmzTime kS3ExampleTime{"20130524", "20130524T000000Z"};
constexpr const char* kS3ExampleSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

TEST(SigV4, PublishedVectors) {
  // The SigV4 test suite's get-vanilla request.
  const std::string vanilla =
      "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(
      os::sigv4_signature("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", kVanillaTime, "us-east-1", "service", vanilla),
      "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  // The S3 reference's GET Object with a Range header.
  const std::string get_object =
      "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
      "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
      "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(os::sigv4_signature(kS3ExampleSecret, kS3ExampleTime, "us-east-1", "s3", get_object),
            "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, PresignedLinkMatchesTheS3Example) {
  // The S3 reference's presigned GET of examplebucket/test.txt for 86400 s (a virtual-host
  // URL there, so the target is given as the example has it).
  os::ObjectStoreSettings s;
  s.access_key = "AKIAIOSFODNN7EXAMPLE";
  s.secret_key = kS3ExampleSecret;
  s.link_lifetime_seconds = 86400;
  const os::StorageTarget target{"examplebucket.s3.amazonaws.com", "/test.txt",
                                 "https://examplebucket.s3.amazonaws.com/test.txt"};
  EXPECT_EQ(
      os::presign_get_url_for(s, target, kS3ExampleTime),
      "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
      "AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires="
      "86400&X-Amz-SignedHeaders=host&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
  // Path style through the settings: the bucket leads the path, the key keeps its slashes.
  s.endpoint = "http://127.0.0.1:9000";
  auto url = os::presign_get_url_at(s, "mail-attachments/u/x y.txt", kS3ExampleTime);
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("http://127.0.0.1:9000/brimtalk-mail-attachments/mail-attachments/u/x%20y.txt?"))
      << *url;
}

TEST(SigV4, Primitives) {
  EXPECT_EQ(os::aws_uri_encode("a b/ü~.txt", false), "a%20b/%C3%BC~.txt");
  EXPECT_EQ(os::aws_uri_encode("a b/ü~.txt", true), "a%20b%2F%C3%BC~.txt");
  EXPECT_EQ(os::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 case 6: a key longer than the block is hashed first.
  EXPECT_EQ(os::sha256_hex(
                os::hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"))
                .size(),
            64u);
  using namespace std::chrono;
  const auto t =
      os::aws_timestamps(sys_days{year{2026} / 12 / 31} + hours(23) + minutes(59) + seconds(59) + milliseconds(900));
  EXPECT_EQ(t.date, "20261231");
  EXPECT_EQ(t.stamp, "20261231T235959Z");
}

TEST(SigV4, EndpointsAndHosts) {
  os::ObjectStoreSettings s;
  s.bucket = "b";
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://Store.Example:80", "store.example", "http://Store.Example:80/b/k%20x/y"},
      {"https://store.example:9000", "store.example:9000", "https://store.example:9000/b/k%20x/y"},
      {"http://[::1]:9000", "[::1]:9000", "http://[::1]:9000/b/k%20x/y"},
  };
  for (const auto& [endpoint, host, url] : cases) {
    s.endpoint = endpoint;
    auto t = os::parse_storage_endpoint(s, std::string("k x/y"), false);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->host, host);
    EXPECT_EQ(t->url, url);
  }
  const std::pair<const char*, const char*> refused[] = {
      {"127.0.0.1:9000", "MinIO endpoint 오류: relative URL without a base"},
      {"/store", "MinIO endpoint 오류: relative URL without a base"},
      {"store.example:9000/x", "MinIO endpoint host가 없습니다."},
      {"http://store.example:99999", "MinIO endpoint 오류: invalid port number"},
      {"mailto:someone", "MinIO endpoint host가 없습니다."},
  };
  for (const auto& [endpoint, text] : refused) {
    s.endpoint = endpoint;
    auto t = os::parse_storage_endpoint(s, std::nullopt, false);
    ASSERT_FALSE(t) << endpoint;
    EXPECT_EQ(t.error(), text);
  }
}

TEST(SigV4, HeaderSignedRequestShapes) {
  os::ObjectStoreSettings s;
  s.endpoint = "http://127.0.0.1:9000";
  s.access_key = "AK";
  s.secret_key = "SK";
  auto rule = os::build_signed_request(s, "PUT", std::nullopt, "lifecycle=", os::lifecycle_document(),
                                       std::string("application/xml"), kS3ExampleTime);
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->url, "http://127.0.0.1:9000/brimtalk-mail-attachments?lifecycle");
  EXPECT_NE(rule->canonical_request.find("\n/brimtalk-mail-attachments\nlifecycle=\ncontent-md5:"), std::string::npos);
  ASSERT_EQ(rule->headers.size(), 6u);
  EXPECT_EQ(rule->headers[5].first, "Content-MD5");
  EXPECT_EQ(rule->headers[5].second.size(), 24u);
  EXPECT_TRUE(rule->headers[5].second.ends_with("=="));
  EXPECT_NE(
      rule->headers[3].second.find("SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;x-amz-date,"),
      std::string::npos);
  auto bucket = os::build_signed_request(s, "PUT", std::nullopt, "", "", std::nullopt, kS3ExampleTime);
  ASSERT_TRUE(bucket);
  EXPECT_TRUE(bucket->canonical_request.ends_with(
      "\n\nhost;x-amz-content-sha256;x-amz-date\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_NE(bucket->canonical_request.find("host:127.0.0.1:9000\n"), std::string::npos);
  EXPECT_EQ(
      os::lifecycle_document(),
      "<LifecycleConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Rule><ID>brimtalk-mail-attachment-"
      "14-days</ID><Status>Enabled</Status><Filter><Prefix>mail-attachments/</Prefix></Filter><Expiration><Days>14"
      "</Days></Expiration></Rule></LifecycleConfiguration>");
}

// ---- assembled mails -----------------------------------------------------------------------

bt::mail::MailSettings account() {
  bt::mail::MailSettings a;
  a.ownerUserId = "42";
  a.email = "sender@example.test";
  a.displayName = "보내는 사람";
  return a;
}

using Parsed = bt::mailsendtest::ParsedMail;

MailSendRequest request() {
  MailSendRequest r;
  r.ownerUserId = "42";
  r.to = "to@example.test";
  r.subject = "안녕\r\nBcc: evil@example.test";
  r.body = "본문";
  return r;
}

TEST(Message, SinglePartCarriesUtf8TypeAndSafeHeaders) {
  auto mail = send::build_mail(account(), request(), kWeek);
  ASSERT_TRUE(mail) << mail.error();
  const auto p = Parsed::from_text(mail->data);
  ASSERT_TRUE(p.msg);
  EXPECT_EQ(p.type(), "text/plain");
  EXPECT_NE(mail->data.find("charset=utf-8"), std::string::npos);
  EXPECT_NE(mail->data.find("MIME-Version: 1.0"), std::string::npos);
  EXPECT_EQ(mail->data.find("Message-Id"), std::string::npos);
  EXPECT_EQ(mail->data.find("\nBcc:"), std::string::npos);
  EXPECT_EQ(std::string(g_mime_message_get_subject(p.msg)), "안녕  Bcc: evil@example.test");
  EXPECT_TRUE(std::regex_search(p.header("Date"),
                                std::regex("^[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT$")))
      << p.header("Date");
  EXPECT_EQ(mail->from, "sender@example.test");
  EXPECT_EQ(mail->recipients, std::vector<std::string>{"to@example.test"});
}

TEST(Message, StructureFollowsAttachmentsAndHtml) {
  auto r = request();
  r.linkedAttachments = {{"big.iso", 20u << 20, "https://store/x"}};
  r.bodyHtml = "   ";
  auto plain = send::build_mail(account(), r, kWeek);
  ASSERT_TRUE(plain);
  EXPECT_EQ(Parsed::from_text(plain->data).type(), "text/plain");

  r.bodyHtml = "<p>hi</p>";
  auto alt = send::build_mail(account(), r, kWeek);
  ASSERT_TRUE(alt);
  EXPECT_EQ(Parsed::from_text(alt->data).type(), "multipart/alternative");

  r.attachments = {MailAttachment{" a.txt ", std::string("no type"), {'x'}}};
  auto mixed = send::build_mail(account(), r, kWeek);
  ASSERT_TRUE(mixed);
  const auto m = Parsed::from_text(mixed->data);
  EXPECT_EQ(m.type(), "multipart/mixed");
  ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(m.top())), 2);
  EXPECT_EQ(Parsed::type_of(m.part(0)), "text/html");
  EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(m.part(1))), "a.txt");
  EXPECT_EQ(Parsed::type_of(m.part(1)), "application/octet-stream");
}

// The names of a part's header lines in the order the assembled text holds them.
std::vector<std::string> header_names(std::string_view part_text) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < part_text.size();) {
    std::size_t end = part_text.find('\n', at);
    if (end == std::string_view::npos) end = part_text.size();
    std::string_view line = part_text.substr(at, end - at);
    if (line.empty()) break;
    if (line[0] != ' ' && line[0] != '\t') names.emplace_back(line.substr(0, line.find(':')));
    at = end + 1;
  }
  return names;
}

TEST(Message, AttachmentPartsWriteDispositionThenTypeThenEncoding) {
  auto r = request();
  r.attachments = {MailAttachment{"보고서 최종본.txt", std::string("text/plain"), {'a', '\n'}},
                   MailAttachment{"data.bin", std::nullopt, std::vector<std::uint8_t>(100, 0)},
                   MailAttachment{"plain.txt", std::nullopt, {'x'}}};
  auto mail = send::build_mail(account(), r, kWeek);
  ASSERT_TRUE(mail) << mail.error();
  const std::vector<std::string> order = {"Content-Disposition", "Content-Type", "Content-Transfer-Encoding"};
  std::size_t parts = 0;
  for (std::size_t at = mail->data.find("\nContent-Disposition:"); at != std::string::npos;
       at = mail->data.find("\nContent-Disposition:", at + 1)) {
    // The part's header block starts after its boundary line.
    const std::size_t start = mail->data.rfind("\n--", at) + 1;
    const std::size_t head = mail->data.find('\n', start) + 1;
    // A 7bit part goes without a transfer-encoding header.
    const auto names = header_names(std::string_view(mail->data).substr(head));
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names, std::vector<std::string>(order.begin(), order.begin() + names.size()))
        << mail->data.substr(head, 200);
    ++parts;
  }
  EXPECT_EQ(parts, 3u);
}

TEST(Message, Refusals) {
  auto r = request();
  r.to = "";
  r.cc = "";
  auto none = send::build_mail(account(), r, kWeek);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "메일 생성 실패: missing destination address, invalid envelope");

  r = request();
  r.cc = "ok@example.test, broken";
  EXPECT_EQ(send::build_mail(account(), r, kWeek).error(), "참조 주소 오류: Missing domain or user");

  r = request();
  r.attachments = {MailAttachment{"   ", std::nullopt, {}}};
  EXPECT_EQ(send::build_mail(account(), r, kWeek).error(), "첨부 파일 이름이 비어 있습니다.");

  auto a = account();
  a.email = "not-an-address";
  EXPECT_EQ(send::build_mail(a, request(), kWeek).error(), "보내는 주소 오류: Missing domain or user");
}

TEST(Message, CcOnlyAndBlankDisplayName) {
  auto a = account();
  a.displayName = "   ";
  auto r = request();
  r.to = "";
  r.cc = "Copy <cc@example.test>";
  auto mail = send::build_mail(a, r, kWeek);
  ASSERT_TRUE(mail) << mail.error();
  const auto p = Parsed::from_text(mail->data);
  EXPECT_EQ(p.header("From"), "sender@example.test");
  EXPECT_EQ(p.header("To"), "");
  EXPECT_NE(p.header("Cc").find("cc@example.test"), std::string::npos);
  EXPECT_EQ(mail->recipients, std::vector<std::string>{"cc@example.test"});
}

// The assembled text with the Date header and the multipart boundaries (both differ per
// run) replaced by fixed words.
std::string normalized(std::string text) {
  text = std::regex_replace(text, std::regex("\nDate: [^\n]*\n"), "\nDate: DATE\n");
  std::smatch m;
  std::map<std::string, std::string> names;
  std::string scan = text;
  while (std::regex_search(scan, m, std::regex("boundary=\"([^\"]+)\""))) {
    names.emplace(m[1].str(), "BOUNDARY" + std::to_string(names.size() + 1));
    scan = m.suffix();
  }
  for (const auto& [from, to] : names) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    b = static_cast<std::uint8_t>(seed);
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Assembled mails are compared byte for byte (Date and boundaries aside) with the texts this
// assembly gave before it read attachments in place and wrote into the final buffer,
// recorded as length and SHA-256 in fixtures/assembled_mails.txt.
TEST(Message, AssembledTextsStayByteForByteTheSame) {
  struct Case {
    std::string name;
    std::optional<std::string> html;
    std::vector<MailAttachment> files;
  };
  const std::vector<Case> cases = {
      {"plain only", std::nullopt, {}},
      {"plain and html", std::string("<p>본문 <b>굵게</b></p>"), {}},
      {"binary", std::nullopt, {{"data.bin", std::string("application/octet-stream"), noise(3000, 7)}}},
      {"binary, whole base64 lines, html", std::string("<p>hi</p>"), {{"b.bin", std::nullopt, noise(57 * 40, 9)}}},
      {"tiny and empty files",
       std::nullopt,
       {{"0.bin", std::nullopt, {}}, {"1.bin", std::nullopt, noise(1, 3)}, {"2.bin", std::nullopt, noise(2, 4)}}},
      {"crlf text",
       std::nullopt,
       {{"crlf.txt", std::string("text/plain"), bytes_of(repeated("첫 줄\r\nsecond line\r\n.dot line\r\n", 200))}}},
      {"bare lf text",
       std::nullopt,
       {{"lf.txt", std::string("text/plain; charset=utf-8"), bytes_of(repeated("line one\nline two\r\n", 300))}}},
      {"bare cr text", std::nullopt, {{"cr.txt", std::string("text/plain"), bytes_of("a\rb\r\nc")}}},
      {"long ascii lines",
       std::nullopt,
       {{"long.txt", std::string("text/plain"), bytes_of(repeated("x", 5000) + "\n")}}},
      {"large binary and text",
       std::string("<p>files</p>"),
       {{"big.bin", std::string("application/zip"), noise(300000, 11)},
        {"notes.txt", std::string("text/plain"), bytes_of(repeated("메모 memo\r\n", 4000))}}},
  };
  const char* src = std::getenv("BRIMTALK_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const auto golden = std::filesystem::path(src) / "tests/unit/mailsend/fixtures/assembled_mails.txt";
  std::ostringstream actual;
  for (const Case& c : cases) {
    auto r = request();
    r.subject = "첨부 " + c.name;
    r.bodyHtml = c.html;
    r.attachments = c.files;
    auto mail = send::build_mail(account(), r, kWeek);
    ASSERT_TRUE(mail) << c.name << ": " << mail.error();
    const std::string text = normalized(mail->data);
    gchar* sum =
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
    actual << c.name << "|" << text.size() << "|" << sum << "\n";
    g_free(sum);
  }
  if (std::getenv("BT_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << actual.str();
  std::ifstream in(golden);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual.str(), expected.str()) << "update fixtures/assembled_mails.txt only for a deliberate change";
}

}  // namespace
}  // namespace bt::mail
