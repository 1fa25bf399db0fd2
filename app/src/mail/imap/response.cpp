/*
 * Parses IMAP responses that arrive as text lines with the literals between them. tokenize checks
 * that there is one more line than literals, then Tokenizer walks the lines in order, building
 * Value trees of atoms, quoted strings, literals and parenthesised lists. parse_list,
 * parse_status_items and parse_fetch each read one response kind from those trees and give nullopt
 * for any shape they do not expect, while parse_status reads a status line's text directly.
 * section_key gives FETCH section names one normal spelling, which both parse_fetch and
 * FetchItem::section use, so their keys match.
 */
#include "mail/imap/response.hpp"

#include <algorithm>
#include <charconv>

#include "util/ascii.hpp"
#include "util/fuzz_plant.hpp"

namespace bt::mail::imap {
namespace {

class Tokenizer {
 public:
  explicit Tokenizer(const RawResponse& r) : r_(r) {}

  // Reads top-level values until the last line ends; a value that fails to parse fails the whole
  // response.
  std::optional<std::vector<Value>> all() {
    std::vector<Value> out;
    for (;;) {
      skip_spaces();
      if (at_end()) return out;
      // A ')' with no open list is a malformed response.
      if (peek() == ')') return std::nullopt;
      auto v = value(0);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
  }

 private:
  const std::string& line() const { return r_.lines[li_]; }
  bool at_line_end() const { return pos_ >= line().size(); }
  bool at_end() const { return at_line_end() && li_ + 1 >= r_.lines.size(); }
  char peek() const { return line()[pos_]; }
  void skip_spaces() {
    while (!at_line_end() && peek() == ' ') ++pos_;
  }

  // Nesting deeper than 64 lists fails rather than recursing further; a value cannot start at a
  // line's end, because only a literal marker moves the tokenizer on to the next line.
  std::optional<Value> value(int depth) {
    if (depth > 64 || at_line_end()) return std::nullopt;
    char c = peek();
    if (c == '(') {
      ++pos_;
      Value list;
      list.kind = Value::Kind::List;
      for (;;) {
        skip_spaces();
        if (at_line_end()) return std::nullopt;
        if (peek() == ')') {
          ++pos_;
          return list;
        }
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        list.items.push_back(std::move(*item));
      }
    }
    if (c == '"') {
      ++pos_;
      Value s;
      s.kind = Value::Kind::String;
      // Sized once for the text up to the next quote (an escaped one ends the guess early; the
      // rest grows as usual): a body of hundreds of MiB is held once, not at twice its size.
      if (const std::size_t q = line().find('"', pos_); q != std::string::npos) s.text.reserve(q - pos_);
      while (!at_line_end()) {
        char ch = line()[pos_++];
        if (ch == '"') return s;
        if (ch == '\\') {
          if (at_line_end()) return std::nullopt;
          ch = line()[pos_++];
        }
        s.text += ch;
      }
      return std::nullopt;
    }
    // A literal marker must end its line: trailing_literal_size reads "{n}" from the tail. The
    // text is the literal that follows line li_, and its length must equal n. Parsing then resumes
    // at the start of the next line.
    if (c == '{') {
      auto size = trailing_literal_size(std::string_view(line()).substr(pos_));
      if (!size || li_ >= r_.literals.size()) return std::nullopt;
      Value s;
      s.kind = Value::Kind::String;
      s.text = r_.literals[li_];
      if (s.text.size() != *size) return std::nullopt;
      BT_FUZZ_PLANT("imap_literal", s.text.data(), s.text.size());
      ++li_;
      pos_ = 0;
      return s;
    }
    if (c == ')') return std::nullopt;
    Value a;
    while (!at_line_end()) {
      char ch = peek();
      // These characters end an atom, so "FLAGS(" splits into FLAGS and a list.
      if (ch == ' ' || ch == '(' || ch == ')' || ch == '"' || ch == '{') break;
      if (ch == '[') {
        // A section such as BODY[HEADER.FIELDS ("FROM")] belongs to its atom, spaces and quoted
        // names included.
        int nest = 0;
        bool quoted = false;
        while (!at_line_end()) {
          char s = line()[pos_++];
          a.text += s;
          if (quoted) {
            if (s == '\\' && !at_line_end()) a.text += line()[pos_++];
            else if (s == '"') quoted = false;
          } else if (s == '"') {
            quoted = true;
          } else if (s == '[') {
            ++nest;
          } else if (s == ']' && --nest == 0) {
            break;
          }
        }
        // Unbalanced brackets fail; after a ']' the atom goes on, so "BODY[]<0>" stays one atom.
        if (nest != 0) return std::nullopt;
        continue;
      }
      a.text += ch;
      ++pos_;
    }
    if (a.text.empty()) return std::nullopt;
    BT_FUZZ_PLANT("imap_atom", a.text.data(), a.text.size());
    // NIL in any letter case becomes Nil, so parsers can tell it from a string.
    if (ascii_iequals(a.text, "NIL")) a.kind = Value::Kind::Nil;
    return a;
  }

  const RawResponse& r_;
  std::size_t li_ = 0;
  std::size_t pos_ = 0;
};

std::optional<std::uint32_t> to_u32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars rejects overflow past 2^32-1, a sign and any trailing text: "12a" and "4294967296"
  // both give nullopt.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

bool Value::is_atom(std::string_view upper) const { return kind == Kind::Atom && ascii_iequals(text, upper); }

std::optional<std::uint32_t> Value::number() const {
  if (kind != Kind::Atom) return std::nullopt;
  return to_u32(text);
}

std::optional<std::vector<Value>> tokenize(const RawResponse& r) {
  if (r.lines.empty() || r.lines.size() != r.literals.size() + 1) return std::nullopt;
  return Tokenizer(r).all();
}

// "{42}" and the non-synchronising "{42+}" both give 42; at most 12 digits are taken.
std::optional<std::size_t> trailing_literal_size(std::string_view line) {
  if (line.size() < 3 || line.back() != '}') return std::nullopt;
  auto open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// "NO [AUTHENTICATIONFAILED] Authentication failed." gives No, code "AUTHENTICATIONFAILED", text
// "Authentication failed."; a '[' with no ']' leaves the whole tail as text.
std::optional<StatusLine> parse_status(std::string_view rest) {
  auto sp = rest.find(' ');
  std::string_view word = rest.substr(0, sp);
  StatusLine out;
  if (ascii_iequals(word, "OK")) out.status = Status::Ok;
  else if (ascii_iequals(word, "NO")) out.status = Status::No;
  else if (ascii_iequals(word, "BAD")) out.status = Status::Bad;
  else if (ascii_iequals(word, "BYE")) out.status = Status::Bye;
  else if (ascii_iequals(word, "PREAUTH")) out.status = Status::Preauth;
  else return std::nullopt;
  std::string_view tail = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
  if (!tail.empty() && tail.front() == '[') {
    auto close = tail.find(']');
    if (close != std::string_view::npos) {
      out.code = std::string(tail.substr(1, close - 1));
      tail.remove_prefix(close + 1);
      if (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    }
  }
  out.text = std::string(tail);
  return out;
}

bool ListEntry::has_attribute(std::string_view attr) const {
  for (const auto& a : attributes)
    if (ascii_iequals(a, attr)) return true;
  return false;
}

std::string section_key(std::string_view section) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const auto collapsed = [&] {
    std::string out;
    for (char c : section) {
      if (!blank(c)) out += ascii_lower(c);
      else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < section.size() && blank(section[i])) ++i;
  };
  skip_blanks();
  const std::size_t name_start = i;
  while (i < section.size() && !blank(section[i]) && section[i] != '(') ++i;
  std::string key = ascii_lower(section.substr(name_start, i - name_start));
  skip_blanks();
  // A bare name such as "TEXT" or "1.2" is just lower-cased.
  if (i == section.size()) return key;
  if (section[i] != '(') return collapsed();
  ++i;
  std::vector<std::string> names;
  for (;;) {
    skip_blanks();
    if (i >= section.size()) return collapsed();
    if (section[i] == ')') break;
    std::string name;
    if (section[i] == '"') {
      for (++i; i < section.size() && section[i] != '"'; ++i) {
        // A backslash in a quoted name keeps the next character, lower-cased, without the
        // backslash.
        if (section[i] == '\\' && i + 1 < section.size()) ++i;
        name += ascii_lower(section[i]);
      }
      if (i >= section.size()) return collapsed();
      ++i;
    } else {
      for (; i < section.size() && !blank(section[i]) && section[i] != '(' && section[i] != ')' && section[i] != '"';
           ++i)
        name += ascii_lower(section[i]);
      if (name.empty()) return collapsed();
    }
    names.push_back(std::move(name));
  }
  ++i;
  skip_blanks();
  if (i != section.size()) return collapsed();
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  key += " (";
  for (std::size_t n = 0; n < names.size(); ++n) key += (n ? " " : "") + names[n];
  return key + ")";
}

// The lookup name goes through section_key too, so "header.fields (FROM)" finds data stored under
// "HEADER.FIELDS (From)".
const std::string* FetchItem::section(std::string_view name) const {
  const std::string key = section_key(name);
  for (const auto& [n, data] : sections)
    if (n == key) return &data;
  return nullptr;
}

bool FetchItem::has_flag(std::string_view flag) const {
  for (const auto& f : flags)
    if (ascii_iequals(f, flag)) return true;
  return false;
}

std::optional<ListEntry> parse_list(const std::vector<Value>& v) {
  // Expects "*", LIST, the attribute list, the delimiter (a string or NIL) and the name;
  // attributes must all be atoms.
  if (v.size() != 5 || !v[1].is_atom("LIST") || v[2].kind != Value::Kind::List) return std::nullopt;
  ListEntry e;
  for (const auto& a : v[2].items) {
    if (a.kind != Value::Kind::Atom) return std::nullopt;
    e.attributes.push_back(a.text);
  }
  if (v[3].kind == Value::Kind::String) e.delimiter = v[3].text;
  else if (v[3].kind != Value::Kind::Nil) return std::nullopt;
  // The name may be an atom or a string, but not a list or NIL.
  if (v[4].kind == Value::Kind::List || v[4].kind == Value::Kind::Nil) return std::nullopt;
  e.name = v[4].text;
  return e;
}

std::optional<StatusItems> parse_status_items(const std::vector<Value>& v) {
  // "*", "STATUS", the mailbox, the list: a name written with blanks and no quotes (as some
  // servers write Korean names) comes as several atoms, all of them the one mailbox asked for.
  if (v.size() < 4 || !v[1].is_atom("STATUS") || v.back().kind != Value::Kind::List) return std::nullopt;
  const auto& items = v.back().items;
  // Items come as name/number pairs; unknown names are skipped, but their values must still be
  // numbers.
  if (items.size() % 2 != 0) return std::nullopt;
  StatusItems s;
  for (std::size_t i = 0; i < items.size(); i += 2) {
    auto n = items[i + 1].number();
    if (!n) return std::nullopt;
    if (items[i].is_atom("MESSAGES")) s.messages = n;
    else if (items[i].is_atom("UNSEEN")) s.unseen = n;
    else if (items[i].is_atom("UIDNEXT")) s.uid_next = n;
  }
  return s;
}

// Copies the values so the moving overload can take their texts.
std::optional<FetchItem> parse_fetch(const std::vector<Value>& v) { return parse_fetch(std::vector<Value>(v)); }

std::optional<FetchItem> parse_fetch(std::vector<Value>&& v) {
  // Expects "*", the sequence number, FETCH and the item list; v[0] is not checked.
  if (v.size() != 4 || !v[2].is_atom("FETCH") || v[3].kind != Value::Kind::List) return std::nullopt;
  auto seq = v[1].number();
  if (!seq) return std::nullopt;
  FetchItem f;
  f.seq = *seq;
  auto& items = v[3].items;
  if (items.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < items.size(); i += 2) {
    const Value& key = items[i];
    Value& val = items[i + 1];  // its texts are moved out: a message's data is held once
    if (key.kind != Value::Kind::Atom) return std::nullopt;
    if (key.is_atom("UID")) {
      auto uid = val.number();
      if (!uid) return std::nullopt;
      f.uid = uid;
    } else if (key.is_atom("FLAGS")) {
      if (val.kind != Value::Kind::List) return std::nullopt;
      for (const auto& fl : val.items) f.flags.push_back(fl.text);
    } else if (key.text.size() >= 6 && ascii_iequals(std::string_view(key.text).substr(0, 6), "BODY[]")) {
      std::string_view rest = std::string_view(key.text).substr(6);
      if (!rest.empty() && rest.front() != '<') continue;
      if (val.kind == Value::Kind::String) f.body = std::move(val.text);
      else if (val.kind != Value::Kind::Nil) return std::nullopt;
    } else if (key.is_atom("BODYSTRUCTURE")) {
      if (val.kind != Value::Kind::List) return std::nullopt;
      f.structure = std::move(val);
    } else if (key.text.size() > 6 && ascii_iequals(std::string_view(key.text).substr(0, 5), "BODY[")) {
      std::string_view name = std::string_view(key.text).substr(5);
      // The section ends at the last ']': a quoted header name may hold one.
      auto close = name.rfind(']');
      if (close == std::string_view::npos) return std::nullopt;
      std::string section = section_key(name.substr(0, close));
      if (val.kind == Value::Kind::String) f.sections.emplace_back(std::move(section), std::move(val.text));
      else if (val.kind == Value::Kind::Nil) f.sections.emplace_back(std::move(section), std::string());
      else return std::nullopt;
    }
  }
  return f;
}

}  // namespace bt::mail::imap
