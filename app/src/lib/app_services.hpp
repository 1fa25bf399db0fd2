#pragma once
// What start-up takes from the subsystems: managed states, the command handler, the
// page-call check, plug-in scopes, and the hooks' helpers. One place, so `run` reads as
// the start-up sequence.
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "util/result.hpp"

namespace bt::app::services {

void register_states(shell::Builder& builder);
void connect_event_sinks(shell::AppHandle& app);
shell::CommandHandler command_handler();
std::function<std::optional<std::string>(const shell::CallInfo&)> page_call_check();
shell::plugins::Scopes plugin_scopes();

void ensure_device_identity(shell::AppHandle& app);
bt::Result<void> ensure_toast_host(shell::AppHandle& app);
// Stops the chat connection; waits at most about 5 seconds.
void ws_disconnect_blocking(shell::AppHandle& app);

}  // namespace bt::app::services
