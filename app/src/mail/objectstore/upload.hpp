#pragma once
// Large mail attachments in the object store: the store settings (a 0600 file or the
// environment, never compiled in), the object key rule and `mail_upload_large_attachment`
// (bucket, deletion rule, object, presigned link).
//
// Threads: blocking (HTTP on libcurl); run on the blocking pool.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "mail/objectstore/sigv4.hpp"
#include "mail/records.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::mail::objectstore {

// Reads the store settings. When BRIMTALK_OBJECT_STORE_ENDPOINT is set, every value comes
// from the environment (BRIMTALK_OBJECT_STORE_{ENDPOINT,LINK_ENDPOINT,BUCKET,REGION,
// ACCESS_KEY,SECRET_KEY,LINK_LIFETIME_SECONDS,CA_FILE}); otherwise from the JSON file named by
// BRIMTALK_OBJECT_STORE_FILE, else "$XDG_CONFIG_HOME/com.keelstone.chat/object-store.json"
// (keys `endpoint`, `link_endpoint`, `bucket`, `region`, `access_key`, `secret_key`,
// `link_lifetime_seconds`, `extra_ca_file`), which must be readable by its owner alone. A missing file or
// value, or a lifetime outside 1..604800 seconds, is a clear error naming the value, never
// its content.
bt::Result<ObjectStoreSettings> load_object_store_settings();
bt::Result<ObjectStoreSettings> parse_object_store_settings(std::string_view json_text);
std::filesystem::path default_object_store_file();

// The link lifetime the notices announce: the configured one, else the default.
std::uint32_t configured_link_lifetime_seconds();

// mail-attachments/OWNER/UUID/NAME: the owner reduced to [A-Za-z0-9._-] (others become "_"),
// the name with "/" and "\" replaced; a segment that would read "." or ".." is written with
// its dots replaced by "_", so no key climbs or repeats a level.
std::string attachment_object_key(std::string_view owner, std::string_view uuid, std::string_view name);

// The deletion rule: objects under "mail-attachments/" go 14 days after creation.
std::string lifecycle_document();

// RFC 3339 in UTC with "+00:00", the fraction only when not zero (3, 6 or 9 digits).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// mail_upload_large_attachment {request}: {name, size, objectKey, url, expiresAt}.
bt::Result<bt::ordered_json> upload_large_attachment(const ObjectStoreSettings& settings,
                                                     const MailLargeAttachmentUploadRequest& request);

// The command: the settings read for this call, then the upload.
bt::Result<bt::ordered_json> mail_upload_large_attachment(MailLargeAttachmentUploadRequest request);

}  // namespace bt::mail::objectstore
