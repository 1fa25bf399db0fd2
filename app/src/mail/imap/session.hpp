#pragma once
// Opening an authenticated IMAP session (`imap_connect`) and the folder-argument rule
// (`imap_folder_name`), shared by every mail command, the new-mail watcher and the
// connection test of mail sending.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mail/imap/client.hpp"
#include "mail/records.hpp"
#include "util/utf8.hpp"

namespace bt::mail {

using std::chrono::milliseconds;

// Time limits and sizes of the mail subsystem. The defaults are the product's; tests shorten
// them.
struct MailConfig {
  // The four connection steps.
  milliseconds connect{15000}, tls{15000}, greeting{15000}, login{20000};
  // Every single command after login (SELECT, LIST, STATUS, FETCH, STORE, COPY, MOVE,
  // EXPUNGE) of the page commands.
  milliseconds command{60000};
  // The first command on a kept session: a connection that went dead while it was idle (a
  // laptop that slept, a network that changed) gets no answer, and is replaced instead.
  milliseconds reuse_check{5000};
  milliseconds logout{5000};
  // The watcher's steps.
  milliseconds probe{20000}, capability{15000}, idle_select{15000}, idle_start{15000};
  milliseconds idle_wait{1740000}, idle_done{15000};
  milliseconds idle_failure_pause{30000};  // first pause after a failed IDLE step; doubles
  milliseconds idle_min_cycle{2000};       // IDLE cycles never follow faster than this
  milliseconds backoff_cap{1800000};       // longest pause after repeated failures
  std::chrono::seconds interval_floor{60}, interval_cap{1800};
  // A message list reads at most this many bytes of each message's text part: enough for
  // the preview's 180 characters behind an HTML head or a quoted-printable encoding.
  std::size_t list_preview_bytes = 16 * 1024;
  std::size_t max_literal_bytes = 256u << 20;
  std::string extra_ca_file;  // extra trust anchors (tests); the system roots always count
};

// Why imap_connect failed: the page's text, and whether the server refused the login
// (the watcher backs off on those).
struct ConnectError {
  std::string text;
  bool login_refused = false;
};

// Connects, handshakes, reads the greeting and logs in, each step bounded by its limit:
// "IMAP 연결 실패: {}" / "IMAP 연결 시간이 초과되었습니다.", "IMAP TLS 실패: {}" / "... TLS 연결 ...",
// "IMAP greeting 실패: {}" / "...", "IMAP 로그인 실패: {}" / "IMAP 로그인 시간이 초과되었습니다.".
// Settings with `imapTls` off are refused before any traffic. Must run on a strand.
boost::asio::awaitable<std::expected<std::unique_ptr<imap::ImapClient>, ConnectError>> imap_connect(
    const MailSettings& settings, const MailConfig& config, std::vector<std::string>* wire_log = nullptr);

// The mailbox a command's optional `folder` names: trimmed of Unicode white space, "INBOX"
// when absent or blank.
std::string imap_folder_name(const std::optional<std::string>& folder);

// Unicode white space trimmed off both ends of UTF-8 text, as an owned string.
inline std::string trim_unicode(std::string_view text) { return std::string(utf8::trim_unicode(text)); }

inline constexpr std::string_view kTlsOnlyText =
    "현재 메일 기능은 TLS IMAP만 지원합니다. 일반적으로 993 포트를 사용합니다.";

}  // namespace bt::mail
