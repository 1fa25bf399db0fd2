// Reads mail files as the mail list and the message detail read them and prints one JSON
// line a file: {"file", "list": {from, to, subject, date, preview}, "detail": {from, to,
// subject, date, text}}. The list reads what a header-only FETCH of From, To, Subject and
// Date answers (those fields of the top-level header block, in their order, and a blank
// line), and previews the part a MIME-reading server's BODYSTRUCTURE names (the structure
// built here from the parsed message, as such a server reports it; for a message without
// MIME-Version one text/plain part, as a server that then reads no MIME reports it) from the
// part's first 16 KiB and the message's first KiB, as the list fetches them; the detail reads
// the whole message.
//
//   mail_read_tool FILE...
#include <gmime/gmime.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "mail/config.hpp"
#include "mail/message_rows.hpp"
#include "mail/mime/header_cut.hpp"
#include "mail/mime/message_text.hpp"
#include "util/ascii.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace {

// The From, To, Subject and Date fields of the top-level header block, as a server answers
// BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)].
std::string summary_section(std::string_view raw) {
  std::string out;
  bool keep = false;
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t lf = raw.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
    std::string_view line = raw.substr(at, next - at);
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
    if (bare.empty()) break;
    if (bare[0] == ' ' || bare[0] == '\t') {
      if (keep) out.append(line);
    } else {
      std::string_view name = bare.substr(0, bare.find(':'));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      keep = bt::mail::is_header_field_line(bare) &&
             (bt::ascii_iequals(name, "From") || bt::ascii_iequals(name, "To") || bt::ascii_iequals(name, "Subject") ||
              bt::ascii_iequals(name, "Date"));
      if (keep) out.append(line);
    }
    at = next;
  }
  return out + "\r\n";
}

using bt::mail::imap::Value;

Value text(std::string_view s, Value::Kind kind = Value::Kind::String) { return Value{kind, std::string(s), {}}; }
Value nil() { return Value{Value::Kind::Nil, "", {}}; }
Value list(std::vector<Value> items) { return Value{Value::Kind::List, "", std::move(items)}; }

// A part's raw (still transfer-encoded) body.
std::string encoded_body(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (!stream || g_mime_stream_reset(stream) != 0) return {};
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = g_mime_stream_read(stream, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A part's parameters; a text part that names no charset is reported with us-ascii, as
// Dovecot reports it.
Value params_of(GMimeContentType* ct) {
  GMimeParamList* params = ct ? g_mime_content_type_get_parameters(ct) : nullptr;
  const bool text_part = ct && g_mime_content_type_is_type(ct, "text", "*");
  std::vector<Value> items;
  if (text_part && !g_mime_content_type_get_parameter(ct, "charset")) {
    items.push_back(text("charset"));
    items.push_back(text("us-ascii"));
  }
  if (!params || g_mime_param_list_length(params) == 0) return items.empty() ? nil() : list(std::move(items));
  for (int i = 0; i < g_mime_param_list_length(params); ++i) {
    GMimeParam* p = g_mime_param_list_get_parameter_at(params, i);
    items.push_back(text(g_mime_param_get_name(p)));
    items.push_back(text(g_mime_param_get_value(p)));
  }
  return list(std::move(items));
}

// The BODYSTRUCTURE of `obj` at `section` (its parts numbered below it), and each leaf's
// part by its section.
Value structure(GMimeObject* obj, const std::string& section, std::map<std::string, GMimePart*>& leaves, int depth) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  const char* type = ct ? g_mime_content_type_get_media_type(ct) : "text";
  const char* subtype = ct ? g_mime_content_type_get_media_subtype(ct) : "plain";
  if (GMIME_IS_MULTIPART(obj) && depth < 32) {
    std::vector<Value> items;
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
      items.push_back(structure(g_mime_multipart_get_part(mp, i),
                                (section.empty() ? "" : section + ".") + std::to_string(i + 1), leaves, depth + 1));
    if (items.empty())
      items.push_back(list({text("text"), text("plain"), nil(), nil(), nil(), text("7bit"),
                            text("0", Value::Kind::Atom), text("0", Value::Kind::Atom)}));
    items.push_back(text(subtype));
    items.push_back(params_of(ct));
    return list(std::move(items));
  }
  const std::string here = section.empty() ? "1" : section;
  const char* disposition = g_mime_object_get_disposition(obj);
  Value disp = disposition ? list({text(disposition), nil()}) : nil();
  if (GMIME_IS_MESSAGE_PART(obj) && depth < 32) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    GMimeObject* body = inner ? g_mime_message_get_mime_part(inner) : nullptr;
    Value b = body ? structure(body, GMIME_IS_MULTIPART(body) ? here : here + ".1", leaves, depth + 1)
                   : list({text("text"), text("plain"), nil(), nil(), nil(), text("7bit"), text("0", Value::Kind::Atom),
                           text("0", Value::Kind::Atom)});
    return list({text(type), text(subtype), params_of(ct), nil(), nil(), text("7bit"), text("0", Value::Kind::Atom),
                 list({}), std::move(b), text("0", Value::Kind::Atom), nil(), std::move(disp)});
  }
  std::string encoding = "7bit", size = "0";
  if (GMIME_IS_PART(obj)) {
    GMimePart* part = GMIME_PART(obj);
    leaves[here] = part;
    if (const char* e = g_mime_object_get_header(obj, "Content-Transfer-Encoding")) encoding = e;
    size = std::to_string(encoded_body(part).size());
  }
  return list({text(type), text(subtype), params_of(ct), nil(), nil(), text(encoding), text(size, Value::Kind::Atom),
               text("0", Value::Kind::Atom), nil(), std::move(disp)});
}

// The list's preview of a message, from the structure a MIME-reading server reports.
std::string list_preview(std::string_view raw) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  std::string out;
  if (msg && !g_mime_object_get_header(GMIME_OBJECT(msg), "MIME-Version")) {
    // A server that reads no MIME without MIME-Version: one text/plain part, the whole body.
    const std::size_t crlf = raw.find("\r\n\r\n"), lf = raw.find("\n\n");
    const std::size_t at = crlf < lf ? crlf + 4 : lf != std::string_view::npos ? lf + 2 : raw.size();
    const std::string_view body = raw.substr(at);
    const std::size_t bytes = bt::mail::MailConfig{}.list_preview_bytes;
    const bt::mail::imap::PreviewPart part{"1", false, "us-ascii", "7bit", body.size()};
    out = bt::mail::preview_of(part, std::string(body.substr(0, bytes)), bytes, true,
                               raw.substr(0, bt::mail::kMessageStartBytes));
  } else if (msg && g_mime_message_get_mime_part(msg)) {
    std::map<std::string, GMimePart*> leaves;
    const Value s = structure(g_mime_message_get_mime_part(msg), "", leaves, 0);
    if (const auto part = bt::mail::imap::preview_part(s); part && leaves.contains(part->section)) {
      const std::size_t bytes = bt::mail::MailConfig{}.list_preview_bytes;
      const std::string body = encoded_body(leaves[part->section]).substr(0, bytes);
      const bool single = s.items.empty() || s.items[0].kind != Value::Kind::List;
      out = bt::mail::preview_of(*part, body, bytes, single, raw.substr(0, bt::mail::kMessageStartBytes));
    }
  }
  if (msg) g_object_unref(msg);
  g_object_unref(parser);
  g_object_unref(stream);
  return out;
}

bt::ordered_json fields_json(const bt::mail::HeaderFields& f) {
  bt::ordered_json j = bt::ordered_json::object();
  j["from"] = f.from;
  j["to"] = f.to;
  j["subject"] = f.subject;
  j["date"] = f.date;
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  g_mime_init();
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << "mail_read_tool: cannot read " << argv[i] << "\n";
      return 2;
    }
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bt::ordered_json j = bt::ordered_json::object();
    j["file"] = argv[i];
    const auto list = bt::mail::read_summary_fields(summary_section(raw));
    j["list"] = list ? fields_json(*list) : fields_json({"", "", "(파싱 실패)", ""});
    j["list"]["preview"] = list_preview(raw);
    const bt::mail::RenderedMail m = bt::mail::render_mail(raw);
    bt::ordered_json detail = fields_json(m.parsed ? m.fields : bt::mail::HeaderFields{"", "", "(파싱 실패)", ""});
    detail["text"] = m.parsed ? m.text.display : bt::utf8::repair(raw);
    j["detail"] = std::move(detail);
    std::cout << j.dump(-1, ' ', false, bt::ordered_json::error_handler_t::replace) << "\n";
  }
  return 0;
}
