/*
 * Builds a multipart/form-data body from the request's text fields and files, posts it with
 * libcurl and answers the final status and the response body decoded as text. `Body` keeps the
 * part headers as owned text and points at the caller's file bytes, and libcurl pulls them through
 * `on_read` and rewinds through `on_seek`. `Received` gathers the response head and body. `upload`
 * runs the whole transfer with `curl_easy_perform` on the calling thread, so the request's file
 * vectors only need to outlive that one call.
 */
#include "upload/upload.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstring>

#include "http/body_text.hpp"
#include "http/client.hpp"
#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/percent.hpp"

namespace bt::files {
namespace {

// The body as a list of pieces: the part headers it owns and the file bytes it points at,
// read out by the transfer without one more copy.
struct Body {
  // A piece with null `data` is read as its `owned` text. An empty file whose `data()` is null
  // therefore reads as an empty owned piece, still zero bytes.
  struct Piece {
    std::string owned;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };
  std::vector<Piece> pieces;
  // The sum of every piece's size, sent as the declared body length.
  std::size_t total = 0;
  std::size_t piece = 0, offset = 0;  // read position

  void text(std::string s) {
    total += s.size();
    pieces.push_back(Piece{std::move(s), nullptr, 0});
  }
  void bytes(const std::vector<std::uint8_t>& b) {
    total += b.size();
    pieces.push_back(Piece{{}, b.data(), b.size()});
  }
  // Copies across piece boundaries until `n` bytes are written or the pieces run out; a return of
  // 0 tells libcurl the body has ended. Example: pieces of 5 and 3 bytes with n=6 take all 5, step
  // to the second piece and take 1 more, leaving offset 1 there.
  std::size_t read(char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && piece < pieces.size()) {
      const Piece& p = pieces[piece];
      const char* src = p.data ? reinterpret_cast<const char*>(p.data) : p.owned.data();
      const std::size_t size = p.data ? p.size : p.owned.size();
      const std::size_t take = std::min(n - done, size - offset);
      std::memcpy(out + done, src + offset, take);
      done += take;
      offset += take;
      if (offset == size) {
        ++piece;
        offset = 0;
      }
    }
    return done;
  }
  // Walks the pieces, subtracting whole sizes until `to` falls inside one. Example: sizes 5 and 3
  // with to=5 land on the second piece at offset 0, and to=8 lands past the last piece, where
  // `read` then answers 0.
  bool seek(std::size_t to) {
    if (to > total) return false;
    piece = 0;
    offset = 0;
    while (piece < pieces.size()) {
      const std::size_t size = pieces[piece].data ? pieces[piece].size : pieces[piece].owned.size();
      if (to < size) break;
      to -= size;
      ++piece;
    }
    offset = to;
    return true;
  }
};

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  return static_cast<Body*>(user)->read(buffer, size * count);
}

// Only absolute positions are served; any other origin makes libcurl fall back or fail instead of
// resending a wrong body.
int on_seek(void* user, curl_off_t offset, int origin) {
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  return static_cast<Body*>(user)->seek(static_cast<std::size_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

struct Received {
  http::HeadTracker heads;
  std::string body;
  bool out_of_memory = false;
};

// Returning 0 makes libcurl abort the transfer with a write error; `upload` checks `out_of_memory`
// first so the cause is reported as memory.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Received*>(user);
  try {
    r->body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    r->out_of_memory = true;
    return 0;
  }
  return size * count;
}

bool is_content_type(std::string_view name) { return ascii_iequals(name, "content-type"); }

// Part names holding a byte outside printable ASCII or one of these are written in the
// extended form name*=utf-8''...
// The printable ASCII bytes but the space and " # % / < > ? ` { }, which a part's name keeps as
// they are (with the letters and digits).
constexpr std::string_view kNameKept = "!$&'()*+,-.:;=@[\\]^_|~";

}  // namespace

// The ending is everything after the last dot, lower-cased with Unicode mapping; a name without a
// dot is its own ending. So "Photo.JPG" gives image/jpeg, "PNG" gives image/png, and an unlisted
// ending gives application/octet-stream.
std::string upload_content_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const std::string_view ending = dot == std::string_view::npos ? file_name : file_name.substr(dot + 1);
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(ending.data(), static_cast<int32_t>(ending.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"bmp", "image/bmp"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"doc", "application/msword"},
      {"docx", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.ms-excel"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.ms-powerpoint"},
      {"txt", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"css", "text/css"},
      {"js", "application/javascript"},
      {"json", "application/json"},
  };
  for (const auto& [end, type] : table)
    if (lower == end) return std::string(type);
  return "application/octet-stream";
}

std::string new_multipart_boundary() {
  return bt::random_hex(8) + "-" + bt::random_hex(8) + "-" + bt::random_hex(8) + "-" + bt::random_hex(8);
}

// The plain quoted name is used only when percent-encoding leaves the name unchanged. The result
// carries no trailing line end; `open_part` adds the blank line that ends the part's head.
std::string part_headers(std::string_view part_name, const std::string* file_name, std::string_view content_type) {
  std::string h = "Content-Disposition: form-data; ";
  const std::string encoded = bt::percent_encode(part_name, kNameKept);
  if (encoded == part_name) {
    h += "name=\"";
    h += part_name;
    h += '"';
  } else {
    h += "name*=utf-8''";
    h += encoded;
  }
  if (file_name) {
    // CR, LF and the quotation mark are percent-encoded, as browsers write file names: a
    // backslash before a line end would still end the header line for the server.
    h += "; filename=\"";
    for (const char c : *file_name) {
      if (c == '\r') h += "%0D";
      else if (c == '\n') h += "%0A";
      else if (c == '"') h += "%22";
      else if (c == '\\') h += "\\\\";
      else h += c;
    }
    h += '"';
    h += "\r\nContent-Type: ";
    h += content_type;
  }
  return h;
}

bt::ordered_json to_json(const UploadResponse& response) {
  bt::ordered_json out = bt::ordered_json::object();
  out["status"] = response.status;
  out["body"] = response.body;
  return out;
}

// Blocks the calling thread for the whole transfer, bounded by `limits.total`.
bt::Result<UploadResponse> upload(const UploadRequest& request, const UploadLimits& limits) {
  const std::string& url = request.url;
  if (auto ok = http::check_url(url); !ok) return bt::fail(ok.error());
  http::HeaderList headers;
  const std::string boundary = new_multipart_boundary();
  // The boundary's Content-Type goes in before the page's headers, with `is_content_type` handed
  // to `add_page_headers` alongside the page's own.
  headers.add_line("Content-Type: multipart/form-data; boundary=" + boundary);
  if (auto ok = headers.add_page_headers(url, request.headers, is_content_type); !ok) return bt::fail(ok.error());
  // No "Expect: 100-continue" pause before larger bodies unless the page asks for it.
  if (!headers.has("expect")) headers.add_line("Expect:");

  Body body;
  // Each part opens with the delimiter line, then its headers and a blank line.
  auto open_part = [&](std::string_view name, const std::string* file_name, std::string_view type) {
    body.text("--" + boundary + "\r\n" + part_headers(name, file_name, type) + "\r\n\r\n");
  };
  // `std::map` iteration sends the text fields sorted by name, all before any file.
  if (request.fields) {
    for (const auto& [name, value] : *request.fields) {
      open_part(name, nullptr, {});
      body.text(value + "\r\n");
    }
  }
  for (const auto& f : request.files) {
    open_part(f.part_name ? *f.part_name : std::string_view("brim_file[]"), &f.name, upload_content_type(f.name));
    body.bytes(f.data);
    body.text("\r\n");
  }
  // The closing delimiter is written only when there is at least one part, so a request with
  // neither fields nor files sends an empty body of length 0.
  if (!body.pieces.empty()) body.text("--" + boundary + "--\r\n");

  auto curl = http::new_handle();
  if (!curl) return bt::fail(http::for_url("builder error", url, "cannot create the HTTP client"));
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Received received;
  http::set_common_options(h, errbuf, url, limits.ca_file);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &body);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &body);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.total));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // In libcurl a value of 0 means no time bound.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, http::HeadTracker::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &received.heads);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);

  const CURLcode rc = curl_easy_perform(h);
  // Checked before `rc`, since a body aborted for memory also yields a libcurl error code.
  if (received.out_of_memory) return bt::fail(http::for_url("request or response body error", url, "out of memory"));
  if (rc != CURLE_OK) return bt::fail(http::transfer_error(rc, errbuf, received.heads, url));
  UploadResponse out;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  out.status = static_cast<std::uint16_t>(status);
  const char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  out.body = http::decode_body_text(received.body, content_type ? content_type : "");
  return out;
}

// The `file_upload` command: `upload` with its default limits, answered as the {status, body}
// record.
bt::Result<bt::ordered_json> file_upload(const UploadRequest& request) {
  auto r = upload(request);
  if (!r) return bt::fail(std::move(r.error()));
  return to_json(*r);
}

}  // namespace bt::files
