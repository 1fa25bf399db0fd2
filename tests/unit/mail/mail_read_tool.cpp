// Reads mail files as the mail list and the message detail read them and prints one JSON
// line a file: {"file", "list": {from, to, subject, date}, "detail": {from, to, subject,
// date, text}}. The list reads what a header-only FETCH of From, To, Subject and Date answers
// (those fields of the top-level header block, in their order, and a blank line); the detail
// reads the whole message.
//
//   mail_read_tool FILE...
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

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
    const bt::mail::RenderedMail m = bt::mail::render_mail(raw);
    bt::ordered_json detail = fields_json(m.parsed ? m.fields : bt::mail::HeaderFields{"", "", "(파싱 실패)", ""});
    detail["text"] = m.parsed ? m.text.display : bt::utf8::repair(raw);
    j["detail"] = std::move(detail);
    std::cout << j.dump(-1, ' ', false, bt::ordered_json::error_handler_t::replace) << "\n";
  }
  return 0;
}
