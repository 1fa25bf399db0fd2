#pragma once
// Assembling one outgoing mail from the compose page's request and the sender's account:
// sender and recipients, subject, the plain and HTML bodies with the large-attachment notice,
// the inline attachments, and the MIME structure (single part, alternative or mixed). Pure
// apart from the clock (the Date header).
#include <cstdint>
#include <string>
#include <vector>

#include "mail/records.hpp"
#include "mail/smtp/client.hpp"
#include "util/result.hpp"

namespace bt::mail::send {

// The largest inline attachment, in bytes (10 MiB); larger files travel as links.
inline constexpr std::size_t kInlineAttachmentLimit = 10485760;

// The envelope and the text of the mail (LF line ends), or the command's text for the first refusal:
// "보내는 주소 오류: {}", "받는 주소 오류: {}", "참조 주소 오류: {}", "첨부 파일 이름이 비어 있습니다.",
// "10MB 초과 파일은 SMTP 직접 첨부로 보낼 수 없습니다: {}", "메일 생성 실패: {}".
bt::Result<smtp::OutgoingMail> build_mail(const MailSettings& account, const MailSendRequest& request,
                                          std::uint32_t link_lifetime_seconds);

// "Tue, 15 Dec 2026 06:35:45 GMT".
std::string http_date_now();

}  // namespace bt::mail::send
