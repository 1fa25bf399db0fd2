#pragma once
// Argument specs: one top-level key of a command's argument object and the type it
// decodes to. `arg<std::int64_t>("chIdx")` is required; `arg<std::optional<T>>("key")` is
// optional, absent when the key is missing or null.
//
// Free of std::expected (compiled by the clang fuzz build).
#include <string>
#include <string_view>

#include "commands/body.hpp"
#include "commands/codec.hpp"

namespace bt::cmd {

template <class T>
struct Arg {
  using type = T;
  std::string_view key;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_required_key(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_refused(std::string_view command, std::string_view key);

// Decodes the argument `key` of `command` from `body` into `out`. On failure answers false
// with the decoder's reason alone in `why` (the caller wraps it with invalid_args).
template <class T>
bool decode_arg(ParsedBody& body, bool bytes_payload, std::string_view command, std::string_view key, T& out,
                std::string& why) {
  if (bytes_payload) return why = bytes_payload_refused(command, key), false;
  if (const std::string* f = body.failure()) return why = *f, false;
  json* v = body.find(key);
  if (!v) {
    if constexpr (is_optional_v<T>) return out.reset(), true;
    return why = missing_required_key(command, key), false;
  }
  if (const std::string* d = body.refusal_in(key)) return why = *d, false;
  return Codec<T>::decode(*v, out, why);
}

}  // namespace bt::cmd
