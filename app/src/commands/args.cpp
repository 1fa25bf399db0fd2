#include "commands/args.hpp"

namespace bt::cmd {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

std::string bytes_payload_refused(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " expected a value for key ";
  out += key;
  out += " but the IPC call used a bytes payload";
  return out;
}

}  // namespace bt::cmd
