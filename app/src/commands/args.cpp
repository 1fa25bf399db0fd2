/*
 * Formats the rejection texts used when a command's arguments cannot be decoded. decode_arg
 * produces the last two itself, and its caller wraps any reason with invalid_args.
 */
#include "commands/args.hpp"

namespace bt::cmd {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return cat("invalid args `", key, "` for command `", command, "`: ", reason);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return cat("command ", command, " missing required key ", key);
}

std::string bytes_payload_refused(std::string_view command, std::string_view key) {
  return cat("command ", command, " expected a value for key ", key, " but the IPC call used a bytes payload");
}

}  // namespace bt::cmd
