/*
 * Builds the JSON rows the reading commands return for one message. summary_of works from a FETCH
 * item plus a preview that preview_of cuts from a text part, and detail_of works from the raw
 * message. reads_as_message judges whether a message's start parses as a message. A row whose
 * source does not parse keeps every key, with empty fields and a placeholder subject.
 */
#include "mail/message_rows.hpp"

#include <utility>

#include "mail/mime/message_text.hpp"
#include "util/utf8.hpp"

namespace bt::mail {

namespace {
bt::ordered_json opt_uid(const std::optional<std::uint32_t>& uid) {
  return uid ? bt::ordered_json(*uid) : bt::ordered_json(nullptr);
}
}  // namespace

std::string preview_of(const imap::PreviewPart& part, const std::string& part_body, std::size_t part_bytes, bool single,
                       std::string_view message_start) {
  // The body counts as cut when the server sent every byte asked for and the part's size is
  // larger: asking for 512 bytes and getting 512 of a 2000-byte part.
  const bool cut = part_body.size() >= part_bytes && part.size > part_body.size();
  if (single && !message_start.empty()) {
    if (auto text = own_header_display_text(message_start, part_body, cut)) return first_chars(*text, 180);
  }
  return first_chars(part_display_text(part_body, cut, part.html, part.charset, part.encoding), 180);
}

bool is_stale_mark(std::string_view stored) { return stored.starts_with('\x01') && stored != kUnreadablePreview; }

bool reads_as_message(std::string_view start) {
  // A start that filled the request is judged up to its last line feed, dropping the half line;
  // with no line feed it is judged whole.
  if (start.size() >= kMessageStartBytes) {
    if (const std::size_t lf = start.rfind('\n'); lf != std::string_view::npos) start = start.substr(0, lf + 1);
  }
  return render_mail(start).parsed;
}

bt::ordered_json summary_of(const imap::FetchItem& f, std::string preview) {
  bt::ordered_json j = bt::ordered_json::object();
  j["seq"] = f.seq;
  j["uid"] = opt_uid(f.uid);
  const std::string* header = f.section(kSummaryHeaderSection);
  const std::optional<HeaderFields> fields =
      preview == kUnreadablePreview || f.too_large
          ? std::nullopt
          : read_summary_fields(header ? std::string_view(*header) : std::string_view());
  if (!fields) {
    j["from"] = "";
    j["to"] = "";
    // A message whose answer passed one message's bound was read and dropped.
    j["subject"] = f.too_large ? "(메일이 너무 큽니다)" : "(파싱 실패)";
    j["date"] = "";
    j["preview"] = "";
  } else {
    j["from"] = fields->from;
    j["to"] = fields->to;
    j["subject"] = fields->subject;
    j["date"] = fields->date;
    j["preview"] = std::move(preview);
  }
  j["seen"] = f.has_flag("\\Seen");
  return j;
}

bt::ordered_json detail_of(const std::string& raw, std::uint32_t seq, std::optional<std::uint32_t> uid) {
  bt::ordered_json j = bt::ordered_json::object();
  j["seq"] = seq;
  j["uid"] = opt_uid(uid);
  RenderedMail m = render_mail(raw);
  if (!m.parsed) {
    j["from"] = "";
    j["to"] = "";
    j["subject"] = "(파싱 실패)";
    j["date"] = "";
    j["textBody"] = bt::utf8::repair(raw);
    j["htmlBody"] = nullptr;
    return j;
  }
  j["from"] = m.fields.from;
  j["to"] = m.fields.to;
  j["subject"] = m.fields.subject;
  j["date"] = m.fields.date;
  j["textBody"] = m.text.display;
  j["htmlBody"] = m.text.html ? bt::ordered_json(*m.text.html) : bt::ordered_json(nullptr);
  return j;
}

}  // namespace bt::mail
