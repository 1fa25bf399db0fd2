/*
 * Loads the object-store settings from environment variables or an owner-only JSON file and checks
 * them, then uploads one large attachment. upload_large_attachment makes its calls in a fixed
 * order: create the bucket (an existing one is accepted), set the 14-day expiry rule on the
 * "mail-attachments/" prefix, and PUT the object under a key built from the owner, a fresh UUID
 * and the name. It then returns the name, size, key, presigned link and expiry as JSON. Each
 * request goes through sign_s3_request, so every step blocks and is signed with its own time
 * stamp.
 */
#include "mail/objectstore/upload.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "http/reason.hpp"
#include "mail/objectstore/transport.hpp"
#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace bt::mail::objectstore {

namespace {

constexpr std::string_view kPrefix = "mail-attachments";
constexpr std::string_view kDefaultType = "application/octet-stream";

// An unset variable and an empty one both give "".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Absent or empty text means the seven-day maximum. The whole text must parse as decimal: "3600"
// gives 3600, "3600s" fails, and "-1" wraps to a huge value that fails the upper bound.
bt::Result<std::uint32_t> lifetime_of(const std::string& text, bool present) {
  if (!present || text.empty()) return kMaxLinkLifetimeSeconds;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (!end || *end || v == 0 || v > kMaxLinkLifetimeSeconds)
    return bt::fail("MinIO 설정 오류: link_lifetime_seconds는 1부터 604800(7일) 사이여야 합니다.");
  return static_cast<std::uint32_t>(v);
}

// The first empty field, in this order, is the one named; `bucket` and `region` have defaults but
// can still be set empty.
bt::Result<void> check_required(const ObjectStoreSettings& s) {
  if (s.endpoint.empty()) return bt::fail("MinIO 설정이 없습니다: endpoint");
  if (s.access_key.empty()) return bt::fail("MinIO 설정이 없습니다: access_key");
  if (s.secret_key.empty()) return bt::fail("MinIO 설정이 없습니다: secret_key");
  if (s.bucket.empty()) return bt::fail("MinIO 설정이 없습니다: bucket");
  if (s.region.empty()) return bt::fail("MinIO 설정이 없습니다: region");
  return {};
}

// One path segment that never reads "." or "..".
std::string no_dot_segment(std::string seg) {
  // "." becomes "_" and ".." becomes "__", keeping the length.
  if (seg == "." || seg == "..") return std::string(seg.size(), '_');
  return seg;
}

}  // namespace

std::filesystem::path default_object_store_file() {
  std::string base = env("XDG_CONFIG_HOME");
  // The XDG config directory, else $HOME/.config, else the working directory.
  if (base.empty()) base = env("HOME").empty() ? std::string(".") : env("HOME") + "/.config";
  return std::filesystem::path(base) / "com.keelstone.chat" / "object-store.json";
}

bt::Result<ObjectStoreSettings> parse_object_store_settings(std::string_view json_text) {
  // Parsing without exceptions: bad JSON comes back as a discarded value.
  bt::json j = bt::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return bt::fail("MinIO 설정 오류: 설정 파일이 JSON 객체가 아닙니다.");
  ObjectStoreSettings s;
  auto text = [&](const char* key, std::string& out) -> bt::Result<void> {
    auto it = j.find(key);
    // A missing or null key keeps the field's default, so the default bucket and region survive an
    // omitted entry.
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) return bt::fail(std::string("MinIO 설정 오류: ") + key + " 값은 문자열이어야 합니다.");
    out = it->get<std::string>();
    return {};
  };
  for (auto [key, field] : {std::pair{"endpoint", &s.endpoint},
                            {"link_endpoint", &s.link_endpoint},
                            {"bucket", &s.bucket},
                            {"region", &s.region},
                            {"access_key", &s.access_key},
                            {"secret_key", &s.secret_key},
                            {"extra_ca_file", &s.extra_ca_file}})
    if (auto r = text(key, *field); !r) return bt::fail(r.error());
  if (auto it = j.find("link_lifetime_seconds"); it != j.end() && !it->is_null()) {
    // Negative, fractional and non-numeric values reuse lifetime_of's range message by feeding it
    // text that cannot parse.
    if (!it->is_number_unsigned()) return bt::fail(std::string(lifetime_of("x", true).error()));
    auto v = lifetime_of(std::to_string(it->get<std::uint64_t>()), true);
    if (!v) return bt::fail(v.error());
    s.link_lifetime_seconds = *v;
  }
  if (auto r = check_required(s); !r) return bt::fail(r.error());
  return s;
}

bt::Result<ObjectStoreSettings> load_object_store_settings() {
  // The endpoint variable being set, even empty, selects the environment alone and ignores any
  // file; an empty value then fails check_required.
  if (std::getenv("BRIMTALK_OBJECT_STORE_ENDPOINT")) {
    ObjectStoreSettings s;
    s.endpoint = env("BRIMTALK_OBJECT_STORE_ENDPOINT");
    s.link_endpoint = env("BRIMTALK_OBJECT_STORE_LINK_ENDPOINT");
    // Bucket and region change only when their variables are set, so a set-but-empty value
    // replaces the default and fails check_required.
    if (std::getenv("BRIMTALK_OBJECT_STORE_BUCKET")) s.bucket = env("BRIMTALK_OBJECT_STORE_BUCKET");
    if (std::getenv("BRIMTALK_OBJECT_STORE_REGION")) s.region = env("BRIMTALK_OBJECT_STORE_REGION");
    s.access_key = env("BRIMTALK_OBJECT_STORE_ACCESS_KEY");
    s.secret_key = env("BRIMTALK_OBJECT_STORE_SECRET_KEY");
    s.extra_ca_file = env("BRIMTALK_OBJECT_STORE_CA_FILE");
    auto life = lifetime_of(env("BRIMTALK_OBJECT_STORE_LINK_LIFETIME_SECONDS"),
                            std::getenv("BRIMTALK_OBJECT_STORE_LINK_LIFETIME_SECONDS") != nullptr);
    if (!life) return bt::fail(life.error());
    s.link_lifetime_seconds = *life;
    if (auto r = check_required(s); !r) return bt::fail(r.error());
    return s;
  }
  const std::filesystem::path file = env("BRIMTALK_OBJECT_STORE_FILE").empty()
                                         ? default_object_store_file()
                                         : std::filesystem::path(env("BRIMTALK_OBJECT_STORE_FILE"));
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return bt::fail("MinIO 설정이 없습니다: " + file.string());
  // The file holds the store's secret: it must be the owner's alone.
  if ((st.st_mode & 077) != 0)
    return bt::fail("MinIO 설정 파일은 소유자만 읽을 수 있어야 합니다(권한 0600): " + file.string());
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in) return bt::fail("MinIO 설정 파일을 읽을 수 없습니다: " + file.string());
  return parse_object_store_settings(ss.str());
}

// Any load failure, such as a missing file, gives the seven-day maximum.
std::uint32_t configured_link_lifetime_seconds() {
  auto s = load_object_store_settings();
  return s ? s->link_lifetime_seconds : kMaxLinkLifetimeSeconds;
}

std::string attachment_object_key(std::string_view owner, std::string_view uuid, std::string_view name) {
  std::string o;  // one byte per character
  const std::string_view t = utf8::trim_unicode(owner);
  // Each code point of the trimmed owner becomes one byte: ASCII letters, digits, "-", "." and "_"
  // stay and anything else becomes one "_", so "김 a" gives "__a".
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = utf8::next(t, i);
    const bool kept = c < 0x80 && (is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_');
    o += kept ? static_cast<char>(c) : '_';
  }
  std::string n(name);
  // Slashes and backslashes are replaced so the name stays one path segment; other bytes,
  // non-ASCII included, are kept.
  for (char& c : n)
    if (c == '/' || c == '\\') c = '_';
  return std::string(kPrefix) + "/" + no_dot_segment(o) + "/" + std::string(uuid) + "/" + no_dot_segment(n);
}

std::string lifecycle_document() {
  // The rule's prefix is kPrefix plus "/", so it covers every key attachment_object_key makes.
  return "<LifecycleConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Rule>"
         "<ID>brimtalk-mail-attachment-14-days</ID><Status>Enabled</Status>"
         "<Filter><Prefix>mail-attachments/</Prefix></Filter><Expiration><Days>14</Days></Expiration>"
         "</Rule></LifecycleConfiguration>";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos != 0) {
    char frac[32];
    // The shortest exact fraction of 3, 6 or 9 digits: half a second gives ".500", 1234
    // microseconds gives ".001234"; a whole second gives none.
    if (nanos % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
    else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out += frac;
  }
  return out + "+00:00";
}

bt::Result<bt::ordered_json> upload_large_attachment(const ObjectStoreSettings& s,
                                                     const MailLargeAttachmentUploadRequest& req) {
  // The trimmed name is the one used in the object key and in the reply.
  const std::string name(utf8::trim_unicode(req.name));
  if (name.empty()) return bt::fail("첨부 파일 이름이 비어 있습니다.");

  // The content type goes into a signed header: trimmed, and no control characters.
  std::string content_type(kDefaultType);
  if (req.mime) {
    std::string t(utf8::trim_unicode(*req.mime));
    for (unsigned char c : t)
      if (c < 0x20 || c == 0x7F) return bt::fail("첨부 파일 형식(mime)에 제어 문자가 있습니다.");
    // A blank mime keeps application/octet-stream.
    if (!t.empty()) content_type = std::move(t);
  }

  auto bucket = sign_s3_request(s, "PUT", std::nullopt, "", "", std::nullopt);
  // 409 means the bucket already exists. A bucket request that got no reply does not stop the
  // upload here.
  if (bucket && !((bucket->status >= 200 && bucket->status < 300) || bucket->status == 409))
    return bt::fail("MinIO 버킷 준비 실패(" + bt::http::status_text(bucket->status) + "): " + bucket->body);

  // The expiry rule is PUT on every upload; a non-2xx status stops before any object is sent.
  auto rule =
      sign_s3_request(s, "PUT", std::nullopt, "lifecycle=", lifecycle_document(), std::string("application/xml"));
  if (!rule) return bt::fail(rule.error());
  if (rule->status < 200 || rule->status >= 300)
    return bt::fail("MinIO 14일 자동삭제 설정 실패(" + bt::http::status_text(rule->status) + "): " + rule->body);

  // A fresh UUID per upload, so the same owner and name never overwrite an earlier object.
  const std::string key = attachment_object_key(req.ownerUserId, random_uuid_v4(), name);
  const std::string_view data(reinterpret_cast<const char*>(req.data.data()), req.data.size());
  auto object = sign_s3_request(s, "PUT", key, "", data, content_type);
  if (!object) return bt::fail(object.error());
  if (object->status < 200 || object->status >= 300)
    return bt::fail("MinIO 업로드 실패(" + bt::http::status_text(object->status) + "): " + object->body);

  // The link is signed at its own moment, and `expires` is computed from a later clock reading, so
  // the two can differ by the time between.
  auto url = presign_get_url(s, key);
  if (!url) return bt::fail(url.error());
  const auto expires = std::chrono::system_clock::now() + std::chrono::seconds(s.link_lifetime_seconds);

  bt::ordered_json out = bt::ordered_json::object();
  out["name"] = name;
  out["size"] = static_cast<std::uint64_t>(req.data.size());
  out["objectKey"] = key;
  out["url"] = *url;
  out["expiresAt"] = rfc3339_utc(expires);
  return out;
}

bt::Result<bt::ordered_json> mail_upload_large_attachment(MailLargeAttachmentUploadRequest request) {
  // The name check comes first: a blank name sends nothing, configured store or not.
  if (utf8::trim_unicode(request.name).empty()) return bt::fail("첨부 파일 이름이 비어 있습니다.");
  auto settings = load_object_store_settings();
  if (!settings) return bt::fail(settings.error());
  return upload_large_attachment(*settings, request);
}

}  // namespace bt::mail::objectstore
