#pragma once
// The command table: the 83 commands pages may call, each with its mode, its argument keys
// in decoding order and the function that serves it. Rows are declared in table.cpp.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/body.hpp"
#include "commands/command.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace bt::cmd {

inline constexpr std::size_t kMaxArgs = 6;

struct CommandEntry {
  std::string_view name;
  Mode mode = Mode::Inline;
  std::array<std::string_view, kMaxArgs> keys{};
  std::size_t key_count = 0;
  // Runs the call in the entry's mode: decodes, calls, replies exactly once.
  void (*start)(const CommandEntry&, CallContext, CommandCall) = nullptr;
  // Decodes only, answering the decoded arguments written back as JSON (absent as null).
  bt::Result<bt::ordered_json> (*decode_only)(const CommandEntry&, ParsedBody&, bool bytes_payload) = nullptr;
  // The type name of the first managed state the function takes that `states` lacks, or "".
  std::string (*missing_state)(const StateSet& states) = nullptr;

  std::span<const std::string_view> arg_keys() const { return {keys.data(), key_count}; }
};

// Every command, in table order.
std::span<const CommandEntry> command_table();

// The command named exactly `name` (bytes, whole name, 6 to 28 bytes), or null. Allocates
// nothing; at most one length switch and a few comparisons.
const CommandEntry* find_command(std::string_view name);

// Decodes the arguments of command `name` from `body` as its call would, without running
// it: the decoded values by key (absent optional values as null), or the call's rejection
// text. Errors with "Command {} not found" for a name that is not a command.
bt::Result<bt::ordered_json> decode_args(std::string_view name, std::string_view body, bool bytes_payload = false,
                                         const TakeBytes* take = nullptr, std::span<const std::string> refs = {});

// Runs `call` when its name is a command and answers true: the reply then belongs to the
// command (inline commands have answered when this returns; the others answer later from
// their executor). Answers false for any other name and leaves `call` untouched.
bool dispatch(CallContext context, CommandCall& call);

// One line for every command whose function takes a managed state that `states` does not
// hold ("command `mail_send` takes bt::mail::MailState, which is not a registered managed
// state"); empty when every row can run. Start-up refuses to run with any such line.
std::vector<std::string> unregistered_states(const StateSet& states);

}  // namespace bt::cmd
