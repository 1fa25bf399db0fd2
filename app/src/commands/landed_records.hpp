/*
 * Binds JSON keys to members for eight argument records whose types come from the chat, capture,
 * database, download and upload headers. It uses the same form the codec reads: a name plus a
 * field tuple. Each list matches, key for key and in order, the list for the same type in
 * field_lists.hpp, so a key or order change made in one has to be made in the other.
 */
#pragma once
// Field lists of record arguments whose types live in subsystem headers that use the Result
// machinery (so they stay out of records.hpp and the clang fuzz build).
#include "chat/commands.hpp"
#include "capture/capture.hpp"
#include "commands/codec.hpp"
#include "database/commands.hpp"
#include "download/download.hpp"
#include "upload/upload.hpp"

namespace bt::cmd {

// tenant_code alone carries a default marker, default_when_missing; the other five keys have none.
template <>
struct Record<bt::chat::WsConnectArgs> {
  using T = bt::chat::WsConnectArgs;
  static constexpr std::string_view name = "WsConnectArgs";
  static constexpr auto fields =
      std::make_tuple(field("url", &T::url), field("server_url", &T::server_url), field("token", &T::token),
                      field("user_idx", &T::user_idx), field("channels", &T::channels),
                      field("tenant_code", &T::tenant_code, default_when_missing));
};

// Three keys in this order: user_id, user_pw, json_text.
template <>
struct Record<bt::db::UserInfoData> {
  using T = bt::db::UserInfoData;
  static constexpr std::string_view name = "UserInfoData";
  static constexpr auto fields =
      std::make_tuple(field("user_id", &T::user_id), field("user_pw", &T::user_pw), field("json_text", &T::json_text));
};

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

// Here too, T::fields is the UploadRequest member keyed "fields", not the Record's own tuple.
template <>
struct Record<bt::files::UploadRequest> {
  using T = bt::files::UploadRequest;
  static constexpr std::string_view name = "UploadRequest";
  static constexpr auto fields = std::make_tuple(field("url", &T::url), field("headers", &T::headers),
                                                 field("files", &T::files), field("fields", &T::fields));
};

// save_path sits between url and headers, so this order differs from UploadRequest's url, headers.
template <>
struct Record<bt::files::DownloadRequest> {
  using T = bt::files::DownloadRequest;
  static constexpr std::string_view name = "DownloadRequest";
  static constexpr auto fields =
      std::make_tuple(field("url", &T::url), field("save_path", &T::save_path), field("headers", &T::headers));
};

// With no T alias, each member pointer names bt::capture::PixelRect in full. The keys and their
// order, x, y, width, height, are the same as in field_lists.hpp.
template <>
struct Record<bt::capture::PixelRect> {
  static constexpr std::string_view name = "PixelRect";
  static constexpr auto fields =
      std::make_tuple(field("x", &bt::capture::PixelRect::x), field("y", &bt::capture::PixelRect::y),
                      field("width", &bt::capture::PixelRect::width), field("height", &bt::capture::PixelRect::height));
};

}  // namespace bt::cmd
