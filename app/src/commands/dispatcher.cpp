/*
 * Looks a page call's name up in the command table and, on a hit, moves the call into a
 * CallContext and a CommandCall whose Reply forwards to the shell's resolver, then hands both to
 * the entry's start.
 */
#include "commands/dispatcher.hpp"

#include "commands/table.hpp"

namespace bt::cmd {
namespace {

// Both callbacks copy the resolver, and the byte callback is always set, so Reply::resolve_bytes
// never falls back to a JSON list on this path.
Reply reply_through(const shell::Resolver& resolver) {
  return Reply(
      [resolver](bool ok, std::string payload) {
        if (ok) resolver.resolve_json_text(std::move(payload));
        else resolver.reject(std::move(payload));
      },
      [resolver](Bytes bytes) { resolver.resolve_bytes(std::move(bytes)); });
}

}  // namespace

bool command_dispatcher(shell::AppHandle& app, shell::Invoke& call, const StateSet& states) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  CallContext context;
  context.app = &app;
  context.shell = &app.context();
  context.states = &states;
  context.window_label = call.window_label;
  context.page_url = call.page_url;
  CommandCall command{std::move(call.command),      std::move(call.body),       call.bytes_payload,
                      reply_through(call.resolver), std::move(call.take_bytes), std::move(call.byte_refs)};
  entry->start(*entry, std::move(context), std::move(command));
  return true;
}

}  // namespace bt::cmd
