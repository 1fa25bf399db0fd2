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
// A page hands large byte arrays to the shell ahead of the call and puts a reference in
// their place (shell::kByteRefKey), listing the references it put in with the call. With a
// `take` callback each such object whose reference the call lists becomes the byte run of the
// bytes it names, the same node a number array of those bytes gives; a listed reference that
// `take` does not know (not the caller's, used already, expired) refuses the argument it
// sits in. An object of that shape with a reference the call does not list is kept as the
// data it is (a peer's message may hold anything).
//
// Free of std::expected (compiled by the clang fuzz build).
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/codec.hpp"
#include "shell/invoke.hpp"

namespace bt::cmd {

// The key of a byte reference object.
using shell::kByteRefKey;
// Takes the bytes under a reference, once; empty when there are none.
using TakeBytes = std::function<std::optional<Bytes>(std::string_view ref)>;
// The reason an argument holding an unusable byte reference is refused.
inline constexpr std::string_view kStaleByteRef = "unknown or expired byte reference";

class ParsedBody {
 public:
  // Parses `text`, resolving the byte references of `refs` through `take` when given; never
  // throws.
  explicit ParsedBody(std::string_view text, const TakeBytes* take = nullptr, std::span<const std::string> refs = {});

  // The reason the text could not be parsed, or null when it was.
  const std::string* failure() const { return failure_ ? &*failure_ : nullptr; }
  // The top-level value under `key`; null when the body is not an object or lacks the key.
  json* find(std::string_view key);
  // Why the top-level argument `key` is refused although the text parsed: "duplicate field
  // `k`" for the first key given twice within it (`key` itself included), or an unusable
  // byte reference inside it; null when there is no such reason.
  const std::string* refusal_in(std::string_view key) const;
  // The whole parsed value (null after a failure).
  json& root() { return root_; }

 private:
  class Builder;
  json root_;
  std::optional<std::string> failure_;
  std::map<std::string, std::string, std::less<>> refusals_;
};

}  // namespace bt::cmd
