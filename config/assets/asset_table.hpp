#pragma once
// The embedded front end: every file of the web tree as one Brotli stream in the program's
// read-only data, found by an exact, byte-for-byte key lookup that allocates nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace bt::assets {

struct AssetEntry {
  const char* key;  // "/desktop/i_chat.html": '/' separators, leading '/'
  std::uint32_t key_len;
  std::uint32_t offset;  // of the stream in the blob
  std::uint32_t size;    // stored (compressed) bytes
  std::uint32_t raw_size;
};

// An immutable table made at build time (tools/assetgen). Any thread may read it.
struct AssetTableData {
  const AssetEntry* entries;
  std::uint32_t count;
  const int* slots;          // open-addressing hash table of entry indexes, -1 = empty
  std::uint32_t slot_count;  // a power of two
  const unsigned char* blob;
  std::uint64_t blob_size;
};

// The program's own table (the web/ tree).
const AssetTableData& embedded_table();

// The local app origin that serves the table.
inline constexpr std::string_view kAppOrigin = "app://localhost";
// Sent with every answer of the app origin: its documents may be framed by app pages only.
inline constexpr std::string_view kFrameAncestorsPolicy = "frame-ancestors 'self'";

// The entry of `key`, or nullptr. One hash and, normally, one key comparison.
const AssetEntry* asset_find(const AssetTableData& table, std::string_view key);

// The decoded bytes of `key`; absent when the key is not in the table or its stream
// does not decode.
std::optional<std::string> asset_get(const AssetTableData& table, std::string_view key);

// Key form of a path: split at '/' and '\', drop empty and "." components, keep "..",
// join with '/' after a leading '/'.
std::string asset_key(std::string_view path);

// Content type of an answer: content signatures first (not for ".svg"), then the path's
// extension.
std::string asset_content_type(std::string_view bytes, std::string_view path);

// The page that answers, with status 404, a request for a page the table lacks.
inline constexpr std::string_view kNotFoundPageKey = "/desktop/not-found.html";

// Answers one request of the local app origin by the serving rule: P, P.html and
// P/index.html; then, for a page (a path ending in ".html", or below "admin/"), the
// not-found page with status 404; for anything else the root page. `origin` goes into
// Access-Control-Allow-Origin.
shell::AssetResponse serve_app_asset(const AssetTableData& table, std::string_view url, std::string_view origin);

}  // namespace bt::assets
