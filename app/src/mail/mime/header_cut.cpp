#include "mail/mime/header_cut.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace bt::mail {

bool is_header_field_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

std::optional<std::string> cut_long_header_fields(std::string_view raw, std::size_t limit) {
  std::optional<std::string> out;
  std::size_t copied = 0;                      // raw[0, copied) is in `out` (or unchanged, while there is none)
  std::size_t field = std::string_view::npos;  // where the current field starts
  auto finish_field = [&](std::size_t end) {   // the field ends where the next line starts
    if (field == std::string_view::npos || end - field <= limit) return;
    if (!out) out.emplace(raw.substr(0, field));
    else out->append(raw.substr(copied, field - copied));
    const std::size_t cut = std::max(field, utf8::boundary_before(raw, field + limit));
    std::string_view kept = raw.substr(field, cut - field);
    while (!kept.empty() && (kept.back() == '\r' || kept.back() == '\n')) kept.remove_suffix(1);
    out->append(kept);
    out->append(raw.substr(field, end - field).find("\r\n") != std::string_view::npos ? "\r\n" : "\n");
    copied = end;
  };
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t lf = raw.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
    std::string_view line = raw.substr(at, next - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!(folded && field != std::string_view::npos)) {
      finish_field(at);
      if (line.empty() || !is_header_field_line(line)) {
        field = std::string_view::npos;
        break;
      }
      field = at;
    }
    at = next;
  }
  if (at >= raw.size()) finish_field(raw.size());
  if (out) out->append(raw.substr(copied));
  return out;
}

}  // namespace bt::mail
