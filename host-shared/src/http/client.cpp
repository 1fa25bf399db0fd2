/*
 * Builds and checks what the host's libcurl transfers share: a handle made after one process-wide
 * libcurl set-up, URL and header checks that turn bad input into a "builder error" text before
 * anything is sent, and options that limit transfers to http and https with peer and host checks.
 * HeaderList keeps the libcurl header list next to the lower-cased names it holds, so `has` never
 * walks libcurl's list. libcurl feeds each response header line to HeadTracker, which records
 * whether a final head arrived; transfer_error then uses that to tell a sending failure from a
 * body failure.
 */
#include "http/client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "util/ascii.hpp"

namespace bt::http {
namespace {

// libcurl reads the host's name from the subject's common name when the certificate has no
// subject alternative name of a DNS name or an address. Names count only in those, as the
// chat socket and mail read them: a server certificate without one is refused here, and
// libcurl's own check then matches the host against the alternative names alone.
int alternative_names_only(int ok, X509_STORE_CTX* store) {
  // Only the leaf certificate (depth 0) is examined, and only once OpenSSL's own verification has
  // passed; a failure is passed through unchanged.
  if (!ok || X509_STORE_CTX_get_error_depth(store) != 0) return ok;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(X509_STORE_CTX_get_current_cert(store), NID_subject_alt_name, nullptr, nullptr));
  bool named = false;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const int type = sk_GENERAL_NAME_value(names, i)->type;
    named = named || type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  if (named) return 1;
  // Setting this error makes the refusal report as a host-name mismatch, not as a generic
  // verification failure.
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

// Runs as CURLOPT_SSL_CTX_FUNCTION on each transfer's SSL context before the handshake; it keeps
// the verify mode libcurl chose and only adds the callback.
CURLcode tls_name_rules(CURL*, void* ssl_ctx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // NEVER_CHECK_SUBJECT stops the name match from falling back to the common name;
  // NO_PARTIAL_WILDCARDS refuses patterns such as "w*.example.com".
  X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(ctx),
                                  X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), alternative_names_only);
  return CURLE_OK;
}

}  // namespace

std::unique_ptr<CURL, CurlDeleter> new_handle() {
  static std::once_flag once;
  // call_once runs the global set-up exactly once, even when several threads make their first
  // handle at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // A null from curl_easy_init is returned as is; prepare in request.cpp checks for it.
  return std::unique_ptr<CURL, CurlDeleter>(curl_easy_init());
}

std::string for_url(std::string_view stage, const std::string& url, std::string_view cause) {
  return std::string(stage) + " for url (" + url + "): " + std::string(cause);
}

bt::Result<void> check_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return bt::fail(for_url("builder error", url, "out of memory"));
  // CURLU_NON_SUPPORT_SCHEME lets a URL with a scheme this libcurl lacks still parse, so it is
  // refused below with "URL scheme is not allowed" rather than with a parse error.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  std::string scheme;
  if (rc == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && s) scheme = ascii_lower(s);
    curl_free(s);
  }
  // The URL handle is freed before either failure return, so neither path leaks it.
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return bt::fail(for_url("builder error", url, curl_url_strerror(rc)));
  if (scheme != "http" && scheme != "https")
    return bt::fail(for_url("builder error", url, "URL scheme is not allowed"));
  return {};
}

bool valid_header_name(std::string_view name) {
  // The token characters besides letters and digits; an empty name is refused.
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(ch) != std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Tab and every byte from 0x20 up, 0x7F excepted, pass (bytes 0x80 and above too); CR, LF and
    // the other controls are refused, so a value cannot start a new header line.
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

bt::Result<void> HeaderList::add_page_headers(const std::string& url,
                                              const std::optional<std::map<std::string, std::string>>& headers,
                                              bool (*skip)(std::string_view)) {
  if (!headers) return {};
  for (const auto& [name, value] : *headers) {
    if (!valid_header_name(name)) return bt::fail(for_url("builder error", url, "invalid HTTP header name"));
    if (!valid_header_value(value))
      return bt::fail(for_url("builder error", url, "invalid HTTP header value for `" + name + "`"));
    // Names and values are checked before the skip test, so a bad header fails the whole list even
    // when it would have been skipped.
    if (skip && skip(name)) continue;
    // libcurl sends "Name;" as a header with an empty value, whereas "Name:" would remove a header
    // it adds itself.
    add_line(value.empty() ? name + ";" : name + ": " + value);
    // Stored lower-cased so that `has` compares without regard to case.
    names_.push_back(ascii_lower(name));
  }
  return {};
}

void HeaderList::add_line(const std::string& line) {
  curl_slist* next = curl_slist_append(list_.get(), line.c_str());
  // On failure list_ still owns the old list, so nothing leaks.
  if (!next) throw std::bad_alloc();
  // The old head is released, not freed: curl_slist_append returns the same list (or the new head
  // when it was empty), and reset alone would free the list that `next` still points into.
  list_.release();
  list_.reset(next);
}

bool HeaderList::has(std::string_view name) const {
  const std::string n = ascii_lower(name);
  return std::find(names_.begin(), names_.end(), n) != names_.end();
}

// libcurl calls this once per header line, status line included, for every head of the transfer:
// interim and redirect heads as well as the final one.
size_t HeadTracker::on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HeadTracker*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const size_t sp = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404; a
    // status line without a space gives 0. Each new status line clears the head state.
    t->status_seen = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    t->location = false;
    t->head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    const bool interim = t->status_seen >= 100 && t->status_seen < 200;
    const bool redirect = t->location && t->status_seen >= 300 && t->status_seen < 400;
    // A blank line ends a head, which counts as final unless it is 1xx or a 3xx carrying Location.
    // A 302 with Location leaves head_done false; a 304 without one sets it.
    t->head_done = !interim && !redirect;
  } else if (line.size() > 9 && ascii_iequals(line.substr(0, 9), "location:")) {
    t->location = true;
  }
  // Any other return value makes libcurl abort the transfer.
  return size * count;
}

std::string transfer_error(CURLcode rc, const char* errbuf, const HeadTracker& heads, const std::string& url) {
  // The error buffer holds libcurl's detailed message; an empty first byte means nothing was
  // written, so the generic text for the code is used instead.
  const std::string cause = errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc == CURLE_TOO_MANY_REDIRECTS) return for_url("error following redirect", url, cause);
  // The first URL passed the scheme check, so a refused protocol is a redirect target.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL)
    return for_url("error following redirect", url, "redirect to a scheme other than http or https refused");
  // A final head was read, so the failure came later, while the request body or the response body
  // was moving.
  if (heads.head_done) return for_url("request or response body error", url, cause);
  return for_url("error sending request", url, cause);
}

void set_safety_options(CURL* h, char* errbuf, const std::string& url, const std::string& ca_file) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters because transfers run on
  // threads other than the main one.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Both lists limit the first URL and every redirect target; a refused target ends as
  // CURLE_UNSUPPORTED_PROTOCOL, which transfer_error reports.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to name the host; tls_name_rules narrows which names count.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, tls_name_rules);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
}

void follow_redirects(CURL* h) {
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // A longer chain ends with CURLE_TOO_MANY_REDIRECTS.
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
}

void set_common_options(CURL* h, char* errbuf, const std::string& url, const std::string& ca_file) {
  set_safety_options(h, errbuf, url, ca_file);
  follow_redirects(h);
}

}  // namespace bt::http
