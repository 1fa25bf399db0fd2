#pragma once
// The application's command handler, registered once with the shell by `run`.
#include "commands/command.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace bt::cmd {

// Handles a page call (main thread). Answers true when `call.command` is a command of the
// table: the call's resolver then belongs to the command, which answers before this
// returns (inline commands) or later from its executor or task. Answers false for any other
// name and leaves `call` untouched; the shell then rejects with "Command {} not found".
// `states` are the application's managed states, as start-up registered them with the
// shell; they live as long as the application.
bool command_dispatcher(shell::AppHandle& app, shell::Invoke& call, const StateSet& states);

}  // namespace bt::cmd
