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

#include "mail/config.hpp"
#include "mail/imap/client.hpp"
#include "mail/records.hpp"
#include "util/utf8.hpp"

namespace bt::mail {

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
