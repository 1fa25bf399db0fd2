// The self-update's network, signature and install steps (no GTK here).
#include "updater_core.hpp"

#include "http/client.hpp"
#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/json_depth.hpp"
#include "util/own_executable.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <tuple>

namespace shell::updater {
namespace {

using nlohmann::json;

// 4 << 20 is 4 MiB. `check` uses it as the Sink limit, so a larger feed answer fails that endpoint
// and the next endpoint is tried.
constexpr std::uint64_t kMaxManifest = 4u << 20;    // a release JSON is a few KiB
// The raw text is checked against this depth before json::parse, so a deeply nested answer is
// skipped without ever being parsed.
constexpr std::size_t kMaxManifestDepth = 256;      // deeper nesting is no release JSON
// 1024 << 20 is 1 GiB. It caps the download held in Sink::body and also the declared size of each
// archive entry in `stage`.
constexpr std::uint64_t kMaxPackage = 1024u << 20;  // the whole package is held in memory
// Only connection setup is bounded by this. A limit on the whole transfer is set only when the
// caller passes timeout_ms.
constexpr long kConnectTimeoutMs = 30000;

// Lets every Result<T> function return an error text with one call, whatever T is.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Called at the start of check, download and verify_signature. std::call_once runs sodium_init
// exactly once, even when those functions run on several threads at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no safe signature check is possible without it
  });
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. For example, replacing "{{x}}" by "{{x}}" stops after one step instead of
// looping.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// ---- versions ---------------------------------------------------------------------

struct Version {
  // Parsed with std::from_chars into uint64_t, so a component too large for 64 bits makes the
  // whole version unparsable.
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// The empty string counts as not numeric. This is what rejects the empty pieces that split
// produces for text like "1..2".
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty pieces are kept: "a..b" gives {"a","","b"}, "" gives {""}, and a trailing separator gives
// a trailing empty piece. Callers reject malformed versions through those empty pieces.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// "v1.2.3-rc.1+build" parses as major 1, minor 2, patch 3 and pre {"rc","1"}. The leading v and
// the build metadata after '+' are dropped first.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  // Cut before the dash search, so a '-' inside build metadata ("1.0.0+a-b") is not taken as the
  // start of a pre-release.
  if (size_t plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);  // build metadata
  std::string_view core = s, pre;
  // Only the first dash splits. Later dashes stay inside the pre-release identifiers, where '-' is
  // an allowed character.
  if (size_t dash = s.find('-'); dash != std::string_view::npos) core = s.substr(0, dash), pre = s.substr(dash + 1);
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  Version v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& p = parts[i];
    // all_digits rejects empty parts and anything but ASCII digits, so "+1" or " 1" cannot pass as
    // a number.
    if (!all_digits(p)) return std::nullopt;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), *fields[i]);
    // ec is result_out_of_range when a part exceeds uint64_t, and the whole version is then
    // refused.
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  }
  // Tests s rather than pre so that "1.2.3-" is caught. Its empty pre-release splits into {""},
  // and that empty identifier fails the check below.
  if (s.find('-') != std::string_view::npos) {
    v.pre = split(pre, '.');
    for (const auto& id : v.pre)
      if (id.empty() ||
          id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") != std::string::npos)
        return std::nullopt;
  }
  return v;
}

// Gives -1, 0 or 1 for one pair of pre-release identifiers, using the semantic-version rules.
int compare_identifiers(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Numeric identifiers are compared by length first, then as text. "9" sorts before "10"
    // because it is shorter, so no conversion is needed and identifiers of any length work.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros in practice
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  // A numeric identifier sorts before an alphanumeric one, so "1" comes before "alpha".
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  // Alphanumeric identifiers compare byte by byte, so "Beta" sorts before "alpha" because
  // uppercase letters come first in ASCII.
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// ---- HTTP ---------------------------------------------------------------------------

// One transfer on the host's libcurl handle (http/client).
struct Exchange {
  // The handle comes from the host's http client. Its deleter frees it when the Exchange goes out
  // of scope, after the transfer that used it.
  std::unique_ptr<CURL, bt::http::CurlDeleter> handle = bt::http::new_handle();
  // Kept in the Exchange so the list lives as long as the handle, which points at it through
  // CURLOPT_HTTPHEADER during perform.
  bt::http::HeaderList headers;
  bt::http::HeadTracker heads;  // names a failure by its stage
  // libcurl writes its detailed error text here, and perform passes it on to transfer_error.
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* curl() const { return handle.get(); }
};

// Sets all options on a fresh Exchange before perform. An invalid caller header returns an error
// before any network use.
Result<void> prepare(Exchange& x, const std::string& url, const FeedSettings& settings, const CheckOptions& options,
                     const char* accept) {
  // new_handle can yield null, which is reported as a builder error.
  if (!x.curl()) return fail("builder error");
  CURL* c = x.curl();
  // The options of every host transfer (http and https only, peer and host checks, no
  // signals, the CA file), narrowed for the feed: https alone unless the settings allow
  // http, and at most 5 redirects.
  bt::http::set_safety_options(c, x.errbuf, url, settings.ca_file);
  bt::http::follow_redirects(c);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &bt::http::HeadTracker::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x.heads);
  // Set after set_safety_options, so these settings narrow the protocols to https for the first
  // request and for every redirect.
  if (!settings.allow_http) {
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Skipped when user_agent is empty. Otherwise user_agent "x" with current_version "1.0.2" sends
  // "x/1.0.2".
  if (!settings.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, (settings.user_agent + "/" + settings.current_version).c_str());
  // A missing or non-positive timeout leaves libcurl's whole-transfer timeout unset.
  if (options.timeout_ms && *options.timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, *options.timeout_ms);
  if (!options.proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, options.proxy.c_str());
  x.headers.add_line(std::string("Accept: ") + accept);
  // Caller headers follow the Accept line. Each pair is checked with the client's validators
  // before it is added, and the first bad pair fails the whole preparation.
  for (const auto& [name, value] : options.headers) {
    if (!bt::http::valid_header_name(name) || !bt::http::valid_header_value(value))
      return fail("builder error: invalid header " + name);
    x.headers.add_line(name + ": " + value);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, x.headers.get());
  return {};
}

// Collects one transfer's body for perform, enforcing limit and reporting progress. A Sink is used
// for a single transfer only.
struct Sink {
  CURL* curl = nullptr;
  std::string body;
  std::uint64_t limit = 0;
  bool too_large = false;
  // start() can run from the first write and again from perform after the transfer. This flag
  // makes its work, including the Started report, happen at most once.
  bool started = false;
  // Filled in by start(). Progress is reported only for 2xx statuses, so the body of an error page
  // never shows up as download progress.
  long status = 0;
  // Points at the caller's callback, or is null for manifest checks. Both the pointer and the
  // function it holds are tested before every call.
  const std::function<void(const Progress&)>* on_progress = nullptr;

  // Reads the status and announced length from the handle only when the first body bytes arrive,
  // since the response headers are complete by then.
  void start() {
    if (started) return;
    started = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (on_progress && *on_progress && status >= 200 && status < 300) {
      curl_off_t length = -1;
      // libcurl reports -1 when the length is unknown, and content_length then stays nullopt.
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      Progress p{Progress::Started, std::nullopt, 0};
      if (length >= 0) p.content_length = static_cast<std::uint64_t>(length);
      (*on_progress)(p);
    }
  }

  // libcurl's write callback. `self` is the Sink registered through CURLOPT_WRITEDATA.
  static size_t write(char* data, size_t size, size_t count, void* self) {
    auto* s = static_cast<Sink*>(self);
    size_t n = size * count;
    s->start();
    // Checked before appending, so body never exceeds limit. With limit 10 and 8 bytes already
    // held, a 3-byte chunk is refused.
    if (s->body.size() + n > s->limit) {
      s->too_large = true;
      // Returning less than n makes libcurl abort with a write error. too_large lets perform
      // report the size problem instead of that generic error.
      return 0;  // ends the transfer
    }
    s->body.append(data, n);
    if (s->on_progress && *s->on_progress && s->status >= 200 && s->status < 300 && n > 0)
      (*s->on_progress)(Progress{Progress::Chunk, std::nullopt, n});
    return n;
  }
};

// Performs the prepared exchange into `sink`; answers the final status.
Result<long> perform(Exchange& x, Sink& sink, const std::string& url) {
  // The Sink needs the handle so that start() can query the status.
  sink.curl = x.curl();
  curl_easy_setopt(x.curl(), CURLOPT_WRITEFUNCTION, &Sink::write);
  curl_easy_setopt(x.curl(), CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(x.curl());
  // Tested before code, because a refused write also yields a non-OK code and the size message is
  // more precise.
  if (sink.too_large)
    return fail("request or response body error for url (" + url + "): the answer is larger than " +
                std::to_string(sink.limit) + " bytes");
  if (code != CURLE_OK) return fail(bt::http::transfer_error(code, x.errbuf, x.heads, url));
  // With an empty body, write was never called. start() runs here so the status is still read and
  // Started can still be sent.
  sink.start();
  long status = 0;
  curl_easy_getinfo(x.curl(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// ---- minisign -------------------------------------------------------------------------

Result<std::string> from_base64(std::string_view text) {
  // Decoded Base64 is never longer than its text, so text.size() bytes is enough room.
  std::string out(text.size(), '\0');
  size_t len = 0;
  // Whitespace in the ignore set lets wrapped Base64 decode. The null end pointer makes any
  // trailing non-Base64 text an error rather than a silent stop.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail("not Base64 text");
  out.resize(len);
  return out;
}

// Splits on '\n' and drops one trailing '\r' from each line, so CRLF and LF files give the same
// lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto& l : split(text, '\n')) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(std::move(l));
  }
  return out;
}

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

// Accepts either the Base64 of the whole public-key file or the Base64 of the bare 42-byte key
// line.
Result<PublicKey> parse_pubkey(std::string_view pubkey) {
  if (pubkey.empty()) return fail("no update public key is configured in this build");
  auto text = from_base64(pubkey);
  if (!text) return fail("the update public key is not Base64 text");
  std::string raw;
  // 42 bytes is a bare key: 2 algorithm bytes, 8 id bytes and 32 key bytes, matching the substr
  // offsets below.
  if (text->size() == 42) {
    raw = *text;  // the bare key line
  } else {
    // Otherwise the decoded text is read as a key file. Only the first line that is neither empty
    // nor a comment is decoded, and the loop stops there whether that line decodes or not.
    for (const auto& line : lines_of(*text)) {
      if (line.empty() || line.starts_with("untrusted comment:")) continue;
      auto decoded = from_base64(line);
      if (decoded) raw = *decoded;
      break;
    }
  }
  // Only the "Ed" algorithm is accepted for keys. raw stays empty when no line decoded, so that
  // case also fails here.
  if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0)
    return fail("the update public key is not a minisign Ed25519 key");
  return PublicKey{raw.substr(2, 8), raw.substr(10, 32)};
}

// The 8 id bytes are reversed before hex encoding, so bytes 01 02 … 08 show as "0807060504030201".
std::string key_id_hex(std::string_view id) {
  // minisign shows the id as a little-endian number
  return bt::to_hex(std::string(id.rbegin(), id.rend()), bt::HexCase::upper);
}

// crypto_sign_verify_detached reads exactly 64 bytes of sig and 32 of key. The callers pass views
// of those sizes.
bool ed25519_ok(std::string_view sig, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// ---- install --------------------------------------------------------------------------

std::string errno_text(const std::string& what) {
  // errno is saved first because building the message below can overwrite it.
  int e = errno;
  return what + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")";
}

}  // namespace

// Chosen at compile time. The fallback "unknown" is used as is in endpoint URLs, platform keys and
// the expected target.
std::string build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv)
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string expand_endpoint(std::string_view url, std::string_view target, std::string_view version,
                            std::string_view arch, std::string_view bundle_type) {
  std::string s(url);
  const std::pair<const char*, std::string_view> names[] = {
      {"current_version", version}, {"target", target}, {"arch", arch}, {"bundle_type", bundle_type}};
  for (const auto& [name, value] : names) {
    // Values are inserted exactly as given, without URL encoding.
    replace_all(s, std::string("{{") + name + "}}", value);
    replace_all(s, std::string("%7B%7B") + name + "%7D%7D", value);
  }
  return s;
}

// If either side is unparsable the result is nullopt, not an order. Callers then treat the pair as
// neither newer nor equal.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  auto three = [](const Version& v) { return std::tie(v.major, v.minor, v.patch); };
  // std::tie compares major, then minor, then patch, in that order.
  if (three(*va) != three(*vb)) return three(*va) < three(*vb) ? -1 : 1;
  // A release outranks any pre-release with the same numbers: 1.0.0 > 1.0.0-rc.1. Two releases
  // with the same numbers are equal.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
  // Identifiers are compared in pairs, and the first difference decides.
  for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  if (va->pre.size() == vb->pre.size()) return 0;
  // When the shared identifiers are all equal, the longer list is greater: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

namespace {
// "version" is preferred. "name" is used only when version is missing, not a string or unparsable.
// The result has no leading v, so "v2.0.0" gives "2.0.0".
std::optional<std::string> manifest_version(const json& m) {
  for (const char* key : {"version", "name"}) {
    auto it = m.find(key);
    if (it != m.end() && it->is_string() && parse_version(it->get<std::string>())) {
      std::string v = it->get<std::string>();
      if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
      return v;
    }
  }
  return std::nullopt;
}

// A missing or non-string value gives "", so callers can test emptiness to detect absence.
std::string text_at(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

// check uses this to skip an endpoint's answer, which lets the next endpoint be tried.
bool is_valid_manifest(const json& manifest) { return manifest.is_object() && manifest_version(manifest).has_value(); }

Result<std::optional<Offer>> offer_from_manifest(const json& manifest, const FeedSettings& settings,
                                                 const CheckOptions& options) {
  auto version = manifest_version(manifest);
  // Checked again here, since a caller can pass any JSON despite the stated precondition.
  if (!manifest.is_object() || !version) return fail("Could not fetch a valid release JSON from the remote");
  std::string target = options.target.empty() ? settings.target : options.target;
  // This target and arch rule is repeated in check and check_release_comment. All three must agree
  // so the platform key looked up matches the target the release was signed for.
  std::string arch = settings.arch.empty() ? build_arch() : settings.arch;

  Offer o;
  o.version = *version;
  o.current_version = settings.current_version;
  o.date = text_at(manifest, "pub_date");
  o.body = text_at(manifest, "notes");
  o.raw_json = manifest;
  o.options = options;
  // entry stays null when there is no platforms object or no matching key. url and signature are
  // then read from the top level.
  const json* entry = nullptr;
  if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object()) {
    // The bundle-specific key is tried first, then the plain one: for example
    // "linux-x86_64-archive", then "linux-x86_64".
    for (const std::string& key : {target + "-" + arch + "-" + std::string(kBundleType), target + "-" + arch}) {
      auto it = p->find(key);
      if (it != p->end() && it->is_object()) {
        entry = &*it;
        break;
      }
    }
  }
  // url and signature come from a single object. A matching platform entry without url fails even
  // if the top level has a url.
  const json& source = entry ? *entry : manifest;
  o.url = text_at(source, "url");
  o.signature = text_at(source, "signature");
  if (o.url.empty()) return fail("the `url` field was not set on the updater response");
  if (o.signature.empty()) return fail("the `signature` field was not set on the updater response");

  // Compared with the running version. An unparsable version on either side gives nullopt, and
  // therefore no offer.
  auto order = compare_versions(o.version, settings.current_version);
  bool newer = order && *order > 0;
  bool other = order && *order != 0;
  // Equal versions are never offered. With 1.0.0 running and 0.9.0 in the feed, an offer is made
  // only when allow_downgrades is set.
  if (!(newer || (options.allow_downgrades && other))) return std::optional<Offer>();
  return std::optional<Offer>(std::move(o));
}

// Endpoints are tried in order. A failure at any step (builder, network, status, size, depth or
// JSON) moves on silently to the next endpoint, and only the final generic error is returned.
Result<std::optional<Offer>> check(const FeedSettings& settings, const CheckOptions& options) {
  global_init();
  // Without a key nothing could ever be installed: the feed is not even asked.
  if (settings.pubkey.empty()) return fail("no update public key is configured in this build");
  std::string target = options.target.empty() ? settings.target : options.target;
  std::string arch = settings.arch.empty() ? build_arch() : settings.arch;
  for (const std::string& endpoint : settings.endpoints) {
    std::string url = expand_endpoint(endpoint, target, settings.current_version, arch, kBundleType);
    Exchange x;
    // A Result<void> holding an error converts to false.
    if (!prepare(x, url, settings, options, "application/json")) continue;
    Sink sink;
    sink.limit = kMaxManifest;
    auto status = perform(x, sink, url);
    if (!status) continue;
    // 204 means the feed has no update. This ends the search without asking the later endpoints.
    if (*status == 204) return std::optional<Offer>();
    if (*status < 200 || *status > 299) continue;
    if (bt_json_depth::json_nesting_exceeds(sink.body, kMaxManifestDepth)) continue;
    // The false argument disables exceptions. Invalid JSON then yields a discarded value, which
    // fails is_valid_manifest.
    json manifest = json::parse(sink.body, nullptr, false);
    if (!is_valid_manifest(manifest)) continue;
    // Errors from offer_from_manifest, such as a missing url or signature, are returned rather
    // than skipped.
    return offer_from_manifest(manifest, settings, options);
  }
  return fail("Could not fetch a valid release JSON from the remote");
}

// Reuses the check's options, so headers, proxy and timeout are the same as for the manifest
// request. The whole package is returned in memory, up to kMaxPackage.
Result<std::string> download(const FeedSettings& settings, const Offer& offer,
                             const std::function<void(const Progress&)>& on_progress) {
  global_init();
  Exchange x;
  if (auto r = prepare(x, offer.url, settings, offer.options, "application/octet-stream"); !r) return fail(r.error());
  Sink sink;
  sink.limit = kMaxPackage;
  // Points at the caller's function, which stays alive through perform because it is a reference
  // parameter of this call.
  sink.on_progress = &on_progress;
  auto status = perform(x, sink, offer.url);
  if (!status) return fail(status.error());
  if (*status < 200 || *status > 299) return fail("Download request failed with status: " + std::to_string(*status));
  // Finished is sent only after a 2xx status, matching the Started and Chunk reports.
  if (on_progress) on_progress(Progress{Progress::Finished, std::nullopt, 0});
  return std::move(sink.body);
}

// The order is: parse the key, normalise the signature text, check its format and key id, verify
// the file signature, then verify the trusted comment.
Result<std::string> verify_signature(std::string_view data, std::string_view signature, std::string_view pubkey) {
  global_init();
  auto key = parse_pubkey(pubkey);
  if (!key) return fail(key.error());
  std::string text;
  std::string_view trimmed = signature;
  while (!trimmed.empty() && bt::is_ascii_space(trimmed.front())) trimmed.remove_prefix(1);
  if (trimmed.starts_with("untrusted comment:")) {
    text = std::string(trimmed);
  } else {
    auto decoded = from_base64(trimmed);
    if (!decoded) return fail("the update signature is not Base64 text");
    text = *decoded;
  }
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The expected lines are: untrusted comment, signature, trusted comment, global signature. Any
  // further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return fail("the update signature is not a minisign signature");
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // 74 bytes is 2 algorithm bytes, 8 key id bytes and a 64-byte signature. The global signature is
  // a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("the update signature is not a minisign signature");
  std::string alg = sig->substr(0, 2);
  // "Ed" signs the file itself and "ED" signs its hash. Any other value is refused before any
  // cryptography runs.
  if (alg != "Ed" && alg != "ED") return fail("the update signature uses an unknown algorithm");
  // Compared before verifying, so a wrong key gives a message that shows both ids.
  if (sig->substr(2, 8) != key->key_id)
    return fail("the update package was signed with another key (key id " + key_id_hex(sig->substr(2, 8)) +
                ", expected " + key_id_hex(key->key_id) + ")");
  std::string_view sig_bytes = std::string_view(*sig).substr(10, 64);
  bool ok;
  if (alg == "ED") {  // signature of the BLAKE2b-512 digest of the file
    // The whole file is hashed in one unkeyed call into a 64-byte digest, and that digest is what
    // the signature is checked against.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    ok = ed25519_ok(sig_bytes, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), key->key);
  } else {
    ok = ed25519_ok(sig_bytes, data, key->key);
  }
  if (!ok) return fail("the update package's signature does not match: it is not installed");
  // The text after the prefix is both what the global signature covers and what this function
  // returns.
  std::string comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this file's signature.
  std::string trusted = std::string(sig_bytes) + comment;
  if (!ed25519_ok(*global, trusted, key->key)) return fail("the update signature's trusted comment does not match");
  return comment;
}

// Collects "version:" and "target:" words from the space-separated comment. A later word of the
// same kind overrides an earlier one.
Result<void> check_release_comment(std::string_view comment, const Offer& offer, const FeedSettings& settings) {
  std::string version, target;
  for (const std::string& word : split(comment, ' ')) {
    // "version:1.2.0 target:linux-x86_64" gives version "1.2.0" and target "linux-x86_64".
    if (word.starts_with("version:")) version = word.substr(8);
    else if (word.starts_with("target:")) target = word.substr(7);
  }
  if (version.empty() || target.empty())
    return fail("the update package's signature names no version and target (trusted comment \"" +
                std::string(comment) + "\"): it is not installed");
  // Built by the same rule as the platform key, so a package signed for another target or
  // architecture is refused.
  std::string expected_target = (offer.options.target.empty() ? settings.target : offer.options.target) + "-" +
                                (settings.arch.empty() ? build_arch() : settings.arch);
  if (target != expected_target)
    return fail("the update package is signed for " + target + ", not " + expected_target + ": it is not installed");
  // The comparison is semantic, so "v1.2.0" and "1.2.0" count as the same version.
  auto same = compare_versions(version, offer.version);
  if (!same || *same != 0)
    return fail("the update package is signed as version " + version + ", not the offered " + offer.version +
                ": it is not installed");
  // A version equal to the running one is always refused. An older one passes only when the check
  // allowed downgrades.
  auto order = compare_versions(version, settings.current_version);
  if (!order || *order == 0 || (*order < 0 && !offer.options.allow_downgrades))
    return fail("the update package is version " + version + ", not newer than the running " +
                settings.current_version + ": it is not installed");
  return {};
}

Result<void> verify_package(std::string_view data, const Offer& offer, const FeedSettings& settings) {
  // The signature is verified first. The comment is used only after its global signature has
  // verified.
  auto comment = verify_signature(data, offer.signature, settings.pubkey);
  if (!comment) return fail(comment.error());
  return check_release_comment(*comment, offer, settings);
}

// An empty parent path means a bare program name, which is checked against the current directory.
// A folder this user cannot write also fails the later renames.
bool installed_by_system(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  return folder == "/usr/bin" || ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0;
}

namespace {

// One file of the archive unpacked into a hidden temporary file beside its target.
struct Staged {
  // tmp is the name chosen by mkstemp. It sits in the target's folder so the later rename stays
  // within one filesystem.
  std::filesystem::path target;
  std::string tmp;
};

// Removes temporary files only; the targets are left untouched. Errors from unlink are ignored.
void discard(const std::vector<Staged>& staged) {
  for (const Staged& s : staged) ::unlink(s.tmp.c_str());
}

// Unpacks the archive's file at `index` beside `target`, written and synced with `mode`.
Result<Staged> stage(zip_t* za, zip_int64_t index, const std::string& entry, const std::filesystem::path& target,
                     mode_t mode) {
  zip_stat_t st;
  zip_stat_init(&st);
  // An entry whose size is unknown is reported the same way as a missing entry.
  if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return fail("the update package holds no program \"" + entry + "\"");
  // Empty entries and entries over kMaxPackage are refused before anything is written.
  if (st.size == 0 || st.size > kMaxPackage) return fail("the update package's \"" + entry + "\" has an unusable size");
  zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  if (!file) return fail("the update package's \"" + entry + "\" cannot be unpacked: " + zip_strerror(za));

  std::filesystem::path dir = target.parent_path();
  // A hidden name beside the target, such as dir/.app.update-XXXXXX. mkstemp replaces the X's and
  // creates the file exclusively.
  std::string tmp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    zip_fclose(file);
    return fail(errno_text("the new \"" + entry + "\" cannot be unpacked beside " + target.string()));
  }
  // On any later failure, closes and deletes the temporary file so no partial file is left behind.
  auto abandon = [&](std::string text) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(text));
  };
  std::uint64_t total = 0;
  // A 64 KiB buffer on the stack.
  char buf[1 << 16];
  while (true) {
    zip_int64_t n = zip_fread(file, buf, sizeof buf);
    if (n < 0) {
      std::string t = zip_file_strerror(file);
      zip_fclose(file);
      return abandon("the update package's \"" + entry + "\" cannot be unpacked: " + t);
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // write can store fewer bytes than asked, so the loop continues from `done`. An EINTR failure
    // is retried.
    for (zip_int64_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        std::string t = errno_text("the new \"" + entry + "\" cannot be written");
        zip_fclose(file);
        return abandon(t);
      }
      done += w;
    }
  }
  zip_fclose(file);
  // The byte count written must equal the size from the archive's directory, so a short stream is
  // refused.
  if (total != st.size) return abandon("the update package's \"" + entry + "\" is incomplete");
  // The mode is set on the descriptor and the data flushed before the rename, so the renamed file
  // is complete and has its final permissions.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
    return abandon(errno_text("the new \"" + entry + "\" cannot be written"));
  // close can report delayed write errors, so its failure counts as a write failure.
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail(errno_text("the new \"" + entry + "\" cannot be written"));
  }
  return Staged{target, std::move(tmp)};
}

// Where a module of the program goes: the module folder that holds it now (the installed
// library folder of a packaged program), else the program's own folder.
std::filesystem::path module_target(const std::filesystem::path& program, const std::string& name) {
  // Errors from exists are ignored, and an error counts as the file being absent.
  std::error_code ec;
  for (const auto& folder : bt::module_folders(program))
    if (std::filesystem::exists(folder / name, ec)) return folder / name;
  return program.parent_path() / name;
}

// Syncing the directory makes the renames in it durable. Failures to open or sync are ignored.
void sync_folder(const std::filesystem::path& dir) {
  if (int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

// Reads the zip from memory, stages every file, then renames them. Nothing is renamed until all
// staging has succeeded.
Result<void> install(std::string_view archive, const std::filesystem::path& program, std::string_view program_entry,
                     const std::vector<std::string>& module_entries) {
  zip_error_t err;
  zip_error_init(&err);
  // With freep 0 libzip does not free the buffer. The archive must outlive za, which holds because
  // Closer discards za before this function returns.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  if (!src) {
    std::string t = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail("the update package cannot be read: " + t);
  }
  // ZIP_CHECKCONS asks libzip to run its consistency checks on the archive when opening it.
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    std::string t = zip_error_strerror(&err);
    // When opening fails the source still belongs to this code and is freed here. On success za
    // owns it.
    zip_source_free(src);
    zip_error_fini(&err);
    return fail("the update package is not a readable release archive: " + t);
  }
  zip_error_fini(&err);
  struct Closer {
    zip_t* z;
    // zip_discard closes the archive without writing anything back, and runs on every return path.
    ~Closer() { zip_discard(z); }
  } closer{za};

  std::string entry(program_entry);
  // Looked up before any module is staged, so an archive without the program fails without
  // touching the disk.
  zip_int64_t program_index = zip_name_locate(za, entry.c_str(), ZIP_FL_ENC_GUESS);
  if (program_index < 0) return fail("the update package holds no program \"" + entry + "\"");

  // Modules first, the program last: everything is unpacked before anything is replaced, and
  // the renames put the modules in place before the program that needs them.
  std::vector<Staged> staged;
  for (const std::string& name : module_entries) {
    zip_int64_t index = zip_name_locate(za, name.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0) continue;  // an archive of the program alone: the new program checks the module it finds
    // Modules are written with mode 0644; the program below uses 0755.
    auto s = stage(za, index, name, module_target(program, name), 0644);
    if (!s) {
      // Removes the temporaries staged so far. Nothing has been renamed at this point.
      discard(staged);
      return fail(s.error());
    }
    staged.push_back(std::move(*s));
  }
  auto s = stage(za, program_index, entry, program, 0755);
  if (!s) {
    discard(staged);
    return fail(s.error());
  }
  staged.push_back(std::move(*s));

  // Renames run in staged order, modules then the program. Each rename replaces its target in a
  // single step.
  for (size_t i = 0; i < staged.size(); ++i) {
    if (::rename(staged[i].tmp.c_str(), staged[i].target.c_str()) != 0) {
      std::string t = errno_text("the new program cannot replace " + staged[i].target.string());
      // Only the temporaries not yet renamed are removed. Files already renamed stay as the new
      // versions, so new modules can remain beside the old program.
      discard({staged.begin() + static_cast<std::ptrdiff_t>(i), staged.end()});
      return fail(t);
    }
  }
  // A folder that holds several targets is synced once for each of them.
  for (const Staged& f : staged) sync_folder(f.target.parent_path());
  return {};
}

}  // namespace shell::updater
