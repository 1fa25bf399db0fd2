#pragma once
// The record arguments of the command surface, each declared once with its keys in declared
// order (the order of the array form and of the written JSON). The mail records are defined
// here, where the table and the mail commands both take them; a subsystem whose own header
// defines its record type gets only its `Record` declaration here. Types from headers free of
// std::expected are declared here (the fuzz build compiles this header); the others in
// landed_records.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/codec.hpp"
#include "proxy/proxy_types.hpp"
#include "toast/toast_types.hpp"

namespace bt::cmd {

using TextMap = std::map<std::string, std::string>;

// `input` of show_chat_toast: the toast module's record.
using ChatToastInput = bt::toast::ChatToastInput;

// `settings` of mail_settings_set; the mail account record.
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
};

// One inline file of mail_send.
struct MailAttachment {
  std::string name;
  std::optional<std::string> mime;
  Bytes data;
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
  Bytes data;
};


// ---- field lists ----------------------------------------------------------------------

template <>
struct Record<bt::proxy::ProxyRequest> {
  using T = bt::proxy::ProxyRequest;
  static constexpr std::string_view name = "ProxyRequest";
  static constexpr auto fields = std::make_tuple(field("url", &T::url), field("method", &T::method),
                                                 field("headers", &T::headers), field("body", &T::body));
};

template <>
struct Record<ChatToastInput> {
  static constexpr std::string_view name = "ChatToastInput";
  static constexpr auto fields = std::make_tuple(
      field("title", &ChatToastInput::title), field("body", &ChatToastInput::body),
      field("channel", &ChatToastInput::channel), field("avatar_url", &ChatToastInput::avatar_url),
      field("avatar_color", &ChatToastInput::avatar_color), field("initial", &ChatToastInput::initial),
      field("is_bot", &ChatToastInput::is_bot, default_when_absent), field("ch_idx", &ChatToastInput::ch_idx),
      field("timestamp", &ChatToastInput::timestamp), field("target", &ChatToastInput::target));
};

template <>
struct Record<MailSettings> {
  static constexpr std::string_view name = "MailSettings";
  static constexpr auto fields = std::make_tuple(
      field("ownerUserId", &MailSettings::ownerUserId), field("email", &MailSettings::email),
      field("displayName", &MailSettings::displayName), field("imapHost", &MailSettings::imapHost),
      field("imapPort", &MailSettings::imapPort), field("imapTls", &MailSettings::imapTls),
      field("smtpHost", &MailSettings::smtpHost), field("smtpPort", &MailSettings::smtpPort),
      field("smtpTls", &MailSettings::smtpTls), field("username", &MailSettings::username),
      field("password", &MailSettings::password));
};

template <>
struct Record<MailSeenRequest> {
  static constexpr std::string_view name = "MailSeenRequest";
  static constexpr auto fields =
      std::make_tuple(field("ownerUserId", &MailSeenRequest::ownerUserId), field("folder", &MailSeenRequest::folder),
                      field("seq", &MailSeenRequest::seq), field("seen", &MailSeenRequest::seen),
                      field("uid", &MailSeenRequest::uid));
};

template <>
struct Record<MailDeleteRequest> {
  static constexpr std::string_view name = "MailDeleteRequest";
  static constexpr auto fields = std::make_tuple(field("ownerUserId", &MailDeleteRequest::ownerUserId),
                                                 field("folder", &MailDeleteRequest::folder),
                                                 field("seqs", &MailDeleteRequest::seqs),
                                                 field("uids", &MailDeleteRequest::uids));
};

template <>
struct Record<MailAttachment> {
  static constexpr std::string_view name = "MailAttachment";
  static constexpr auto fields = std::make_tuple(field("name", &MailAttachment::name),
                                                 field("mime", &MailAttachment::mime),
                                                 field("data", &MailAttachment::data));
};

template <>
struct Record<MailLinkedAttachment> {
  static constexpr std::string_view name = "MailLinkedAttachment";
  static constexpr auto fields = std::make_tuple(field("name", &MailLinkedAttachment::name),
                                                 field("size", &MailLinkedAttachment::size),
                                                 field("url", &MailLinkedAttachment::url));
};

template <>
struct Record<MailSendRequest> {
  static constexpr std::string_view name = "MailSendRequest";
  static constexpr auto fields = std::make_tuple(
      field("ownerUserId", &MailSendRequest::ownerUserId), field("to", &MailSendRequest::to),
      field("cc", &MailSendRequest::cc), field("subject", &MailSendRequest::subject),
      field("body", &MailSendRequest::body), field("bodyHtml", &MailSendRequest::bodyHtml),
      field("attachments", &MailSendRequest::attachments, default_when_absent),
      field("linkedAttachments", &MailSendRequest::linkedAttachments, default_when_absent));
};

template <>
struct Record<MailLargeAttachmentUploadRequest> {
  static constexpr std::string_view name = "MailLargeAttachmentUploadRequest";
  static constexpr auto fields = std::make_tuple(field("ownerUserId", &MailLargeAttachmentUploadRequest::ownerUserId),
                                                 field("name", &MailLargeAttachmentUploadRequest::name),
                                                 field("mime", &MailLargeAttachmentUploadRequest::mime),
                                                 field("data", &MailLargeAttachmentUploadRequest::data));
};


}  // namespace bt::cmd
