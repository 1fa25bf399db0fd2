// Large-attachment uploads against the S3 double of tests/fixtures/s3, which checks every
// signature with botocore: bucket, deletion rule, object and presigned GET; refusals of a
// tampered or expired-length link; store failures and the settings sources.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "mail/objectstore/upload.hpp"
#include "script_server.hpp"

namespace bt::mail::objectstore {
namespace {

using bt::mail::MailLargeAttachmentUploadRequest;
using bt::mailsendtest::ScriptServer;

// status stays 0 when the transfer failed; content_type stays empty when the server sent none.
struct Got {
  long status = 0;
  std::string body, content_type;
};

// libcurl write callback: it appends s*n bytes to the std::string given as WRITEDATA. Returning
// the full count tells libcurl that everything was taken; any other value aborts the transfer.
size_t collect(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}

// A plain GET (or POST for the double's controls) from the test itself.
Got fetch(const std::string& url, bool post = false) {
  Got g;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &g.body);
  // An empty POSTFIELDS turns the request into a POST with an empty body, which the double's
  // control URLs expect.
  if (post) curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  if (curl_easy_perform(h) == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &g.status);
    char* ct = nullptr;
    // The content-type pointer belongs to the handle and is valid only until curl_easy_cleanup, so
    // it is copied first.
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) g.content_type = ct;
  }
  curl_easy_cleanup(h);
  return g;
}

// Each test starts its own S3 double, so its request log begins empty and injected failures do not
// carry over between tests.
class Upload : public ::testing::Test {
 protected:
  ScriptServer store{bt::mailsendtest::fixtures_dir() + "/s3/s3_double.py",
                     {"--access-key", "TESTAK01", "--secret-key", "test-secret"}};
  ObjectStoreSettings settings;
  std::string base;

  void SetUp() override {
    ASSERT_TRUE(store.running()) << store.error();
    base = "http://127.0.0.1:" + std::to_string(store.port());
    settings.endpoint = base;
    settings.access_key = "TESTAK01";
    settings.secret_key = "test-secret";
  }

  // The owner id has spaces and non-ASCII characters so that the object key shows how it is
  // cleaned. " 사용자 1 " is trimmed, then each of its three letters and its space becomes "_",
  // giving "____1".
  static MailLargeAttachmentUploadRequest request(std::string name, std::string data,
                                                  std::optional<std::string> mime = {}) {
    MailLargeAttachmentUploadRequest r;
    r.ownerUserId = " 사용자 1 ";
    r.name = std::move(name);
    r.mime = std::move(mime);
    r.data.assign(data.begin(), data.end());
    return r;
  }
  // The double's record of every request, in order, with fields such as step, verified, why, path
  // and content_type.
  bt::json log() const { return bt::json::parse(fetch(base + "/__double/log").body); }
};

TEST_F(Upload, StoresTheFileAndAnswersAWorkingLink) {
  // 3 << 20 = 3145728 bytes. The pattern i*31+7 gives varying byte values, so a truncated or
  // reordered body would not compare equal.
  std::string data(3 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  // Name and mime are padded with spaces and come back trimmed. The '/' stays in the returned name
  // but becomes '_' in the key's last segment.
  auto r = upload_large_attachment(settings, request("  report 2026/Q1.pdf ", data, std::string(" application/pdf ")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["name"], "report 2026/Q1.pdf");
  EXPECT_EQ((*r)["size"], data.size());
  const std::string key = (*r)["objectKey"];
  EXPECT_TRUE(key.starts_with("mail-attachments/____1/")) << key;
  EXPECT_TRUE(key.ends_with("/report 2026_Q1.pdf")) << key;
  std::vector<std::string> order;
  for (auto& [k, v] : r->items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"name", "size", "objectKey", "url", "expiresAt"}));

  const std::string url = (*r)["url"];
  // The default lifetime is 604800 seconds, and only the host header is signed.
  EXPECT_NE(url.find("X-Amz-Expires=604800&X-Amz-SignedHeaders=host&X-Amz-Signature="), std::string::npos);
  auto got = fetch(url);
  EXPECT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.body, data);
  EXPECT_EQ(got.content_type, "application/pdf");

  // Every request was verified, in order: bucket, rule, object, link.
  auto seen = log();
  // Four requests, all signature-checked by the double: bucket creation, lifecycle rule, object
  // PUT, and this test's GET of the link.
  ASSERT_EQ(seen.size(), 4u);
  const char* steps[] = {"bucket", "lifecycle", "object", "object"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i]["step"], steps[i]);
    EXPECT_TRUE(seen[i]["verified"].get<bool>()) << seen[i]["why"];
  }
  EXPECT_EQ(seen[1]["path"], "/brimtalk-mail-attachments?lifecycle");
  EXPECT_EQ(fetch(base + "/__double/lifecycle?bucket=brimtalk-mail-attachments").body, lifecycle_document());

  // A tampered link and an over-long lifetime are refused by the store.
  std::string tampered = url;
  // 20 is the length of "X-Amz-Expires=604800". Changing one digit leaves the signature unchanged
  // but no longer matching, so the store answers 403.
  tampered.replace(tampered.find("X-Amz-Expires=604800"), 20, "X-Amz-Expires=604799");
  EXPECT_EQ(fetch(tampered).status, 403);
  std::string other_key = url;
  // The same signature on another key is refused the same way.
  other_key.replace(other_key.find("Q1.pdf"), 6, "Q2.pdf");
  EXPECT_EQ(fetch(other_key).status, 403);
  ObjectStoreSettings long_lived = settings;
  // 1209600 is twice 604800. Signing succeeds locally, but the store refuses a link with that
  // lifetime.
  long_lived.link_lifetime_seconds = 1209600;
  auto too_long = presign_get_url(long_lived, key);
  ASSERT_TRUE(too_long);
  EXPECT_EQ(fetch(*too_long).status, 403);
}

// The second upload meets a bucket that already exists and still succeeds. The same name and data
// still get their own key and link.
TEST_F(Upload, SecondUploadAccepts409AndGetsAnotherKey) {
  auto a = upload_large_attachment(settings, request("same.bin", "abc"));
  auto b = upload_large_attachment(settings, request("same.bin", "abc"));
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)["objectKey"], (*b)["objectKey"]);
  EXPECT_NE((*a)["url"], (*b)["url"]);
  // Zero bytes are accepted. With no mime, the object is stored as application/octet-stream, as
  // the double's last log entry shows.
  auto empty = upload_large_attachment(settings, request("empty.txt", ""));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["size"], 0);
  EXPECT_EQ(log().back()["content_type"], "application/octet-stream");
}

TEST_F(Upload, StoreRefusalsNameTheStepAndTheStatus) {
  // A wrong secret fails at the first step, the bucket. The text gives the status line and then
  // the store's XML body.
  ObjectStoreSettings wrong = settings;
  wrong.secret_key = "not-the-secret";
  auto bad = upload_large_attachment(wrong, request("x.bin", "x"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("MinIO 버킷 준비 실패(403 Forbidden): <?xml")) << bad.error();

  // POSTs to the double's control URL make a chosen step answer with a chosen status, here a 500
  // on the lifecycle rule.
  fetch(base + "/__double/fail?step=lifecycle&status=500", true);
  auto rule = upload_large_attachment(settings, request("x.bin", "x"));
  ASSERT_FALSE(rule);
  EXPECT_TRUE(rule.error().starts_with("MinIO 14일 자동삭제 설정 실패(500 Internal Server Error): ")) << rule.error();

  // The lifecycle rule is restored to 200, then the object PUT is made to answer 599. That status
  // has no reason phrase, so the text shows "<unknown status code>".
  fetch(base + "/__double/fail?step=lifecycle&status=200", true);
  fetch(base + "/__double/fail?step=object&status=599", true);
  auto object = upload_large_attachment(settings, request("x.bin", "x"));
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().starts_with("MinIO 업로드 실패(599 <unknown status code>): ")) << object.error();
}

TEST_F(Upload, InputRefusalsSendNothing) {
  // A CR LF in the mime would start a new header. Both refusals happen before any request, which
  // the empty log confirms.
  EXPECT_EQ(upload_large_attachment(settings, request("   ", "x")).error(), "첨부 파일 이름이 비어 있습니다.");
  EXPECT_EQ(upload_large_attachment(settings, request("a.txt", "x", std::string("text/plain\r\nX-Evil: 1"))).error(),
            "첨부 파일 형식(mime)에 제어 문자가 있습니다.");
  EXPECT_TRUE(log().empty());
}

TEST(UploadUnreachable, BucketFailureIsIgnoredAndTheRuleStepReports) {
  ObjectStoreSettings s;
  // Nothing answers at port 1. The bucket step's failure is passed over, and the first reported
  // error names the lifecycle URL.
  s.endpoint = "http://127.0.0.1:1";
  s.access_key = "AK";
  s.secret_key = "SK";
  MailLargeAttachmentUploadRequest r;
  r.name = "a.bin";
  auto e = upload_large_attachment(s, r);
  ASSERT_FALSE(e);
  EXPECT_TRUE(
      e.error().starts_with("error sending request for url (http://127.0.0.1:1/brimtalk-mail-attachments?lifecycle)"))
      << e.error();
}

// The environment endpoint is unset first so the file is read. A file that others can read (0644)
// is refused with a text naming 0600. Once it is 0600 it loads, and
// configured_link_lifetime_seconds reads the same 86400 from it.
TEST(StoreSettingsFile, OwnerOnlyFileOrEnvironment) {
  bt::mailsendtest::TempFolder dir;
  const std::string file = dir.path + "/object-store.json";
  {
    std::ofstream out(file);
    out << R"({"endpoint":"http://127.0.0.1:9","access_key":"AK","secret_key":"SK","link_lifetime_seconds":86400})";
  }
  ::unsetenv("BRIMTALK_OBJECT_STORE_ENDPOINT");
  ::setenv("BRIMTALK_OBJECT_STORE_FILE", file.c_str(), 1);
  ::chmod(file.c_str(), 0644);
  auto open = load_object_store_settings();
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("0600"), std::string::npos);
  ::chmod(file.c_str(), 0600);
  auto ok = load_object_store_settings();
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->link_lifetime_seconds, 86400u);
  EXPECT_EQ(configured_link_lifetime_seconds(), 86400u);

  ::setenv("BRIMTALK_OBJECT_STORE_FILE", (dir.path + "/missing.json").c_str(), 1);
  // The file now points at a missing path and no endpoint is in the environment, so the upload
  // command fails with the missing-settings prefix before contacting any store.
  auto missing = mail_upload_large_attachment(MailLargeAttachmentUploadRequest{"o", "a.bin", std::nullopt, {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("MinIO 설정이 없습니다: ")) << missing.error();

  ::setenv("BRIMTALK_OBJECT_STORE_ENDPOINT", "http://127.0.0.1:9", 1);
  ::setenv("BRIMTALK_OBJECT_STORE_ACCESS_KEY", "AK", 1);
  ::unsetenv("BRIMTALK_OBJECT_STORE_SECRET_KEY");
  // With the endpoint set in the environment, the settings come from the environment even though a
  // file path is still set. The missing key is named in the error: here secret_key.
  EXPECT_EQ(load_object_store_settings().error(), "MinIO 설정이 없습니다: secret_key");
  ::setenv("BRIMTALK_OBJECT_STORE_SECRET_KEY", "SK", 1);
  ASSERT_TRUE(load_object_store_settings());
  // All four variables are removed so later tests start from an empty environment.
  for (const char* v : {"BRIMTALK_OBJECT_STORE_ENDPOINT", "BRIMTALK_OBJECT_STORE_ACCESS_KEY",
                        "BRIMTALK_OBJECT_STORE_SECRET_KEY", "BRIMTALK_OBJECT_STORE_FILE"})
    ::unsetenv(v);
}

}  // namespace
}  // namespace bt::mail::objectstore
