/*
 * Implements AWS Signature Version 4 signing for the attachment store: time stamps, the SHA-256,
 * HMAC and MD5 primitives, URI encoding, endpoint parsing, header-signed requests and presigned
 * GET links. parse_storage_endpoint turns the settings and an optional key into the host to sign
 * and an encoded path, and feeds both build_signed_request and presign_get_url_at. Each of those
 * builds a canonical request string and passes it to sigv4_signature, which derives the signing
 * key by chaining HMACs. The caller's AmzTime fixes the instant, so one request's stamp, scope and
 * signature always agree.
 */
#include "mail/objectstore/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <ctime>

#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/percent.hpp"

namespace bt::mail::objectstore {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kService = "s3";

// The base64 form of the 16-byte MD5 digest used as Content-MD5: 24 characters, so the 64-byte
// buffer is ample, and the returned string stops before the terminating NUL that EVP_EncodeBlock
// writes.
std::string md5_base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  unsigned char out[64];
  const int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// The credential scope, such as "YYYYMMDD/us-east-1/s3/aws4_request"; it matches the scope
// sigv4_signature builds only while callers pass kService as the service.
std::string scope_of(const AmzTime& t, std::string_view region) {
  return t.date + "/" + std::string(region) + "/" + std::string(kService) + "/aws4_request";
}

// A header value as the canonical request holds it: surrounding spaces removed and each run
// of inner spaces written as one.
std::string trim_all(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A space is remembered only after some output exists, so leading blanks vanish, and
      // trailing blanks set the flag but are never written: "  a \t b  " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

// Floors to whole seconds and breaks the time down in UTC; both strings come from the same tm, so
// `date` is always the first eight characters of `stamp`.
AmzTime aws_timestamps(std::chrono::system_clock::time_point now) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char date[16], stamp[32];
  std::strftime(date, sizeof date, "%Y%m%d", &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  return {date, stamp};
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return to_hex(digest);
}

// Returns raw digest bytes, not hex, so one result can serve as the key of the next HMAC in the
// derivation chain.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string aws_uri_encode(std::string_view bytes, bool encode_slash) {
  // The second argument is the set left unencoded: object keys keep "/" as path separators, while
  // the bucket and query parts encode it as %2F.
  return percent_encode(bytes, encode_slash ? "-._~" : "-._~/");
}

std::string sigv4_signature(std::string_view secret_key, const AmzTime& t, std::string_view region,
                            std::string_view service, std::string_view canonical_request) {
  // The signing key is HMAC over the date, then region, then service, then "aws4_request",
  // starting from "AWS4" plus the secret; changing the order gives a key the store rejects.
  std::string key = hmac_sha256("AWS4" + std::string(secret_key), t.date);
  key = hmac_sha256(key, region);
  key = hmac_sha256(key, service);
  key = hmac_sha256(key, "aws4_request");
  const std::string scope = t.date + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  // The string to sign is four newline-separated parts: algorithm, stamp, scope and the hex
  // SHA-256 of the canonical request.
  const std::string to_sign =
      std::string(kAlgorithm) + "\n" + t.stamp + "\n" + scope + "\n" + sha256_hex(canonical_request);
  return to_hex(hmac_sha256(key, to_sign));
}

bt::Result<StorageTarget> parse_storage_endpoint(const ObjectStoreSettings& s, const std::optional<std::string>& key,
                                                 bool link_endpoint) {
  // The link endpoint is used only when asked for and set; otherwise presigned links and API
  // requests share `endpoint`.
  const std::string& endpoint = link_endpoint && !s.link_endpoint.empty() ? s.link_endpoint : s.endpoint;
  auto parsed = boost::urls::parse_absolute_uri(endpoint);
  if (!parsed) {
    // The reasons follow the WHATWG wording the store's operators know.
    const auto colon = endpoint.find(':');
    // A scheme is assumed when a letter starts the text and a colon comes before any "/", "?" or
    // "#": "minio:9000" gets the parser's reason, "/bucket" gets "relative URL without a base".
    const bool has_scheme =
        colon != std::string::npos && colon > 0 && is_ascii_alpha(endpoint[0]) && endpoint.find_first_of("/?#") > colon;
    std::string why = has_scheme ? parsed.error().message() : "relative URL without a base";
    return bt::fail("MinIO endpoint 오류: " + why);
  }
  const boost::urls::url_view u = *parsed;
  const std::string scheme = ascii_lower(u.scheme());
  const bool special = scheme == "http" || scheme == "https";
  if (u.has_authority() && special && u.encoded_host().empty()) return bt::fail("MinIO endpoint 오류: empty host");
  if (!u.has_authority() || u.encoded_host().empty()) return bt::fail("MinIO endpoint host가 없습니다.");
  if (u.has_port()) {
    const std::string port(u.port());
    // The port must be one to five digits, so std::stoul cannot throw; an empty port after the
    // colon also fails.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && is_ascii_digit(c);
    if (!digits || std::stoul(port) > 65535) return bt::fail("MinIO endpoint 오류: invalid port number");
  }

  StorageTarget t;
  // Host names are lower-cased for the signed Host header; IP literals are kept as encoded.
  t.host =
      u.host_type() == boost::urls::host_type::name ? ascii_lower(u.encoded_host()) : std::string(u.encoded_host());
  if (u.has_port() && !u.port().empty()) {
    const unsigned long port = std::stoul(std::string(u.port()));
    const unsigned long fallback = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
    if (port != fallback) t.host += ":" + std::to_string(port);
  }
  t.path = "/" + aws_uri_encode(s.bucket, true);
  if (key) t.path += "/" + aws_uri_encode(*key, false);
  // The URL keeps the endpoint exactly as configured, so only `host` is normalized.
  t.url = endpoint + t.path;
  return t;
}

bt::Result<SignedRequest> build_signed_request(const ObjectStoreSettings& s, std::string_view method,
                                               const std::optional<std::string>& key, std::string_view query,
                                               std::string_view body, const std::optional<std::string>& content_type,
                                               const AmzTime& t) {
  auto target = parse_storage_endpoint(s, key, false);
  if (!target) return bt::fail(target.error());
  const std::string payload_hash = sha256_hex(body);
  std::optional<std::string> md5;
  // Only the exact query "lifecycle=" carries an MD5 of the body.
  if (query == "lifecycle=") md5 = md5_base64(body);

  // Canonical header lines must be sorted by name, which the fixed order content-md5,
  // content-type, host, x-amz-content-sha256, x-amz-date keeps; `signed_headers` lists the same
  // names in the same order.
  std::string lines, signed_headers;
  if (md5) {
    lines += "content-md5:" + *md5 + "\n";
    signed_headers += "content-md5;";
  }
  if (content_type) {
    lines += "content-type:" + trim_all(*content_type) + "\n";
    signed_headers += "content-type;";
  }
  lines += "host:" + target->host + "\n";
  lines += "x-amz-content-sha256:" + payload_hash + "\n";
  lines += "x-amz-date:" + t.stamp + "\n";
  signed_headers += "host;x-amz-content-sha256;x-amz-date";

  SignedRequest r;
  r.method = std::string(method);
  // Method, path, query, the header lines, a blank line, the signed header names and the payload
  // hash, each separated by a newline.
  r.canonical_request = r.method + "\n" + target->path + "\n" + std::string(query) + "\n" + lines + "\n" +
                        signed_headers + "\n" + payload_hash;
  const std::string signature = sigv4_signature(s.secret_key, t, s.region, kService, r.canonical_request);
  const std::string authorization = std::string(kAlgorithm) + " Credential=" + s.access_key + "/" +
                                    scope_of(t, s.region) + ", SignedHeaders=" + signed_headers +
                                    ", Signature=" + signature;
  r.url = target->url;
  if (!query.empty()) {
    std::string_view q = query;
    while (!q.empty() && q.back() == '=') q.remove_suffix(1);
    r.url += "?" + std::string(q);
  }
  r.headers = {{"Host", target->host},
               {"x-amz-date", t.stamp},
               {"x-amz-content-sha256", payload_hash},
               {"Authorization", authorization}};
  if (content_type) r.headers.emplace_back("Content-Type", *content_type);
  if (md5) r.headers.emplace_back("Content-MD5", *md5);
  return r;
}

bt::Result<std::string> presign_get_url_at(const ObjectStoreSettings& s, const std::string& key, const AmzTime& t) {
  // The link endpoint's host is signed, so the link verifies only where that host serves the
  // bucket.
  auto target = parse_storage_endpoint(s, key, true);
  if (!target) return bt::fail(target.error());
  return presign_get_url_for(s, *target, t);
}

std::string presign_get_url_for(const ObjectStoreSettings& s, const StorageTarget& target, const AmzTime& t) {
  const std::string credential = s.access_key + "/" + scope_of(t, s.region);
  // The canonical query must be sorted by name; this list is already in that order, and values
  // encode "/" so the credential's slashes become %2F.
  const std::pair<std::string_view, std::string> params[] = {
      {"X-Amz-Algorithm", std::string(kAlgorithm)},
      {"X-Amz-Credential", credential},
      {"X-Amz-Date", t.stamp},
      {"X-Amz-Expires", std::to_string(s.link_lifetime_seconds)},
      {"X-Amz-SignedHeaders", "host"},
  };
  std::string query;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    query += aws_uri_encode(name, true) + "=" + aws_uri_encode(value, true);
  }
  // Only "host" is signed and the payload is "UNSIGNED-PAYLOAD" in place of a body hash.
  const std::string canonical =
      "GET\n" + target.path + "\n" + query + "\nhost:" + target.host + "\n\nhost\nUNSIGNED-PAYLOAD";
  // The signature parameter goes last and is not part of the signed query.
  return target.url + "?" + query +
         "&X-Amz-Signature=" + sigv4_signature(s.secret_key, t, s.region, kService, canonical);
}

bt::Result<std::string> presign_get_url(const ObjectStoreSettings& s, const std::string& key) {
  return presign_get_url_at(s, key, aws_timestamps());
}

}  // namespace bt::mail::objectstore
