#include "mail/mime/header_cut.hpp"

#include <algorithm>
#include <map>

#include "mail/mime/encoded_words.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace bt::mail {

bool is_header_field_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c == 0x7F || c == ':') break;
    ++i;
  }
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

bool is_header_block_line(std::string_view line) { return is_header_field_line(line) || line.starts_with("From "); }

namespace {

// Each declared boundary, and whether a multipart/digest declared it (its parts without a
// Content-Type are enclosed messages).
using Boundaries = std::map<std::string, bool, std::less<>>;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A boundary parameter's value as the parser may read it: RFC 2231's percent escapes after
// the charset and language of an extended value, and RFC 2047 words that some writers use.
void add_boundary(std::string value, bool extended, bool first_segment, bool digest, Boundaries& boundaries,
                  std::string& joined) {
  if (extended) {
    if (first_segment) {
      if (const std::size_t q = value.find('\''); q != std::string::npos) {
        if (const std::size_t q2 = value.find('\'', q + 1); q2 != std::string::npos) value.erase(0, q2 + 1);
      }
    }
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 && hex_digit(value[i + 2]) >= 0) {
        decoded += static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2]));
        i += 2;
      } else {
        decoded += value[i];
      }
    }
    value = std::move(decoded);
  }
  joined += value;
  if (value.find("=?") != std::string::npos) boundaries[decode_header_value(value)] |= digest;
  if (!value.empty()) boundaries[std::move(value)] |= digest;
}

// From a Content-Type field (its folded lines with it): the boundary a multipart type
// declares goes into `boundaries` (every reading of it the parser may take: a boundary too
// many only means a body line is looked at as a header line); a message/* type sets
// `encloses_message`; any Content-Type sets `typed`. Other fields change nothing.
void read_content_type(std::string_view field, Boundaries& boundaries, bool& encloses_message, bool& typed) {
  constexpr std::string_view kName = "content-type";
  if (field.size() <= kName.size() || !ascii_iequals(field.substr(0, kName.size()), kName)) return;
  std::size_t i = kName.size();
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  if (i >= field.size() || field[i] != ':') return;
  ++i;
  typed = true;
  const auto skip_blanks_and_comments = [&] {
    for (int depth = 0; i < field.size(); ++i) {
      if (field[i] == '(') ++depth;
      else if (field[i] == ')' && depth > 0) --depth;
      else if (depth == 0 && !blank(field[i])) return;
    }
  };
  const auto token = [&] {
    skip_blanks_and_comments();
    const std::size_t from = i;
    while (i < field.size() && !blank(field[i]) && field[i] != '/' && field[i] != ';' && field[i] != '(') ++i;
    return ascii_lower(field.substr(from, i - from));
  };
  const std::string type = token();
  if (type == "message") encloses_message = true;
  if (type != "multipart") return;
  skip_blanks_and_comments();
  if (i < field.size() && field[i] == '/') ++i;
  const bool digest = token() == "digest";
  std::string joined;  // an RFC 2231 value continued over parameters
  while (i < field.size()) {
    if (field[i] != ';') {
      ++i;
      continue;
    }
    ++i;
    while (i < field.size() && blank(field[i])) ++i;
    const std::size_t name_from = i;
    while (i < field.size() && !blank(field[i]) && field[i] != '=' && field[i] != ';') ++i;
    const std::string name = ascii_lower(field.substr(name_from, i - name_from));
    while (i < field.size() && blank(field[i])) ++i;
    if (i >= field.size() || field[i] != '=') continue;
    ++i;
    while (i < field.size() && blank(field[i])) ++i;
    std::string value;
    if (i < field.size() && field[i] == '"') {
      for (++i; i < field.size() && field[i] != '"'; ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) ++i;
        value += field[i];
      }
    } else {
      while (i < field.size() && !blank(field[i]) && field[i] != ';') value += field[i++];
    }
    if (name == "boundary") add_boundary(std::move(value), false, true, digest, boundaries, joined);
    else if (name.starts_with("boundary*"))
      add_boundary(std::move(value), name.ends_with('*'), name == "boundary*" || name.starts_with("boundary*0"), digest,
                   boundaries, joined);
  }
  if (!joined.empty()) boundaries[std::move(joined)] |= digest;
}

// Whether `line` (without its line end) is a line of a declared boundary; `closing` tells
// the closing line of a multipart ("--boundary--"), `digest` one that a multipart/digest
// declared. Blanks after it are allowed.
bool boundary_line(std::string_view line, const Boundaries& boundaries, bool& closing, bool& digest) {
  if (boundaries.empty() || !line.starts_with("--")) return false;
  std::string_view v = line.substr(2);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (auto b = boundaries.find(v); b != boundaries.end()) {
    closing = false;
    digest = b->second;
    return true;
  }
  if (v.ends_with("--")) {
    if (auto b = boundaries.find(v.substr(0, v.size() - 2)); b != boundaries.end()) {
      closing = true;
      digest = b->second;
      return true;
    }
  }
  return false;
}

// How many bytes of `field` GMime may keep whole within `allowance` of its decoding scan
// (see decode_scan_cost), never fewer than `floor`; the field's cost within them goes to
// `spent`.
std::size_t within_scan(std::string_view field, std::uint64_t allowance, std::size_t floor, std::uint64_t& spent) {
  std::uint64_t cost = 0;
  std::size_t open = 0;  // word starts whose end is still looked for
  std::size_t last_start = std::string_view::npos;
  for (std::size_t i = 0; i < field.size(); ++i) {
    cost += open;
    if (cost > allowance && i >= floor) {
      spent = cost - open;
      return i;
    }
    if (field[i] == '?' && i + 1 < field.size() && field[i + 1] == '=')
      open = last_start != std::string_view::npos && last_start + 1 == i ? 1 : 0;
    if (field[i] == '=' && i + 1 < field.size() && field[i + 1] == '?') {
      ++open;
      last_start = i;
    }
  }
  spent = cost;
  return field.size();
}

}  // namespace

std::uint64_t decode_scan_cost(std::string_view field) {
  std::uint64_t spent = 0;
  within_scan(field, UINT64_MAX, 0, spent);
  return spent;
}

std::uint64_t decode_scan_budget(std::size_t message_bytes) {
  return kDecodeScanBase + kDecodeScanPerByte * static_cast<std::uint64_t>(message_bytes);
}

std::optional<std::string> cut_long_header_fields(std::string_view raw, std::size_t limit) {
  std::optional<std::string> out;
  std::uint64_t budget = decode_scan_budget(raw.size());  // what is left of the message's decoding scan
  std::size_t copied = 0;                      // raw[0, copied) is in `out` (or unchanged, while there is none)
  std::size_t field = std::string_view::npos;  // where the current field starts
  Boundaries boundaries;
  bool in_header = true;                      // the message's own header block comes first
  bool encloses_message = false;              // the current block's Content-Type is message/*
  bool digest_part = false;                   // the current block is a digest's part: message/rfc822 unless typed
  bool typed = false;                         // the current block has a Content-Type
  auto finish_field = [&](std::size_t end) {  // the field ends where the next line starts
    if (field == std::string_view::npos) return;
    const std::string_view whole = raw.substr(field, end - field);
    read_content_type(whole.substr(0, limit), boundaries, encloses_message, typed);
    std::uint64_t spent = 0;
    const std::size_t keep = within_scan(whole.substr(0, limit), budget, kFieldStartBytes, spent);
    budget -= std::min(budget, spent);
    if (whole.size() > keep) {
      if (!out) out.emplace(raw.substr(0, field));
      else out->append(raw.substr(copied, field - copied));
      const std::size_t cut = std::max(field, utf8::boundary_before(raw, field + keep));
      std::string_view kept = raw.substr(field, cut - field);
      while (!kept.empty() && (kept.back() == '\r' || kept.back() == '\n')) kept.remove_suffix(1);
      out->append(kept);
      out->append(whole.find("\r\n") != std::string_view::npos ? "\r\n" : "\n");
      copied = end;
    }
    field = std::string_view::npos;
  };
  std::size_t at = 0;
  while (at < raw.size()) {
    if (!in_header) {
      // In a body only a boundary's line starts another block: the next line that starts
      // with "--", when a boundary was declared at all.
      if (boundaries.empty()) break;
      if (raw.compare(at, 2, "--") != 0) {
        const std::size_t dashes = raw.find("\n--", at);
        if (dashes == std::string_view::npos) break;
        at = dashes + 1;
      }
    }
    const std::size_t lf = raw.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
    std::string_view line = raw.substr(at, next - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    bool closing = false, digest = false;
    const bool boundary = boundary_line(line, boundaries, closing, digest);
    if (in_header) {
      const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
      if (!(folded && field != std::string_view::npos)) {
        finish_field(at);
        if (line.empty() || boundary) {
          // After a boundary a part's header block starts; after a message/* part's block (a
          // digest's part without a Content-Type is one), the enclosed message's.
          in_header = boundary ? !closing : encloses_message || (digest_part && !typed);
          digest_part = boundary && digest;
          encloses_message = false;
          typed = false;
        } else {
          field = at;
        }
      }
    } else if (boundary) {
      in_header = !closing;
      digest_part = digest;
      encloses_message = false;
      typed = false;
    }
    at = next;
  }
  finish_field(raw.size());
  if (out) out->append(raw.substr(copied));
  return out;
}

}  // namespace bt::mail
