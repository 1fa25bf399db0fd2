#pragma once
// The argument text of one page call, parsed once.
//
// A streaming (SAX) pass builds the argument values. Arrays start as byte runs (binary
// nodes): while every element is an integer from 0 to 255 it goes straight into the run's
// byte vector, so a 20 MiB `data` array never becomes a tree of numbers (the first run to
// pass 64 Ki elements gets room for all the text could hold at once); the first other
// element turns the run into an ordinary array. Keys given twice are noted per top-level
// key, at any depth, and refuse that argument. Nesting deeper than 127 levels and any
// syntax error fail the whole body.
//
// Free of std::expected (compiled by the clang fuzz build).
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/codec.hpp"

namespace bt::cmd {

class ParsedBody {
 public:
  // Parses `text`; never throws.
  explicit ParsedBody(std::string_view text);

  // The reason the text could not be parsed, or null when it was.
  const std::string* failure() const { return failure_ ? &*failure_ : nullptr; }
  // The top-level value under `key`; null when the body is not an object or lacks the key.
  json* find(std::string_view key);
  // "duplicate field `k`" for the first key given twice within the top-level key `key`
  // (`key` itself included); null when there is none.
  const std::string* duplicate_in(std::string_view key) const;
  // The whole parsed value (null after a failure).
  json& root() { return root_; }

 private:
  class Builder;
  json root_;
  std::optional<std::string> failure_;
  std::map<std::string, std::string, std::less<>> duplicates_;
};

}  // namespace bt::cmd
