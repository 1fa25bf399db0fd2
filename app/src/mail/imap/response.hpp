#pragma once
// IMAP responses as read off the wire, and the parsing of the ones the mail commands use.
// Pure functions: no I/O, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bt::mail::imap {

// One response: its text lines and, after each line that ended in a literal marker
// "{n}", the n bytes of that literal. `lines.size() == literals.size() + 1`.
struct RawResponse {
  std::vector<std::string> lines;
  std::vector<std::string> literals;
  // The answer's literals together passed the client's bound: those past it were read and
  // dropped, and stand here as empty strings.
  bool too_large = false;
};

// A parsed value: an atom (numbers and flags included), a string (quoted or literal), NIL,
// or a parenthesised list.
struct Value {
  enum class Kind { Atom, String, Nil, List };
  Kind kind = Kind::Atom;
  std::string text;
  std::vector<Value> items;

  bool is_atom(std::string_view upper) const;  // case-insensitive atom match
  std::optional<std::uint32_t> number() const;
};

// Splits a response into values. Fails (nullopt) on unbalanced parentheses, an unterminated
// quoted string or a literal marker without its literal.
std::optional<std::vector<Value>> tokenize(const RawResponse& r);

// A literal marker at the end of a line ("{123}" or "{123+}"): its byte count.
std::optional<std::size_t> trailing_literal_size(std::string_view line);

// Status of a tagged or untagged condition response.
enum class Status { Ok, No, Bad, Bye, Preauth };

struct StatusLine {
  Status status = Status::Ok;
  std::string code;  // the text inside [...] (e.g. "UIDNEXT 12"), empty when none
  std::string text;  // the human-readable rest
};

// "OK [CODE] text" after the tag or "*": the status and its parts; nullopt when the word is
// not a status.
std::optional<StatusLine> parse_status(std::string_view rest);

struct ListEntry {
  std::vector<std::string> attributes;
  std::optional<std::string> delimiter;
  std::string name;                                 // as the server sent it (modified UTF-7)
  bool has_attribute(std::string_view attr) const;  // case-insensitive
};

struct StatusItems {
  std::optional<std::uint32_t> messages, unseen, uid_next;
};

struct FetchItem {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::vector<std::string> flags;
  std::optional<std::string> body;  // BODY[] data (also a partial BODY[]<0>)
  std::optional<Value> structure;   // BODYSTRUCTURE
  // Other BODY[section] data by `section_key` of the section (origin dropped: "header", "1.2").
  std::vector<std::pair<std::string, std::string>> sections;
  const std::string* section(std::string_view name) const;  // by meaning, as `section_key` reads it
  bool has_flag(std::string_view flag) const;
  // The message's answer was larger than one message may be: its data past the bound was
  // dropped (the answer's other items, the other messages' answers, are as sent).
  bool too_large = false;
};

// A FETCH section by its meaning, so that two spellings of one section compare equal: lower
// case, and for a list of header names (HEADER.FIELDS and HEADER.FIELDS.NOT) the names read as
// astrings (quoted or atoms), sorted, one space apart: `header.fields (date from)` for
// `HEADER.FIELDS ("FROM" "DATE")`. A text that is no such section is kept, blanks collapsed.
std::string section_key(std::string_view section);

// Untagged data the commands read, from the values after "*".
std::optional<ListEntry> parse_list(const std::vector<Value>& v);            // "* LIST ..."
std::optional<StatusItems> parse_status_items(const std::vector<Value>& v);  // "* STATUS ..."
std::optional<FetchItem> parse_fetch(const std::vector<Value>& v);           // "* n FETCH (...)"
std::optional<FetchItem> parse_fetch(std::vector<Value>&& v);                // the same, its data moved out

}  // namespace bt::mail::imap
