#include "commands/dispatcher.hpp"

#include "commands/table.hpp"

namespace bt::cmd {
namespace {

// The managed states that command functions may take as parameters. Built on the first
// call; the states live as long as the application.
const StateSet& application_states(shell::AppHandle& /*app*/) {
  static const StateSet states = [] {
    StateSet s;
    // One line per managed state as its subsystem lands, e.g.
    //   s.add(app.state<bt::db::DbState>());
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
  CallContext context{&app, &app.context(), &application_states(app), call.window_label, call.page_url};
  CommandCall command{std::move(call.command), std::move(call.body), call.bytes_payload, reply_through(call.resolver)};
  entry->start(*entry, std::move(context), std::move(command));
  return true;
}

}  // namespace bt::cmd
