#pragma once
// What start-up takes from the subsystems: managed states, the command handler, the
// page-call check, plug-in scopes, and the hooks' helpers. One place, so `run` reads as
// the start-up sequence.
#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "commands/command.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "util/result.hpp"

namespace bt::app::services {

// The application's managed states, each made once and empty: the database opens on the
// first database command, the chat connection on `brimtalk_connect`. The one list of them:
// the shell's `state<T>()` and the commands' injected parameters both come from it.
class ManagedStates {
 public:
  ManagedStates();
  // Registers every state with the shell.
  void register_with(shell::Builder& builder) const;
  // The same states as the commands take them.
  const cmd::StateSet& set() const { return set_; }

 private:
  std::vector<std::any> owned_;  // std::shared_ptr<T> of each state
  std::vector<std::function<void(shell::Builder&)>> registrations_;
  cmd::StateSet set_;
};

// Registers the managed states with `builder` and answers them for the command handler.
// Fails, with one line per command, when a command takes a state that is not registered.
bt::Result<std::shared_ptr<const ManagedStates>> register_states(shell::Builder& builder);
// Wires the chat and mail states' event sinks to AppHandle::emit (and chat's heartbeat to the
// application's version); the setup hook calls it before any page call is served.
void connect_event_sinks(shell::AppHandle& app);
// The command dispatcher over `states`.
shell::CommandHandler command_handler(std::shared_ptr<const ManagedStates> states);
std::function<std::optional<std::string>(const shell::CallInfo&)> page_call_check(bool dev_mode);
shell::plugins::Scopes plugin_scopes();

void ensure_device_identity(shell::AppHandle& app);
bt::Result<void> ensure_toast_host(shell::AppHandle& app);
// Stops the chat connection and forgets its session (chat::ws_disconnect): short locks only,
// it does not wait for the connection's teardown.
void ws_disconnect(shell::AppHandle& app);

}  // namespace bt::app::services
