/*
 * Gives the codec, for each command argument record, a name and a tuple of field bindings, each
 * pairing a JSON key with a data member, some with a default_when_absent or default_when_missing
 * marker. The tuple's order is the record's field order. Each specialization stands alone and none
 * refers to another. Besides the codec, the file includes only subsystem record and type headers.
 */
#pragma once
// The field lists of the command surface's argument records: each record's keys in declared
// order (the order of the array form and of the written JSON). The record types belong to
// their subsystems, each in a header of plain data free of the Result machinery, so this file
// (and with it the decoder's fuzz build, compiled by clang) includes no command code.
#include "capture/records.hpp"
#include "chat/records.hpp"
#include "commands/codec.hpp"
#include "database/records.hpp"
#include "download/records.hpp"
#include "mail/records.hpp"
#include "proxy/proxy_types.hpp"
#include "toast/toast_types.hpp"
#include "upload/records.hpp"

namespace bt::cmd {

template <>
struct Record<bt::proxy::ProxyRequest> {
  using T = bt::proxy::ProxyRequest;
  // Every name in this file is the unqualified C++ name of its record type, kept as a string
  // constant beside the field list.
  static constexpr std::string_view name = "ProxyRequest";
  // Each key here is spelled exactly like its member, but the key string is the JSON side, so
  // renaming a member changes only the pointer while changing a key changes what pages send.
  static constexpr auto fields = std::make_tuple(field("url", &T::url), field("method", &T::method),
                                                 field("headers", &T::headers), field("body", &T::body));
};

template <>
struct Record<bt::toast::ChatToastInput> {
  using T = bt::toast::ChatToastInput;
  static constexpr std::string_view name = "ChatToastInput";
  // is_bot is the only field of this record marked default_when_absent; the other nine bindings
  // carry no marker.
  static constexpr auto fields =
      std::make_tuple(field("title", &T::title), field("body", &T::body), field("channel", &T::channel),
                      field("avatar_url", &T::avatar_url), field("avatar_color", &T::avatar_color),
                      field("initial", &T::initial), field("is_bot", &T::is_bot, default_when_absent),
                      field("ch_idx", &T::ch_idx), field("timestamp", &T::timestamp), field("target", &T::target));
};

template <>
struct Record<bt::mail::MailSettings> {
  using T = bt::mail::MailSettings;
  static constexpr std::string_view name = "MailSettings";
  // The mail records use camelCase keys (ownerUserId, imapHost), whereas the chat and database
  // records below use snake_case (server_url, user_id). Each key follows its own member's
  // spelling.
  static constexpr auto fields = std::make_tuple(
      field("ownerUserId", &T::ownerUserId), field("email", &T::email), field("displayName", &T::displayName),
      field("imapHost", &T::imapHost), field("imapPort", &T::imapPort), field("imapTls", &T::imapTls),
      field("smtpHost", &T::smtpHost), field("smtpPort", &T::smtpPort), field("smtpTls", &T::smtpTls),
      field("username", &T::username), field("password", &T::password));
};

template <>
struct Record<bt::mail::MailSeenRequest> {
  using T = bt::mail::MailSeenRequest;
  static constexpr std::string_view name = "MailSeenRequest";
  // Carries a sequence number and a uid under separate keys, and none of the five bindings has a
  // default marker.
  static constexpr auto fields = std::make_tuple(field("ownerUserId", &T::ownerUserId), field("folder", &T::folder),
                                                 field("seq", &T::seq), field("seen", &T::seen), field("uid", &T::uid));
};

template <>
struct Record<bt::mail::MailDeleteRequest> {
  using T = bt::mail::MailDeleteRequest;
  static constexpr std::string_view name = "MailDeleteRequest";
  // The plural counterparts of seq and uid, seqs and uids, followed by permanent.
  static constexpr auto fields =
      std::make_tuple(field("ownerUserId", &T::ownerUserId), field("folder", &T::folder), field("seqs", &T::seqs),
                      field("uids", &T::uids), field("permanent", &T::permanent));
};

template <>
struct Record<bt::mail::MailAttachment> {
  using T = bt::mail::MailAttachment;
  static constexpr std::string_view name = "MailAttachment";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("mime", &T::mime), field("data", &T::data));
};

template <>
struct Record<bt::mail::MailLinkedAttachment> {
  using T = bt::mail::MailLinkedAttachment;
  static constexpr std::string_view name = "MailLinkedAttachment";
  // Differs from MailAttachment by size and url in place of mime and data.
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("size", &T::size), field("url", &T::url));
};

template <>
struct Record<bt::mail::MailSendRequest> {
  using T = bt::mail::MailSendRequest;
  static constexpr std::string_view name = "MailSendRequest";
  // attachments and linkedAttachments are the only fields of this record marked
  // default_when_absent, the same marker is_bot uses above.
  static constexpr auto fields =
      std::make_tuple(field("ownerUserId", &T::ownerUserId), field("to", &T::to), field("cc", &T::cc),
                      field("subject", &T::subject), field("body", &T::body), field("bodyHtml", &T::bodyHtml),
                      field("attachments", &T::attachments, default_when_absent),
                      field("linkedAttachments", &T::linkedAttachments, default_when_absent));
};

template <>
struct Record<bt::mail::MailLargeAttachmentUploadRequest> {
  using T = bt::mail::MailLargeAttachmentUploadRequest;
  static constexpr std::string_view name = "MailLargeAttachmentUploadRequest";
  // Repeats MailAttachment's name, mime and data keys, with ownerUserId placed first.
  static constexpr auto fields = std::make_tuple(field("ownerUserId", &T::ownerUserId), field("name", &T::name),
                                                 field("mime", &T::mime), field("data", &T::data));
};

template <>
struct Record<bt::chat::WsConnectArgs> {
  using T = bt::chat::WsConnectArgs;
  static constexpr std::string_view name = "WsConnectArgs";
  // tenant_code takes default_when_missing, a different marker from the default_when_absent used
  // by the toast and mail records in this file.
  static constexpr auto fields =
      std::make_tuple(field("url", &T::url), field("server_url", &T::server_url), field("token", &T::token),
                      field("user_idx", &T::user_idx), field("channels", &T::channels),
                      field("tenant_code", &T::tenant_code, default_when_missing));
};

template <>
struct Record<bt::db::UserInfoData> {
  using T = bt::db::UserInfoData;
  static constexpr std::string_view name = "UserInfoData";
  static constexpr auto fields =
      std::make_tuple(field("user_id", &T::user_id), field("user_pw", &T::user_pw), field("json_text", &T::json_text));
};

// ChannelData and MessagesData share the same two keys, user_id and data, and differ only in their
// record type and name.
template <>
struct Record<bt::db::ChannelData> {
  using T = bt::db::ChannelData;
  static constexpr std::string_view name = "ChannelData";
  static constexpr auto fields = std::make_tuple(field("user_id", &T::user_id), field("data", &T::data));
};

template <>
struct Record<bt::db::MessagesData> {
  using T = bt::db::MessagesData;
  static constexpr std::string_view name = "MessagesData";
  static constexpr auto fields = std::make_tuple(field("user_id", &T::user_id), field("data", &T::data));
};

template <>
struct Record<bt::files::FileInfo> {
  using T = bt::files::FileInfo;
  static constexpr std::string_view name = "FileInfo";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("data", &T::data), field("part_name", &T::part_name));
};

template <>
struct Record<bt::files::UploadRequest> {
  using T = bt::files::UploadRequest;
  static constexpr std::string_view name = "UploadRequest";
  // T::fields is the request's own member, keyed "fields", not this Record's static tuple; T is an
  // alias for UploadRequest.
  static constexpr auto fields = std::make_tuple(field("url", &T::url), field("headers", &T::headers),
                                                 field("files", &T::files), field("fields", &T::fields));
};

template <>
struct Record<bt::files::DownloadRequest> {
  using T = bt::files::DownloadRequest;
  static constexpr std::string_view name = "DownloadRequest";
  // Shares url and headers with UploadRequest, but takes save_path instead of files and fields.
  static constexpr auto fields =
      std::make_tuple(field("url", &T::url), field("save_path", &T::save_path), field("headers", &T::headers));
};

template <>
struct Record<bt::capture::PixelRect> {
  using T = bt::capture::PixelRect;
  static constexpr std::string_view name = "PixelRect";
  // Four bindings in the order x, y, width, height, which is the record's field order.
  static constexpr auto fields =
      std::make_tuple(field("x", &T::x), field("y", &T::y), field("width", &T::width), field("height", &T::height));
};

}  // namespace bt::cmd
