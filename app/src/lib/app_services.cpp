/*
 * Makes each managed state once and ties it both to the shell and to the command surface, then
 * builds the callbacks that start-up hands to the shell. make_all walks AppStates in order and
 * puts every new state in three places: the owned list that keeps it alive, a registration closure
 * for the builder, and the StateSet the commands read. register_states checks the command table
 * against that set before touching the builder, so a refused start registers nothing.
 */
#include "lib/app_services.hpp"

#include "chat/commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "database/db_state.hpp"
#include "device/identity.hpp"
#include "mail/state.hpp"
#include "permissions/grant_table.hpp"
#include "permissions/scopes.hpp"
#include "toast/toast_commands.hpp"

namespace bt::app::services {

namespace {

template <class... T>
struct StateList {};

// Every managed state of the application, in registration order.
using AppStates = StateList<db::DbState, chat::WsState, toast::ToastStack, mail::MailState>;

// The comma fold runs the lambda once per type, left to right, so states are made in the order
// AppStates lists them. Each registration closure holds its own shared_ptr copy of its state.
template <class... T>
void make_all(StateList<T...>, std::vector<std::any>& owned,
              std::vector<std::function<void(shell::Builder&)>>& registrations, cmd::StateSet& set) {
  (
      [&] {
        auto state = std::make_shared<T>();
        set.add(*state);
        registrations.push_back([state](shell::Builder& b) { b.manage(state); });
        owned.emplace_back(std::move(state));
      }(),
      ...);
}

}  // namespace

ManagedStates::ManagedStates() { make_all(AppStates{}, owned_, registrations_, set_); }

void ManagedStates::register_with(shell::Builder& builder) const {
  for (const auto& r : registrations_) r(builder);
}

bt::Result<std::shared_ptr<const ManagedStates>> register_states(shell::Builder& builder) {
  auto states = std::make_shared<const ManagedStates>();
  std::vector<std::string> missing = cmd::unregistered_states(states->set());
  if (!missing.empty()) {
    std::string text;
    // The separator goes only between lines, so two missing states give the single text "first
    // line\nsecond line".
    for (const auto& line : missing) text += (text.empty() ? "" : "\n") + line;
    return bt::fail(std::move(text));
  }
  states->register_with(builder);
  return states;
}

void connect_event_sinks(shell::AppHandle& app) {
  // Every chat and mail event goes to every window.
  auto to_every_window = [&app](std::string_view event, const bt::json& payload) { app.emit(event, payload); };
  auto& chat = app.state<chat::WsState>();
  chat.set_event_sink(to_every_window);
  chat.set_app_version(app.context().version);
  app.state<mail::MailState>().set_event_sink(to_every_window);
}

// The closure owns the shared_ptr, so the states outlive every copy of the handler that the shell
// keeps.
shell::CommandHandler command_handler(std::shared_ptr<const ManagedStates> states) {
  return [states = std::move(states)](shell::AppHandle& app, shell::Invoke& call) {
    return cmd::command_dispatcher(app, call, states->set());
  };
}

std::function<std::optional<std::string>(const shell::CallInfo&)> page_call_check(bool dev_mode) {
  // The settings are read from the environment once, when the check is built, not on every page
  // call.
  return [settings = acl::check_settings_from_env(dev_mode)](const shell::CallInfo& c) {
    return acl::check_page_call(c, settings);
  };
}

namespace {
// A passing check becomes "no refusal"; a failing one becomes its error text.
std::optional<std::string> refusal(const bt::Result<void>& r) {
  if (r) return std::nullopt;
  return r.error();
}
}  // namespace

shell::plugins::Scopes plugin_scopes() {
  shell::plugins::Scopes s;
  s.opener_url = [](const std::string& url, const std::string& with) {
    return refusal(acl::check_open_url(acl::combined_scope("plugin:opener|open_url"), url, with));
  };
  s.opener_path = [](const std::string& path, const std::string& with) {
    return refusal(acl::check_open_path(path, with));
  };
  s.shell_open = [](const std::string& target, const std::string&) { return refusal(acl::check_shell_open(target)); };
  s.shell_program = [](const std::string& program, const std::string&) {
    return refusal(acl::check_shell_program(program));
  };
  // This scope is combined once, when the closure is built, whereas opener_url combines its scope
  // again on every call.
  s.fetch_url = [scope = acl::combined_scope("plugin:http|fetch")](const std::string& url, const std::string&) {
    return refusal(acl::check_fetch_url(scope, url));
  };
  return s;
}

void ensure_device_identity(shell::AppHandle&) { device::ensure_device_identity(); }

bt::Result<void> ensure_toast_host(shell::AppHandle& app) { return toast::ensure_toast_host(app); }

void ws_disconnect(shell::AppHandle& app) { chat::ws_disconnect(app.state<chat::WsState>()); }

}  // namespace bt::app::services
