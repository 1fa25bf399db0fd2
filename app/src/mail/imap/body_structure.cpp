#include "mail/imap/body_structure.hpp"

#include "util/ascii.hpp"

namespace bt::mail::imap {
namespace {

bool is_text(const Value& v) { return v.kind == Value::Kind::String || v.kind == Value::Kind::Atom; }

std::string param(const Value& params, std::string_view name) {
  if (params.kind != Value::Kind::List) return {};
  for (std::size_t i = 0; i + 1 < params.items.size(); i += 2)
    if (is_text(params.items[i]) && bt::ascii_iequals(params.items[i].text, name) && is_text(params.items[i + 1]))
      return params.items[i + 1].text;
  return {};
}

bool is_multipart(const Value& body) { return !body.items.empty() && body.items[0].kind == Value::Kind::List; }

// Whether a type or subtype is named: a server reports the parts whose Content-Type names
// none (or only a type) with an empty string or NIL there.
bool named(const Value& v) { return is_text(v) && !v.text.empty(); }

// A text/plain or text/html part. A part with no type or no subtype is text/plain;
// charset=us-ascii (RFC 2045 §5.2), as the message view reads it.
std::optional<PreviewPart> text_part(const Value& body, const std::string& section) {
  const auto& f = body.items;
  if (f.size() < 7) return std::nullopt;
  const bool defaulted = !named(f[0]) || !named(f[1]);
  if (!defaulted && !bt::ascii_iequals(f[0].text, "text")) return std::nullopt;
  const std::string sub = defaulted ? "plain" : bt::ascii_lower(f[1].text);
  if (sub != "plain" && sub != "html") return std::nullopt;
  PreviewPart p;
  p.section = section;
  p.html = sub == "html";
  p.charset = defaulted ? "us-ascii" : param(f[2], "charset");
  p.encoding = is_text(f[5]) ? bt::ascii_lower(f[5].text) : "7bit";
  if (auto n = f[6].number()) p.size = *n;
  return p;
}

// A text/plain or text/html leaf that is not an attachment.
std::optional<PreviewPart> leaf(const Value& body, const std::string& section) {
  const auto& f = body.items;
  // text: type subtype params id description encoding size lines [md5 disposition ...]
  if (f.size() > 9 && f[9].kind == Value::Kind::List && !f[9].items.empty() && is_text(f[9].items[0]) &&
      bt::ascii_iequals(f[9].items[0].text, "attachment"))
    return std::nullopt;
  return text_part(body, section);
}

std::optional<PreviewPart> pick(const Value& body, const std::string& section, int depth) {
  if (body.kind != Value::Kind::List || depth > 32) return std::nullopt;
  if (!is_multipart(body)) return leaf(body, section.empty() ? "1" : section);
  std::size_t n = 0;
  while (n < body.items.size() && body.items[n].kind == Value::Kind::List) ++n;
  const bool alternative =
      n < body.items.size() && is_text(body.items[n]) && bt::ascii_iequals(body.items[n].text, "alternative");
  std::optional<PreviewPart> first_html;
  for (std::size_t i = 0; i < n; ++i) {
    const Value& child = body.items[i];
    std::string sec = (section.empty() ? "" : section + ".") + std::to_string(i + 1);
    auto p = is_multipart(child) ? pick(child, sec, depth + 1) : leaf(child, sec);
    if (!p) continue;
    // In an alternative the plain text (or what a nested part offers) goes before the HTML.
    if (alternative && !is_multipart(child) && p->html) {
      if (!first_html) first_html = std::move(p);
      continue;
    }
    return p;
  }
  return first_html;
}

// message/rfc822: type subtype params id description encoding size envelope body lines ...
const Value* enclosed_body(const Value& part) {
  const auto& f = part.items;
  if (f.size() < 9 || !is_text(f[0]) || !is_text(f[1]) || f[8].kind != Value::Kind::List) return nullptr;
  if (!bt::ascii_iequals(f[0].text, "message") || !bt::ascii_iequals(f[1].text, "rfc822")) return nullptr;
  return &f[8];
}

// The message view's second reading, for a message where the first finds no text (one that
// is only an enclosed message, or a digest): the first text part of the wanted kind anywhere,
// inside enclosed messages too. An enclosed message at section S numbers its parts S.1, S.2,
// or S.1 alone when it has one.
std::optional<PreviewPart> first_anywhere(const Value& body, const std::string& section, bool html, int depth) {
  if (body.kind != Value::Kind::List || depth > 32) return std::nullopt;
  if (is_multipart(body)) {
    for (std::size_t i = 0; i < body.items.size() && body.items[i].kind == Value::Kind::List; ++i) {
      auto p = first_anywhere(body.items[i], (section.empty() ? "" : section + ".") + std::to_string(i + 1), html,
                              depth + 1);
      if (p) return p;
    }
    return std::nullopt;
  }
  const std::string sec = section.empty() ? "1" : section;
  if (const Value* inner = enclosed_body(body))
    return first_anywhere(*inner, is_multipart(*inner) ? sec : sec + ".1", html, depth + 1);
  auto p = text_part(body, sec);
  if (p && p->html == html) return p;
  return std::nullopt;
}

}  // namespace

std::optional<PreviewPart> preview_part(const Value& structure) {
  if (auto p = pick(structure, "", 0)) return p;
  if (auto p = first_anywhere(structure, "", false, 0)) return p;
  return first_anywhere(structure, "", true, 0);
}

}  // namespace bt::mail::imap
