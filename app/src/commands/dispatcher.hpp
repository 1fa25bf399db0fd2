#pragma once
// The application's command handler, registered once with the shell by `run`.
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace bt::cmd {

// Handles a page call (main thread). Answers true when `call.command` is one of the 81
// commands: the call's resolver then belongs to the command, which answers before this
// returns (inline commands) or later from its executor or task. Answers false for any other
// name and leaves `call` untouched; the shell then rejects with "Command {} not found".
bool command_dispatcher(shell::AppHandle& app, shell::Invoke& call);

}  // namespace bt::cmd
