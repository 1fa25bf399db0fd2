#include "commands/dispatcher.hpp"

#include <stdexcept>

#include "brimtalk/commands.hpp"
#include "commands/table.hpp"
#include "database/db_state.hpp"
#include "toast/toast_stack.hpp"

namespace bt::cmd {
namespace {

template <class T>
void add_if_managed(StateSet& set, shell::AppHandle& app) {
  try {
    set.add(app.state<T>());
  } catch (const std::logic_error&) {
    // Not registered: commands that take it answer that the state is not available.
  }
}

// The managed states that command functions may take as parameters, looked up once; they
// live as long as the application.
const StateSet& application_states(shell::AppHandle& app) {
  static const StateSet states = [&app] {
    StateSet s;
    add_if_managed<bt::chat::WsState>(s, app);
    add_if_managed<bt::db::DbState>(s, app);
    add_if_managed<bt::toast::ToastStack>(s, app);
    return s;
  }();
  return states;
}

Reply reply_through(const shell::Resolver& resolver) {
  return Reply([resolver](bool ok, std::string payload) {
    if (ok) resolver.resolve_json_text(std::move(payload));
    else resolver.reject(std::move(payload));
  });
}

}  // namespace

bool command_dispatcher(shell::AppHandle& app, shell::Invoke& call) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  CallContext context;
  context.app = &app;
  context.shell = &app.context();
  context.states = &application_states(app);
  context.emit = [&app](std::string_view event, const bt::json& payload) { app.emit(event, payload); };
  context.window_label = call.window_label;
  context.page_url = call.page_url;
  CommandCall command{std::move(call.command), std::move(call.body), call.bytes_payload, reply_through(call.resolver)};
  entry->start(*entry, std::move(context), std::move(command));
  return true;
}

}  // namespace bt::cmd
