#pragma once
// The mail subsystem's records: the account and the requests the mail commands take. Plain
// data free of the Result machinery, so the command layer's field lists (and the decoder's
// fuzz build) can include them; `commands/field_lists.hpp` names their keys.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bt::mail {

// The mail account record (`settings` of mail_settings_set), one per owner key.
struct MailSettings {
  std::string ownerUserId;
  std::string email;
  std::optional<std::string> displayName;
  std::string imapHost;
  std::uint16_t imapPort = 0;
  bool imapTls = false;
  std::string smtpHost;
  std::uint16_t smtpPort = 0;
  bool smtpTls = false;
  std::string username;
  std::string password;
};

// `request` of mail_set_seen.
struct MailSeenRequest {
  std::string ownerUserId;
  std::string folder;
  std::uint32_t seq = 0;
  bool seen = false;
  std::optional<std::uint32_t> uid;  // preferred over `seq` when given
};

// `request` of mail_delete.
struct MailDeleteRequest {
  std::string ownerUserId;
  std::string folder;
  std::vector<std::uint32_t> seqs;
  std::optional<std::vector<std::uint32_t>> uids;  // preferred over `seqs` when not empty
  std::optional<bool> permanent;                   // the user agreed to removal for good (an account without a trash)
};

// One inline file of mail_send.
struct MailAttachment {
  std::string name;
  std::optional<std::string> mime;
  std::vector<std::uint8_t> data;
};

// One file of mail_send already in the object store, sent as a link.
struct MailLinkedAttachment {
  std::string name;
  std::uint64_t size = 0;
  std::string url;
};

// `request` of mail_send.
struct MailSendRequest {
  std::string ownerUserId;
  std::string to;
  std::optional<std::string> cc;
  std::string subject;
  std::string body;
  std::optional<std::string> bodyHtml;
  std::vector<MailAttachment> attachments;              // missing or null: none
  std::vector<MailLinkedAttachment> linkedAttachments;  // missing or null: none
};

// `request` of mail_upload_large_attachment.
struct MailLargeAttachmentUploadRequest {
  std::string ownerUserId;
  std::string name;
  std::optional<std::string> mime;
  std::vector<std::uint8_t> data;
};

}  // namespace bt::mail
