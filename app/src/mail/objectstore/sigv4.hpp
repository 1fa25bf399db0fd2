#pragma once
// AWS Signature Version 4 for the S3-compatible store of large mail attachments: the
// settings, the primitives (SHA-256, HMAC, URI encoding, time stamps), header-signed
// requests and presigned GET links, with path-style URLs (the bucket is the first path
// segment). Free of shared state: any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace bt::mail::objectstore {

// The longest presigned-link lifetime that S3 and the S3-compatible stores accept (7 days).
inline constexpr std::uint32_t kMaxLinkLifetimeSeconds = 604800;

// Where the store is and who we are to it. Credentials are never logged, shown or stored by
// the host; the secret key leaves it only as signatures.
struct ObjectStoreSettings {
  std::string endpoint;       // scheme, host and optional port: no path, no trailing slash
  std::string link_endpoint;  // the start of presigned links; `endpoint` when empty
  std::string bucket = "brimtalk-mail-attachments";
  std::string region = "us-east-1";
  std::string access_key;
  std::string secret_key;
  std::uint32_t link_lifetime_seconds = kMaxLinkLifetimeSeconds;  // 1 .. 604800
  std::string extra_ca_file;                                      // extra trust anchors for https endpoints (tests)
};

// One UTC instant as the signature names it: "YYYYMMDD" and "YYYYMMDDTHHMMSSZ".
struct AmzTime {
  std::string date;
  std::string stamp;
};
AmzTime aws_timestamps(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

std::string sha256_hex(std::string_view data);
// The 32-byte HMAC-SHA256 of `data` under `key` (RFC 2104).
std::string hmac_sha256(std::string_view key, std::string_view data);
// Unreserved bytes (A-Z a-z 0-9 - . _ ~) stay, "/" stays unless `encode_slash`, every other
// byte becomes %XX (upper-case hex).
std::string aws_uri_encode(std::string_view bytes, bool encode_slash);

// The lower-case hex signature of `canonical_request` made at `t` for `region`/`service`.
std::string sigv4_signature(std::string_view secret_key, const AmzTime& t, std::string_view region,
                            std::string_view service, std::string_view canonical_request);

// The host to sign and the URL of the bucket (no key) or of an object.
struct StorageTarget {
  std::string host;  // "host" or "host:port" when the port is not the scheme's default
  std::string path;  // "/bucket" or "/bucket/key", encoded
  std::string url;   // the endpoint as configured, then `path`
};
// "MinIO endpoint 오류: {}" (the URL parser's reason) or "MinIO endpoint host가 없습니다.".
bt::Result<StorageTarget> parse_storage_endpoint(const ObjectStoreSettings& s, const std::optional<std::string>& key,
                                                 bool link_endpoint);

// A request ready to send: what `sign_s3_request` (transport.hpp) puts on the wire.
struct SignedRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string canonical_request;
};
// Signs a request at `t`. `query` is a sub-resource such as "lifecycle=" (signed as given,
// sent without its trailing "="); the "lifecycle=" query also carries Content-MD5.
bt::Result<SignedRequest> build_signed_request(const ObjectStoreSettings& s, std::string_view method,
                                               const std::optional<std::string>& key, std::string_view query,
                                               std::string_view body, const std::optional<std::string>& content_type,
                                               const AmzTime& t);

// The presigned GET link of `target` made at `t`, valid for the settings' link lifetime.
std::string presign_get_url_for(const ObjectStoreSettings& s, const StorageTarget& target, const AmzTime& t);
// The presigned GET link of `key` made at `t`.
bt::Result<std::string> presign_get_url_at(const ObjectStoreSettings& s, const std::string& key, const AmzTime& t);

// The presigned GET link of `key`, signed now.
bt::Result<std::string> presign_get_url(const ObjectStoreSettings& s, const std::string& key);

}  // namespace bt::mail::objectstore
