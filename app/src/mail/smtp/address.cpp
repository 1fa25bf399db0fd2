/*
 * Parses mailbox text into an optional display name and an address. The user part is checked as a
 * dot-atom or a quoted string, and the domain as host name labels or a bracketed literal.
 * `parse_mailbox_list` splits the text on commas and hands each piece to `parse_mailbox`, which
 * finds the angle brackets, unquotes the name and passes the bracketed part to `parse_address`.
 */
#include "mail/smtp/address.hpp"

#include "mail/imap/session.hpp"
#include "util/ascii.hpp"

namespace bt::mail::smtp {

namespace {

// Bytes 0x80 and above count as atext, so UTF-8 user names pass.
bool atext(unsigned char c) {
  return is_ascii_alnum(static_cast<char>(c)) || c >= 0x80 ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A user wrapped in quotes is checked as a quoted string: no bare quote or control byte inside,
// and each backslash must escape a non-control byte. Any other user is a dot-atom: atext runs
// separated by single dots, with no dot at either end.
bool valid_user(std::string_view u) {
  if (u.size() >= 2 && u.front() == '"' && u.back() == '"') {
    for (std::size_t i = 1; i + 1 < u.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(u[i]);
      if (control(c)) return false;
      if (c == '\\') {
        // A quoted pair escapes a visible character or a blank, never a control character:
        // CR or LF here would end the SMTP command line.
        if (i + 2 >= u.size() || control(static_cast<unsigned char>(u[i + 1]))) return false;
        ++i;
      } else if (c == '"') {
        return false;
      }
    }
    return true;
  }
  if (u.empty() || u.front() == '.' || u.back() == '.' || u.find("..") != std::string_view::npos) return false;
  for (unsigned char c : u)
    if (!(atext(c) || c == '.')) return false;
  return true;
}

bool valid_domain(std::string_view d) {
  if (d.size() >= 2 && d.front() == '[' && d.back() == ']') {
    for (std::size_t i = 1; i + 1 < d.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(d[i]);
      if (!(is_ascii_alnum(static_cast<char>(c)) || c == '.' || c == ':')) return false;
    }
    // Inside the brackets only letters, digits, dots and colons are checked; `[]` alone fails on
    // its size.
    return d.size() > 2;
  }
  // Each label is 1 to 63 bytes of ASCII letters, digits, hyphens or bytes 0x80 and above, with no
  // hyphen at either end. For example, `a..b` and a trailing dot both fail on an empty label.
  if (d.empty() || d.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = d.find('.', start);
    const std::string_view label =
        d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!(is_ascii_alnum(static_cast<char>(c)) || c == '-' || c >= 0x80)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bt::Result<std::string> parse_address(std::string_view a) {
  // Splitting at the last `@` lets a quoted user hold `@` itself: in `"a@b"@c.d` the domain is
  // `c.d`.
  const std::size_t at = a.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return bt::fail("Missing domain or user");
  if (!valid_user(a.substr(0, at))) return bt::fail("Invalid email user");
  if (!valid_domain(a.substr(at + 1))) return bt::fail("Invalid email domain");
  return std::string(a);
}

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (control(c)) return true;
  return false;
}

}  // namespace

bt::Result<Mailbox> parse_mailbox(std::string_view text) {
  const std::string t = trim_unicode(text);
  if (t.empty()) return bt::fail("Invalid input");
  const std::size_t open = t.find('<');
  const std::size_t close = t.find('>');
  if (open == std::string::npos && close == std::string::npos) {
    auto addr = parse_address(t);
    if (!addr) return bt::fail(addr.error());
    return Mailbox{std::nullopt, std::move(*addr)};
  }
  // Each angle bracket may appear only once, with `<` before `>`, and `>` must end the text. For
  // example, `A <a@b> x` fails because its first `>` is not the last character.
  if (open == std::string::npos || close != t.size() - 1 || t.find('<', open + 1) != std::string::npos || close < open)
    return bt::fail("Unbalanced angle bracket");
  std::string name = trim_unicode(std::string_view(t).substr(0, open));
  // A display name is header text: CR, LF and other control characters never reach it.
  if (has_control(name)) return bt::fail("Invalid input");
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string unq;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      // Inside a quoted name a backslash keeps the next byte literally. Just before the closing
      // quote it has nothing to escape, so the backslash itself is kept.
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      else if (name[i] == '"') return bt::fail("Invalid input");
      unq += name[i];
    }
    name = std::move(unq);
  } else if (name.find('"') != std::string::npos) {
    return bt::fail("Invalid input");
  }
  auto addr = parse_address(std::string_view(t).substr(open + 1, close - open - 1));
  if (!addr) return bt::fail(addr.error());
  Mailbox m{std::nullopt, std::move(*addr)};
  if (!name.empty()) m.name = std::move(name);
  return m;
}

bt::Result<std::vector<Mailbox>> parse_mailbox_list(std::string_view text) {
  std::vector<Mailbox> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string piece =
        trim_unicode(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) {
      auto m = parse_mailbox(piece);
      if (!m) return bt::fail(m.error());
      out.push_back(std::move(*m));
    }
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

}  // namespace bt::mail::smtp
