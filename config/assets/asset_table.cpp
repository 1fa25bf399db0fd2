#include "assets/asset_table.hpp"

#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace bt::assets {
namespace {

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = bt::hex_digit(in[i + 1]), lo = bt::hex_digit(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

bool starts_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (a != prefix[i]) return false;
  }
  return true;
}

bool is_html(std::string_view b) {
  size_t i = 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) ++i;
  std::string_view rest = b.substr(i);
  static constexpr std::array<std::string_view, 17> tags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (auto tag : tags) {
    if (!starts_ci(rest, tag)) continue;
    if (rest.size() == tag.size()) return false;
    char next = rest[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

bool has(std::string_view b, size_t at, std::string_view sig) {
  return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
}

// Content signatures for the kinds of file a front end carries; text kinds come last.
std::string_view signature_type(std::string_view b) {
  using namespace std::literals;
  if (has(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (has(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (has(b, 0, "GIF87a"sv) || has(b, 0, "GIF89a"sv)) return "image/gif";
  if (has(b, 0, "RIFF"sv) && has(b, 8, "WEBP"sv)) return "image/webp";
  if (has(b, 0, "BM"sv) && b.size() > 14) return "image/bmp";
  if (has(b, 0, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (has(b, 0, "wOFF"sv)) return "application/font-woff";
  if (has(b, 0, "wOF2"sv)) return "application/font-woff";
  if (has(b, 0, "\x00\x01\x00\x00\x00"sv)) return "application/font-sfnt";
  if (has(b, 0, "OTTO"sv)) return "application/font-sfnt";
  if (has(b, 34, "LP"sv) && b.size() > 36) return "application/octet-stream";  // Embedded OpenType
  if (has(b, 0, "OggS"sv)) return "audio/ogg";
  if (has(b, 0, "ID3"sv) || has(b, 0, "\xFF\xFB"sv)) return "audio/mpeg";
  if (has(b, 0, "RIFF"sv) && has(b, 8, "WAVE"sv)) return "audio/x-wav";
  if (has(b, 4, "ftyp"sv)) return "video/mp4";
  if (has(b, 0, "%PDF"sv)) return "application/pdf";
  if (has(b, 0, "PK\x03\x04"sv)) return "application/zip";
  if (has(b, 0, "\x1F\x8B"sv)) return "application/gzip";
  if (has(b, 0,
          "\x7F"
          "ELF"sv))
    return "application/x-executable";
  if (has(b, 0,
          "\x00"
          "asm"sv))
    return "application/wasm";
  if (is_html(b)) return "text/html";
  if (has(b, 0, "<?xml"sv)) return "text/xml";
  if (has(b, 0, "#!"sv)) return "text/x-shellscript";
  return {};
}

std::string_view extension_type(std::string_view path) {
  size_t dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row rows[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (auto& r : rows)
    if (r.ext == ext) return r.type;
  return "text/html";
}

// A page the table does not hold. Answering the root page there would start the room
// list a second time in whatever window asked (the admin and bot-task windows, a
// mistyped page window), with its own socket adapter and sync engine.
bool is_absent_page(std::string_view key) {
  return ends_with(key, ".html") || key == "/admin" || key.starts_with("/admin/");
}

// The compressed streams are read once per request and are no use afterwards: the pages of
// the blob that a stream filled (and those the kernel mapped around them) are handed back to
// the page cache, where the next request finds them. Only pages wholly inside the blob go;
// the blob is read-only data, never written, so nothing can be lost.
void release_blob_pages(const AssetTableData& t) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(t.blob);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + t.blob_size) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Used when the table has no not-found page of its own (a test tree).
constexpr std::string_view kBuiltInNotFoundPage =
    "<!DOCTYPE html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>not found</title></head>"
    "<body><h1>not found</h1></body></html>\n";

}  // namespace

const AssetEntry* asset_find(const AssetTableData& t, std::string_view key) {
  if (t.slot_count == 0) return nullptr;
  std::uint32_t mask = t.slot_count - 1;
  for (std::uint32_t at = fnv1a(key) & mask;; at = (at + 1) & mask) {
    int idx = t.slots[at];
    if (idx < 0) return nullptr;
    const AssetEntry& e = t.entries[idx];
    if (e.key_len == key.size() && std::memcmp(e.key, key.data(), key.size()) == 0) return &e;
  }
}

std::optional<std::string> asset_get(const AssetTableData& t, std::string_view key) {
  const AssetEntry* e = asset_find(t, key);
  if (!e) return std::nullopt;
  std::string out(e->raw_size, '\0');
  size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(e->size, t.blob + e->offset, &out_size, reinterpret_cast<uint8_t*>(out.data()));
  release_blob_pages(t);
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != e->raw_size) return std::nullopt;
  return out;
}

std::string asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    i = j + 1;
  }
  return key.empty() ? "/" : key;
}

std::string asset_content_type(std::string_view bytes, std::string_view path) {
  if (!ends_with(path, ".svg")) {
    std::string_view t = signature_type(bytes);
    if (!t.empty() && t != "text/plain") return std::string(t);
  }
  return std::string(extension_type(path));
}

shell::AssetResponse serve_app_asset(const AssetTableData& t, std::string_view url, std::string_view origin) {
  std::string_view rest = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (rest.starts_with(kAppOrigin)) path = rest.substr(kAppOrigin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8::repair(percent_decode(path));
  std::string p = decoded.empty() ? "index.html" : (decoded[0] == '/' ? decoded.substr(1) : decoded);

  shell::AssetResponse r;
  std::optional<std::string> body;
  std::string served;
  for (std::string candidate : {p, p + ".html", p + "/index.html"}) {
    served = asset_key(candidate);
    if ((body = asset_get(t, served))) break;
  }
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  // The app's pages hold the signed-in session: only app pages may frame them, never a page
  // of another origin (a tenant's site in a frame or window) that could show or overlay them.
  r.headers.emplace_back("Content-Security-Policy", std::string(kFrameAncestorsPolicy));
  if (!body && is_absent_page(asset_key(p))) {
    r.status = 404;
    r.headers.emplace_back("Content-Type", "text/html");
    auto page = asset_get(t, kNotFoundPageKey);
    r.body = page ? utf8::repair(*page) : std::string(kBuiltInNotFoundPage);
    return r;
  }
  if (!body) body = asset_get(t, served = "/index.html");
  if (!body) {
    r.status = 500;
    r.headers.emplace_back("Content-Type", "text/plain");
    r.body = "asset not found: " + p;
    return r;
  }
  if (ends_with(served, ".html")) *body = utf8::repair(*body);
  r.headers.emplace_back("Content-Type", asset_content_type(*body, p));
  r.body = std::move(*body);
  return r;
}

}  // namespace bt::assets
