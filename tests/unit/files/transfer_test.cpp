// Upload and download against a local HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "download/download.hpp"
#include "file/pending_work.hpp"
#include "http_fixture.hpp"
#include "upload/upload.hpp"

namespace {

using namespace bt::files;
namespace fs = std::filesystem;

// Makes a fresh folder under the system temp directory and removes it with all contents when
// destroyed.
class TempFolder {
 public:
  TempFolder() {
    std::string t = (fs::temp_directory_path() / "bt-files-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path_ = t;
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Counts direct entries, which the tests use to prove that no temporary file is left behind.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), {})); }

 private:
  std::string path_;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(Upload, MultipartBodyByteForByte) {
  bt::test::HttpFixture server;
  std::vector<std::uint8_t> all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<std::uint8_t>(i));
  UploadRequest req;
  req.url = server.base() + "/upload";
  // The caller's "content-TYPE" must not survive: exactly one content-type, the multipart one, is
  // expected.
  req.headers = std::map<std::string, std::string>{
      {"Authorization", "Bearer t0k"}, {"content-TYPE", "text/evil"}, {"X-Tenant-Code", "T1"}};
  req.fields = std::map<std::string, std::string>{{"sender", "홍길동"}, {"a b", "x"}};
  // Files keep their given order, and each goes up as a "brim_file[]" part. The empty README still
  // gets its own part with an empty content.
  req.files = {{"Photo.JPG", all_bytes}, {"보고서 \"최종\".docx", {'d', 'o', 'c'}}, {"README", {}}};
  auto r = upload(req);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json(*r).dump(), R"({"status":200,"body":"ok"})");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& s = seen[0];
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.header("authorization"), "Bearer t0k");
  EXPECT_EQ(s.header("x-tenant-code"), "T1");
  EXPECT_EQ(s.header("accept"), "*/*");
  ASSERT_EQ(s.count("content-type"), 1u);
  const std::string type = s.header("content-type");
  std::smatch m;
  // Four groups of 16 hex digits joined by three hyphens, 16×4+3 = 67 characters, the length
  // checked in PartNamesAndBoundaries.
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=([0-9a-f]{16}(-[0-9a-f]{16}){3})")))
      << type;
  const std::string b = m[1];
  // std::map orders the fields, and "a b" sorts before "sender" because a space is lower than 's'.
  // A name containing a space goes out as name*=utf-8'' with percent-encoding, while a file name's
  // quotation marks become %22.
  const std::string expected =
      "--" + b + "\r\nContent-Disposition: form-data; name*=utf-8''a%20b\r\n\r\nx\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"sender\"\r\n\r\n홍길동\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"brim_file[]\"; filename=\"Photo.JPG\"\r\n" +
      "Content-Type: image/jpeg\r\n\r\n" + std::string(all_bytes.begin(), all_bytes.end()) + "\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"brim_file[]\"; filename=\"보고서 %22최종%22.docx\"\r\n" +
      "Content-Type: application/msword\r\n\r\ndoc\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"brim_file[]\"; filename=\"README\"\r\n" +
      "Content-Type: application/octet-stream\r\n\r\n\r\n" + "--" + b + "--\r\n";
  EXPECT_EQ(s.body, expected);
  // Content-Length must count the exact body bytes, including every raw byte 0–255 of the photo.
  EXPECT_EQ(s.header("content-length"), std::to_string(expected.size()));
}

// A file may name its own part (a profile picture goes up as "files"); the others keep
// "brim_file[]", and a name that needs it is encoded like a field's.
TEST(Upload, FilesMayNameTheirPart) {
  bt::test::HttpFixture server;
  UploadRequest req;
  req.url = server.base() + "/upload";
  req.fields = std::map<std::string, std::string>{{"user_idx", "37"}};
  // The optional third member names the part. Files without one keep "brim_file[]", and the
  // non-ASCII name takes the same name*= encoding as a field.
  req.files = {{"me.png", {'p'}, std::string("files")}, {"b.txt", {'b'}}, {"c.txt", {'c'}, std::string("사진")}};
  auto r = upload(req);
  ASSERT_TRUE(r) << r.error();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  std::smatch m;
  const std::string type = seen[0].header("content-type");
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=(.+)")));
  const std::string b = m[1];
  EXPECT_EQ(seen[0].body,
            "--" + b + "\r\nContent-Disposition: form-data; name=\"user_idx\"\r\n\r\n37\r\n" + "--" + b +
                "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"me.png\"\r\n" +
                "Content-Type: image/png\r\n\r\np\r\n" + "--" + b +
                "\r\nContent-Disposition: form-data; name=\"brim_file[]\"; filename=\"b.txt\"\r\n" +
                "Content-Type: text/plain\r\n\r\nb\r\n" + "--" + b +
                "\r\nContent-Disposition: form-data; name*=utf-8''%EC%82%AC%EC%A7%84; filename=\"c.txt\"\r\n" +
                "Content-Type: text/plain\r\n\r\nc\r\n" + "--" + b + "--\r\n");
}

TEST(Upload, ContentTypeByEnding) {
  // The ending is matched without regard to case, and a name without a dot is looked up whole, as
  // "PDF" shows. Only the last ending counts, so "archive.tar.gz" falls back to octet-stream, as
  // do empty and unknown endings.
  const std::pair<const char*, const char*> cases[] = {
      {"Photo.JPG", "image/jpeg"},
      {"clip.WebM", "video/webm"},
      {"x.Js", "application/javascript"},
      {"PDF", "application/pdf"},
      {"README", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"name.", "application/octet-stream"},
      {".profile", "application/octet-stream"},
      {"report.docx", "application/msword"},
      {"sheet.xlsx", "application/vnd.ms-excel"},
      {"deck.PPTX", "application/vnd.ms-powerpoint"},
      {"a.svg", "image/svg+xml"},
      {"page.HTM", "text/html"},
      {"노래.mp3", "audio/mpeg"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(upload_content_type(name), type) << name;
}

TEST(Upload, PartNamesAndBoundaries) {
  // With no file and no type, only the Content-Disposition line is produced.
  EXPECT_EQ(part_headers("이름", nullptr, ""), "Content-Disposition: form-data; name*=utf-8''%EC%9D%B4%EB%A6%84");
  // No CR, LF or quotation mark of a file name reaches the part header as it is.
  const std::string file = "a\\b\r\n\"x\".txt\r\nContent-Type: text/html";
  EXPECT_EQ(
      part_headers("brim_file[]", &file, "text/plain"),
      "Content-Disposition: form-data; name=\"brim_file[]\"; filename=\"a\\\\b%0D%0A%22x%22.txt%0D%0AContent-Type: "
      "text/html\"\r\n"
      "Content-Type: text/plain");
  const std::string b1 = new_multipart_boundary(), b2 = new_multipart_boundary();
  EXPECT_EQ(b1.size(), 67u);
  EXPECT_NE(b1, b2);
}

// An upload with neither fields nor files sends an empty body with Content-Length 0.
TEST(Upload, EmptyFormsStatusesAndCharsets) {
  bt::test::HttpFixture server;
  UploadRequest empty;
  empty.url = server.base() + "/upload";
  ASSERT_TRUE(upload(empty));
  UploadRequest fields_only = empty;
  fields_only.fields = std::map<std::string, std::string>{{"k", "v"}};
  ASSERT_TRUE(upload(fields_only));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[0].header("content-length"), "0");
  EXPECT_NE(seen[1].body.find("name=\"k\"\r\n\r\nv\r\n"), std::string::npos);
  EXPECT_EQ(seen[1].body.find("brim_file"), std::string::npos);

  // A non-2xx status is not a failure: the result carries the status and body for the caller to
  // judge.
  UploadRequest too_large = empty;
  too_large.url = server.base() + "/status/413";
  auto r413 = upload(too_large);
  ASSERT_TRUE(r413) << r413.error();
  EXPECT_EQ(r413->status, 413);
  EXPECT_EQ(r413->body, "<html><body>status 413</body></html>");

  // The reply declares EUC-KR, and the body must come back as UTF-8 text.
  UploadRequest korean = empty;
  korean.url = server.base() + "/euc-kr";
  auto rk = upload(korean);
  ASSERT_TRUE(rk) << rk.error();
  EXPECT_EQ(rk->body, "안녕");
}

// Each error begins with a prefix naming where the request failed. A URL with the wrong scheme, an
// unparsable URL, or a header value with CR LF fails while the request is being built.
TEST(Upload, FailuresNameTheirStage) {
  bt::test::HttpFixture server;
  const std::string down = "http://127.0.0.1:" + std::to_string(bt::test::closed_port()) + "/upload";
  struct Case {
    UploadRequest req;
    std::string prefix;
  };
  UploadRequest bad_header{
      server.base() + "/upload", std::map<std::string, std::string>{{"X-A", "1\r\nX-B: 2"}}, {}, {}};
  const Case cases[] = {
      {{"ftp://127.0.0.1/x", {}, {}, {}}, "builder error for url (ftp://127.0.0.1/x)"},
      {{"not a url", {}, {}, {}}, "builder error for url (not a url)"},
      {bad_header, "builder error for url ("},
      {{down, {}, {}, {}}, "error sending request for url (" + down + ")"},
  };
  for (const auto& c : cases) {
    auto r = upload(c.req);
    ASSERT_FALSE(r) << c.req.url;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
  }
  // Builder errors must send nothing, and the refused connection never reached this server, so it
  // saw no requests.
  EXPECT_EQ(server.requests().size(), 0u);  // nothing was sent for the builder errors

  UploadRequest slow{server.base() + "/stall", {}, {}, {}};
  // /stall never finishes its body, so the 500 ms limit ends the upload with a body error rather
  // than hanging.
  auto stalled = upload(slow, UploadLimits{std::chrono::milliseconds(500), {}});
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("request or response body error for url (" + slow.url + ")"))
      << stalled.error();
}

TEST(Download, WritesTheBodyAndSendsTheHeaders) {
  bt::test::HttpFixture server;
  TempFolder dir;
  server.set_file(std::string("\x00\x01\xFFpayload", 10));
  // Caller headers, even Content-Type on a GET, are forwarded as given. The save path contains a
  // space and non-ASCII characters.
  DownloadRequest req{server.base() + "/file", dir / "사진 1.png",
                      std::map<std::string, std::string>{{"Authorization", "Bearer abc"}, {"Content-Type", "x/y"}}};
  auto r = download_file(req);
  ASSERT_TRUE(r) << r.error();
  // On success the result is the save path exactly as requested.
  EXPECT_EQ(*r, req.save_path);
  EXPECT_EQ(slurp(req.save_path), std::string("\x00\x01\xFFpayload", 10));
  EXPECT_EQ(dir.entries(), 1u);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer abc");
  EXPECT_EQ(seen[0].header("content-type"), "x/y");
  EXPECT_EQ(seen[0].header("accept"), "*/*");

  // The 302 is followed to /file, and its bytes are saved.
  DownloadRequest redirected{server.base() + "/redirect", dir / "r.bin", {}};
  ASSERT_TRUE(download_file(redirected));
  EXPECT_EQ(slurp(redirected.save_path), std::string("\x00\x01\xFFpayload", 10));

  // A 204 with no body still replaces an existing file, leaving it empty.
  spit(dir / "old.txt", "old content");
  DownloadRequest empty{server.base() + "/empty", dir / "old.txt", {}};
  ASSERT_TRUE(download_file(empty));
  EXPECT_EQ(slurp(dir / "old.txt"), "");
}

// Every failure, whether an HTTP status, a stalled body, a refused connection, a rejected scheme
// or a missing folder, must leave the old file untouched and no temporary file beside it.
TEST(Download, FailuresKeepTheOldFileAndLeaveNothingBehind) {
  bt::test::HttpFixture server;
  TempFolder dir;
  const std::string target = dir / "keep.txt";
  struct Case {
    std::string url, error_prefix;
    std::string save_path;
  };
  const std::string down = "http://127.0.0.1:" + std::to_string(bt::test::closed_port()) + "/file";
  const Case cases[] = {
      {server.base() + "/status/404", "HTTP error: 404 Not Found", target},
      {server.base() + "/status/599", "HTTP error: 599 <unknown status code>", target},
      {server.base() + "/stall", "request or response body error for url (" + server.base() + "/stall)", target},
      {down, "error sending request for url (" + down + ")", target},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd)", target},
      {server.base() + "/file", "No such file or directory (os error 2)", dir / "missing/x.bin"},
  };
  server.set_file("new content");
  for (const auto& c : cases) {
    spit(target, "old content");
    // The 1000 ms limit keeps the /stall case from waiting long.
    auto r = download_with_limits(DownloadRequest{c.url, c.save_path, {}},
                                  DownloadLimits{std::chrono::milliseconds(1000), {}});
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    EXPECT_EQ(slurp(target), "old content") << c.url;
    EXPECT_EQ(dir.entries(), 1u) << c.url;  // no temporary file left
  }
}

TEST(Download, ALinkedTargetWritesTheLinksTarget) {
  // As an ordinary save does: the link stays, the file it names gets the bytes, and the
  // temporary file is made beside that file (here in another folder).
  bt::test::HttpFixture server;
  TempFolder dir, other;
  server.set_file("new content");
  spit(other / "real.txt", "old content");
  fs::create_symlink(other / "real.txt", dir / "abs.txt");
  // rel.txt points to abs.txt, which points to real.txt in the other folder, so the download must
  // follow both links.
  fs::create_symlink("abs.txt", dir / "rel.txt");  // a relative link to a link
  for (const char* name : {"abs.txt", "rel.txt"}) {
    spit(other / "real.txt", "old content");
    auto r = download_file(DownloadRequest{server.base() + "/file", dir / name, {}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, dir / name);
    EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(slurp(other / "real.txt"), "new content") << name;
    // Both links remain in dir, and other holds only real.txt, so the temporary file made there
    // was renamed or removed.
    EXPECT_EQ(dir.entries(), 2u);
    EXPECT_EQ(other.entries(), 1u);
  }
  // A link to a file that does not exist yet makes that file.
  fs::create_symlink(other / "new.txt", dir / "dangling.txt");
  ASSERT_TRUE(download_file(DownloadRequest{server.base() + "/file", dir / "dangling.txt", {}}));
  EXPECT_EQ(slurp(other / "new.txt"), "new content");
}

TEST(Download, AnAbandonedTransferLeavesNothing) {
  // The calling window goes away while the body is arriving: the transfer ends and its
  // partial file is gone at once.
  bt::test::HttpFixture server;
  TempFolder dir;
  std::optional<bt::Result<std::string>> result;
  std::thread t([&] {
    // The third member ties the transfer to "chat_7". The 30 s limit is far longer than the test,
    // so only abandoning can end it.
    DownloadLimits limits{std::chrono::milliseconds(30'000), {}, "chat_7"};
    result = download_with_limits(DownloadRequest{server.base() + "/stall", dir / "big.bin", {}}, limits);
  });
  // Waits up to 5 s (500 × 10 ms) for the partial file to appear once the body starts arriving.
  for (int i = 0; i < 500 && dir.entries() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(dir.entries(), 1u);  // the hidden partial file
  // Abandoning another owner's work must not touch this transfer, even after 200 ms.
  abandon_work_of("another window");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(dir.entries(), 1u);
  // The partial file must already be gone when abandon_work_of returns, before the worker thread
  // is joined.
  abandon_work_of("chat_7");
  EXPECT_EQ(dir.entries(), 0u);
  t.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), "the download was abandoned");
  EXPECT_EQ(dir.entries(), 0u);
}

}  // namespace
